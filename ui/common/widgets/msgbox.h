// The generic message box of a session and the content shared by the session's boxes: an icon
// chosen by the box type, the translated title and the translated, selectable text. Words in
// the type choose the buttons (`msgBoxButtons`). Each button is named by its label key
// (`objectName`), which is what tests find it by. GUI thread.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace vantor::ui {

class OverlayDialogManager;
class WindowContext;

// The width limit of the session's boxes.
constexpr int kMaxBoxWidth = 500;

struct MsgBoxRequest {
  QString sessionId{};
  QString type{};
  QString title{};
  QString text{};
  QString link{};
  // With a timeout and the title "Connection Error": "Reconnect" counting down that many seconds
  // (it never presses itself); pressed, it reconnects without forcing the relay.
  std::function<void(bool forceRelay)> reconnect{};
  std::optional<int> reconnectTimeout{};
  // Run by "OK" after every dialog closed; without it "OK" closes the connection unless the type
  // holds "custom" or the window is a port-forward window.
  std::function<void()> onSubmit{};
  std::function<void()> closeConnection{};
  bool portForwardWindow = false;
};

// The label keys of the box's buttons, left to right.
QStringList msgBoxButtons(const MsgBoxRequest& request);
// Session id, type, title, text and link joined by "-".
QString msgBoxTag(const MsgBoxRequest& request);
// Closes every dialog of `dialogs`, then shows the box under its tag, at most 500 wide.
void msgBox(WindowContext& window, OverlayDialogManager& dialogs, MsgBoxRequest request);
QWidget* msgboxContent(WindowContext& window, const QString& type, const QString& title, const QString& text,
                       QWidget* parent = nullptr);
// The same for a title and a text that are already translated.
QWidget* msgboxContentShown(const QString& type, const QString& shownTitle, const QString& shownText,
                            QWidget* parent = nullptr);

}  // namespace vantor::ui
