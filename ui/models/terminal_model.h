#pragma once

// One tab's remote terminal: binds a terminal id of the peer's shared terminal session to a
// `LumeoTerminal` and its view controller. Output that arrives before the view has laid out is
// held (at most 8192 UTF-16 code units) and written after the next turn of the event loop; input
// typed before the remote terminal opened is queued and sent in order once it opens; the first
// output after a re-attach to a persistent terminal (the replay) is written with the emulator's
// answers and clipboard writes dropped, so that queries inside old output are not answered again
// and old clipboard writes do not replace the user's clipboard.
//
// The terminal page creates it, sets the hooks, registers it with the session
// (`FFI::registerTerminalModel`) and on disposal unregisters it and calls `dispose`. The session
// routes "terminal_response" events to `handleTerminalResponse` and calls `openTerminal` on
// every registered model when the peer's information arrives. UI thread only.
//
// `TerminalConnectionManager` keeps one terminal session per peer for all tabs of the window
// and counts them; the last `releaseConnection` closes it.

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ui/models/lumeo_terminal.h"

namespace vantor::ui {

class FFI;
class PlatformFfi;

class TerminalModel : public QObject {
  Q_OBJECT
 public:
  static constexpr qsizetype kMaxBufferedOutput = 8192;

  TerminalModel(const std::shared_ptr<FFI>& session, int terminalId);
  ~TerminalModel() override;

  // Completes when the request was handed to the core (or timed out after 5 s).
  QCoro::Task<> openTerminal(bool force = false);
  // Only when open; clears `terminalOpened` whatever the core answered (3 s at most).
  QCoro::Task<> closeTerminal();
  void handleTerminalResponse(const QVariantMap& event);
  // Once; later calls do nothing. Does not close the remote terminal.
  void dispose();

  static int getTerminalIdFromEvt(const QVariantMap& event);
  static int getExitCodeFromEvt(const QVariantMap& event);
  static bool getSuccessFromEvt(const QVariantMap& event);

  LumeoTerminal& terminal() { return *terminal_; }
  TerminalController& terminalController() { return *controller_; }
  bool terminalOpened() const { return terminalOpened_; }
  bool disposed() const { return disposed_; }
  int terminalId() const { return terminalId_; }
  const QString& peerId() const { return peerId_; }
  std::shared_ptr<FFI> session() const { return session_.lock(); }

  // Set by the page, cleared by `dispose`.
  std::function<void(int columns, int rows, int pixelWidth, int pixelHeight)> onTerminalResized;
  std::function<void()> onTerminalClosed;
  // Set only when the window can ask the user; absent, the permission cannot be asked for.
  std::function<void(const QString& text)> onClipboardWriteBlocked;
  std::function<void(const QString& text)> onClipboardWriteSucceeded;
  // The cross-window call to this window itself ("restore_terminal_sessions" with its JSON
  // text). The terminal window sets it; without it the persistent ids are only logged.
  std::function<void(const QString& method, const QString& json)> callOwnWindow;

  // The view has laid out: output goes straight to the terminal from now on. Normally reached
  // through the resize path; exposed for the view.
  void scheduleMarkViewReady();
  bool viewReady() const { return viewReady_; }
  qsizetype bufferedOutputLength() const { return bufferedLength_; }
  qsizetype queuedInputCount() const { return static_cast<qsizetype>(inputQueue_.size()); }

 signals:
  // After a "closed" event, after `closeTerminal`, and after an "opened" event once the queued
  // input was sent.
  void changed();

 private:
  void onOpened(const QVariantMap& event);
  void onData(const QVariantMap& event);
  void writeToTerminal(const QString& text, bool suppressTerminalOutput = false);
  void writeDecodedToTerminal(const QByteArray& bytes, bool suppressTerminalOutput);
  void writeTerminalChunk(const QString& text, bool suppress);
  void markViewReady();
  void onResize(int columns, int rows, int pixelWidth, int pixelHeight);
  void handleInput(const QString& text);
  QCoro::Task<> sendInputPayload(QString text);
  QCoro::Task<> processBufferedInputAsync();
  QCoro::Task<> resizeRemote(int rows, int columns);
  TerminalClipboardWritePermission clipboardPermission() const;

  std::weak_ptr<FFI> session_;  // not owned: the connection manager holds it
  int terminalId_;
  QString peerId_;
  std::unique_ptr<LumeoTerminal> terminal_;
  std::unique_ptr<TerminalController> controller_;
  bool terminalOpened_ = false;
  bool disposed_ = false;
  std::vector<QString> inputQueue_;
  // True while the queue is being handed to the core; input typed meanwhile joins the queue.
  bool sendingQueue_ = false;
  // The size (rows, columns) the last open request carried, until its answer comes.
  std::optional<std::pair<int, int>> requestedSize_;
  std::vector<QString> outputChunks_;
  std::vector<bool> outputSuppress_;
  qsizetype bufferedLength_ = 0;
  bool viewReady_ = false;
  bool markScheduled_ = false;
  bool answerBackSuppressed_ = false;
  bool replayPending_ = false;
};

// Per window (kept in the window's registry), all on the UI thread.
class TerminalConnectionManager {
 public:
  struct Credentials {
    QString password;
    QString loginMethod;
    bool isSharedPassword = false;
    bool forceRelay = false;
    std::optional<QString> connToken;
  };
  static std::shared_ptr<FFI> getConnection(PlatformFfi& platform, const QString& peerId, const Credentials& credentials);
  static std::shared_ptr<FFI> getExistingConnection(PlatformFfi& platform, const QString& peerId);
  static bool hasConnection(PlatformFfi& platform, const QString& peerId);
  static int getTerminalCount(PlatformFfi& platform, const QString& peerId);
  // `held` is the session the caller got: one that was replaced after it closed is no longer
  // counted, and giving it back leaves the peer's current session alone.
  static QCoro::Task<> releaseConnection(PlatformFfi& platform, QString peerId, const FFI* held = nullptr);
};

}  // namespace vantor::ui
