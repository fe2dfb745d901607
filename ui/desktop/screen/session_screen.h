// The root view of the terminal and port-forward windows: keeps the window's launch record and
// shows the window's tab page (`setContent`, which takes ownership) on a plain page. The
// window-global session models stay with the window's `PlatformFfi`, which the pages reach
// directly. GUI thread.
#pragma once

#include <QColor>
#include <QIcon>
#include <QVariantMap>
#include <QWidget>

namespace vantor::ui {

// The "+" of the session windows' add buttons, drawn so that it shows without an icon theme.
QIcon sessionAddIcon(QColor color = QColor(0x60, 0x60, 0x60));

class SessionWindowScreen : public QWidget {
 public:
  explicit SessionWindowScreen(QVariantMap params, QWidget* parent = nullptr);
  const QVariantMap& params() const { return params_; }
  void setContent(QWidget* content);
  QWidget* content() const { return content_; }

 private:
  QVariantMap params_;
  QWidget* content_ = nullptr;
};

class DesktopPortForwardScreen : public SessionWindowScreen {
 public:
  using SessionWindowScreen::SessionWindowScreen;
};

class DesktopTerminalScreen : public SessionWindowScreen {
 public:
  using SessionWindowScreen::SessionWindowScreen;
};

}  // namespace vantor::ui
