// The terminal window's notice for clipboard writes that a remote program asked for and that did
// not go through on their own: either the user has not chosen yet whether terminals may write the
// clipboard ("Decline" / "Enable", the choice stored in "allow-terminal-clipboard-write"), or
// writes are allowed but this one failed ("Dismiss" / "Copy to clipboard", nothing stored). One
// notice per window; a later blocked write while it shows replaces the text it acts on. The
// per-window bookkeeping (current request, shown, action running) is the emulator front's notice
// coordinator, reached through `TerminalNoticeCoordinator`. GUI thread.
#pragma once

#include <QFrame>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace vantor::ui {

// Which tab asked.
struct TerminalTabSource {
  QString peerId;
  QString tabKey;
  int terminalId = 0;
  bool operator==(const TerminalTabSource&) const = default;
};

struct TerminalNoticeRequest {
  TerminalTabSource source;
  QString text;
  // True: the option was unset, the notice asks for a lasting choice.
  bool requestsConsent = false;
};

// The notice coordinator's operations the window uses; `changed` must run after every change
// that is announced (claim, release, begin close).
class TerminalNoticeCoordinator {
 public:
  virtual ~TerminalNoticeCoordinator() = default;
  virtual std::optional<TerminalNoticeRequest> recordBlocked(
      const std::function<bool(const TerminalTabSource&)>& canWrite, const QString& option,
      const TerminalTabSource& source, const QString& text) = 0;
  virtual std::optional<TerminalNoticeRequest> claimCurrentAction() = 0;
  virtual void releaseAction() = 0;
  virtual bool beginClose() = 0;
  virtual std::optional<TerminalNoticeRequest> currentForSource(const TerminalTabSource& source) const = 0;
  virtual void clear() = 0;
  virtual std::optional<TerminalNoticeRequest> current() const = 0;
  virtual bool visible() const = 0;
  virtual bool actionInProgress() const = 0;
  std::function<void()> changed;
};

class TerminalClipboardNotice {
 public:
  static constexpr const char* kOption = "allow-terminal-clipboard-write";

  struct Hooks {
    // The whole can-write rule of the window for a source.
    std::function<bool(const TerminalTabSource&)> canWrite;
    std::function<QString()> readOption;
    // Stores the option; false (logged by the caller of the bridge) when it failed.
    std::function<QCoro::Task<bool>(QString value)> saveOption;
    // Writes the system clipboard's text; false when it failed.
    std::function<QCoro::Task<bool>(QString text)> writeClipboard;
    std::function<QString(const QString&)> translate;
  };

  // `host`: the widget whose bottom shows the notice. `coordinator` may be null: no notice is
  // ever shown then.
  TerminalClipboardNotice(QWidget* host, std::unique_ptr<TerminalNoticeCoordinator> coordinator, Hooks hooks);
  ~TerminalClipboardNotice();

  bool available() const { return coordinator_ != nullptr; }
  TerminalNoticeCoordinator* coordinator() const { return coordinator_.get(); }

  void writeBlocked(const TerminalTabSource& source, const QString& text);
  void writeSucceeded(const TerminalTabSource& source);
  void closeForTab(const QString& tabKey);
  void close();
  // The window goes: the coordinator cleared, the notice removed.
  void teardown();

  QCoro::Task<> positiveAction();
  QCoro::Task<> negativeAction();

  // The notice on screen, else null.
  QFrame* shown() const { return frame_; }
  QPushButton* positiveButton() const { return positive_; }
  QPushButton* negativeButton() const { return negative_; }
  QLabel* textLabel() const { return text_; }

 private:
  void show(const TerminalNoticeRequest& request);
  void refresh();
  void onClosed();
  void place();

  QPointer<QWidget> host_;
  std::unique_ptr<TerminalNoticeCoordinator> coordinator_;
  Hooks hooks_;
  QPointer<QFrame> frame_;
  QPointer<QLabel> text_;
  QPointer<QPushButton> positive_;
  QPointer<QPushButton> negative_;
  // The notice's close, while it shows.
  std::function<void()> closeNotice_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vantor::ui
