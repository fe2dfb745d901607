// Until the image painting lands: the updater only lays out its body and the image paints
// nothing (the page's black background shows through).
#include "ui/desktop/pages/remote_page/image_paint.h"

#include <QResizeEvent>

namespace vantor::ui {

ViewStyleUpdater::ViewStyleUpdater(std::shared_ptr<FFI> ffi, QWidget* parent) : QWidget(parent), ffi_(std::move(ffi)) {}

void ViewStyleUpdater::setBody(QWidget* body) {
  if (body_ == body) return;
  delete body_;
  body_ = body;
  if (!body_) return;
  body_->setParent(this);
  body_->setGeometry(rect());
  body_->show();
}

void ViewStyleUpdater::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (body_) body_->setGeometry(rect());
}

ImagePaint::ImagePaint(std::shared_ptr<FFI> ffi, QWidget* parent) : QWidget(parent), ffi_(std::move(ffi)) {}

}  // namespace vantor::ui
