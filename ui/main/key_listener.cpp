#include "ui/main/key_listener.h"

#include <QApplication>

#include "ui/models/peer_tab_model.h"

namespace vantor::ui {

bool isLeftShift(const QKeyEvent& event) {
  if (event.key() != Qt::Key_Shift) return false;
  return event.nativeVirtualKey() == kXkShiftL || event.nativeScanCode() == kX11LeftShiftKeycode;
}

KeyListener::KeyListener(QWidget& content, std::function<PeerTabModel*()> model)
    : QObject(&content), content_(&content), model_(std::move(model)) {
  // Keys go to the focused widget, not to the content: the application sees them all.
  qApp->installEventFilter(this);
}

bool KeyListener::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
  auto* target = qobject_cast<QWidget*>(watched);
  if (!content_ || !target || (target != content_ && !content_->isAncestorOf(target))) return false;
  if (!isLeftShift(*static_cast<QKeyEvent*>(event))) return false;
  if (PeerTabModel* model = model_ ? model_() : nullptr) model->setShiftDown(type == QEvent::KeyPress);
  return false;
}

KeyListener* keyListenerBuilder(QWidget& content, std::function<PeerTabModel*()> model) {
  return new KeyListener(content, std::move(model));
}

}  // namespace vantor::ui
