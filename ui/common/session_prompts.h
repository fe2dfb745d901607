// The connection prompts of a session (password, two-factor code, operating-system login, the
// waits for approval and elevation, elevation failures, an unsupported redirect) and the
// end-of-connection note, behind one interface that the window's dialogs implement.
// `RecordingSessionPrompts` stands in until they do: it records each call as one line and
// answers the note questions with its settable values. GUI thread.
#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace vantor::ui {

class OverlayDialogManager;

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

class RecordingSessionPrompts final : public SessionPrompts {
 public:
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

  // One line per call: the name, then its text arguments joined by "|".
  QStringList calls;
  bool allowNote = false;
  bool closeCancelled = false;

 private:
  void record(const QString& name, const QStringList& arguments);
};

}  // namespace vantor::ui
