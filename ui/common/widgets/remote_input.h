// The key handling of the remote image: `RawKeyFocusScope` holds the image view as its child,
// takes the keyboard focus when shown and hands every key event, unchanged, to the session's
// `InputModel`. It accepts shortcut overrides and takes Tab and Backtab itself, so no window
// shortcut or focus chain steals a key from the peer. The model is lent and must outlive the
// scope. GUI thread.
#pragma once

#include <QKeyEvent>
#include <QWidget>

#include <functional>

#include "ui/models/key_event.h"

namespace vantor::ui {

class InputModel;

// The event with its X11 keycode (`nativeScanCode`) as a USB HID usage; repeats are auto-repeats.
KeyEvent keyEventFrom(const QKeyEvent& event);

class RawKeyFocusScope : public QWidget {
 public:
  RawKeyFocusScope(InputModel& model, QWidget* child, std::function<void(bool focused)> onFocusChange = nullptr,
                   QWidget* parent = nullptr);

 protected:
  bool event(QEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  InputModel& model_;
  std::function<void(bool)> onFocusChange_;
};

}  // namespace vantor::ui
