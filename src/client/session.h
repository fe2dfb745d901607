#pragma once

// The controlling side's session: what the user interface holds for one connection to a peer.
// It owns the login state, the event sink through which everything the user sees leaves the
// core, and the request queue through which every user operation reaches the session loop.
// The loop runs on a thread of its own with a single-thread runtime; a reconnect starts a new
// loop for a new connection round.

#include "libs/grabix/src/common/convert.h"
#include "libs/zqh_common/src/async/runtime.h"
#include "proto/message.pb.h"
#include "src/client/cursor.h"
#include "src/client/login_state.h"

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace vantor::client {

// What the session loop reports; the user interface implements it, tests and tools use
// HeadlessSink.
class SessionEventSink {
 public:
  virtual ~SessionEventSink() = default;
  // A named event with its fields ({"name": name, fields...} for the UI).
  virtual void push_event(const std::string& name, const nlohmann::json& fields) = 0;
  // A message box; `retry` offers the user to connect again.
  virtual void msgbox(const std::string& type, const std::string& title, const std::string& text,
                      const std::string& link, bool retry) = 0;
  // A decoded picture of a remote display (B,G,R,A). Called on that display's decoder thread;
  // the image is only valid during the call, but a sink may exchange `image.data` for a vector
  // of its own that nobody reads any more: the decoder writes its next picture into that one.
  // A sink never writes into the pixels it leaves in `image.data`: the decoder rewrites only
  // the rows that change in the next picture.
  virtual void on_rgba(int32_t display, grabix::RgbImage& image) = 0;
  // A cursor shape of the peer, known to the user interface by its id as decimal text.
  virtual void set_cursor_data(const DecodedCursor& cursor) = 0;
  // The peer's cursor is the shape known under `id` (event "cursor_id").
  virtual void set_cursor_id(const std::string& id);
  // The user-interface views attached to the session; a sink without views of its own counts
  // as one view.
  virtual size_t view_count() const { return 1; }
  // An event for one user-interface view only; a sink with a single view posts it as usual.
  virtual void push_event_to(const std::string& view, const std::string& name, const nlohmann::json& fields);
  // The peer's answer to a screenshot request of the view `sid` (a UUID): "screenshot" with
  // "msg", empty on success. An id that is not a UUID is logged and dropped.
  void handle_screenshot_resp(const std::string& sid, const std::string& msg);
  // The peer's description after login: "peer_info" with the fields of ui_events.h.
  virtual void set_peer_info(const zqh::PeerInfo& info);
  // The peer's new display list: "sync_peer_info" with "displays".
  virtual void sync_peer_info(const google::protobuf::RepeatedPtrField<zqh::DisplayInfo>& displays);
  // "follow_current_display" (a sink with several views of one session posts nothing).
  virtual void follow_current_display(int32_t display);
  // The peer's saved password, Base64 of its salted form, for the personal address book.
  virtual void sync_peer_hash_password(const std::string& peer_id, const std::string& hash);
  // The peer's terminal answer: "terminal_response" with `terminal_response_fields`; nothing
  // for an answer without a kind.
  virtual void handle_terminal_response(const zqh::TerminalResponse& response);
  // The peer's OS sessions to choose from: "set_multiple_windows_session".
  void set_multiple_windows_session(const zqh::WindowsSessions& sessions);
  // The peer withdrew the message box `tag`: "cancel_msgbox".
  void cancel_msgbox(const std::string& tag);
  // The peer offers to switch the sides back: "switch_back" with the peer's id.
  void switch_back(const std::string& peer_id);
};

// Requests from the user interface (and from the loop's own helpers) to the session loop.
namespace request {
struct Close {};
struct InsecureRefused {};
struct Login {
  std::string os_username, os_password, password;
  bool remember = false;
};
struct OutgoingMessage {
  zqh::Message message;
};
struct RecordScreen {
  bool start = false;
};
struct InsecureAccepted {};
// A port forward added or removed while a port-forward session runs.
struct AddPortForward {
  int32_t local_port = 0;
  std::string remote_host;
  int32_t remote_port = 0;
};
struct RemovePortForward {
  int32_t local_port = 0;
};
// Starts the remote-desktop client of an RDP forward again.
struct NewRdp {};
// A screenshot of the peer's display for the user-interface view `sid`.
struct TakeScreenshot {
  int32_t display = 0;
  std::string sid;
};
// New video decoders for one display, or for every display when none is given.
struct ResetDecoder {
  std::optional<int32_t> display;
};
// Asks the peer for a voice call; the loop waits for its answer.
struct RequestVoiceCall {};
// The local clipboard read for the first synchronisation after login, with the clipboard's
// change count from before the read (sent only when the clipboard has not changed since).
struct ClipboardSyncResult {
  std::optional<zqh::Message> message;
  uint64_t change_count = 0;
};
// Ends the voice call (or the request) from this side.
struct CloseVoiceCall {};
// File transfer. `is_remote`: the files are on the peer (a download); ids come from
// base::fs::next_transfer_job_id.
struct SendFiles {
  int32_t id = 0;
  zqh::FileTransferSendRequest::FileType type = zqh::FileTransferSendRequest::Generic;
  std::string path, to;
  int32_t file_num = 0;
  bool include_hidden = false, is_remote = false;
};
// A job shown as waiting; it starts with ResumeJob.
struct AddJob {
  SendFiles job;
};
struct ResumeJob {
  int32_t id = 0;
  bool is_remote = false;
};
// The user's answer to "override_file_confirm".
struct SetConfirmOverrideFile {
  int32_t id = 0, file_num = 0;
  bool need_override = false, remember = false, is_upload = false;
};
struct CancelJob {
  int32_t id = 0;
};
struct ReadDirToRemove {
  std::string path;
  int32_t id = 0;
  bool is_remote = false, include_hidden = false;
};
struct RemoveFile {
  int32_t id = 0;
  std::string path;
  int32_t file_num = 0;
  bool is_remote = false;
};
struct RemoveAllEmptyDirs {
  int32_t id = 0;
  std::string path;
};
struct CreateDir {
  int32_t id = 0;
  std::string path;
  bool is_remote = false;
};
struct RenameFile {
  int32_t id = 0;
  std::string path, new_name;
  bool is_remote = false;
};
}  // namespace request
using LoopRequest = std::variant<request::Close, request::InsecureRefused, request::Login,
                                 request::OutgoingMessage, request::RecordScreen, request::InsecureAccepted,
                                 request::TakeScreenshot, request::AddPortForward, request::RemovePortForward,
                                 request::NewRdp, request::RequestVoiceCall, request::CloseVoiceCall,
                                 request::SendFiles, request::AddJob, request::ResumeJob,
                                 request::SetConfirmOverrideFile, request::CancelJob, request::ReadDirToRemove,
                                 request::RemoveFile, request::RemoveAllEmptyDirs, request::CreateDir,
                                 request::RenameFile, request::ClipboardSyncResult, request::ResetDecoder>;

// An unbounded many-producer queue of requests with one consumer, the session loop. A clipboard
// to send to the peer takes the place of one still queued.
class RequestQueue {
 public:
  explicit RequestQueue(zqh_common::Executor ex) : ready_(ex), close_(std::move(ex)) {}
  void push(LoopRequest request);
  // The next request (waits for one).
  zqh_common::Task<LoopRequest> pop();
  // A request already queued, without waiting.
  std::optional<LoopRequest> try_pop();
  // A notification that requests are waiting (the loop races it against its other sources).
  zqh_common::Task<void> wait() { co_await ready_.wait(); }
  // Completes once a close request is queued; takes nothing off the queue, and the requests
  // still queued when it ends wake the next `wait` or `pop`.
  zqh_common::Task<void> until_close();
  // Completes once a close has been queued, also when the loop has taken it off since. It has
  // a wake-up of its own, so one task may wait here while the loop takes requests.
  zqh_common::Task<void> close_queued();
  // Whether a close has been queued to this queue.
  bool close_was_queued();

 private:
  std::mutex mutex_;
  std::deque<LoopRequest> queue_;
  bool close_queued_ = false;
  zqh_common::Notify ready_;
  zqh_common::Notify close_;
};

enum class ConnectionState { Connecting, Connected, Disconnected };

struct SessionConfig {
  std::string peer_id;                // an address with a port, or a device ID
  std::string password;               // clear password preset (may be empty)
  zqh::ConnType conn_type = zqh::DEFAULT_CONN;
  std::map<std::string, std::string> options;  // per-peer options of this session
  bool force_relay = false;
  std::optional<std::string> switch_uuid;  // of a switch-sides request
  std::optional<std::string> shared_password;  // clear, of a shared address-book entry
  std::optional<std::string> conn_token;       // of another window of the same peer
  std::string login_method;                    // "request-approval", or empty for the password
  // A port-forward session's forward as given on the command line: listen port, remote host,
  // remote port. Empty: the peer's saved forwards and those added at run time.
  std::vector<std::string> args;
  std::shared_ptr<SessionEventSink> sink;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  static std::shared_ptr<Session> create(SessionConfig config);
  ~Session();

  // Starts the first connection attempt on the session's own thread: the session loop, or for
  // an RDP or port-forward session its listeners (start_rdp; the forward of the arguments,
  // start_port_forward, else start_port_forwards). Arguments that name no forward show the
  // usage box and start nothing.
  void start();
  // Starts a new connection attempt, unless the current attempt still connects or the session
  // was closed. A running connection ends before its replacement starts: never two at once.
  // `force_relay` sends the new attempt and its successors through the relay. Answers whether
  // an attempt started.
  bool reconnect(bool force_relay);
  // Starts a port-forward session on the session's own thread: a listener on the loopback
  // port `local_port` (0: a port the system chooses) whose connections reach
  // `remote_host`:`remote_port` from the peer's side.
  void start_port_forward(int32_t local_port, std::string remote_host, int32_t remote_port);
  // Starts an RDP session: one listener on a port the system chooses, forwarded to the peer's
  // per-peer option "rdp_port" (3389 when unset or no number), with the options "rdp_username"
  // and "rdp_password" for the remote-desktop client.
  void start_rdp();
  // Starts a port-forward session whose forwards are the peer's saved ones, then those added
  // and removed at run time (AddPortForward, RemovePortForward).
  void start_port_forwards();
  // Ends the loop (a close notice goes to the peer) and waits for its thread; a reconnect
  // after it starts nothing.
  void close();
  // Waits until the loop has ended by itself.
  void join();

  // Queues a request for the loop. Requests sent before the first start wait for it (the
  // interface's calls may reach the core before the start does); later ones are dropped while
  // no loop runs.
  void send(LoopRequest request);
  void send_message(zqh::Message message) { send(request::OutgoingMessage{std::move(message)}); }

  // Login state, under its read-write lock (held only for the call).
  template <class F>
  decltype(auto) read(F&& f) const {
    std::shared_lock lock(state_mutex_);
    return std::forward<F>(f)(static_cast<const SessionLoginState&>(state_));
  }
  template <class F>
  decltype(auto) write(F&& f) {
    std::unique_lock lock(state_mutex_);
    return std::forward<F>(f)(state_);
  }

  SessionEventSink& sink() { return *sink_; }
  const std::string& password_preset() const { return password_preset_; }

  // A message box; a retry is offered only for connection errors that another attempt may cure.
  void on_connection_error(const std::string& type, const std::string& title, const std::string& text,
                           const std::string& link);
  // A login error text from the peer: prompts, or false when the loop must end.
  bool handle_login_error(const std::string& error);
  // The peer's information after a successful login.
  void handle_peer_info(const zqh::PeerInfo& info);
  // Asks the peer for a key frame of `display` (of every display for a peer before 1.2.4).
  void refresh_video(int32_t display);
  // Wakes the remote screen with a scripted click at its top-left corner (left or right
  // button). Blocks the calling thread for about 150 ms: never call it on the loop's thread.
  void click_at_corner(bool left);
  // Types `password` into the remote login screen on a thread of its own: a corner click
  // (the right button for an empty password), 1.2 s later the password and Return. An empty
  // password only clicks.
  void input_os_password(std::string password);
  // After login to a desktop: with the peer's automatic OS login on (options "auto-login" and
  // "os-password", and lock after session end), a Mac or Windows peer of 1.5.1 or later gets an
  // `OSLogin` with the password after a corner click and 1.2 s, any other one the typed password.
  void auto_os_login(const zqh::PeerInfo& info);
  // The custom resolution remembered for the current display, asked of the peer again.
  void restore_custom_resolution();
  // Shows the remote display `display` (the peer then sends that display's frames).
  void switch_display(int32_t display);
  // The user's choice among the peer's OS sessions (`sid`, decimal): kept for reconnects and
  // sent to the peer. Choosing a session other than the peer's current one marks this session
  // for a short time, which lets the peer redirect it once. A text that is no 32-bit number is
  // only logged.
  void send_selected_session_id(const std::string& sid);

  ConnectionState connection_state() const;
  uint32_t round() const;
  void set_connection_state(uint32_t round, ConnectionState state);

  // Peer permissions of the current connection (from PermissionInfo; all granted when it starts).
  std::atomic<bool> keyboard_permission{true};
  std::atomic<bool> clipboard_permission{true};
  std::atomic<bool> file_permission{true};

  // The peer's cursor shapes, compressed, by the id the user interface knows them under.
  CursorCache cursor_cache;

  // The connection's audit record as the user interface set it, under `audit_mutex`.
  std::mutex audit_mutex;
  std::string last_audit_note;
  std::string audit_guid;
  // The printer the user chose for each print job of the peer, under `printer_mutex`.
  std::shared_mutex printer_mutex;
  std::map<int32_t, std::string> printer_names;
  // Reconnects that started a new connection round.
  std::atomic<uint64_t> reconnect_count{0};
  // The last resolution change this session asked the peer for, under
  // `last_change_display_mutex`; taken before the login state's lock, never after it.
  struct ResolutionChange {
    std::chrono::steady_clock::time_point time;
    int32_t display = 0, width = 0, height = 0;
  };
  std::mutex last_change_display_mutex;
  ResolutionChange last_change_display;

 private:
  explicit Session(SessionConfig config);

  // Ends the running attempt (a close notice goes to the peer) and waits for its thread.
  // Under attempt_mutex_.
  void end_attempt();
  // Counts a new attempt and marks it connecting; answers its number. Under attempt_mutex_.
  uint32_t begin_attempt();
  // Installs a fresh request queue and runtime for `attempt` and runs the attempt's connection
  // task on the session's thread: the session loop, or a port-forward session's listeners.
  // Under attempt_mutex_, after the previous thread ended.
  void launch_attempt(uint32_t attempt);

  // The listeners of a port-forward session, run again by each attempt.
  using ForwardTask = std::function<zqh_common::Task<void>(
      std::shared_ptr<Session>, std::shared_ptr<RequestQueue>, std::shared_ptr<zqh_common::TaskScope>)>;
  // Makes this a port-forward session of `type` and runs its first attempt.
  void start_forwarding(zqh::ConnType type, ForwardTask task);

  mutable std::shared_mutex state_mutex_;
  SessionLoginState state_;
  std::shared_ptr<SessionEventSink> sink_;
  std::string password_preset_;
  std::vector<std::string> args_;

  // Serialises starting attempts: a check of the current attempt and the start of the next
  // one are one step, so two reconnects never start two connections.
  std::mutex attempt_mutex_;
  bool closed_ = false;  // closed by the user interface: no reconnect revives it
  mutable std::mutex round_mutex_;
  uint32_t round_ = 0;
  ConnectionState connection_state_ = ConnectionState::Disconnected;

  std::mutex loop_mutex_;
  std::shared_ptr<RequestQueue> requests_;
  bool launched_ = false;
  std::vector<LoopRequest> before_launch_;
  std::shared_ptr<boost::asio::io_context> io_;
  std::thread thread_;
  ForwardTask forward_task_;  // under attempt_mutex_; empty for the session loop
  bool forwarding_ = false;
  std::shared_ptr<zqh_common::TaskScope> forward_tasks_;
};

// The error box of a failed or lost connection (a "restarting" box while a restart of the
// remote device is under way; a relay hint for direct connections that broke).
void show_connection_error(Session& session, const std::string& text);

// Whether a connection error box offers a retry.
bool connection_error_retry(const std::string& type, const std::string& title, const std::string& text,
                            bool direct, bool received);

}  // namespace vantor::client
