#pragma once

// The rule that decides whether a remote program may write the local clipboard (OSC 52), the
// writer that does it on the X CLIPBOARD selection, and the coordinator of the single notice a
// terminal window shows when a write needs the user's consent or a click. All on the UI thread.

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace vantor::ui {

enum class TerminalClipboardWritePermission { allowed, denied, unconfigured };

// `option` is the local option "allow-terminal-clipboard-write" ("Y", "N" or empty).
TerminalClipboardWritePermission terminalClipboardWritePermission(const QString& option, bool canAskForConsent,
                                                                  bool peerGrantsClipboard);
bool canHandleTerminalClipboardWriteRequest(bool canConfigurePermission, const QString& option);

// Sets the CLIPBOARD selection's plain text; false (logged) when no clipboard is reachable.
QCoro::Task<bool> writeTerminalClipboardPlatform(QString text);
QCoro::Task<bool> writeTerminalClipboard(QString text);
// True only when `canWrite` holds, the write succeeds and `afterWrite` (when given) has finished.
QCoro::Task<bool> completeTerminalClipboardWrite(std::function<bool()> canWrite, QString text,
                                                 std::function<QCoro::Task<>()> afterWrite = {});

template <class Source>
struct TerminalClipboardNoticeRequest {
  Source source;
  QString text;
  // True: the notice asks to enable the permission; false: it only offers to copy once.
  bool requestsConsent = false;
};

// Notifies `changed` when an action starts or ends; never writes the clipboard itself.
class TerminalClipboardNoticeNotifier : public QObject {
  Q_OBJECT
 signals:
  void changed();
};

template <class Source>
class TerminalClipboardNoticeCoordinator : public TerminalClipboardNoticeNotifier {
 public:
  using Request = TerminalClipboardNoticeRequest<Source>;

  // The request to show a new notice for, or none (kept for the notice on screen, or dropped).
  std::optional<Request> recordBlocked(const std::function<bool(const Source&)>& canWrite, const QString& option,
                                       const Source& source, const QString& text) {
    if (!canWrite(source)) return std::nullopt;
    if (option != "Y" && !option.isEmpty()) return std::nullopt;
    if (visible_ && actionInProgress_) return std::nullopt;
    const bool consent = visible_ && current_ ? current_->requestsConsent : option.isEmpty();
    current_ = Request{source, text, consent};
    if (visible_) return std::nullopt;
    visible_ = true;
    return current_;
  }
  std::optional<Request> claimCurrentAction() {
    if (!visible_ || actionInProgress_ || !current_) return std::nullopt;
    actionInProgress_ = true;
    emit changed();
    return current_;
  }
  void releaseAction() {
    if (!actionInProgress_) return;
    actionInProgress_ = false;
    emit changed();
  }
  bool beginClose() {
    if (!visible_) return false;
    actionInProgress_ = true;
    emit changed();
    return true;
  }
  std::optional<Request> currentForSource(const Source& source) const {
    if (current_ && current_->source == source) return current_;
    return std::nullopt;
  }
  void clear() {
    current_.reset();
    visible_ = false;
    actionInProgress_ = false;
  }

  const std::optional<Request>& current() const { return current_; }
  bool visible() const { return visible_; }
  bool actionInProgress() const { return actionInProgress_; }

 private:
  std::optional<Request> current_;
  bool visible_ = false;
  bool actionInProgress_ = false;
};

}  // namespace vantor::ui
