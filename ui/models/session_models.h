// The models a session's FFI holds that other windows' code owns (chat, file transfer, jobs,
// the connection manager's server and file log, the address book, terminals) and the dialogs of
// the session's window, as the session's models call them. A window makes them through its
// `SessionModelFactories` (in its registry); the dialogs are the session's view of the window's
// dialog manager (`FFI::dialogManager`), and until
// the others' owners land the factories make stand-ins that only record each call in the window's
// `StandInLog`. GUI thread.
#pragma once

#include <QPointF>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/common/session_prompts.h"
#include "ui/models/cm_file_model.h"
#include "ui/models/file_model.h"
#include "ui/models/job_controller.h"
#include "ui/models/user_model/user_model.h"

namespace vantor::ui {

class FFI;
class WindowContext;

// One call that reached a stand-in: "Model.method" and its arguments.
struct StandInCall {
  QString call;
  QVariantList args;
};

// The calls the stand-ins of one window received, in order.
class StandInLog {
 public:
  void record(const QString& call, QVariantList args = {}) { calls_.push_back({call, std::move(args)}); }
  const std::vector<StandInCall>& calls() const { return calls_; }
  std::vector<StandInCall> callsOf(const QString& call) const;
  void clear() { calls_.clear(); }
  // The window's log, made on first use.
  static StandInLog& of(WindowContext& window);
  static std::shared_ptr<StandInLog> shared(WindowContext& window);

 private:
  std::vector<StandInCall> calls_;
};

class BlockableOverlayState;
class FFI;

class ChatModel {
 public:
  virtual ~ChatModel() = default;
  // The conversation of the controlling side with its peer.
  virtual int clientModeId() const = 0;
  virtual void receive(int conversation, const QString& text) = 0;
  virtual void resetClientMode() = 0;
  virtual void close() = 0;
  virtual void onVoiceCallWaiting() = 0;
  virtual void onVoiceCallStarted() = 0;
  virtual void onVoiceCallClosed() = 0;
  virtual void onVoiceCallIncoming() = 0;
  // The toolbar's chat item and the chat shortcut: the conversation with the peer, then the
  // floating chat window shown or hidden (at `chatInitPos`, window coordinates, when given).
  virtual void changeCurrentKey(const QString& peerId, int connId) = 0;
  virtual void toggleChatOverlay(std::optional<QPointF> chatInitPos) = 0;
  // The window's overlay the floating chat window goes into.
  virtual void setOverlayState(std::shared_ptr<BlockableOverlayState> state) { (void)state; }
};

// The connection manager's side of a session's events.
class ServerEvents {
 public:
  virtual ~ServerEvents() = default;
  virtual void addConnection(const QVariantMap& event) = 0;
  virtual void onClientRemove(const QVariantMap& event) = 0;
  virtual void setShowElevation(bool show) = 0;
  virtual void updateVoiceCallState(const QVariantMap& event) = 0;
};

// One remote terminal of a terminal session: ui/models/terminal_model.h.
class TerminalModel;

// The dialogs of the session's window area, as the session's models use them.
class SessionDialogs {
 public:
  virtual ~SessionDialogs() = default;
  virtual void dismissAll() = 0;
  virtual void dismissByTag(const QString& tag) = 0;
  // A progress box with the text (already translated) and a cancel button.
  virtual void showLoading(const QString& text, std::function<void()> onCancel) = 0;
};

// How a window makes the models above for each FFI it holds. One table per window.
struct SessionModelFactories {
  // Given the session object that will own the model.
  std::function<std::unique_ptr<ChatModel>(std::weak_ptr<FFI> owner)> chat;
  std::function<std::unique_ptr<FileModel>(std::weak_ptr<FFI>)> file;
  // The session's jobs; `FFI` is the session being built (its id and window are set).
  std::function<std::unique_ptr<JobController>(FFI&)> jobs;
  std::function<std::unique_ptr<ServerEvents>()> server;
  std::function<std::unique_ptr<AbModel>()> ab;
  // The connection manager's transfer log of the session bundle being built.
  std::function<std::unique_ptr<CmFileModel>(FFI&)> cmFile;
  // The session's dialogs; `FFI` is the session being built.
  std::function<std::unique_ptr<SessionDialogs>(FFI&)> dialogs;
  // The connection prompts of a session with the peer given; the window's table shows them as its
  // dialogs.
  std::function<std::unique_ptr<SessionPrompts>(const QString& peerId)> prompts;

  // The window's table, the stand-ins' unless one was registered first.
  static SessionModelFactories& of(WindowContext& window);
  // Stand-ins recording in `log`, for the models not built yet (no dialogs).
  static SessionModelFactories standIns(std::shared_ptr<StandInLog> log);
};

}  // namespace vantor::ui
