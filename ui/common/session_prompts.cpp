#include "ui/common/session_prompts.h"

namespace vantor::ui {

void RecordingSessionPrompts::record(const QString& name, const QStringList& arguments) {
  calls.push_back(name + "(" + arguments.join("|") + ")");
}

void RecordingSessionPrompts::enterPasswordDialog(const QString& sessionId, OverlayDialogManager&) {
  record("enterPasswordDialog", {sessionId});
}

void RecordingSessionPrompts::enter2FaDialog(const QString& sessionId, OverlayDialogManager&) {
  record("enter2FaDialog", {sessionId});
}

void RecordingSessionPrompts::wrongPasswordDialog(const QString& sessionId, OverlayDialogManager&,
                                                  const QString& type, const QString& title, const QString& text) {
  record("wrongPasswordDialog", {sessionId, type, title, text});
}

void RecordingSessionPrompts::enterUserLoginDialog(const QString& sessionId, OverlayDialogManager&,
                                                   bool waitForAccept) {
  record("enterUserLoginDialog", {sessionId, waitForAccept ? "wait" : "nowait"});
}

void RecordingSessionPrompts::enterUserLoginAndPasswordDialog(const QString& sessionId, OverlayDialogManager&) {
  record("enterUserLoginAndPasswordDialog", {sessionId});
}

void RecordingSessionPrompts::showWaitAcceptDialog(const QString& type, const QString& title, const QString& text,
                                                   OverlayDialogManager&) {
  record("showWaitAcceptDialog", {type, title, text});
}

void RecordingSessionPrompts::showWaitUacDialog(const QString& sessionId, OverlayDialogManager&,
                                                const QString& type) {
  record("showWaitUacDialog", {sessionId, type});
}

void RecordingSessionPrompts::showOnBlockDialog(const QString& sessionId, const QString& type, const QString& title,
                                                const QString& text, OverlayDialogManager&) {
  record("showOnBlockDialog", {sessionId, type, title, text});
}

void RecordingSessionPrompts::showElevationError(const QString& sessionId, const QString& type, const QString& title,
                                                 const QString& text, OverlayDialogManager&) {
  record("showElevationError", {sessionId, type, title, text});
}

void RecordingSessionPrompts::qvShowSessionRedirectUnsupported(OverlayDialogManager&, const QString& newId,
                                                               const QString& peerId) {
  record("qvShowSessionRedirectUnsupported", {newId, peerId});
}

bool RecordingSessionPrompts::allowAskForNoteAtEndOfConnection(const QString& sessionId, bool closeSession) {
  record("allowAskForNoteAtEndOfConnection", {sessionId, closeSession ? "close" : "keep"});
  return allowNote;
}

QCoro::Task<bool> RecordingSessionPrompts::showConnEndAuditDialogCloseCanceled(const QString& sessionId,
                                                                               const QString& type,
                                                                               const QString& title,
                                                                               const QString& text) {
  record("showConnEndAuditDialogCloseCanceled", {sessionId, type, title, text});
  co_return closeCancelled;
}

}  // namespace vantor::ui
