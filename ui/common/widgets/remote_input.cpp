#include "ui/common/widgets/remote_input.h"

#include <QVBoxLayout>

#include "ui/models/input_model.h"
#include "ui/native/hid_keys.h"

namespace vantor::ui {

KeyEvent keyEventFrom(const QKeyEvent& event) {
  KeyEventKind kind = KeyEventKind::up;
  if (event.type() == QEvent::KeyPress) kind = event.isAutoRepeat() ? KeyEventKind::repeat : KeyEventKind::down;
  return {kind, usbHidFromX11Keycode(event.nativeScanCode()).value_or(0), event.key(), event.text(),
          event.timestamp()};
}

RawKeyFocusScope::RawKeyFocusScope(InputModel& model, QWidget* child, std::function<void(bool)> onFocusChange,
                                   QWidget* parent)
    : QWidget(parent), model_(model), onFocusChange_(std::move(onFocusChange)) {
  setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) {
    child->setFocusProxy(this);
    layout->addWidget(child);
  }
}

bool RawKeyFocusScope::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    event->accept();
    return true;
  }
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    // Here rather than in the key handlers: Tab and Backtab would move the focus first.
    auto* key = static_cast<QKeyEvent*>(event);
    model_.handleKeyEvent(keyEventFrom(*key));
    key->accept();
    return true;
  }
  return QWidget::event(event);
}

void RawKeyFocusScope::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  if (onFocusChange_) onFocusChange_(true);
}

void RawKeyFocusScope::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  if (onFocusChange_) onFocusChange_(false);
}

void RawKeyFocusScope::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  setFocus(Qt::OtherFocusReason);
}

}  // namespace vantor::ui
