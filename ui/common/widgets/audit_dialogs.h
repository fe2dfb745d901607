// The notes a controlling user attaches to the account server's audit record of a connection:
// at its end (closing the tab or window, or a connection error) a dialog asks for the note and
// stores it on the API server with an HTTP PUT to "/api/audit" keyed by the connection's audit
// GUID; during the session the toolbar's note dialog hands the text to the core. Whether to ask
// follows the local option "allow-ask-for-note" and what the core holds for the session (audit
// server, GUID, last note). A slow or failing server never keeps a session from closing: the
// dialog waits at most 6 s for the update, and outcomes are only logged. GUI thread; dialogs go
// to the window's dialog manager.
#pragma once

#include <QPlainTextEdit>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace vantor::ui {

class DesktopTabController;
class FFI;
class WindowContext;

// The longest note.
constexpr int kAuditNoteMaxLength = 256;

// The multi-line note field of both dialogs: hint "input note here", at least 5 lines, at most
// 256 characters. Enter adds a line break at the start of the selection (it never submits the
// dialog); Escape runs `onEscape`; the releases of both keys go no further.
class NoteTextField : public QPlainTextEdit {
 public:
  NoteTextField(WindowContext& window, std::function<void()> onEscape, QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  void clip();
  std::function<void()> onEscape_;
};
NoteTextField* buildNoteTextField(WindowContext& window, std::function<void()> onEscape, QWidget* parent = nullptr);

// Whether the end of this connection asks for a note: "allow-ask-for-note" on, an audit server
// for "conn", an audit GUID and no last note; when `closing`, also only if closing now ends the
// core's session. Any failure reads as no.
bool allowAskForNoteAtEndOfConnection(WindowContext& window, QUuid sessionId, bool closing);
bool allowAskForNoteAtEndOfConnection(const FFI* session, bool closing);

// The message shown above the note when the connection ended by itself; none: the user is
// closing it ("Are you sure to close the connection?").
struct ConnEndMessage {
  QString type;
  QString title;
  QString text;
};

// The end-of-connection note when it is due. True only when the user keeps the session
// (Cancel, Escape, or Retry and "Connect via relay" of a relay hint, which reconnect through
// `reconnect`); false otherwise, also when no dialog was shown. `reconnect` empty: the core is
// asked to reconnect the session directly.
QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(WindowContext& window, QUuid sessionId,
                                                      std::optional<ConnEndMessage> message,
                                                      std::function<void(bool forceRelay)> reconnect = {});
// The same for a session object; its model reconnects it.
QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(std::shared_ptr<FFI> session,
                                                      std::optional<ConnEndMessage> message);

// PUT {"guid", "note"} to the API server's "/api/audit" with the account headers. Never fails:
// the outcome is logged.
QCoro::Task<> updateAuditNoteByGuid(WindowContext& window, QString guid, QString note);

// A session page's close action: the note in its closing form when due (the connection closes
// unless the user cancels), else the plain confirmation box, whose OK closes it.
QCoro::Task<> clientClose(QUuid sessionId, std::shared_ptr<FFI> session);

// The in-session note, opened with the last note sent; OK hands the text to the core.
void showAuditDialog(FFI& session);

}  // namespace vantor::ui
