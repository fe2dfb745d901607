// The generic message box of a session and the content shared by the session's boxes: an icon
// and colour chosen by the box type, the translated title and the translated, selectable text
// whose web addresses open in the browser. Words in the type choose the buttons
// (`msgBoxButtons`). Each button is named by its label key (`objectName`), which is what tests
// find it by. A message box first closes every other dialog of its manager. GUI thread.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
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
  // (it never presses itself); pressed, it stays disabled and reconnects without forcing the
  // relay.
  std::function<void(bool forceRelay)> reconnect{};
  std::optional<int> reconnectTimeout{};
  // Run by "OK" after every dialog closed; without it "OK" closes the connection unless the type
  // holds "custom" or the window is a port-forward window.
  std::function<void()> onSubmit{};
  std::function<void()> closeConnection{};
  bool portForwardWindow = false;
};

// The label keys of the box's buttons, left to right: "JumpLink", "Reconnect", "Close",
// "Cancel", "OK" as the type, title and link ask; "Continue", "Disconnect" for an insecure
// connection.
QStringList msgBoxButtons(const MsgBoxRequest& request);
// Session id, type, title, text and link joined by "-".
QString msgBoxTag(const MsgBoxRequest& request);
// Closes every dialog of `dialogs`, then shows the box under its tag, at most 500 wide.
void msgBox(WindowContext& window, OverlayDialogManager& dialogs, MsgBoxRequest request);
// A message the core built from pieces: "Failed ...: ...: ..." piece by piece, joined by ": ";
// "key_tip the rest" as the key's and the rest's translations joined by a space; else whole.
QString translateText(WindowContext& window, const QString& text);
// The icon resource for a box type, empty for none, and the colour it is drawn in.
QString msgboxIcon(const QString& type);
QColor msgboxColor(const QString& type);
// Selectable text whose "http://" and "https://" runs are blue, underlined links; clicking one
// opens it without a trailing run of ".,;!?" (the run stays shown).
QLabel* createDialogContent(const QString& shownText, QWidget* parent = nullptr);
// A link of the text as it is opened: no trailing ".,;!?"; empty for anything but http(s).
QString linkTarget(const QString& link);
// The translated title over `content`, the actions under it, at most 500 wide; Escape closes
// it. No tag, no Enter.
void msgBoxCommon(WindowContext& window, OverlayDialogManager& dialogs, const QString& title, QWidget* content,
                  std::vector<QPushButton*> actions);

// The icon of the type, then the translated title over the text that `translateText` gives.
QWidget* msgboxContent(WindowContext& window, const QString& type, const QString& title, const QString& text,
                       QWidget* parent = nullptr);
// The same for a title and a text that are already translated.
QWidget* msgboxContentShown(const QString& type, const QString& shownTitle, const QString& shownText,
                            QWidget* parent = nullptr);

}  // namespace vantor::ui
