// The connection prompts of a session (password, two-factor code, operating-system login, the
// waits for approval and elevation, elevation failures, an unsupported redirect) and the
// end-of-connection note, behind one interface that the session's message boxes call
// (`SessionPrompts`). `DialogSessionPrompts` shows them as dialogs of the window's dialog manager
// and hands the answers to the core through the window's bridge; the functions below are the
// dialogs themselves, for other callers (the toolbar's "Request Elevation"). Session ids come as
// their UUID text without braces; the dialogs' tags are built from that text. Every text is a
// translation key. Closing "the connection" closes the tab of the session's peer `peerId`, not the
// selected one: the window's dialogs also show the prompts of sessions in the background. GUI
// thread.
#pragma once

#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>

namespace vantor::ui {

class OverlayDialogManager;
class WindowContext;

class SessionPrompts {
 public:
  virtual ~SessionPrompts() = default;
  virtual void enterPasswordDialog(const QString& sessionId, OverlayDialogManager& dialogs) = 0;
  virtual void enter2FaDialog(const QString& sessionId, OverlayDialogManager& dialogs) = 0;
  virtual void wrongPasswordDialog(const QString& sessionId, OverlayDialogManager& dialogs, const QString& type,
                                   const QString& title, const QString& text) = 0;
  // An administrator terminal's login; `waitForAccept` when the remote user must approve.
  virtual void enterUserLoginDialog(const QString& sessionId, OverlayDialogManager& dialogs, bool waitForAccept) = 0;
  virtual void enterUserLoginAndPasswordDialog(const QString& sessionId, OverlayDialogManager& dialogs) = 0;
  virtual void showWaitAcceptDialog(const QString& type, const QString& title, const QString& text,
                                    OverlayDialogManager& dialogs) = 0;
  virtual void showWaitUacDialog(const QString& sessionId, OverlayDialogManager& dialogs, const QString& type) = 0;
  virtual void showOnBlockDialog(const QString& sessionId, const QString& type, const QString& title,
                                 const QString& text, OverlayDialogManager& dialogs) = 0;
  virtual void showElevationError(const QString& sessionId, const QString& type, const QString& title,
                                  const QString& text, OverlayDialogManager& dialogs) = 0;
  virtual void qvShowSessionRedirectUnsupported(OverlayDialogManager& dialogs, const QString& newId,
                                                const QString& peerId) = 0;
  // Whether the note at the end of the connection may be asked for this session.
  virtual bool allowAskForNoteAtEndOfConnection(const QString& sessionId, bool closeSession) = 0;
  // True only when the user cancelled the close; false also when the note is not shown.
  virtual QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(const QString& sessionId, const QString& type,
                                                                const QString& title, const QString& text) = 0;
};

// Stand-ins for the end-of-connection note; without them the audit dialogs decide and ask.
struct SessionNoteHooks {
  std::function<bool(const QString& sessionId, bool closeSession)> allow{};
  std::function<QCoro::Task<bool>(QString sessionId, QString type, QString title, QString text)> ask{};
};

class DialogSessionPrompts final : public SessionPrompts {
 public:
  // The prompts of a session with peer `peerId`.
  DialogSessionPrompts(WindowContext& window, QString peerId, SessionNoteHooks notes = {});

  void enterPasswordDialog(const QString& sessionId, OverlayDialogManager& dialogs) override;
  void enter2FaDialog(const QString& sessionId, OverlayDialogManager& dialogs) override;
  void wrongPasswordDialog(const QString& sessionId, OverlayDialogManager& dialogs, const QString& type,
                           const QString& title, const QString& text) override;
  void enterUserLoginDialog(const QString& sessionId, OverlayDialogManager& dialogs, bool waitForAccept) override;
  void enterUserLoginAndPasswordDialog(const QString& sessionId, OverlayDialogManager& dialogs) override;
  void showWaitAcceptDialog(const QString& type, const QString& title, const QString& text,
                            OverlayDialogManager& dialogs) override;
  void showWaitUacDialog(const QString& sessionId, OverlayDialogManager& dialogs, const QString& type) override;
  void showOnBlockDialog(const QString& sessionId, const QString& type, const QString& title, const QString& text,
                         OverlayDialogManager& dialogs) override;
  void showElevationError(const QString& sessionId, const QString& type, const QString& title, const QString& text,
                          OverlayDialogManager& dialogs) override;
  void qvShowSessionRedirectUnsupported(OverlayDialogManager& dialogs, const QString& newId,
                                        const QString& peerId) override;
  bool allowAskForNoteAtEndOfConnection(const QString& sessionId, bool closeSession) override;
  QCoro::Task<bool> showConnEndAuditDialogCloseCanceled(const QString& sessionId, const QString& type,
                                                        const QString& title, const QString& text) override;

 private:
  WindowContext& window_;
  QString peerId_;
  SessionNoteHooks notes_;
};

// The connect forms. Each first closes every dialog of `dialogs`; OK sends the trimmed texts and
// the remember choice (read from the core when the form has a password field) and shows
// "Logging in..." (or, with `waitForAccept`, the wait for the remote user); Cancel closes the
// connection. An empty OS username is reported in the form, an empty password refused silently.
void enterPasswordDialog(WindowContext& window, const QString& sessionId, const QString& peerId,
                         OverlayDialogManager& dialogs);
void enterUserLoginDialog(WindowContext& window, const QString& sessionId, const QString& peerId,
                          OverlayDialogManager& dialogs, bool waitForAccept);
void enterUserLoginAndPasswordDialog(WindowContext& window, const QString& sessionId, const QString& peerId,
                                     OverlayDialogManager& dialogs);
// The two-factor code; "Trust this device" only when the core has trusted devices on.
void enter2FaDialog(WindowContext& window, const QString& sessionId, const QString& peerId,
                    OverlayDialogManager& dialogs);
// The core's box with Cancel (closes the connection) and Retry (the password form again).
void wrongPasswordDialog(WindowContext& window, const QString& sessionId, const QString& peerId,
                         OverlayDialogManager& dialogs, const QString& type, const QString& title, const QString& text);
// The core's box with only Cancel, which closes the connection.
void showWaitAcceptDialog(WindowContext& window, const QString& peerId, const QString& type, const QString& title,
                          const QString& text, OverlayDialogManager& dialogs);

// Elevation on the peer: asking the remote user, or sending an administrator's account as typed.
// Tagged session id + "-request-elevation".
void showRequestElevationDialog(WindowContext& window, const QString& sessionId, OverlayDialogManager& dialogs);
// Tagged session id + "-wait-uac".
void showWaitUacDialog(WindowContext& window, const QString& sessionId, OverlayDialogManager& dialogs,
                       const QString& type);
// Tagged session id + "-" + type; keeps the other dialogs; "No permission" offers no Retry.
void showElevationError(WindowContext& window, const QString& sessionId, const QString& type, const QString& title,
                        const QString& text, OverlayDialogManager& dialogs);
// Tagged session id + "-" + type; nothing while the request or the wait for it is open.
void showOnBlockDialog(WindowContext& window, const QString& sessionId, const QString& type, const QString& title,
                       const QString& text, OverlayDialogManager& dialogs);
// The right-to-left notice that a port-forward or RDP connection is not redirected to `newId`;
// its one button closes the connection of `peerId`.
void qvShowSessionRedirectUnsupported(WindowContext& window, OverlayDialogManager& dialogs, const QString& newId,
                                      const QString& peerId);

}  // namespace vantor::ui
