// The settings page of the session shortcuts: a title bar with "Reset to defaults" over the
// shortcut list. The general settings page opens it; its switches live there. GUI thread.
#pragma once

#include <QPointer>
#include <QWidget>

#include "ui/common/widgets/keyboard_shortcuts/page_body.h"

class QPushButton;

namespace vantor::ui {

class WindowContext;

class DesktopKeyboardShortcutsPage : public QWidget {
  Q_OBJECT
 public:
  explicit DesktopKeyboardShortcutsPage(WindowContext& window, QWidget* parent = nullptr);
  KeyboardShortcutsPageBody* body() const { return body_; }
  QPushButton* resetButton() const { return reset_; }

 private:
  QPointer<KeyboardShortcutsPageBody> body_;
  QPushButton* reset_;
};

}  // namespace vantor::ui
