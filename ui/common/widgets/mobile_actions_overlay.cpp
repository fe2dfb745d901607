#include "ui/common/widgets/mobile_actions_overlay.h"

#include <QEvent>

#include <algorithm>

namespace vantor::ui {

MobileActionsOverlayEntry::MobileActionsOverlayEntry(std::function<void()> onHide, MobileActionsSession session,
                                                     QWidget* window)
    : QObject(window), onHide_(std::move(onHide)), session_(session), window_(window) {
  scale_ = session_.canvasModel->scale.listen([this](double) { build(); });
  window_->installEventFilter(this);
  build();
}

MobileActionsOverlayEntry::~MobileActionsOverlayEntry() { delete bar_; }

bool MobileActionsOverlayEntry::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::Resize) build();
  return false;
}

void MobileActionsOverlayEntry::build() {
  const double scale = std::max(session_.canvasModel->scale() * 2, 0.85);
  DraggableKeyPosition& position = session_.draggablePositions->mobileActions;
  const QSizeF window = window_->size();
  if (position.isInvalid()) {
    position.update({(window.width() - kWidth * scale) / 2, window.height() - 125 * scale});
  } else {
    position.tryAdjust(window, kWidth, kHeight, scale);
  }
  InputModel* input = session_.inputModel;
  delete bar_;
  bar_ = new DraggableMobileActions({.position = &position,
                                     .width = kWidth,
                                     .height = kHeight,
                                     .scale = scale,
                                     .onBackPressed = [input] { input->onMobileBack(); },
                                     .onHomePressed = [input] { input->onMobileHome(); },
                                     .onRecentPressed = [input] { input->onMobileApps(); },
                                     .onHidePressed = onHide_},
                                    window_);
  bar_->show();
  bar_->raise();
}

MobileActionsOverlayEntry* makeMobileActionsOverlayEntry(std::function<void()> onHide, MobileActionsSession session,
                                                         QWidget* window) {
  return new MobileActionsOverlayEntry(std::move(onHide), session, window);
}

}  // namespace vantor::ui
