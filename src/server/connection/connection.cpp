#include "src/server/connection/connection.h"

#include "libs/zqh_common/src/wire/payloads.h"

#include "libs/grabix/src/common/stage_trace.h"
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/async/timeout.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/instance_slot.h"
#include "libs/zqh_common/src/config/options.h"
#include "libs/zqh_common/src/lib/common.h"
#include "libs/zqh_common/src/tcp/byte_stream.h"
#include "libs/zqh_common/src/tcp/packet_stream.h"
#include "libs/zqh_common/src/tcp/socket.h"
#include "libs/zqh_common/src/wire/password_proof.h"
#include "src/auth_2fa/telegram_bot.h"
#include "src/server/audio_service/audio_service.h"
#include "src/server/connection/access_list.h"
#include "src/server/connection/audit.h"
#include "src/server/connection/file_clipboard.h"
#include "src/server/connection/file_traffic.h"
#include "src/server/connection/close_requests.h"
#include "src/common/builtin_config.h"
#include "src/common/utils.h"
#include "src/common/validators.h"
#include "src/server/connection/display_switch.h"
#include "src/server/connection/log.h"
#include "src/server/connection/legacy_login.h"
#include "src/server/connection/main_window_rule.h"
#include "src/qv_migrate/qv_migrate.h"
#include "src/server/connection/remote_restart.h"
#include "src/common/process.h"
#include "src/platform/linux/console_owner.h"
#include "src/port_forward/port_forward.h"
#include "src/port_forward/socket_now.h"
#include "src/privacy_mode/privacy_mode.h"
#include "src/server/connection/message_names.h"
#include "src/server/connection/password_checks.h"
#include "src/server/connection/permissions.h"
#include "src/server/connection/session_dispatch.h"
#include "src/server/connection/session_registry.h"
#include "src/server/connection/switch_sides.h"
#include "src/server/input_service/cursor_services.h"
#include "src/server/input_service/lock_screen.h"
#include "src/server/login_failure_check/login_failure_check.h"
#include "src/server/login_failure_check/terminal_login.h"
#include "src/server/port_forward_mux/port_forward_mux.h"
#include "src/server/video_qos/peer_video_options.h"
#include "src/server/video_qos/video_qos.h"
#include "src/server/video_service/frame_ack.h"
#include "src/server/video_service/video_service.h"
#include "src/trusted_devices/auth_settings.h"
#include "src/trusted_devices/authority.h"
#include "src/trusted_devices/login_context.h"
#include "src/trusted_devices/policy.h"
#include "src/zqhs_http/sync/sync_signals.h"
#include "libs/zqh_common/src/async/blocking.h"
#include "libs/grabix/src/common/codec.h"
#include "libs/grabix/src/common/wire.h"
#include "libs/grabix/src/x11/display.h"
#include "libs/base/src/wire/codec.h"
#include "libs/base/src/wire/login_rules.h"
#include "libs/base/src/wire/port_forward_rules.h"
#include "libs/base/src/wire/render.h"
#include "src/version.h"
#include "src/whiteboard/client.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <nlohmann/json.hpp>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <filesystem>
#include <random>
#include <set>
#include <variant>

namespace vantor::server {

namespace asio = boost::asio;
namespace cfg = zqh_common::config;
namespace lfc = login_failure_check;
using zqh_common::Task;
using namespace std::chrono_literals;

ConnectionHooks& connection_hooks() {
  static ConnectionHooks hooks;
  return hooks;
}

asio::ip::tcp::endpoint normalize_peer(const asio::ip::tcp::endpoint& peer) {
  auto a = peer.address();
  if (!a.is_v6() || a.is_loopback()) return peer;
  auto b = a.to_v6().to_bytes();
  for (int i = 0; i < 10; ++i) {
    if (b[i] != 0) return peer;
  }
  if (!((b[10] == 0 && b[11] == 0) || (b[10] == 0xff && b[11] == 0xff))) return peer;
  asio::ip::address_v4::bytes_type v4{b[12], b[13], b[14], b[15]};
  return {asio::ip::address_v4(v4), peer.port()};
}

namespace {

constexpr auto kLoginDeadline = 180s;
constexpr int kSilenceLimitSeconds = 29;
constexpr uint64_t kSendTimeoutMs = 12'000;
constexpr uint64_t kLongSendTimeoutMs = 120'000;
constexpr auto kForwardIdleLimit = 3599s;
constexpr auto kForwardWriteLimit = 120s;

// One read from the peer: a frame, the end of the stream (`ended`), or an error text.
struct FrameEvent {
  zqh_common::Bytes payload;
  bool ended = false;
  std::optional<std::string> error;
};
struct OutboundReady {};
struct Tick {};
struct LoginDeadline {};
struct Evicted {};
struct FileTick {};
using Event = std::variant<FrameEvent, OutboundReady, Tick, LoginDeadline, Evicted, FileTick>;
using EventChannel = zqh_common::Channel<Event>;

// The event sources of a connection's loop, each a task of its own feeding one channel.
// (Plain functions: a coroutine must not live in a temporary lambda's captures.)
Task<void> push(std::shared_ptr<EventChannel> events, Event e) {
  co_await events->async_send(boost::system::error_code{}, std::move(e), asio::use_awaitable);
}

// Whether the reader handled a frame itself; it runs on the loop's strand.
using TakeFrame = std::function<bool(const zqh_common::Bytes&)>;

// The reader takes one frame at a time: the next read waits until the loop handled this one,
// so no frame is taken from the stream after the loop decided to end. A frame that `take`
// handles needs no turn of the loop, and the reader goes on with the next one.
Task<void> read_frames(zqh_common::Stream* stream, std::shared_ptr<zqh_common::Notify> permit,
                       std::shared_ptr<EventChannel> events, TakeFrame take) {
  for (;;) {
    auto frame = co_await stream->next();
    FrameEvent event;
    if (!frame) {
      event.error = frame.error().message;
    } else if (!frame.value()) {
      event.ended = true;
    } else {
      if (take(*frame.value())) continue;
      event.payload = std::move(*frame.value());
    }
    const bool last = event.ended || event.error;
    co_await push(events, Event(std::move(event)));
    if (last) co_return;
    co_await permit->wait();
  }
}

Task<std::optional<Event>> receive_event(std::shared_ptr<EventChannel> events) {
  boost::system::error_code ec;
  Event event = co_await events->async_receive(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::nullopt;
  co_return std::optional<Event>(std::move(event));
}

Task<void> tick_every_second(std::shared_ptr<EventChannel> events) {
  for (;;) {
    co_await zqh_common::sleep_for(1s);
    co_await push(events, Tick{});
  }
}

Task<void> signal_at(zqh_common::Clock::TimePoint deadline, std::shared_ptr<EventChannel> events) {
  co_await zqh_common::clock().sleep_until(deadline);
  co_await push(events, LoginDeadline{});
}

Task<void> signal_eviction(std::shared_ptr<EvictionSignal> signal, std::shared_ptr<EventChannel> events) {
  co_await signal->wait();
  co_await push(events, Evicted{});
}

Task<void> signal_outbound(std::shared_ptr<zqh_common::Notify> notify, std::shared_ptr<EventChannel> events) {
  for (;;) {
    co_await notify->wait();
    co_await push(events, OutboundReady{});
  }
}

// Wakes the loop when a service queues an outbound message: the sender's thread hands an
// `OutboundReady` straight to the loop's event channel, one hand-over instead of two through
// `signal_outbound`. At most one such wake is outstanding: the drain clears the mark before it
// takes from the queues, so a message queued after that raises a new one. When the channel
// refuses (full), the wake goes through the notify and `signal_outbound` instead, so none is lost.
class OutboundWake {
 public:
  OutboundWake(std::shared_ptr<EventChannel> events, std::shared_ptr<zqh_common::Notify> fallback)
      : events_(std::move(events)), fallback_(std::move(fallback)) {}

  // From any thread, after a message was queued.
  void wake() {
    if (pending_.exchange(true)) return;
    if (!events_->try_send(boost::system::error_code{}, Event(OutboundReady{}))) fallback_->notify_one();
  }
  // On the loop, before it takes from the queues.
  void draining() { pending_.store(false); }

 private:
  std::shared_ptr<EventChannel> events_;
  std::shared_ptr<zqh_common::Notify> fallback_;
  std::atomic<bool> pending_ = false;
};

// The file timer: one tick 1 ms after each permit, while local read jobs run.
Task<void> tick_file_jobs(std::shared_ptr<zqh_common::Notify> permit, std::shared_ptr<EventChannel> events) {
  for (;;) {
    co_await permit->wait();
    co_await zqh_common::sleep_for(1ms);
    co_await push(events, FileTick{});
  }
}

// The user at the console, for the peer information. At the login screen nobody is logged in:
// a file transfer then names no user, and the controlling side does not open it. Where the
// login manager names nobody (no seat: a headless or nested X server), this process's user.
// Asks the login manager: blocking.
std::string console_user(bool file_transfer) {
  const std::string uid = platform::get_console_owner("-n");
  if (uid.empty()) return common::get_os_username();
  if (uid == "0" && file_transfer) return {};
  std::string name = platform::get_console_owner("-l");
  return name.empty() ? common::get_os_username() : name;
}

std::string machine_hostname() {
  if (auto& hook = connection_hooks().hostname) return boost::to_lower_copy(hook());
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "localhost";
  return boost::to_lower_copy(std::string(buf));
}

// The peer's version text as major * 10^6 + minor * 10^3 + patch. A part past 999 (the text is
// the peer's) counts as 999, so it neither overflows nor spills into the part before it.
int32_t version_number(const std::string& v) {
  constexpr int kPartMax = 999;
  int32_t n = 0;
  size_t start = 0;
  int parts = 0;
  while (parts < 3) {
    auto dot = v.find('.', start);
    auto part = v.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    int x = 0;
    for (char c : part) {
      if (!std::isdigit(static_cast<unsigned char>(c))) break;
      x = std::min(x * 10 + (c - '0'), kPartMax);
    }
    n = n * 1000 + x;
    ++parts;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  while (parts++ < 3) n *= 1000;
  return n;
}

class Connection {
 public:
  explicit Connection(ConnectionArgs args)
      : id_(args.id),
        peer_(args.peer),
        ip_text_(args.peer.address().to_string()),
        stream_(std::move(args.stream)),
        server_(std::move(args.server)),
        guard_(std::move(args.guard)),
        control_permissions_(args.control_permissions),
        conn_audit_ref_(std::move(args.conn_audit_ref)),
        displays_(id_, server_) {}

  Task<void> run();

 private:
  // --- sending ---
  Task<void> send(const zqh::Message& msg) {
    auto r = co_await stream_->send(msg);
    if (!r) conn_log()->debug("#{} send failed: {}", id_, r.error().message);
  }
  Task<void> send_login_error(const std::string& text) {
    zqh::Message msg;
    msg.mutable_login_response()->set_error(text);
    // The peer learns that it may ask to be trusted (with its answer to "2FA Required").
    if (login_.trusted_device_v2_supported() && trusted_step_ != TrustedStep::Undecided)
      msg.mutable_login_response()->set_trusted_device_v2_supported(true);
    co_await send(msg);
  }
  Task<void> send_permission(zqh::PermissionInfo::Permission p, bool enabled) {
    zqh::Message msg;
    auto* info = msg.mutable_misc()->mutable_permission_info();
    info->set_permission(p);
    info->set_enabled(enabled);
    co_await send(msg);
  }
  Task<void> send_close_reason(const std::string& reason) {
    zqh::Message msg;
    msg.mutable_misc()->set_close_reason(reason.empty() ? "Closed manually by the peer" : reason);
    co_await send(msg);
    // The peer is told not to come back: its session record goes too.
    drop_session_record(id_, session_key());
  }
  // `lock`: the end may lock the screen, when the peer asked for that (a reconnection of the
  // same client keeps it unlocked).
  void on_close(const std::string& reason, bool lock) {
    if (closed_) return;
    closed_ = true;
    audio_service::set_voice_call_input_device(std::nullopt, true);
    conn_log()->info("#{} Connection closed: {}", id_, reason);
    if (whiteboard_started_) whiteboard::remove_client_entry(whiteboard_key());
    if (lock && choices_.lock_after_session_end && permissions_.keyboard &&
        !has_newer_remote_conn(id_, session_key())) {
      privacy_mode::privacy_mode_off_before_lock(id_);
      input_service::lock_screen();
    }
    if (to_cm_) to_cm_(CmClosed{chatted_ || (file_traffic_ && file_traffic_->file_transferred())});
  }
  void send_login_to_cm(bool authorized) {
    if (!to_cm_) return;
    CmLogin login;
    login.id = id_;
    login.peer_id = login_.my_id();
    login.name = login_.my_name();
    login.avatar = login_.avatar();
    login.port_forward = forward_target_text_.value_or("");
    login.is_file_transfer = login_.has_file_transfer();
    login.is_view_camera = login_.has_view_camera();
    login.is_terminal = login_.has_terminal();
    login.authorized = authorized;
    login.permissions = permissions_;
    login.from_switch = from_switch_;
    to_cm_(std::move(login));
  }
  // Opens the link to the connection manager once; nothing when no manager can run here.
  void start_cm_link() {
    if (cm_rx_ || !connection_hooks().open_cm_link) return;
    auto channel = make_channel<FromCm>();
    auto notify = queues_notify_;
    channel.second.set_on_send([notify] { notify->notify_one(); });
    cm_rx_.emplace(std::move(channel.second));
    auto sender = std::make_shared<ChannelSender<FromCm>>(std::move(channel.first));
    to_cm_ = connection_hooks().open_cm_link(id_, [sender](FromCm item) { return sender->send(std::move(item)); });
  }
  bool can_ask_local_user() { return to_cm_ && !cm_link_ended() && connection_hooks().has_graphical_session(); }
  // The manager's link has ended (no manager could be reached, or it went away) and left
  // nothing unread.
  bool cm_link_ended() { return cm_rx_ && cm_rx_->is_finished(); }

  // --- audit ---
  void post_conn_audit(nlohmann::json record) {
    if (audit_conn_endpoint_.empty() || !post_queue_) return;
    add_common_audit_members(record, id_);
    record["session_id"] = login_.session_id();
    if (!post_queue_->try_send(boost::system::error_code{}, std::make_pair(audit_conn_endpoint_, std::move(record)))) {
      conn_log()->debug("#{} audit record dropped: post queue full or closed", id_);
    }
  }
  void post_alarm(uint8_t type, nlohmann::json info) {
    auto endpoint = audit_endpoint("alarm");
    if (endpoint.empty()) return;
    nlohmann::json record;
    add_common_audit_members(record, id_);
    record["typ"] = type;
    record["info"] = info.dump();
    if ((type == 0 || type == 10) && !conn_audit_ref_.empty()) record["conn_audit_ref"] = conn_audit_ref_;
    asio::co_spawn(executor_, post_audit(endpoint, std::move(record)), asio::detached);
  }
  nlohmann::json alarm_info() const {
    return {{"ip", ip_text_}, {"id", login_.my_id()}, {"name", login_.my_name()}};
  }

  // --- login ---
  Task<bool> on_message(zqh::Message& msg);
  bool take_tunnel_frame(std::span<const uint8_t> payload, bool window_update_only = false);
  Task<bool> on_login_request(const zqh::LoginRequest& lr);
  Task<bool> on_switch_sides_response(const zqh::SwitchSidesResponse& r);
  Task<bool> on_switch_sides_request(const zqh::SwitchSidesRequest& request);
  Task<bool> on_second_factor(const zqh::Auth2FA& answer);
  Task<bool> refused_for_privacy_mode();
  bool privacy_mode_bars_desktop() const;
  Task<bool> check_trusted_device();
  Task<bool> authenticate_trusted_device();
  Task<zqh_common::Result<trusted_devices::GrantEnd>> recheck_trust() const;
  Task<std::optional<std::string>> trust_lapsed();
  Task<bool> end_when_trust_lapsed();
  Task<bool> enroll_trusted_device(zqh::LoginResponse& response);
  bool trusted_devices_apply(const zqh::LoginRequest& lr) const;
  void read_second_factor();
  Task<bool> check_id_access_list();
  Task<std::optional<lfc::Attempt>> check_failures(lfc::FailureTable table);
  Task<bool> authorize();
  zqh::PeerInfo build_peer_info(const std::string& username);
  void subscribe_remote_services();
  DisplayPeer display_peer() const {
    return {handle_ ? &*handle_ : nullptr, scope() == SessionScope::ViewCamera,
            scope() == SessionScope::Remote || scope() == SessionScope::ViewCamera,
            zqh_common::get_version_number(login_.version()), permissions_.keyboard, choices_.follow_remote_window};
  }
  PasswordAttempt password_attempt() const {
    return {login_.password(), salt_, challenge_, session_key(), ip_text_};
  }
  PeerSessionKey session_key() const { return {login_.my_id(), login_.my_name(), login_.session_id()}; }
  SessionScope scope() const {
    switch (login_.union_case()) {
      case zqh::LoginRequest::kFileTransfer: return SessionScope::FileTransfer;
      case zqh::LoginRequest::kPortForward: return SessionScope::PortForward;
      case zqh::LoginRequest::kViewCamera: return SessionScope::ViewCamera;
      case zqh::LoginRequest::kTerminal: return SessionScope::Terminal;
      default: return SessionScope::Remote;
    }
  }

  // --- files, file clipboard, terminal ---
  void start_file_traffic();
  Task<void> flush_file_outbox();
  Task<void> on_file_message(const zqh::Message& msg);
  // File actions belong to file-transfer sessions; other sessions only fetch their print jobs.
  bool file_action_in_session(const zqh::FileAction& action) const {
    const bool printer = action.has_send() && action.send().file_type() == zqh::FileTransferSendRequest::Printer;
    return scope() == SessionScope::FileTransfer || printer;
  }
  Task<bool> on_file_tick();
  Task<void> forward_clipboard_file(const ClipboardFile& clip);
  Task<void> handle_terminal_action(const zqh::TerminalAction& action);
  // The terminal login check; true when it refused the login (the connection ends).
  Task<bool> terminal_login_refused();

  // --- loop ---
  Task<bool> handle(Event& event);
  Task<bool> on_tick();
  Task<bool> drain_outbound();
  Task<bool> on_close_request(CloseRequest request);
  Task<bool> on_cm(FromCm& item);
  Task<void> switch_permission(const CmSwitchPermission& change);
  Task<void> apply_options(const zqh::OptionMessage& option);
  // The subscription rules of the services that depend on permissions and the peer's choices.
  bool keyboard_usable() const { return permissions_.keyboard && !choices_.disable_keyboard; }
  bool wants_mouse_cursor() const { return keyboard_usable() || choices_.show_remote_cursor; }
  bool wants_clipboard() const {
    return keyboard_usable() && permissions_.clipboard && !choices_.disable_clipboard &&
           !zqh_common::config::BUILTIN_SETTINGS.equals("one-way-clipboard-redirection", "Y");
  }
  bool wants_file_clipboard() const {
    return permissions_.clipboard && !choices_.disable_clipboard && permissions_.file && choices_.enable_file_transfer &&
           !zqh_common::config::BUILTIN_SETTINGS.equals("one-way-file-transfer", "Y");
  }
  bool wants_audio() const { return permissions_.audio && !choices_.disable_audio; }
  void resubscribe(const std::string& service, bool on);
  void close_voice_call();
  Task<void> toggle_privacy(const zqh::TogglePrivacyMode& toggle);
  Task<void> send_privacy_state(zqh::BackNotification::PrivacyModeState state, const std::string& key,
                                const std::string& details = {});
  // Files a screenshot request with the display's video service and asks it for a frame.
  void take_display_screenshot(const zqh::ScreenshotRequest& request);
  DispatchGate dispatch_gate() const;
  Task<void> run_forward_relay();
  bool listed_by_web_console();
  void end();

  ConnId id_;
  asio::ip::tcp::endpoint peer_;
  std::string ip_text_;
  zqh_common::StreamPtr stream_;
  std::weak_ptr<SharedServer> server_;
  std::unique_ptr<UnauthGuard> guard_;
  std::optional<uint64_t> control_permissions_;
  std::string conn_audit_ref_;
  zqh_common::Executor executor_;

  std::string salt_, challenge_;
  PermissionFlags permissions_;
  bool authorized_ = false;
  // A login waits for the local user's answer through the connection manager.
  bool awaiting_approval_ = false;
  // The waiting login offered no password where one would also pass: once nobody can approve,
  // the peer is asked for the password instead of being refused.
  bool password_may_follow_ = false;
  bool closed_ = false;
  // The peer's pointer is on the whiteboard under this key while show_my_cursor is on.
  bool whiteboard_started_ = false;
  std::string whiteboard_key() const { return std::to_string(id_) + "-cursor"; }
  PasswordSource password_source_ = PasswordSource::None;
  bool from_switch_ = false;
  std::optional<zqh::LoginRequest> first_login_;  // fixes the session scope
  zqh::LoginRequest login_;
  std::optional<std::string> forward_target_text_;
  std::optional<asio::ip::tcp::socket> forward_socket_;
  std::unique_ptr<PortForwardTunnel> tunnel_;
  std::unique_ptr<AuthedConnGuard> authed_guard_;
  std::shared_ptr<SharedInstant> shared_last_receive_;
  bool remote_services_subscribed_ = false;
  bool codec_registered_ = false;
  // Idle disconnect of a screen session: when the last input came, and after how long.
  std::optional<std::pair<zqh_common::Clock::TimePoint, std::chrono::minutes>> idle_deadline_;
  std::set<std::string> reported_out_of_scope_;
  DisplaySwitch displays_;

  zqh_common::Clock::TimePoint start_time_, last_receive_;
  std::optional<zqh_common::Clock::TimePoint> last_test_delay_;
  uint32_t network_delay_ = 0;

  std::string audit_conn_endpoint_;
  std::shared_ptr<AuditPostQueue> post_queue_;

  std::optional<ConnHandle> handle_;
  std::optional<OutboundReceiver> main_rx_, video_rx_;
  std::shared_ptr<zqh_common::Notify> reader_permit_;
  std::shared_ptr<zqh_common::Notify> queues_notify_;
  std::shared_ptr<OutboundWake> outbound_wake_;
  std::optional<ChannelReceiver<FromCm>> cm_rx_;
  std::optional<CloseRequestInbox> close_inbox_;
  std::optional<zqhs_http::SyncSignalReceiver> sync_signals_;
  ToCmSink to_cm_;
  bool chatted_ = false;
  // The second factor read at the last login request, or why the setting could not be read.
  std::optional<auth_2fa::Totp> second_factor_;
  std::string second_factor_unreadable_;
  bool waiting_for_second_factor_ = false;
  bool second_factor_passed_ = false;  // in this session or a recent one of the peer
  // Trusted devices of the current login: nothing to check or enroll, checked (no enrollment),
  // or the peer asked to be trusted with its code.
  enum class TrustedStep : uint8_t { Skip = 0, Enroll = 1, Undecided = 2 };
  TrustedStep trusted_step_ = TrustedStep::Undecided;
  std::optional<trusted_devices::TrustedDeviceLogin> trusted_login_;
  std::optional<trusted_devices::TrustedDeviceAuthorization> trusted_authorization_;
  // Set while the session rests on a device's trust: the trust basis it was last checked under.
  std::optional<uint64_t> trust_basis_seen_;
  // The peer's own choices from its options.
  struct PeerChoices {
    bool lock_after_session_end = false, show_remote_cursor = false, follow_remote_cursor = false,
         follow_remote_window = false, disable_audio = false, disable_clipboard = false,
         enable_file_transfer = false, disable_keyboard = false, terminal_persistent = false, show_my_cursor = false;
  } choices_;
  bool in_voice_call_ = false;
  std::unique_ptr<SessionDispatch> session_dispatch_;  // input, clipboard, voice-call audio

  std::unique_ptr<FileTraffic> file_traffic_;
  std::vector<zqh::Message> file_outbox_;  // file traffic for the peer, sent after each step
  std::shared_ptr<zqh_common::Notify> file_timer_permit_;
  std::optional<ChannelReceiver<ClipboardFile>> clip_rx_;
  TerminalSession terminal_;
};

Task<void> Connection::run() {
  executor_ = co_await asio::this_coro::executor;
  auto& clock = zqh_common::clock();
  register_live_conn(id_);
  if (control_permissions_) register_control_permissions(id_, *control_permissions_);
  salt_ = cfg::Config::get_salt_for_verification();
  challenge_ = zqh_common::make_challenge(qv_migrate::legacy_challenge_wanted(stream_->is_secured()));
  permissions_ = PermissionFlags::from_options(control_permissions_);
  conn_log()->debug("#{} Connection opened from {}.", id_, peer_.address().to_string() + ":" + std::to_string(peer_.port()));

  auto finish_registrations = [&] {
    unregister_live_conn(id_);
    unregister_control_permissions(id_);
  };

  // Start-time refusal by the owner's IP list.
  auto ip_list = split_access_list(cfg::Config::get_option("whitelist"));
  if (!ip_allowed_by_list(ip_list, peer_.address())) {
    co_await send_login_error(std::string(base::login::kIpBlocked));
    post_alarm(0, {{"ip", ip_text_}});
    co_await clock.sleep_for(1s);
    finish_registrations();
    co_return;
  }
  if (auto refusal = main_window_refusal()) {
    co_await send_login_error(*refusal);
    co_await clock.sleep_for(1s);
    finish_registrations();
    co_return;
  }

  // Audit post task: records of this connection are delivered one after another.
  post_queue_ = std::make_shared<AuditPostQueue>(executor_, 256);
  asio::co_spawn(executor_, post_seq_loop(post_queue_), asio::detached);

  zqh::Message hash;
  hash.mutable_hash()->set_salt(salt_);
  hash.mutable_hash()->set_challenge(challenge_);
  co_await send(hash);

  audit_conn_endpoint_ = audit_endpoint("conn");
  nlohmann::json opened{{"ip", ip_text_}, {"action", "new"}};
  if (!conn_audit_ref_.empty()) opened["conn_audit_ref"] = conn_audit_ref_;
  post_conn_audit(std::move(opened));

  using P = zqh::PermissionInfo;
  const std::pair<P::Permission, bool> notices[] = {
      {P::Keyboard, permissions_.keyboard}, {P::Clipboard, permissions_.clipboard}, {P::Audio, permissions_.audio},
      {P::File, permissions_.file},         {P::Restart, permissions_.restart},     {P::Recording, permissions_.recording},
      {P::BlockInput, permissions_.block_input}, {P::PrivacyMode, permissions_.privacy_mode}};
  for (const auto& notice : notices) {
    if (!notice.second) co_await send_permission(notice.first, false);
  }

  start_time_ = last_receive_ = clock.now();
  session_dispatch_ = std::make_unique<SessionDispatch>(id_);
  stream_->set_send_timeout(kSendTimeoutMs);

  // Outbound queues: services reach the connection only through its handle.
  {
    auto main_channel = make_channel<OutboundItem>();
    auto video_channel = make_channel<OutboundItem>();
    handle_.emplace(id_, main_channel.first, video_channel.first);
    main_rx_.emplace(std::move(main_channel.second));
    video_rx_.emplace(std::move(video_channel.second));
  }

  auto events = std::make_shared<EventChannel>(executor_, 64);
  queues_notify_ = std::make_shared<zqh_common::Notify>(executor_);
  close_inbox_.emplace(id_, [notify = queues_notify_] { notify->notify_one(); });
  sync_signals_.emplace(zqhs_http::subscribe_sync_signals([notify = queues_notify_] { notify->notify_one(); }));
  auto outbound_notify = queues_notify_;
  outbound_wake_ = std::make_shared<OutboundWake>(events, outbound_notify);
  main_rx_->set_on_send([wake = outbound_wake_] { wake->wake(); });
  video_rx_->set_on_send([wake = outbound_wake_] { wake->wake(); });
  reader_permit_ = std::make_shared<zqh_common::Notify>(executor_);
  file_timer_permit_ = std::make_shared<zqh_common::Notify>(executor_);
  start_file_traffic();

  {
    zqh_common::TaskScope sources(executor_);
    sources.spawn(read_frames(stream_.get(), reader_permit_, events,
                              [this](const zqh_common::Bytes& payload) { return take_tunnel_frame(payload); }));
    sources.spawn(tick_every_second(events));
    sources.spawn(signal_at(start_time_ + kLoginDeadline, events));
    if (guard_) sources.spawn(signal_eviction(guard_->signal(), events));
    sources.spawn(signal_outbound(outbound_notify, events));
    sources.spawn(tick_file_jobs(file_timer_permit_, events));

    // The first test-delay probe goes out at once.
    bool go_on = co_await on_tick();
    while (go_on) {
      std::optional<Event> event = co_await receive_event(events);
      if (!event) break;
      go_on = co_await handle(*event);
    }
    co_await sources.join();
  }

  if (forward_socket_) co_await run_forward_relay();
  end();
  // Closing the queue would drop what it still holds: the post task ends at this marker instead.
  if (post_queue_ && !post_queue_->try_send(boost::system::error_code{}, std::make_pair(std::string(), nlohmann::json()))) {
    post_queue_->close();
  }
  finish_registrations();
}

Task<bool> Connection::handle(Event& event) {
  if (auto* f = std::get_if<FrameEvent>(&event)) {
    if (f->error) {
      on_close(*f->error, true);
      co_return false;
    }
    if (f->ended) {
      on_close("Reset by the peer", true);
      co_return false;
    }
    last_receive_ = zqh_common::clock().now();
    if (shared_last_receive_) shared_last_receive_->touch(last_receive_);
    bool keep = true;
    // A frame that does not parse is dropped; the connection goes on with the next one.
    if (auto msg = base::parse<zqh::Message>(std::span<const uint8_t>(f->payload))) {
      keep = co_await on_message(*msg.value);
      if (keep && forward_socket_ && authorized_) {
        conn_log()->info("Port forward, last_test_delay is none: {}", !last_test_delay_);
        keep = false;
      }
    } else {
      conn_log()->debug("#{} message dropped: {}", id_, msg.error);
    }
    if (keep) reader_permit_->notify_one();
    co_return keep;
  }
  if (std::holds_alternative<OutboundReady>(event)) co_return co_await drain_outbound();
  if (std::holds_alternative<FileTick>(event)) co_return co_await on_file_tick();
  if (std::holds_alternative<Tick>(event)) co_return co_await on_tick();
  if (std::holds_alternative<LoginDeadline>(event)) {
    if (authorized_) co_return true;
    on_close("Timeout", true);
    co_return false;
  }
  if (std::holds_alternative<Evicted>(event)) {
    if (!guard_) co_return true;
    on_close("Timeout", true);
    co_return false;
  }
  co_return true;
}

// Whether a sync signal received since the last look lists this connection.
bool Connection::listed_by_web_console() {
  if (const size_t lost = sync_signals_->take_lost())
    conn_log()->warn("#{} missed {} web console close lists", id_, lost);
  bool listed = false;
  while (auto ids = sync_signals_->try_recv()) listed |= std::find(ids->begin(), ids->end(), id_) != ids->end();
  return listed;
}

Task<bool> Connection::drain_outbound() {
  if (listed_by_web_console()) {
    co_await send_close_reason("Closed manually by web console");
    on_close("web console", true);
    co_return false;
  }
  if (auto request = close_inbox_->take()) {
    const bool keep_running = co_await on_close_request(*request);
    if (!keep_running) co_return false;
  }
  while (cm_rx_) {
    auto item = cm_rx_->try_recv();
    if (!item) break;
    if (!co_await on_cm(*item)) co_return false;
  }
  while (clip_rx_) {
    auto clip = clip_rx_->try_recv();
    if (!clip) break;
    if (version_number(login_.version()) >= version_number("1.3.8")) co_await forward_clipboard_file(*clip);
  }
  outbound_wake_->draining();
  OutboundReceiver* queues[] = {&*video_rx_, &*main_rx_};
  for (auto* rx : queues) {
    while (auto item = rx->try_recv()) {
      const auto& msg = *item->message;
      if (msg.has_audio_frame() && std::chrono::steady_clock::now() - item->queued_at > 1000ms) continue;
      if (msg.has_misc() && msg.misc().union_case() == zqh::Misc::kStopService) {
        co_await send_close_reason("");
        on_close("stop service", false);
        co_return false;
      }
      // Display notices and cursor positions follow the displays announced to the peer.
      const zqh::Message* out = &msg;
      std::optional<zqh::Message> scaled;
      if (msg.has_peer_info()) {
        displays_.refresh_video(std::nullopt, false);
        if (msg.peer_info().displays_size() > 0) {
          displays_.set_display_list(msg.peer_info().displays());
          session_dispatch_->set_display_list(displays_.display_list());
        }
      } else if (msg.has_multi_clipboards()) {
        // The clipboard service sends every format; a peer that cannot take them gets its text.
        scaled = zqh_common::clipboard_message_for_peer(msg.multi_clipboards(), login_.version(),
                                                         login_.my_platform());
        if (!scaled) continue;
        out = &*scaled;
      } else if (msg.has_cursor_position()) {
        if (choices_.follow_remote_cursor) {
          auto follow = displays_.follow_current_display(msg.cursor_position().x(), msg.cursor_position().y());
          if (follow) co_await send(*follow);
        }
        scaled = displays_.scaled_cursor_position(msg.cursor_position());
        if (scaled) out = &*scaled;
      }
      auto r = co_await stream_->send(*out);
      if (!r) {
        on_close(r.error().message, false);
        co_return false;
      }
      if (msg.has_video_frame()) grabix::stage_trace::mark(grabix::stage_trace::Stage::Written, msg.video_frame());
      if (msg.has_video_frame() && !login_.video_ack_required()) {
        notify_frame_fetched(static_cast<size_t>(msg.video_frame().display()), id_, item->queued_at);
      }
    }
  }
  co_return true;
}

Task<bool> Connection::on_close_request(CloseRequest request) {
  if (request == CloseRequest::PrivacyModeEnded) {
    const auto key = privacy_mode::backend()->current_impl_key().value_or("");
    co_await send_privacy_state(zqh::BackNotification::PrvOffUnknown, key);
    co_return true;
  } else {
    const auto notice = common::make_privacy_mode_msg(zqh::BackNotification::PrvOnByOther, "");
    co_await send(notice);
    on_close("privacy mode", false);
  }
  co_return false;
}

Task<bool> Connection::on_cm(FromCm& item) {
  if (file_traffic_->relay(item)) {
    co_await flush_file_outbox();
    co_return true;
  }
  if (std::holds_alternative<CmAuthorize>(item)) {
    // With only the password accepted no click may let a peer in, whatever the window showed.
    if (cfg::approve_mode() == 1) {
      conn_log()->warn("#{} ignored an approval from the connection manager: only the password is accepted", id_);
      co_return true;
    }
    password_source_ = PasswordSource::Approved;
    trusted_step_ = TrustedStep::Undecided;  // not let in by the password: its trusted-device step is moot
    if (co_await refused_for_privacy_mode()) co_return false;
    if (!co_await authorize()) co_return false;
    co_return !forward_socket_;  // a forward goes on in the relay
  }
  if (std::holds_alternative<CmClose>(item)) {
    co_await send_close_reason("");
    on_close("connection manager", true);
    co_return false;
  }
  if (auto* chat = std::get_if<CmChatMessage>(&item)) {
    zqh::Message msg;
    msg.mutable_misc()->mutable_chat_message()->set_text(chat->text);
    co_await send(msg);
  } else if (auto* change = std::get_if<CmSwitchPermission>(&item)) {
    co_await switch_permission(*change);
  } else if (auto* error = std::get_if<CmError>(&item)) {
    if (error->text != "expected") {
      on_close("connection manager error: " + error->text, false);
      co_return false;
    }
  } else if (auto* raw = std::get_if<CmRawMessage>(&item)) {
    auto r = co_await stream_->send_bytes(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(raw->bytes.data()), raw->bytes.size()));
    if (!r) conn_log()->debug("{}, vantor::server::connection:{}", r.error().message, __LINE__);
  } else if (std::holds_alternative<CmSwitchSidesBack>(item)) {
    zqh::Message msg;
    msg.mutable_misc()->mutable_switch_back();
    co_await send(msg);
  } else if (std::holds_alternative<CmVoiceCallResponse>(item)) {
    // Nothing asked the local user: an answer can only be forged.
    conn_log()->warn("Possible a voice call attack.");
  } else if (std::holds_alternative<CmCloseVoiceCall>(item)) {
    conn_log()->debug("Close the voice call from the ipc.");
    close_voice_call();
  }
  co_return true;
}

void Connection::resubscribe(const std::string& service, bool on) {
  if (!authorized_ || !handle_) return;
  // The desktop's services are for remote-desktop sessions; other kinds may only leave them.
  if (on && scope() != SessionScope::Remote) return;
  if (auto server = server_.lock()) server->write([&](Server& s) { s.subscribe(service, *handle_, on); });
}

Task<void> Connection::switch_permission(const CmSwitchPermission& change) {
  using P = zqh::PermissionInfo;
  conn_log()->info("Change permission {} -> {}", change.name, change.enabled);
  auto& p = permissions_;
  // The peer's file copy and paste needs both permissions: once either goes, the files offered
  // either way are withdrawn and a paste under way ends instead of waiting for data that the
  // peer may no longer send or fetch.
  const bool file_clipboard_allowed = p.clipboard && p.file;
  if (change.name == "keyboard") {
    p.keyboard = change.enabled;
    // The releases of what the peer holds down would be dropped from now on.
    if (!p.keyboard) session_dispatch_->release_keys_held_down();
    co_await send_permission(P::Keyboard, p.keyboard);
    resubscribe("clipboard", wants_clipboard());
    resubscribe("file-clipboard", wants_file_clipboard());
    resubscribe("mouse_cursor", wants_mouse_cursor());
  } else if (change.name == "clipboard") {
    p.clipboard = change.enabled;
    co_await send_permission(P::Clipboard, p.clipboard);
    resubscribe("clipboard", wants_clipboard());
    resubscribe("file-clipboard", wants_file_clipboard());
  } else if (change.name == "audio") {
    p.audio = change.enabled;
    co_await send_permission(P::Audio, p.audio);
    resubscribe("audio", wants_audio());
  } else if (change.name == "file") {
    p.file = change.enabled;
    // What the peer is downloading stops with the permission, as its new requests do.
    if (!p.file) {
      file_traffic_->end_downloads(std::string(base::login::kNoFileTransfer));
      co_await flush_file_outbox();
    }
    co_await send_permission(P::File, p.file);
    resubscribe("file-clipboard", wants_file_clipboard());
  } else if (change.name == "restart") {
    p.restart = change.enabled;
    co_await send_permission(P::Restart, p.restart);
  } else if (change.name == "block_input") {
    p.block_input = change.enabled;
    co_await send_permission(P::BlockInput, p.block_input);
  } else if (change.name == "recording") {
    // Recording is never switched on from here.
    p.recording = false;
    co_await send_permission(P::Recording, false);
  } else if (change.name == "privacy_mode") {
    auto privacy = privacy_mode::backend();
    if (!change.enabled && privacy->is_in_privacy_mode() && privacy->owner() == id_) {
      auto key = privacy->current_impl_key().value_or("");
      auto result = privacy->turn_off(id_);
      if (result.kind == privacy_mode::TurnResult::Done) {
        co_await send_privacy_state(zqh::BackNotification::PrvOffByPeer, key);
      } else {
        // Named before the await: a temporary of a conditional inside a co_await expression is
        // destroyed twice by this compiler.
        const std::string details = result.kind == privacy_mode::TurnResult::Failed ? result.error : "Not supported";
        co_await send_privacy_state(zqh::BackNotification::PrvOffFailed, key, details);
      }
    }
    p.privacy_mode = change.enabled;
    co_await send_permission(P::PrivacyMode, p.privacy_mode);
  }
  if (file_clipboard_allowed && !(p.clipboard && p.file) && authorized_) {
    if (auto& stop = session_services().stop_file_clipboard) stop(id_);
  }
}

void Connection::close_voice_call() {
  audio_service::set_voice_call_input_device(std::nullopt, true);
  if (to_cm_) to_cm_(CmVoiceCallClosed{""});
  in_voice_call_ = false;
  if (scope() == SessionScope::ViewCamera) resubscribe("audio", false);
}

Task<void> Connection::apply_options(const zqh::OptionMessage& o) {
  using O = zqh::OptionMessage;
  conn_log()->info("Option update: {}", base::debug_string(o));
  apply_video_options(id_, o);
  if (o.has_supported_decoding()) codec_registered_ = true;  // removed again when the connection ends
  auto set = [](O::BoolOption v, bool& flag) {
    if (v == O::No || v == O::Yes) flag = v == O::Yes;
    return v == O::No || v == O::Yes;
  };
  set(o.lock_after_session_end(), choices_.lock_after_session_end);
  if (set(o.show_remote_cursor(), choices_.show_remote_cursor)) {
    resubscribe("mouse_cursor", wants_mouse_cursor());
    resubscribe("mouse_pos", choices_.show_remote_cursor);
  }
  set(o.follow_remote_cursor(), choices_.follow_remote_cursor);
  if (set(o.follow_remote_window(), choices_.follow_remote_window)) resubscribe("window_focus", choices_.follow_remote_window);
  if (set(o.disable_audio(), choices_.disable_audio)) {
    // A camera session streams audio only during a voice call.
    if (!(scope() == SessionScope::ViewCamera && !in_voice_call_ && wants_audio())) resubscribe("audio", wants_audio());
  }
  if (set(o.enable_file_transfer(), choices_.enable_file_transfer)) {
    if (!choices_.enable_file_transfer) {
      if (auto& stop = session_services().stop_file_clipboard) stop(id_);
    }
    resubscribe("file-clipboard", wants_file_clipboard());
  }
  if (set(o.disable_clipboard(), choices_.disable_clipboard)) resubscribe("clipboard", wants_clipboard());
  if (set(o.disable_keyboard(), choices_.disable_keyboard)) {
    // The peer's releases of what it still holds down are dropped from now on.
    if (choices_.disable_keyboard && session_dispatch_) session_dispatch_->release_keys_held_down();
    resubscribe("clipboard", wants_clipboard());
    resubscribe("file-clipboard", wants_file_clipboard());
    resubscribe("mouse_cursor", wants_mouse_cursor());
  }
  // Peers before 1.2.4 switch privacy mode through their options; later ones send a toggle.
  if ((o.privacy_mode() == O::Yes || o.privacy_mode() == O::No) && permissions_.keyboard &&
      version_number(login_.version()) < version_number("1.2.4")) {
    zqh::TogglePrivacyMode toggle;
    toggle.set_on(o.privacy_mode() == O::Yes);
    co_await toggle_privacy(toggle);
  }
  if (o.block_input() == O::Yes || o.block_input() == O::No) {
    if (!(permissions_.keyboard && permissions_.block_input)) {
      zqh::Message msg;
      auto* note = msg.mutable_misc()->mutable_back_notification();
      note->set_block_input_state(o.block_input() == O::Yes ? zqh::BackNotification::BlkOnFailed
                                                            : zqh::BackNotification::BlkOffFailed);
      note->set_details("No permission");
      co_await send(msg);
    } else {
      session_dispatch_->queue_block_input(o.block_input() == O::Yes);
    }
  }
  if (set(o.terminal_persistent(), choices_.terminal_persistent)) terminal_.set_persistent(choices_.terminal_persistent);
  if (set(o.show_my_cursor(), choices_.show_my_cursor)) {
    if (choices_.show_my_cursor) {
      whiteboard::start_client(whiteboard_key());
      whiteboard_started_ = true;
    } else {
      whiteboard::remove_client_entry(whiteboard_key());
    }
  }
}

Task<void> Connection::send_privacy_state(zqh::BackNotification::PrivacyModeState state, const std::string& key,
                                          const std::string& details) {
  zqh::Message msg;
  auto* note = msg.mutable_misc()->mutable_back_notification();
  note->set_privacy_mode_state(state);
  note->set_impl_key(key);
  if (!details.empty()) note->set_details(details);
  co_await send(msg);
}

Task<void> Connection::toggle_privacy(const zqh::TogglePrivacyMode& toggle) {
  using B = zqh::BackNotification;
  auto privacy = privacy_mode::backend();
  const auto& key = toggle.impl_key();
  constexpr const char* kUnsupported = "Privacy mode is not available on this machine";
  if (!toggle.on()) {
    if (!privacy->is_supported()) co_return co_await send_privacy_state(B::PrvNotSupported, key, kUnsupported);
    auto result = privacy->turn_off(id_);
    if (result.kind == privacy_mode::TurnResult::Done) co_return co_await send_privacy_state(B::PrvOffSucceeded, key);
    if (result.kind == privacy_mode::TurnResult::Failed) {
      conn_log()->error("Failed to turn off privacy mode {}", result.error);
      co_return co_await send_privacy_state(B::PrvOffFailed, key, result.error);
    }
    co_return co_await send_privacy_state(B::PrvOffFailed, key, "Not supported");
  }
  if (scope() != SessionScope::Remote || !permissions_.privacy_mode) {
    co_return co_await send_privacy_state(B::PrvOnFailedDenied, key);
  }
  if (!privacy->is_supported()) co_return co_await send_privacy_state(B::PrvNotSupported, key, kUnsupported);
  auto active = privacy->current_impl_key();
  if (privacy->is_in_privacy_mode() && active && !privacy->is_current_impl(*active)) {
    co_await send_privacy_state(B::PrvOffSucceeded, *active);
  }
  auto result = privacy->turn_on(key, id_);
  switch (result.kind) {
    case privacy_mode::TurnResult::Done:
      if (result.on) {
        privacy->close_connections(id_);
        co_return co_await send_privacy_state(B::PrvOnSucceeded, key);
      }
      co_return co_await send_privacy_state(B::PrvOnFailed, key);
    case privacy_mode::TurnResult::Failed:
      conn_log()->error("Failed to turn on privacy mode. {}", result.error);
      if (privacy->is_in_privacy_mode()) privacy->turn_off(id_);
      co_return co_await send_privacy_state(B::PrvOnFailed, key, result.error);
    case privacy_mode::TurnResult::NoImplementation:
      co_return co_await send_privacy_state(B::PrvOffFailed, key, "Not supported");
  }
}

Task<bool> Connection::on_tick() {
  auto now = zqh_common::clock().now();
  recheck_keep_awake_option();
  if (!co_await end_when_trust_lapsed()) co_return false;
  if (std::chrono::duration_cast<std::chrono::seconds>(now - last_receive_).count() > kSilenceLimitSeconds) {
    on_close("Timeout", true);
    co_return false;
  }
  if (idle_deadline_ && now - idle_deadline_->first > idle_deadline_->second) {
    co_await send_close_reason("Connection failed due to inactivity");
    on_close("auto disconnect", true);
    co_return false;
  }
  for (auto& item : file_traffic_->flush_remove_log(now)) {
    if (to_cm_) to_cm_(std::move(item));
  }
  if (cm_link_ended()) {
    file_traffic_->on_manager_gone();
    co_await flush_file_outbox();
  }
  // The manager cannot answer a waiting login any more: the peer is told at once rather than
  // left waiting for the login deadline.
  if (awaiting_approval_ && !authorized_ && cm_link_ended()) {
    awaiting_approval_ = false;
    const std::string answer = password_may_follow_ ? std::string(base::login::kEmptyPassword) : kNoApproverText;
    co_await send_login_error(answer);
  }
  if (!last_test_delay_ && (!forward_socket_ || !authorized_)) {
    last_test_delay_ = now;
    zqh::Message msg;
    auto* td = msg.mutable_test_delay();
    td->set_time(zqh_common::get_time());
    td->set_last_delay(network_delay_);
    td->set_target_bitrate(with_video_qos([](VideoQoS& qos) { return qos.bitrate; }));
    co_await send(msg);
  } else if (last_test_delay_) {
    // An answer that is late slows the video down before the queues grow.
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - *last_test_delay_).count();
    with_video_qos([&](VideoQoS& qos) { qos.user_delay_response_elapsed(id_, static_cast<uint64_t>(waited)); });
  }
  co_return true;
}

// A tunnel's channel frame goes to the tunnel from the reader, as the loop would pass it on,
// without waiting for a turn of the loop: a window update then wakes its channel at once.
// `window_update_only` for a frame the stream opened ahead of the bulk before it, which may
// skip that bulk only when it touches no channel's data.
bool Connection::take_tunnel_frame(std::span<const uint8_t> payload, bool window_update_only) {
  if (!tunnel_ || !authorized_ || closed_) return false;
  auto msg = base::parse<zqh::Message>(payload);
  if (!msg || !msg.value->has_port_forward_channel() || out_of_scope_name(scope(), *msg.value)) return false;
  if (window_update_only && !msg.value->port_forward_channel().has_window_update()) return false;
  last_receive_ = zqh_common::clock().now();
  if (shared_last_receive_) shared_last_receive_->touch(last_receive_);
  tunnel_->handle_frame(*msg.value->mutable_port_forward_channel(),
                        permission_enabled("enable-tunnel", control_permissions_));
  return true;
}

Task<bool> Connection::on_message(zqh::Message& msg) {
  if (msg.has_misc() && msg.misc().union_case() == zqh::Misc::kCloseReason) {
    conn_log()->info("receive close reason: {}", msg.misc().close_reason());
    on_close("Peer close", true);
    drop_session_record(id_, session_key());
    co_return false;
  }
  if (msg.has_test_delay()) {
    const auto& td = msg.test_delay();
    if (td.from_client()) {
      co_await send(msg);
    } else if (last_test_delay_) {
      auto elapsed = zqh_common::clock().now() - *last_test_delay_;
      last_test_delay_.reset();
      network_delay_ = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
      with_video_qos([&](VideoQoS& qos) { qos.user_network_delay(id_, network_delay_); });
    }
    co_return true;
  }
  if (msg.has_switch_sides_response()) co_return co_await on_switch_sides_response(msg.switch_sides_response());
  if (msg.has_auth_2fa()) co_return co_await on_second_factor(msg.auth_2fa());
  if (!authorized_) {
    if (msg.has_login_request()) co_return co_await on_login_request(msg.login_request());
    co_return true;
  }
  // Authorised.
  if (msg.has_login_request()) co_return true;
  if (auto name = out_of_scope_name(scope(), msg)) {
    const auto scope_text = scope_name(scope());
    if (reported_out_of_scope_.insert(std::string(*name)).second) {
      conn_log()->warn("Received out-of-scope message in {} session: {}", scope_text, *name);
      if (cfg::Config::get_bool_option("allow-scope-violation-alarm")) {
        post_alarm(9, {{"id", login_.my_id()}, {"name", login_.my_name()}, {"ip", ip_text_},
                       {"conn_type", std::string(scope_text)}, {"message", std::string(*name)}});
      }
    } else {
      conn_log()->debug("Received repeated out-of-scope message in {} session: {}", scope_text, *name);
    }
    if (cfg::Config::get_bool_option("allow-scope-violation-close")) {
      co_await send_close_reason(std::string(base::login::kConnectionNotAllowed));
      on_close("Session scope violation", false);
      co_return false;
    }
    co_return true;
  }
  if (forward_socket_) co_return true;
  if (msg.has_misc() && DisplaySwitch::handles(msg.misc())) {
    for (const auto& answer : displays_.on_misc(msg.misc(), display_peer())) co_await send(answer);
    co_return true;
  }
  if (msg.has_misc() && msg.misc().union_case() == zqh::Misc::kRestartRemoteDevice) {
    restart_remote_device(permissions_.restart);
    co_return true;
  }
  if (msg.has_misc() && msg.misc().union_case() == zqh::Misc::kVideoReceived) {
    notify_frame_fetched_all(id_, zqh_common::clock().now());
    co_return true;
  }
  if (msg.has_misc() && apply_video_misc(id_, msg.misc())) co_return true;
  if (msg.has_misc() && msg.misc().has_switch_sides_request()) {
    co_return co_await on_switch_sides_request(msg.misc().switch_sides_request());
  }
  if (msg.has_screenshot_request()) {
    take_display_screenshot(msg.screenshot_request());
    co_return true;
  }
  if (msg.has_port_forward_channel()) {
    if (!tunnel_) {
      conn_log()->debug("port forward channel frame on a non-multiplexed connection");
    } else {
      tunnel_->handle_frame(*msg.mutable_port_forward_channel(), permission_enabled("enable-tunnel", control_permissions_));
    }
    co_return true;
  }
  if (msg.has_misc() && msg.misc().has_option()) {
    if (scope() == SessionScope::Remote) {
      co_await apply_options(msg.misc().option());
    } else if (auto filtered = scoped_runtime_option(scope(), msg.misc().option()); filtered && filtered->kept) {
      co_await apply_options(*filtered->kept);
    }
    co_return true;
  }
  if (msg.has_misc() && msg.misc().has_chat_message()) {
    chatted_ = true;
    if (to_cm_) to_cm_(CmChat{msg.misc().chat_message().text()});
    co_return true;
  }
  if (msg.has_misc() && msg.misc().has_toggle_privacy_mode()) {
    co_await toggle_privacy(msg.misc().toggle_privacy_mode());
    co_return true;
  }
  if (msg.has_voice_call_request()) {
    // Calls are never started from the peer's side.
    if (msg.voice_call_request().is_connect()) {
      zqh::Message answer;
      auto* response = answer.mutable_voice_call_response();
      response->set_accepted(false);
      response->set_req_timestamp(msg.voice_call_request().req_timestamp());
      response->set_ack_timestamp(zqh_common::get_time());
      co_await send(answer);
    } else {
      close_voice_call();
    }
    co_return true;
  }
  DispatchResult routed = co_await session_dispatch_->handle(msg, dispatch_gate());
  if (routed.handled) {
    if (routed.reply) co_await send(*routed.reply);
    if (idle_deadline_) idle_deadline_->first = zqh_common::clock().now();
    co_return true;
  }
  // Permissions are read at each message: one switched off mid-session applies at once.
  if ((msg.has_file_action() || msg.has_file_response()) && !permissions_.file) {
    if (!msg.has_file_action() || file_action_in_session(msg.file_action()))
      file_traffic_->refuse(msg, std::string(base::login::kNoFileTransfer));
    co_await flush_file_outbox();
    co_return true;
  }
  if (msg.has_cliprdr() && !(permissions_.clipboard && permissions_.file)) co_return true;
  if (msg.has_terminal_action() && !permission_enabled("enable-terminal", control_permissions_)) {
    co_await send(terminal_refusal(msg.terminal_action(), std::string(base::login::kNoTerminal)));
    co_return true;
  }
  if (msg.has_file_action() || msg.has_file_response() || msg.has_cliprdr()) {
    co_await on_file_message(msg);
    co_return true;
  }
  if (msg.has_terminal_action()) {
    co_await handle_terminal_action(msg.terminal_action());
    co_return true;
  }
  // Every other kind is one a controlled side never acts on.
  co_return true;
}

Task<std::optional<lfc::Attempt>> Connection::check_failures(lfc::FailureTable table) {
  auto result = lfc::begin_attempt(table, ip_text_, zqh_common::get_time());
  if (result.refusal) {
    co_await send_login_error(result.refusal->text);
    post_alarm(result.refusal->alarm_type, alarm_info());
    co_return std::nullopt;
  }
  co_return std::move(result.attempt);
}

Task<bool> Connection::check_id_access_list() {
  auto patterns = split_access_list(cfg::Config::get_option("id-whitelist"));
  if (patterns.empty()) co_return true;
  auto keys = lfc::PeerKeys::of(ip_text_);
  std::vector<std::string> all = keys.prefixes;
  all.push_back(keys.ip);
  lfc::expire_keys(lfc::FailureTable::IdWhitelist, all, lfc::minute_number(zqh_common::get_time()));
  auto attempt = co_await check_failures(lfc::FailureTable::IdWhitelist);
  if (!attempt) co_return false;
  if (id_matches_access_list(patterns, login_.my_id())) {
    attempt->not_judged();
    co_return true;
  }
  attempt->failed();
  co_await send_login_error(std::string(base::login::kIdBlocked));
  post_alarm(10, {{"id", login_.my_id()}, {"ip", ip_text_}, {"name", login_.my_name()}});
  co_return false;
}

Task<bool> Connection::on_login_request(const zqh::LoginRequest& lr) {
  auto kind_name = [](const zqh::LoginRequest& r) -> std::string {
    switch (r.union_case()) {
      case zqh::LoginRequest::kFileTransfer: return "file_transfer";
      case zqh::LoginRequest::kPortForward: return "port_forward";
      case zqh::LoginRequest::kViewCamera: return "view_camera";
      case zqh::LoginRequest::kTerminal: return "terminal";
      default: return "remote";
    }
  };
  auto scope_of = [](const zqh::LoginRequest& r) {
    std::string s = std::to_string(r.union_case()) + "\n";
    if (r.has_port_forward()) s += r.port_forward().host() + "\n" + std::to_string(r.port_forward().port()) + "\n" + (r.port_forward().multiplex() ? "1" : "0");
    if (r.has_file_transfer()) s += r.file_transfer().dir() + "\n" + (r.file_transfer().show_hidden() ? "1" : "0");
    if (r.has_terminal()) s += r.terminal().service_id();
    return s;
  };
  // 1. The first request fixes the session scope for the life of the connection.
  if (!first_login_) {
    first_login_ = lr;
  } else if (scope_of(*first_login_) != scope_of(lr)) {
    conn_log()->warn("Rejected login scope change: conn_id={}, initial={}, requested={}", id_, kind_name(*first_login_),
                     kind_name(lr));
    co_await send_login_error(std::string(base::login::kConnectionNotAllowed));
    co_return false;
  }
  // 2. A fresh attempt: the second factor is asked for again if configured.
  waiting_for_second_factor_ = false;
  read_second_factor();
  trusted_step_ = TrustedStep::Undecided;
  trusted_login_.reset();
  trusted_authorization_.reset();
  trust_basis_seen_.reset();
  // 3. Store the request; the ID list comes before any password.
  login_ = lr;
  if (lr.has_terminal()) terminal_.request(lr);
  if (!co_await check_id_access_list()) co_return false;

  // 4. Session kind permission.
  auto refuse_after_pause = [this](std::string_view text) -> Task<bool> {
    co_await send_login_error(std::string(text));
    co_await zqh_common::clock().sleep_for(1s);
    co_return false;
  };
  switch (lr.union_case()) {
    case zqh::LoginRequest::kPortForward:
      if (!permission_enabled("enable-tunnel", control_permissions_)) co_return co_await refuse_after_pause(base::login::kNoTunnel);
      // Known from here on, so that the local user asked to approve sees where the forward goes.
      forward_target_text_ = base::port_forward::target_text(
          base::port_forward::normalize_target(lr.port_forward().host(), lr.port_forward().port()));
      break;
    case zqh::LoginRequest::kFileTransfer:
      if (!permission_enabled("enable-file-transfer", control_permissions_)) co_return co_await refuse_after_pause(base::login::kNoFileTransfer);
      break;
    case zqh::LoginRequest::kViewCamera:
      if (!permission_enabled("enable-camera", control_permissions_)) co_return co_await refuse_after_pause(base::login::kNoCamera);
      break;
    case zqh::LoginRequest::kTerminal:
      if (!permission_enabled("enable-terminal", control_permissions_)) co_return co_await refuse_after_pause(base::login::kNoTerminal);
      break;
    default:
      if (co_await refused_for_privacy_mode()) co_return false;
      break;
  }
  // 5. Long transfers get a longer write bound.
  const bool long_sends = lr.has_file_transfer() || lr.has_terminal() || lr.has_port_forward();
  stream_->set_send_timeout(long_sends ? kLongSendTimeoutMs : kSendTimeoutMs);

  // 6. The peer must have dialled this machine: its ID or an address with a port.
  if (!common::is_ip_or_domain_with_port(lr.username()) && lr.username() != cfg::Config::get_id()) {
    co_await send_login_error(std::string(base::login::kOffline));
    co_return false;
  }

  // 7. The connection manager shows the attempt from here on. Where the built-in settings allow
  // it, the permanent password also opens the logon screen.
  start_cm_link();
  bool logon_screen = false;
  if (common::builtin_option_value("allow-logon-screen-password") == "Y") logon_screen = co_await check_logon_or_lock_screen();
  if (co_await terminal_login_refused()) co_return false;
  // 8. Approval only: click-only away from the logon screen, or both ways while no password
  // exists and the previous agent's password cannot be offered either.
  const int approve = cfg::approve_mode();  // 1 password only, 2 click only, else both
  const bool needs_approval =
      (approve == 2 && !logon_screen) ||
      (approve == 0 && !cfg::has_valid_password() && !previous_password_route_open(stream_->is_secured(), challenge_));
  if (needs_approval) {
    if (!can_ask_local_user()) {
      co_await send_login_error(kNoApproverText);
      co_return true;
    }
    send_login_to_cm(false);
    awaiting_approval_ = true;
    password_may_follow_ = false;
    if (version_number(lr.version()) >= version_number("1.2.0")) co_await send_login_error(std::string(base::login::kNoPasswordAccess));
    co_return true;
  }
  // 9. A session that dropped a moment ago.
  if (is_recent_session(password_attempt())) {
    password_source_ = PasswordSource::Temporary;
    if (!co_await authorize()) co_return false;
    send_login_to_cm(authorized_);
    co_return true;
  }
  if (co_await terminal_login_refused()) co_return false;
  // 10. No password offered: the local user may let the peer in. With nobody here to ask, or
  // where only the password is accepted (an approval is ignored then), a password is the peer's
  // only way in, so it is asked for one and the connection stays for it.
  if (lr.password().empty()) {
    if (approve == 1) {
      send_login_to_cm(false);
      co_await send_login_error(std::string(base::login::kEmptyPassword));
    } else if (!can_ask_local_user()) {
      co_await send_login_error(std::string(base::login::kEmptyPassword));
    } else {
      send_login_to_cm(false);
      awaiting_approval_ = true;
      password_may_follow_ = true;
    }
    co_return true;
  }
  // 11-13. Failure limits, then the password.
  auto attempt = co_await check_failures(lfc::FailureTable::Password);
  if (!attempt) co_return true;
  auto source = validate_password(password_attempt(), logon_screen);
  if (source == PasswordSource::None) {
    // 13a. The previous agent's fixed password, taken over as the permanent password.
    const bool previous = co_await accept_previous_password(lr.qv_legacy_password(), stream_->is_secured(), challenge_);
    if (previous) source = PasswordSource::Permanent;
  }
  if (source == PasswordSource::None) {
    attempt->failed();
    note_temporary_password_result(false, ip_text_);
    co_await send_login_error(std::string(base::login::kWrongPassword));
    send_login_to_cm(false);
    co_return true;
  }
  attempt->succeeded();
  password_source_ = source;
  // 14. A trusted device may skip the second factor.
  if (trusted_devices_apply(lr) && !co_await check_trusted_device()) co_return false;
  if (!co_await authorize()) co_return false;
  send_login_to_cm(authorized_);
  co_return true;
}

// Answers false (end the connection) once the uuid parses: the session continues the other way
// round, started here when the token is new.
Task<bool> Connection::on_switch_sides_request(const zqh::SwitchSidesRequest& request) {
  auto token = parse_token(request.uuid());
  if (!token) co_return true;
  if (record_incoming_switch_token(login_.my_id(), *token)) {
    auto program = connection_hooks().program_path ? connection_hooks().program_path() : std::string();
    if (!program.empty()) launch_switch_sides(program, login_.my_id(), *token);
  }
  on_close("switch sides", false);
  co_return false;
}

void Connection::read_second_factor() {
  second_factor_.reset();
  second_factor_unreadable_.clear();
  std::string stored = cfg::Config::get_option(auth_2fa::kTotpOption);
  if (stored.empty()) return;
  auto totp = auth_2fa::decode_totp_info(stored);
  if (totp)
    second_factor_ = std::move(*totp);
  else
    second_factor_unreadable_ = totp.error().message;
}

// While another session holds privacy mode no further screen session is let in. A login that
// waited for its code or for the local user meets this again when it is finally admitted.
Task<bool> Connection::refused_for_privacy_mode() {
  if (!privacy_mode_bars_desktop()) co_return false;
  co_await send_login_error(std::string(kPrivacyModeTakenText));
  co_return true;
}

bool Connection::privacy_mode_bars_desktop() const {
  if (authorized_ || login_.union_case() != zqh::LoginRequest::UNION_NOT_SET) return false;
  return privacy_mode::backend()->is_in_privacy_mode();
}

Task<bool> Connection::on_second_factor(const zqh::Auth2FA& answer) {
  if (!waiting_for_second_factor_) co_return true;
  auto attempt = co_await check_failures(lfc::FailureTable::TwoFactor);
  if (!attempt) co_return true;
  if (!second_factor_) {
    attempt->not_judged();
    co_return true;
  }
  if (!second_factor_->check_current(answer.code())) {
    attempt->failed();
    co_await send_login_error(std::string(base::login::kWrong2faCode));
    co_return true;
  }
  attempt->succeeded();
  second_factor_.reset();
  waiting_for_second_factor_ = false;
  second_factor_passed_ = true;
  // Only a peer that takes credentials is given one.
  if (trusted_step_ != TrustedStep::Undecided)
    trusted_step_ = answer.trust_this_device() && login_.trusted_device_v2_supported() ? TrustedStep::Enroll
                                                                                        : TrustedStep::Skip;
  mark_session_tfa(session_key(), zqh_common::clock().now());
  if (co_await refused_for_privacy_mode()) co_return false;
  if (!co_await authorize()) co_return false;
  send_login_to_cm(authorized_);
  co_return true;
}

bool Connection::trusted_devices_apply(const zqh::LoginRequest& lr) const {
  if (password_source_ != PasswordSource::Permanent || from_switch_ || !second_factor_) return false;
  if (cfg::get_instance_slot()) return false;
  if (!stream_->is_secured() && !common::is_ip_or_domain_with_port(lr.username())) return false;
  const auto options = cfg::Config::get_options();
  const auto enabled = options.find(trusted_devices::kEnableOption);
  if (!cfg::option_value_to_bool(trusted_devices::kEnableOption, enabled == options.end() ? "" : enabled->second))
    return false;
  // A device trusted before credentials existed is known by its hardware identifier only: its
  // login is checked against the legacy grants too.
  return lr.trusted_device_v2_supported() || !lr.trusted_device_v2_token().empty() || !lr.hwid().empty();
}

// The login's trusted-device part against the grants: a valid credential or a trusted legacy
// device skips the second factor; no match leaves the login to the code (and may enroll).
Task<bool> Connection::check_trusted_device() {
  namespace td = trusted_devices;
  trusted_login_ = td::trusted_device_login_context(login_, salt_, challenge_);
  trusted_step_ = TrustedStep::Skip;
  const uint64_t basis = td::trust_basis_generation();  // before the check: a change during it re-checks
  using Checked = zqh_common::Result<std::optional<td::TrustedDeviceAuthorization>>;
  auto check = [login = *trusted_login_]() -> Checked {
    auto prepared = td::prepare_trusted_device_login(login);
    if (!prepared) return prepared.error();
    if (!*prepared) return std::optional<td::TrustedDeviceAuthorization>();
    auto settings = td::load_trusted_device_settings();
    if (!settings) return settings.error();
    auto checked = td::check_trusted_device_credential(settings->scope, td::credential_verifier(login.presented_credential),
                                                       login.device_binding_digest);
    if (!checked) return checked.error();
    return std::optional<td::TrustedDeviceAuthorization>(std::move(*checked));
  };
  Checked checked = co_await zqh_common::run_blocking(std::move(check));
  if (!checked) {
    trusted_step_ = TrustedStep::Undecided;
    if (checked.error().kind == zqh_common::ErrorKind::Unavailable) {
      td::log_trusted_device_authority_unavailable(checked.error());
      co_return true;
    }
    conn_log()->warn("Trusted-device check of conn_id={} failed: {}", id_, checked.error().message);
    co_await send_login_error(std::string(kTrustedDeviceAuthFailedText));
    co_return false;
  }
  if (!*checked) {
    trusted_step_ = TrustedStep::Undecided;
    co_return true;
  }
  trusted_authorization_ = std::move(**checked);
  if (trusted_authorization_->match != td::TrustedDeviceMatch::NoMatch) {
    conn_log()->info("Trusted device admitted without the second factor: conn_id={}, peer={}", id_, login_.my_id());
    second_factor_.reset();
    trust_basis_seen_ = basis;
  }
  co_return true;
}

// Whether the trust this login was admitted under still holds.
Task<bool> Connection::authenticate_trusted_device() {
  namespace td = trusted_devices;
  if (trusted_step_ == TrustedStep::Undecided || !trusted_authorization_) co_return true;
  zqh_common::Result<td::GrantEnd> checked = co_await recheck_trust();
  if (checked) co_return true;
  if (second_factor_passed_ && checked.error().kind == zqh_common::ErrorKind::Unavailable) {
    trusted_step_ = TrustedStep::Skip;  // no enrollment without the store
    td::log_trusted_device_authority_unavailable(checked.error());
    co_return true;
  }
  conn_log()->warn("Trusted-device re-check of conn_id={} failed: {}", id_, checked.error().message);
  trusted_step_ = TrustedStep::Undecided;
  co_await send_login_error(std::string(kTrustedDeviceAuthFailedText));
  co_return false;
}

Task<zqh_common::Result<trusted_devices::GrantEnd>> Connection::recheck_trust() const {
  auto recheck = [authorization = *trusted_authorization_] {
    return trusted_devices::recheck_trusted_device_session(authorization);
  };
  zqh_common::Result<trusted_devices::GrantEnd> checked = co_await zqh_common::run_blocking(std::move(recheck));
  co_return checked;
}

// Why a session let in on a device's trust must end: what that trust rests on changed under it
// (password, salt, second factor, trusted devices switched off, a shorter lifetime) or its grant
// expired, and its re-check failed. None while it holds.
Task<std::optional<std::string>> Connection::trust_lapsed() {
  if (!authorized_ || !trust_basis_seen_ || !trusted_authorization_) co_return std::nullopt;
  const uint64_t basis = trusted_devices::trust_basis_generation();
  const trusted_devices::GrantEnd& grant_end = trusted_authorization_->grant_end;
  const bool grant_ended = grant_end && trusted_devices::now_millis() >= *grant_end;
  if (basis == *trust_basis_seen_ && !grant_ended) co_return std::nullopt;
  trust_basis_seen_ = basis;
  zqh_common::Result<trusted_devices::GrantEnd> checked = co_await recheck_trust();
  if (checked) {
    trusted_authorization_->grant_end = *checked;  // a changed lifetime moves it
    co_return std::nullopt;
  }
  conn_log()->warn("Trusted-device re-check of conn_id={} failed: {}", id_, checked.error().message);
  co_return checked.error().message;
}

Task<bool> Connection::end_when_trust_lapsed() {
  std::optional<std::string> reason = co_await trust_lapsed();
  if (!reason) co_return true;
  co_await send_close_reason(*reason);
  on_close(*reason, true);
  co_return false;
}

// A permanent-password login whose peer asked to be trusted gets its credential in `response`.
Task<bool> Connection::enroll_trusted_device(zqh::LoginResponse& response) {
  namespace td = trusted_devices;
  const TrustedStep step = std::exchange(trusted_step_, TrustedStep::Undecided);
  if (step == TrustedStep::Undecided) co_return true;
  if (!response.has_peer_info() || password_source_ != PasswordSource::Permanent) co_return true;
  std::string credential;
  if (step == TrustedStep::Enroll && trusted_authorization_) {
    auto issue = [authorization = *trusted_authorization_,
                  device = td::PeerDevice{login_.my_id(), login_.my_name(), login_.my_platform()}] {
      return td::issue_trusted_device_credential(authorization, device);
    };
    zqh_common::Result<td::Bytes32> issued = co_await zqh_common::run_blocking(std::move(issue));
    if (!issued) {
      if (second_factor_passed_ && issued.error().kind == zqh_common::ErrorKind::Unavailable) {
        td::log_trusted_device_authority_unavailable(issued.error());
        co_return true;
      }
      conn_log()->warn("Trusted-device enrollment of conn_id={} failed: {}", id_, issued.error().message);
      co_await send_login_error(std::string(kTrustedDeviceEnrollFailedText));
      co_return false;
    }
    credential.assign(issued->begin(), issued->end());
    trusted_authorization_ = td::TrustedDeviceAuthorization{td::TrustedDeviceMatch::Credential,
                                                            td::credential_verifier(credential), trusted_authorization_->key,
                                                            std::nullopt};
    conn_log()->info("Trusted device enrolled: conn_id={}, peer={}", id_, login_.my_id());
  }
  response.set_trusted_device_v2_supported(login_.trusted_device_v2_supported());
  response.set_trusted_device_v2_token(std::move(credential));
  co_return true;
}

Task<bool> Connection::on_switch_sides_response(const zqh::SwitchSidesResponse& r) {
  if (!r.has_lr()) co_return true;
  auto presented = parse_token(r.uuid());
  if (!presented || !take_outgoing_switch_token(r.lr().my_id(), *presented)) co_return true;
  // A switch of sides is a desktop session, on a connection that has not asked for another kind.
  const bool opened_for_desktop = !first_login_ || first_login_->union_case() == zqh::LoginRequest::UNION_NOT_SET;
  if (r.lr().union_case() != zqh::LoginRequest::UNION_NOT_SET || !opened_for_desktop) {
    conn_log()->warn("Rejected switch sides response for non-remote-desktop session; closing connection");
    co_await send_login_error(std::string(base::login::kConnectionNotAllowed));
    co_return false;
  }
  login_ = r.lr();
  if (!first_login_) first_login_ = login_;
  if (!co_await check_id_access_list()) co_return false;
  // A switch of sides opens a desktop session: it meets the same privacy-mode refusal.
  if (co_await refused_for_privacy_mode()) co_return false;
  from_switch_ = true;
  trusted_step_ = TrustedStep::Undecided;
  password_source_ = PasswordSource::SwitchSides;
  if (!co_await authorize()) co_return false;
  send_login_to_cm(authorized_);
  start_cm_link();
  co_return true;
}

Task<bool> Connection::authorize() {
  if (authorized_) co_return true;
  // The second factor, unless a recent session of this peer already passed it.
  const bool needs_second_factor = !second_factor_unreadable_.empty() || second_factor_;
  if (needs_second_factor && is_recent_session_tfa(session_key())) second_factor_passed_ = true;
  if (needs_second_factor && password_source_ != PasswordSource::Approved &&
      password_source_ != PasswordSource::SwitchSides && !second_factor_passed_) {
    if (!second_factor_unreadable_.empty()) {
      // A damaged or foreign setting must not turn the second factor off.
      conn_log()->error("Refused a login: the two-factor setting cannot be read: {}", second_factor_unreadable_);
      co_await send_login_error(std::string(base::login::k2faUnreadable));
      co_return false;
    }
    auth_2fa::send_2fa_code_to_telegram(*second_factor_, ip_text_, executor_);
    waiting_for_second_factor_ = true;
    co_await send_login_error(std::string(base::login::k2faRequired));
    co_return true;
  }
  // Past the code (or let in without it): a code sent from now on is not judged.
  waiting_for_second_factor_ = false;
  if (!co_await authenticate_trusted_device()) co_return false;
  if (co_await terminal_login_refused()) co_return false;
  stream_->set_max_frame_size(kAuthenticatedFrameCap);
  if (login_.has_port_forward() && !forward_socket_ && !tunnel_) {
    const auto target = base::port_forward::normalize_target(login_.port_forward().host(), login_.port_forward().port());
    const auto target_text = base::port_forward::target_text(target);
    if (login_.port_forward().multiplex()) {
      // Channel frames are small: the tunnel keeps the unauthenticated cap.
      stream_->set_max_frame_size(kUnauthenticatedFrameCap);
      tunnel_ = std::make_unique<PortForwardTunnel>(executor_, *handle_, target, stream_.get());
      // A window update sealed behind the other direction's data lets the channel's sender go
      // on without waiting until that data is opened.
      if (auto* framed = dynamic_cast<zqh_common::PacketStream*>(stream_.get())) {
        framed->set_ahead_taker([this](std::span<const uint8_t> payload) { return take_tunnel_frame(payload, true); });
      }
    } else {
      auto connected = co_await zqh_common::timeout(3000, zqh_common::connect_any(target_text));
      if (!connected) {
        const bool timed_out = connected.error().kind == zqh_common::ErrorKind::TimedOut;
        conn_log()->warn("Port forward connect {} for {}: {}", timed_out ? "timed out" : "failed", target_text,
                         connected.error().message);
        co_await send_login_error(base::port_forward::failed_to_access_text(target));
        co_return false;
      }
      forward_socket_.emplace(std::move(*connected));
    }
  }

  // The trust the login was admitted under still holds.
  if (!co_await authenticate_trusted_device()) co_return false;
  // Privacy mode is looked at once more here, past every wait of the login (logon-screen test,
  // trusted-device checks, the code, the local user), and only once this session is listed
  // among the authorised ones: a session that turns privacy mode on after this look closes it,
  // one that turned it on before is seen here.
  authed_guard_.reset();
  authed_guard_ = std::make_unique<AuthedConnGuard>(id_, scope(), session_key());
  if (privacy_mode_bars_desktop()) {
    authed_guard_.reset();
    co_await send_login_error(std::string(kPrivacyModeTakenText));
    co_return false;
  }
  authorized_ = true;
  guard_.reset();  // releases the unauthenticated entry
  cfg::update_temporary_password();
  {
    auto keys = lfc::PeerKeys::of(ip_text_);
    std::vector<std::string> all = keys.prefixes;
    all.push_back(keys.ip);
    lfc::remove_keys(lfc::FailureTable::IdWhitelist, all);
  }
  with_session_record(session_key(), [&](RecentSession* r) {
    if (r) shared_last_receive_ = r->last_receive;
  });
  // Let in by the local user or by a switch of sides, not by the code: a recent session of the
  // same key that passed it does not make this one pass it.
  if (password_source_ == PasswordSource::Approved || password_source_ == PasswordSource::SwitchSides)
    second_factor_passed_ = false;
  nlohmann::json authed{{"peer", {login_.my_id(), login_.my_name()}}, {"type", static_cast<int>(scope())}};
  if (password_source_ != PasswordSource::None) authed["primary_auth"] = static_cast<int>(password_source_);
  if (second_factor_passed_) authed["two_factor"] = 1;
  post_conn_audit(std::move(authed));

  zqh::Message response;
  auto who = [file_transfer = scope() == SessionScope::FileTransfer] { return console_user(file_transfer); };
  const std::string username = co_await zqh_common::run_blocking(std::move(who));
  *response.mutable_login_response()->mutable_peer_info() = build_peer_info(username);
  if (!co_await enroll_trusted_device(*response.mutable_login_response())) co_return false;
  co_await send(response);
  if (forward_socket_ || tunnel_) co_return true;

  // The login's options, cut down to what this kind of session may change.
  if (login_.has_option()) {
    auto filtered = scoped_login_option(scope(), login_.option());
    if (filtered.dropped) conn_log()->debug("Filtering {} session login options outside scope: login.option", scope_name(scope()));
    if (filtered.kept) co_await apply_options(*filtered.kept);
  }
  switch (scope()) {
    case SessionScope::FileTransfer: {
      permissions_.keyboard = false;
      std::error_code ec;
      const auto& dir = login_.file_transfer().dir();
      file_traffic_->request_read_dir(std::filesystem::is_directory(dir, ec) ? dir : std::string(),
                                      login_.file_transfer().show_hidden());
      break;
    }
    case SessionScope::Terminal:
      permissions_.keyboard = false;
      terminal_.open(*handle_);
      break;
    case SessionScope::ViewCamera:
      // A live connection of the server, so that a stopped service closes it too; its camera
      // video is subscribed when the peer picks a camera.
      if (auto server = server_.lock()) server->write([&](Server& s) { s.connections.insert_or_assign(id_, *handle_); });
      permissions_.keyboard = false;
      break;
    default:
      subscribe_remote_services();
  }
  co_return true;
}

void Connection::start_file_traffic() {
  FileTrafficLinks links;
  links.conn_id = id_;
  links.send = [this](zqh::Message msg) { file_outbox_.push_back(std::move(msg)); };
  links.to_cm = [this](ToCm item) {
    if (to_cm_) to_cm_(std::move(item));
  };
  links.manager_gone = [this] { return !to_cm_ || cm_link_ended(); };
  links.audit = [this](FileAuditType type, const zqh::FileDirectory& files) {
    auto endpoint = audit_endpoint("file");
    if (endpoint.empty()) return;
    std::vector<FileAuditEntry> entries;
    for (const auto& e : files.entries()) entries.push_back({e.name(), e.size()});
    auto record = file_audit_record(login_.my_id(), static_cast<uint32_t>(type), files.path(), entries,
                                    nlohmann::json::object(), ip_text_, login_.my_name());
    add_common_audit_members(record, id_);
    asio::co_spawn(executor_, post_audit(endpoint, std::move(record)), asio::detached);
  };
  file_traffic_ = std::make_unique<FileTraffic>(std::move(links));
  clip_rx_ = file_clipboard_service().open_channel(id_);
  if (clip_rx_) {
    auto notify = queues_notify_;
    clip_rx_->set_on_send([notify] { notify->notify_one(); });
  }
}

Task<void> Connection::flush_file_outbox() {
  auto outbox = std::move(file_outbox_);
  file_outbox_.clear();
  for (const auto& msg : outbox) co_await send(msg);
}

Task<void> Connection::on_file_message(const zqh::Message& msg) {
  if (msg.has_file_action()) {
    const auto& action = msg.file_action();
    if (!file_action_in_session(action)) co_return;
    file_traffic_->on_file_action(action, version_number(login_.version()));
    if (file_traffic_->has_read_jobs()) file_timer_permit_->notify_one();
  } else if (msg.has_file_response()) {
    file_traffic_->on_file_response(msg.file_response());
  } else {
    const bool file_clipboard = version_number(login_.version()) >= version_number("1.3.8");
    serve_peer_cliprdr(id_, msg.cliprdr(), file_clipboard, [this](ToCm item) {
      if (to_cm_) to_cm_(std::move(item));
    });
  }
  co_await flush_file_outbox();
}

Task<bool> Connection::on_file_tick() {
  auto stepped = file_traffic_->step_read_jobs();
  co_await flush_file_outbox();
  if (!stepped) {
    on_close(stepped.error().message, false);
    co_return false;
  }
  if (file_traffic_->has_read_jobs()) file_timer_permit_->notify_one();
  co_return true;
}

Task<void> Connection::forward_clipboard_file(const ClipboardFile& clip) {
  auto msg = clipboard_file_for_peer(clip, authorized_, permissions_.file && choices_.enable_file_transfer);
  if (!msg) co_return;
  auto r = co_await stream_->send(*msg);
  if (!r) conn_log()->debug("{}, vantor::server::connection:{}:{}:{}", r.error().message, __FILE__, __LINE__, 0);
}

Task<void> Connection::handle_terminal_action(const zqh::TerminalAction& action) {
  auto answer = terminal_.handle_action(action);
  if (!answer) {
    conn_log()->debug("{}", answer.error().message);
  } else if (*answer) {
    co_await send(**answer);
  }
}

Task<bool> Connection::terminal_login_refused() {
  auto refusal = lfc::check_terminal_login(terminal_, scope() == SessionScope::Terminal, id_, ip_text_);
  if (!refusal) co_return false;
  co_await send_login_error(*refusal);
  co_await zqh_common::clock().sleep_for(1s);
  co_return true;
}

zqh::PeerInfo Connection::build_peer_info(const std::string& username) {
  zqh::PeerInfo pi;
  pi.set_username(username);
  pi.set_hostname(machine_hostname());
  pi.set_platform("Linux");
  pi.set_version(kProtocolVersion);
  auto* features = pi.mutable_features();
  if (login_.has_port_forward()) {
    features->set_privacy_mode(false);
    features->set_terminal(false);
    features->set_port_forward_mux(tunnel_ != nullptr);
  } else {
    features->set_privacy_mode(privacy_mode::backend()->is_supported());
    features->set_terminal(true);
  }
  const auto peer_version = version_number(login_.version());
  const bool file_clipboard = peer_version >= version_number("1.3.8") &&
                              (login_.my_platform() != "Linux" || peer_version >= version_number("1.3.9"));
  auto privacy_impls = nlohmann::json::array();
  if (privacy_mode::backend()->is_supported())
    privacy_impls.push_back({privacy_mode::kDefaultImplKey, privacy_mode::kDefaultImplTipKey});
  nlohmann::json additions{{"supported_privacy_mode_impl", privacy_impls},
                           {"has_file_clipboard", file_clipboard}};
  pi.set_platform_additions(additions.dump());
  if (scope() == SessionScope::Remote) {
    displays_.fill_peer_info(pi);
    session_dispatch_->set_display_list(displays_.display_list());
  }
  if (scope() == SessionScope::Remote || scope() == SessionScope::ViewCamera) {
    *pi.mutable_encoding() = grabix::Encoder::supported_encoding();
    conn_log()->info("peer info supported_encoding: {}", base::debug_string(pi.encoding()));
  }
  return pi;
}

void Connection::subscribe_remote_services() {
  if (remote_services_subscribed_) return;
  remote_services_subscribed_ = true;
  auto server = server_.lock();
  if (!server) return;
  grabix::apply_codec_update(grabix::codec_update::Update{id_, login_.option().supported_decoding()});
  codec_registered_ = true;
  std::vector<std::string> excluded;
  if (!wants_mouse_cursor()) excluded.push_back("mouse_cursor");
  if (!choices_.show_remote_cursor) excluded.push_back("mouse_pos");
  if (!choices_.follow_remote_window) excluded.push_back("window_focus");
  if (!wants_clipboard()) excluded.push_back("clipboard");
  if (!wants_file_clipboard()) excluded.push_back("file-clipboard");
  if (!wants_audio()) excluded.push_back("audio");
  if (cfg::Config::get_option("allow-auto-disconnect") == "Y") {
    unsigned minutes = 0;
    auto text = cfg::Config::get_option("auto-disconnect-timeout");
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), minutes);
    if (ec != std::errc() || ptr != text.data() + text.size() || minutes == 0) minutes = 10;
    idle_deadline_.emplace(zqh_common::clock().now(), std::chrono::minutes(minutes));
  } else {
    idle_deadline_.reset();
  }
  server->write([&](Server& s) {
    ensure_video_service(s, false, displays_.current());
    s.add_connection(*handle_, excluded, static_cast<int>(displays_.current()));
  });
  input_service::start_cursor_pos_polling();
}

DispatchGate Connection::dispatch_gate() const {
  DispatchGate gate;
  gate.scope = scope();
  gate.plain_remote = scope() == SessionScope::Remote && !forward_socket_ && !tunnel_;
  gate.keyboard_permission = permissions_.keyboard;
  gate.clipboard_permission = permissions_.clipboard;
  gate.disable_keyboard = choices_.disable_keyboard;
  gate.disable_clipboard = choices_.disable_clipboard;
  gate.disable_audio = choices_.disable_audio;
  gate.show_my_cursor = choices_.show_my_cursor;
  gate.show_remote_cursor = choices_.show_remote_cursor;
  gate.in_voice_call = in_voice_call_;
  gate.display_index = static_cast<int>(displays_.current());
  gate.peer_name = login_.my_name();
  gate.peer_colour = peer_colour(login_.my_id(), login_.my_platform());
  return gate;
}

void Connection::take_display_screenshot(const zqh::ScreenshotRequest& request) {
  if (!handle_ || !handle_->video_sender()) return;
  // A camera session's screenshot is of a camera, never of the screen.
  const bool camera = scope() == SessionScope::ViewCamera;
  const int display = request.display();
  register_screenshot_request(camera ? VideoSourceKind::Camera : VideoSourceKind::Display, display,
                              camera ? display_host()->camera_count() : grabix::get_cached_displays().size(),
                              request.sid(), *handle_->video_sender());
  // An idle screen yields no frame: ask the display's video service for one.
  if (display >= 0) displays_.refresh_video(static_cast<size_t>(display), camera);
}

Task<void> Connection::run_forward_relay() {
  using namespace asio::experimental::awaitable_operators;
  conn_log()->info("Running port forwarding loop");
  stream_->set_raw();
  using TimePoint = zqh_common::Clock::TimePoint;
  // The two directions may run on two strands (`relay_direction`): they share only these stamps,
  // read by the watchdog.
  auto last_activity = std::make_shared<std::atomic<TimePoint>>(zqh_common::clock().now());
  auto& socket = *forward_socket_;
  auto* stream = stream_.get();
  boost::system::error_code not_set;
  socket.non_blocking(true, not_set);  // where it fails, every operation waits its turn

  auto socket_to_peer = [&]() -> Task<std::string> {
    auto send = [&](std::span<const uint8_t> bytes) -> Task<std::optional<std::string>> {
      last_activity->store(zqh_common::clock().now());
      auto r = co_await stream->send_bytes(bytes);
      if (!r) co_return r.error().message;
      co_return std::nullopt;
    };
    auto ended = [](const boost::system::error_code& ec) -> std::string {
      return ec == asio::error::eof ? "Forward reset by the peer" : ec.message();
    };
    co_return co_await port_forward::send_local_chunks<std::string>(socket, send, ended);
  };
  // Writes to the forwarded socket are bounded by 120 s; a watchdog checks the pending write
  // once a second instead of arming a timer for every frame. TimePoint::max(): none pending.
  auto write_started = std::make_shared<std::atomic<TimePoint>>(TimePoint::max());
  auto peer_to_socket = [&]() -> Task<std::string> {
    port_forward::SocketNow local(socket);
    auto write = [&](zqh_common::Bytes& frame) -> Task<std::optional<std::string>> {
      const TimePoint now = zqh_common::clock().now();
      last_activity->store(now);
      write_started->store(now);
      boost::system::error_code ec;
      co_await local.write(asio::buffer(frame), ec);
      write_started->store(TimePoint::max());
      if (ec) co_return ec.message();
      co_return std::nullopt;
    };
    auto ended = [](const zqh_common::NextFrame& frame) -> std::string {
      return frame ? "Stream reset by the peer" : frame.error().message;
    };
    co_return co_await port_forward::deliver_peer_frames<std::string>(*stream, write, ended);
  };
  auto idle = [this, last_activity, write_started]() -> Task<std::string> {
    for (int second = 1;; ++second) {
      co_await zqh_common::sleep_for(1s);
      std::optional<std::string> lapsed = co_await trust_lapsed();
      if (lapsed) co_return *lapsed;
      const auto now = zqh_common::clock().now();
      const TimePoint started = write_started->load();
      if (started != TimePoint::max() && now - started > kForwardWriteLimit) co_return "deadline has elapsed";
      if (second % 30 == 0 && now - last_activity->load() > kForwardIdleLimit) co_return "Timeout";
    }
  };
  // The web console's close lists and the connection manager's requests wake the same notifier.
  auto closed_from_outside = [this]() -> Task<std::string> {
    for (;;) {
      if (listed_by_web_console()) co_return "Closed manually by the web console";
      while (cm_rx_) {
        auto item = cm_rx_->try_recv();
        if (!item) break;
        if (std::holds_alternative<CmClose>(*item)) co_return "Close requested from connection manager";
        if (auto* error = std::get_if<CmError>(&*item)) {
          conn_log()->error("Connection manager error: {}", error->text);
          co_return error->text;
        }
      }
      co_await queues_notify_->wait();
    }
  };
  auto to_peer = port_forward::relay_direction(*stream, executor_, socket_to_peer());
  auto to_socket = port_forward::relay_direction(*stream, executor_, peer_to_socket());
  auto result = co_await (std::move(to_peer) || std::move(to_socket) || idle() || closed_from_outside());
  std::string error = std::visit([](auto& s) { return s; }, result);
  on_close(error, false);
  drop_session_record(id_, session_key());
}

void Connection::end() {
  nlohmann::json closed{{"action", "close"}};
  post_conn_audit(std::move(closed));
  if (auto server = server_.lock()) server->write([&](Server& s) { s.remove_connection(id_); });
  if (codec_registered_) grabix::apply_codec_update(grabix::codec_update::Remove{id_});
  notify_frame_fetched_all(id_, std::nullopt);
  // The placeholder of files this connection offered leaves the clipboard.
  if (auto& empty = session_services().try_empty_clipboard_files) empty(ClipboardSide::Controlled, id_);
  // Privacy mode this connection holds ends with it: nobody is left to turn it off. There is no
  // peer to tell.
  privacy_mode::backend()->owner_ended(id_);
  on_close("End", true);
  conn_log()->info("#{} connection loop exited", id_);
  terminal_.release();
  authed_guard_.reset();
  input_service::stop_cursor_pos_polling_if_idle();
  guard_.reset();
  tunnel_.reset();
  forward_socket_.reset();
  stream_->close();
}

}  // namespace

Task<void> run_connection(ConnectionArgs args) {
  Connection connection(std::move(args));
  co_await connection.run();
}

}  // namespace vantor::server
