#include "src/client/session.h"

#include "libs/zqh_common/src/config/local_config.h"
#include "src/port_forward/port_forward.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/common.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "src/client/log.h"
#include "src/core_main/process_tables.h"
#include "src/client/ui_events.h"
#include "src/client/io_loop/session_loop.h"
#include "src/qv_sessions/session_marks.h"
#include "src/ui_session_interface/session_object.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

namespace vantor::client {

namespace {
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}
}  // namespace

namespace {

// A UUID in its simple (32 hex digits), hyphenated, braced or URN text form.
bool is_uuid_text(std::string_view text) {
  if (text.size() == 45 && text.substr(0, 9) == "urn:uuid:") text.remove_prefix(9);
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  if (text.size() == 32) return std::all_of(text.begin(), text.end(), hex);
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !hex(text[i])) return false;
  }
  return true;
}

// `text` as a whole 32-bit number; nothing for anything else, the empty text included.
std::optional<int32_t> whole_int32(std::string_view text) {
  int32_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// Threads of a forwarding session's runtime: enough for a relay's reads, sealing and opening to
// run at once. Each thread beyond that mostly waits, and every hand-off between tasks then pays a
// thread wake-up: a tunnel's data and window updates take several of those per round trip.
constexpr int kForwardThreads = 3;

constexpr const char* kPortForwardUsage =
    "Invalid arguments, usage:<br><br> Vantor --port-forward remote-id listen-port remote-host remote-port";

// The forward that a port-forward session's arguments name: exactly a listen port and a remote
// port, each from 1 to 65535, around the remote host.
std::optional<request::AddPortForward> forward_of_args(const std::vector<std::string>& args) {
  if (args.size() != 3) return std::nullopt;
  auto local = whole_int32(args[0]);
  auto remote = whole_int32(args[2]);
  const auto usable = [](const std::optional<int32_t>& port) { return port && *port >= 1 && *port <= 65535; };
  if (!usable(local) || !usable(remote)) return std::nullopt;
  return request::AddPortForward{*local, args[1], *remote};
}

}  // namespace

void SessionEventSink::set_cursor_id(const std::string& id) { push_event("cursor_id", {{"id", id}}); }

void SessionEventSink::set_peer_info(const zqh::PeerInfo& info) { push_event("peer_info", peer_info_fields(info)); }

void SessionEventSink::sync_peer_hash_password(const std::string& peer_id, const std::string& hash) {
  (void)peer_id;
  (void)hash;
}

void SessionEventSink::handle_terminal_response(const zqh::TerminalResponse& response) {
  if (auto fields = terminal_response_fields(response)) push_event("terminal_response", *fields);
}

void SessionEventSink::set_multiple_windows_session(const zqh::WindowsSessions& sessions) {
  push_event("set_multiple_windows_session", windows_sessions_fields(sessions));
}

void SessionEventSink::cancel_msgbox(const std::string& tag) { push_event("cancel_msgbox", {{"tag", tag}}); }

void SessionEventSink::switch_back(const std::string& peer_id) { push_event("switch_back", {{"peer_id", peer_id}}); }

void SessionEventSink::sync_peer_info(const google::protobuf::RepeatedPtrField<zqh::DisplayInfo>& displays) {
  push_event("sync_peer_info", {{"displays", make_displays_json(displays)}});
}

void SessionEventSink::follow_current_display(int32_t display) {
  push_event("follow_current_display", {{"display_idx", std::to_string(display)}});
}

void SessionEventSink::push_event_to(const std::string& view, const std::string& name, const nlohmann::json& fields) {
  (void)view;
  push_event(name, fields);
}

void SessionEventSink::handle_screenshot_resp(const std::string& sid, const std::string& msg) {
  if (!is_uuid_text(sid)) {
    loop_log()->error("Invalid session id for the screenshot answer: {}", sid);
    return;
  }
  push_event_to(sid, "screenshot", {{"msg", msg}});
}

namespace {

// Whether `request` sends the peer a clipboard, which a newer clipboard makes useless.
bool is_outgoing_clipboard(const LoopRequest& request) {
  const auto* out = std::get_if<request::OutgoingMessage>(&request);
  return out && (out->message.has_clipboard() || out->message.has_multi_clipboards());
}

}  // namespace

void RequestQueue::push(LoopRequest request) {
  const bool close = std::holds_alternative<request::Close>(request);
  {
    std::lock_guard lock(mutex_);
    // A clipboard still queued is replaced in its place by the newer one: the clipboards that
    // reach a session whose peer takes them slowly (another session's peer may send them as fast
    // as it likes) do not pile up here.
    auto queued = is_outgoing_clipboard(request)
                      ? std::find_if(queue_.begin(), queue_.end(), is_outgoing_clipboard)
                      : queue_.end();
    if (queued != queue_.end()) {
      *queued = std::move(request);
    } else {
      queue_.push_back(std::move(request));
    }
    close_queued_ = close_queued_ || close;
  }
  ready_.notify_one();
  if (close) close_.notify_one();
}

zqh_common::Task<void> RequestQueue::close_queued() {
  while (!close_was_queued()) co_await close_.wait();
}

bool RequestQueue::close_was_queued() {
  std::lock_guard lock(mutex_);
  return close_queued_;
}

std::optional<LoopRequest> RequestQueue::try_pop() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  LoopRequest r = std::move(queue_.front());
  queue_.pop_front();
  return r;
}

zqh_common::Task<void> RequestQueue::until_close() {
  // The wake-ups taken here belong to the loop that takes requests later: whatever is still
  // queued when this wait ends (or is dropped) wakes that loop again.
  struct GiveBack {
    RequestQueue& queue;
    ~GiveBack() {
      bool pending = false;
      {
        std::lock_guard lock(queue.mutex_);
        pending = !queue.queue_.empty();
      }
      if (pending) queue.ready_.notify_one();
    }
  } give_back{*this};
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (std::any_of(queue_.begin(), queue_.end(),
                      [](const LoopRequest& r) { return std::holds_alternative<request::Close>(r); })) {
        co_return;
      }
    }
    co_await ready_.wait();
  }
}

zqh_common::Task<LoopRequest> RequestQueue::pop() {
  for (;;) {
    if (auto r = try_pop()) co_return std::move(*r);
    co_await ready_.wait();
  }
}

std::shared_ptr<Session> Session::create(SessionConfig config) {
  return std::shared_ptr<Session>(new Session(std::move(config)));
}

Session::Session(SessionConfig config)
    // As if the last resolution change were long past: no switch counts as its answer.
    : last_change_display{zqh_common::clock().now() - std::chrono::seconds(16)},
      sink_(std::move(config.sink)),
      password_preset_(std::move(config.password)),
      args_(std::move(config.args)) {
  state_.init_for_peer(config.peer_id, config.conn_type, std::move(config.switch_uuid), config.force_relay,
                       std::move(config.shared_password), config.conn_token, config.login_method);
  for (auto& [k, v] : config.options) state_.set_option(k, v);
}

Session::~Session() {
  close();
}

void Session::start() {
  // A forwarding session runs its listeners instead of the session loop.
  const auto type = read([](const SessionLoginState& s) { return s.conn_type; });
  if (type == zqh::RDP) return start_rdp();
  if (type == zqh::PORT_FORWARD) {
    if (args_.empty()) return start_port_forwards();
    auto forward = forward_of_args(args_);
    if (!forward) {
      on_connection_error("error", "Error", kPortForwardUsage, "");
      return;
    }
    return start_port_forward(forward->local_port, forward->remote_host, forward->remote_port);
  }
  std::lock_guard attempts(attempt_mutex_);
  // A start while an attempt still runs (a view joining after the first one went) keeps it:
  // joining its thread would wait for the session to end.
  if (!closed_ && connection_state() != ConnectionState::Disconnected) return;
  closed_ = false;
  join();
  launch_attempt(begin_attempt());
}

bool Session::reconnect(bool force_relay) {
  std::lock_guard attempts(attempt_mutex_);
  // An attempt still connecting is left to finish, the first one too; one that ended (its task
  // returned) or runs is replaced.
  if (closed_ || connection_state() == ConnectionState::Connecting) return false;
  end_attempt();
  const uint32_t attempt = begin_attempt();
  write([&](SessionLoginState& s) {
    if (force_relay) s.force_relay = s.proxy_or_force_relay = s.relay_only = true;
    s.peer_info.reset();
  });
  reconnect_count.fetch_add(1);
  launch_attempt(attempt);
  return true;
}

uint32_t Session::begin_attempt() {
  std::lock_guard lock(round_mutex_);
  connection_state_ = ConnectionState::Connecting;
  return ++round_;
}

void Session::launch_attempt(uint32_t attempt) {
  std::lock_guard lock(loop_mutex_);
  // A forward's relays seal and open on several cores; the session loop keeps one thread.
  const int threads = forward_task_ ? kForwardThreads : 1;
  io_ = std::make_shared<boost::asio::io_context>(threads);
  // The queue outlives the attempt in whatever still holds it (a clipboard read finishing after
  // the loop ended pushes into it): it keeps its runtime alive until it goes.
  requests_ = std::shared_ptr<RequestQueue>(new RequestQueue(io_->get_executor()),
                                            [io = io_](RequestQueue* queue) { delete queue; });
  launched_ = true;
  for (auto& early : before_launch_) requests_->push(std::move(early));
  before_launch_.clear();
  if (forward_task_) {
    forwarding_ = true;
    forward_tasks_ = std::make_shared<zqh_common::TaskScope>(io_->get_executor());
    boost::asio::co_spawn(boost::asio::make_strand(*io_), forward_task_(shared_from_this(), requests_, forward_tasks_),
                          boost::asio::detached);
    set_connection_state(attempt, ConnectionState::Connected);
  } else {
    auto loop = std::make_shared<SessionLoop>(shared_from_this(), requests_);
    boost::asio::co_spawn(*io_, [loop, attempt]() -> zqh_common::Task<void> { co_await loop->run(attempt); },
                          boost::asio::detached);
  }
  thread_ = std::thread([io = io_, threads] {
    std::vector<std::thread> more;
    for (int i = 1; i < threads; ++i) more.emplace_back([io] { io->run(); });
    io->run();
    for (auto& t : more) t.join();
  });
}

void Session::start_forwarding(zqh::ConnType type, ForwardTask task) {
  std::lock_guard attempts(attempt_mutex_);
  closed_ = false;
  join();
  const bool mux_wanted = zqh_common::config::LocalConfig::get_option("enable-port-forward-mux") != "N";
  write([&](SessionLoginState& s) {
    s.conn_type = type;
    s.port_forward_mux_wanted = mux_wanted;
  });
  forward_task_ = std::move(task);
  launch_attempt(begin_attempt());
}

namespace {

// The task of one listener whose connections reach `remote_host`:`remote_port` from the peer's
// side; an RDP listener also carries the credentials for the remote-desktop client.
auto listener_task(int32_t local_port, std::string remote_host, int32_t remote_port, std::string rdp_username = {},
                   std::string rdp_password = {}) {
  return [=](std::shared_ptr<Session> self, std::shared_ptr<RequestQueue> requests,
             std::shared_ptr<zqh_common::TaskScope> tasks) {
    port_forward::ListenerParams params;
    params.session = std::move(self);
    params.local_port = local_port;
    params.remote_host = remote_host;
    params.remote_port = remote_port;
    params.rdp_username = rdp_username;
    params.rdp_password = rdp_password;
    params.requests = std::move(requests);
    params.relays = std::move(tasks);
    return port_forward::run_port_forward_listener(std::move(params));
  };
}

}  // namespace

void Session::start_port_forward(int32_t local_port, std::string remote_host, int32_t remote_port) {
  start_forwarding(local_port == 0 ? zqh::RDP : zqh::PORT_FORWARD,
                   listener_task(local_port, std::move(remote_host), remote_port));
}

void Session::start_rdp() {
  struct RdpOptions {
    std::string port, username, password;
  };
  auto options = read([](const SessionLoginState& s) {
    return RdpOptions{s.get_option("rdp_port"), s.get_option("rdp_username"), s.get_option("rdp_password")};
  });
  const int32_t port = whole_int32(options.port).value_or(3389);
  client_log()->info("Remote rdp port: {}", port);
  start_forwarding(zqh::RDP, listener_task(0, "", port, std::move(options.username), std::move(options.password)));
}

void Session::start_port_forwards() {
  start_forwarding(zqh::PORT_FORWARD, [](std::shared_ptr<Session> self, std::shared_ptr<RequestQueue> requests,
                                         std::shared_ptr<zqh_common::TaskScope> tasks) {
    return port_forward::run_port_forwards(std::move(self), std::move(requests), std::move(tasks));
  });
}

void Session::close() {
  std::lock_guard attempts(attempt_mutex_);
  closed_ = true;
  end_attempt();
}

void Session::end_attempt() {
  {
    std::lock_guard lock(loop_mutex_);
    if (requests_) requests_->push(request::Close{});
    // Forwarded connections end with the session (the tunnel ends with its listener).
    if (forwarding_ && forward_tasks_) forward_tasks_->stop();
  }
  join();
}

void Session::join() {
  std::thread thread;
  bool on_runtime = false;
  {
    std::lock_guard lock(loop_mutex_);
    thread = std::move(thread_);
    on_runtime = io_ && io_->get_executor().running_in_this_thread();
  }
  if (!thread.joinable()) return;
  if (on_runtime || thread.get_id() == std::this_thread::get_id()) {
    thread.detach();  // the loop dropped the last reference to its own session
    return;
  }
  thread.join();
  std::shared_ptr<boost::asio::io_context> finished;
  {
    std::lock_guard lock(loop_mutex_);
    requests_.reset();
    if (forwarding_) finished = std::move(io_);
    forwarding_ = false;
    forward_tasks_.reset();
  }
  finished.reset();
}

void Session::send(LoopRequest request) {
  std::lock_guard lock(loop_mutex_);
  if (requests_) {
    requests_->push(std::move(request));
  } else if (!launched_) {
    before_launch_.push_back(std::move(request));
  }
}

ConnectionState Session::connection_state() const {
  std::lock_guard lock(round_mutex_);
  return connection_state_;
}

uint32_t Session::round() const {
  std::lock_guard lock(round_mutex_);
  return round_;
}

void Session::set_connection_state(uint32_t round, ConnectionState state) {
  std::lock_guard lock(round_mutex_);
  const bool stale = round == UINT32_MAX ? round_ == 0 : round < round_;
  if (!stale) connection_state_ = state;
}

bool connection_error_retry(const std::string& type, const std::string& title, const std::string& text, bool direct,
                            bool received) {
  if (type != "error" || title != "Connection Error") return false;
  if ((text.find("10054") != std::string::npos || text.find("104") != std::string::npos) && direct && !received) {
    return true;
  }
  const std::string t = lower(text);
  for (const char* word : {"offline", "not exist"}) {
    if (t.find(word) != std::string::npos) return false;
  }
  if (t.find("handshake") != std::string::npos) {
    if (t.find("connection reset without closing handshake") == std::string::npos ||
        !zqh_common::config::Config::allow_websocket()) {
      return false;
    }
  }
  for (const char* word : {"failed", "resolve", "mismatch", "manually", "restricted", "incoming only", "not allowed"}) {
    if (t.find(word) != std::string::npos) return false;
  }
  return true;
}

void Session::on_connection_error(const std::string& type, const std::string& title, const std::string& text,
                                  const std::string& link) {
  auto [direct, received] = read([](const SessionLoginState& s) {
    return std::make_pair(s.direct == DirectState::Direct, s.peer_data_received);
  });
  sink_->msgbox(type, title, text, link, connection_error_retry(type, title, text, direct, received));
}

bool Session::handle_login_error(const std::string& error) {
  // A password or code the peer asks for is a step of the login; anything else refused it.
  const bool asks = error == "Empty Password" || error == "2FA Required";
  client_log()->log(asks ? spdlog::level::info : spdlog::level::err, "Login error: {}", error);
  if (error == "Empty Password") {
    write([](SessionLoginState& s) { s.password.clear(); });
    on_connection_error("input-password", "Password Required", "", "");
    return true;
  }
  if (error == "Wrong Password") {
    write([](SessionLoginState& s) { s.password.clear(); });
    on_connection_error("re-input-password", error, "Do you want to enter again?", "");
    return true;
  }
  if (error == "2FA Required" || error == "Wrong 2FA Code") {
    write([](SessionLoginState& s) {
      if (s.get_option("trust-this-device") == "Y") s.set_option("trust-this-device", "");
    });
    on_connection_error("input-2fa", error, "", "");
    return true;
  }
  if (auto box = core_main::login_error_box(error)) {
    on_connection_error(std::string(box->type), std::string(box->title), std::string(box->text),
                        std::string(box->link));
    return box->keep_session;
  }
  on_connection_error("error", "Login Error", error, "");
  return false;
}

void Session::handle_peer_info(const zqh::PeerInfo& info) {
  client_log()->debug("handle_peer_info :{}", info.ShortDebugString());
  const auto type = read([](const SessionLoginState& s) { return s.conn_type; });
  // Peers before 1.1.10 cannot restart on request.
  static const int64_t kRestartVersion = zqh_common::get_version_number("1.1.10");
  if (zqh_common::get_version_number(info.version()) < kRestartVersion) {
    sink_->push_event("permission", {{"restart", "false"}});
  }
  if (type == zqh::FILE_TRANSFER && info.username().empty() && info.windows_sessions().sessions_size() == 0) {
    on_connection_error("error", "Error", "No active console user logged on, please connect and logon first.", "");
    return;
  }
  if ((type == zqh::DEFAULT_CONN || type == zqh::VIEW_CAMERA) && info.displays_size() == 0) {
    write([&](SessionLoginState& s) { s.handle_peer_info(info); });
    sink_->push_event("update_privacy_mode", nlohmann::json::object());
    on_connection_error("error", "Error", type == zqh::VIEW_CAMERA ? "No cameras" : "No displays", "");
    return;
  }
  sink_->push_event("update_privacy_mode", nlohmann::json::object());
  {
    std::lock_guard lock(audit_mutex);
    last_audit_note.clear();
    audit_guid.clear();
  }
  auto [peer_id, saved, chosen_sid, current_display] = write([&](SessionLoginState& s) {
    auto kept = s.handle_peer_info(info);
    if (s.current_display < 0 || s.current_display >= info.displays_size()) s.current_display = 0;
    return std::make_tuple(s.peer_id, std::move(kept), s.selected_windows_session_id, s.current_display);
  });
  // Asked once the peer's information is kept: the request's form follows the peer's version.
  if (type == zqh::DEFAULT_CONN) {
    restore_custom_resolution();
    auto_os_login(info);
  }
  if (saved) {
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(saved->data()), saved->size());
    sink_->sync_peer_hash_password(peer_id, zqh_common::password_security::base64_encode(bytes));
  }
  // The user interface shows the display the session counts as current, never an index past the list.
  zqh::PeerInfo shown = info;
  shown.set_current_display(current_display);
  sink_->set_peer_info(shown);
  if (type == zqh::DEFAULT_CONN || type == zqh::VIEW_CAMERA) {
    on_connection_error("success", "Successful", "Connected, waiting for image...", "");
  }
  // The peer has several OS sessions: the one chosen before a reconnect, else the user chooses.
  const auto& sessions = info.windows_sessions();
  if (sessions.sessions_size() > 0) {
    if (chosen_sid && *chosen_sid == sessions.current_sid()) {
      send_selected_session_id(std::to_string(*chosen_sid));
    } else {
      sink_->set_multiple_windows_session(sessions);
    }
  }
}

void Session::restore_custom_resolution() {
  const auto remembered = read([](const SessionLoginState& s) -> std::optional<zqh_common::config::Resolution> {
    auto it = s.profile.custom_resolutions.find(std::to_string(s.current_display));
    if (it == s.profile.custom_resolutions.end()) return std::nullopt;
    return it->second;
  });
  if (!remembered) return;
  const int32_t display = read([](const SessionLoginState& s) { return s.current_display; });
  ui_session_interface::change_resolution(*this, display, remembered->w, remembered->h);
}

void Session::auto_os_login(const zqh::PeerInfo& info) {
  const std::string password = read([](const SessionLoginState& s) {
    auto option = [&](const char* key) {
      auto it = s.profile.options.find(key);
      return it == s.profile.options.end() ? std::string() : it->second;
    };
    const bool enabled = !option("auto-login").empty() && s.profile.lock_after_session_end;
    return enabled ? option("os-password") : std::string();
  });
  if (password.empty()) return;
  static const int64_t kOsLoginVersion = zqh_common::get_version_number("1.5.1");
  const bool os_login = (info.platform() == "Mac OS" || info.platform() == "Windows") &&
                        zqh_common::get_version_number(info.version()) >= kOsLoginVersion;
  if (!os_login) {
    input_os_password(password);
    return;
  }
  auto login = [session = shared_from_this(), password] {
    session->click_at_corner(true);
    zqh_common::clock().block_for(std::chrono::milliseconds(1200));
    zqh::Message msg;
    msg.mutable_os_login()->set_password(password);
    session->send_message(std::move(msg));
  };
  try {
    std::thread(std::move(login)).detach();
  } catch (const std::system_error& e) {
    client_log()->critical("failed to spawn thread: {}", e.what());
    std::abort();
  }
}

void Session::refresh_video(int32_t display) {
  // Peers before 1.2.4 refresh only every display at once.
  static const int64_t kDisplayRefreshVersion = zqh_common::get_version_number("1.2.4");
  const int64_t version = read([](const SessionLoginState& s) {
    return s.peer_info ? zqh_common::get_version_number(s.peer_info->version()) : int64_t{0};
  });
  zqh::Message msg;
  if (version < kDisplayRefreshVersion) {
    msg.mutable_misc()->set_refresh_video(true);
  } else {
    msg.mutable_misc()->set_refresh_video_display(display);
  }
  send_message(std::move(msg));
}

void Session::switch_display(int32_t display) {
  zqh::Message msg;
  msg.mutable_misc()->mutable_switch_display()->set_display(display);
  send_message(std::move(msg));
}

void Session::send_selected_session_id(const std::string& sid) {
  uint32_t chosen = 0;
  const auto [end, ec] = std::from_chars(sid.data(), sid.data() + sid.size(), chosen);
  if (sid.empty() || ec != std::errc() || end != sid.data() + sid.size()) {
    client_log()->error("selected invalid sid: {}", sid);
    return;
  }
  struct Seen {
    uint64_t session_id;
    std::optional<uint32_t> current;
    zqh::ConnType type;
    bool no_console_user;
  };
  const Seen seen = write([&](SessionLoginState& s) {
    s.selected_windows_session_id = chosen;
    std::optional<uint32_t> current;
    if (s.peer_info) current = s.peer_info->windows_sessions().current_sid();
    return Seen{s.session_id, current, s.conn_type, s.peer_info && s.peer_info->username().empty()};
  });
  if (seen.current != chosen) qv_sessions::note_session_choice(seen.session_id);
  zqh::Message msg;
  msg.mutable_misc()->set_selected_sid(chosen);
  send_message(std::move(msg));
  if (seen.current != chosen) return;
  if (seen.type == zqh::FILE_TRANSFER && seen.no_console_user) {
    on_connection_error("error", "Error", "No active console user logged on, please connect and logon first.", "");
  } else if (seen.type != zqh::FILE_TRANSFER && seen.type != zqh::TERMINAL) {
    on_connection_error("success", "Successful", "Connected, waiting for image...", "");
  }
}

void show_connection_error(Session& session, const std::string& text) {
  auto [restarting, direct, received] = session.read([](const SessionLoginState& s) {
    return std::make_tuple(s.is_restarting_remote_device(), s.direct == DirectState::Direct, s.peer_data_received);
  });
  if (restarting) {
    client_log()->info("Restart remote device, suppress connection error: {}", text);
    session.sink().msgbox("restarting", "Restarting remote device", "Connection in progress. Please wait.", "", true);
    return;
  }
  const int code = errno;
  client_log()->error("Connection closed: {}({})", text, code);
  std::string type = "error";
  const bool reset = code == 104 || text.find("104") != std::string::npos ||
                     (text.find("Failed") == std::string::npos && text.find("deadline") != std::string::npos);
  if (direct && reset) type = received ? "relay-hint" : "relay-hint2";
  session.on_connection_error(type, "Connection Error", text, "");
}

}  // namespace vantor::client
