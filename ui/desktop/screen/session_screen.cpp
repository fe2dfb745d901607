#include "ui/desktop/screen/session_screen.h"

#include <QVBoxLayout>

namespace vantor::ui {

SessionWindowScreen::SessionWindowScreen(QVariantMap params, QWidget* parent)
    : QWidget(parent), params_(std::move(params)) {
  setObjectName("session");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
}

void SessionWindowScreen::setContent(QWidget* content) {
  if (content_) delete content_;
  content_ = content;
  if (content_) layout()->addWidget(content_);
}

}  // namespace vantor::ui
