#include "ui/desktop/pages/desktop_keyboard_shortcuts_page/desktop_keyboard_shortcuts_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/common/shell_helpers.h"
#include "ui/common/theme.h"
#include "ui/common/widgets/images.h"

namespace vantor::ui {

DesktopKeyboardShortcutsPage::DesktopKeyboardShortcutsPage(WindowContext& window, QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* titleBar = new QWidget;
  auto* bar = new QHBoxLayout(titleBar);
  bar->setContentsMargins(20, 12, 20, 8);
  auto* title = new QLabel(translated(window, "Keyboard shortcuts"));
  QFont font = title->font();
  font.setPixelSize(MyTheme::kTitleLarge);
  font.setWeight(QFont::DemiBold);
  title->setFont(font);
  bar->addWidget(title);
  bar->addStretch(1);
  reset_ = new QPushButton(translated(window, "Reset to defaults"));
  reset_->setFlat(true);
  reset_->setIcon(QIcon(svgPixmap(":/assets/restore.svg", QSize(16, 16),
                                  svgColor(MyTheme::of(window).theme().accent))));
  bar->addWidget(reset_);
  column->addWidget(titleBar);

  body_ = new KeyboardShortcutsPageBody(window, KeyboardShortcutsPageBody::Options{});
  column->addWidget(body_, 1);
  connect(reset_, &QPushButton::clicked, this, [this] {
    if (body_) QCoro::Task<> resetting = body_->resetToDefaultsWithConfirm();
  });
}

}  // namespace vantor::ui
