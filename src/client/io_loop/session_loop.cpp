/*
 * Runs one round of a client session: it connects, asks the user about a peer whose identity was
 * not checked, serves the session from one coroutine and tears everything down in a fixed order.
 * Small source coroutines (frame reader, request forwarder, timers, clipboard wake-ups) post into
 * one bounded channel, and run takes one event at a time, finishing it before the next. Peer
 * frames go through handle_peer_message to decoder threads, file jobs, clipboards or the UI sink,
 * and the UI's requests go through handle_ui_request to the stream. Both return false to end the
 * round. logged_in_ gates much of the traffic in both directions, and closed_ keeps the close
 * notice to one.
 */
#include "src/client/io_loop/session_loop.h"

#include "src/client/clipboard_sync.h"

#include "libs/base/src/wire/codec.h"
#include "libs/base/src/wire/media_rules.h"
#include "libs/base/src/wire/render.h"
#include "libs/grabix/src/common/stage_trace.h"
#include "libs/grabix/src/common/video.h"
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/lib/common.h"
#include "src/client/connect.h"
#include "src/client/health_check.h"
#include "src/client/io_loop/last_jobs.h"
#include "src/client/log.h"
#include "src/client/login.h"
#include "src/client/screenshot/screenshot.h"
#include "src/client/ui_events.h"
#include "src/clipboard_file/clipboard_file.h"
#include "src/common/utils.h"
#include "src/qv_sessions/session_marks.h"
#include "src/ui_session_interface/registry.h"
#include "src/ui_session_interface/session_object.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <system_error>

namespace vantor::client {

namespace asio = boost::asio;
using zqh_common::Task;
using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

// A frame, the end of the stream (no payload, no error) or a read error.
struct FrameEvent {
  // At most one of the two fields is set. An empty frame still has a payload, so the loop tells it
  // from the end of the stream, where both fields are unset.
  std::optional<zqh_common::Bytes> payload;
  std::optional<std::string> error;
};
// The tag events carry no data. A RequestsReady means only that the queue is worth looking at: the
// requests stay in it, in order, and a surplus wake finds it empty and does nothing.
struct RequestsReady {};
struct StatusTick {};
struct LoopTick {};
struct UploadTick {};
struct ClipReady {};
using Event = std::variant<FrameEvent, RequestsReady, StatusTick, LoopTick, UploadTick, ClipReady>;
using EventChannel = zqh_common::Channel<Event>;

// Both the period of the LoopTick and the silence it looks for, so a silent peer is noticed after
// 30 s at the earliest and just under 60 s at the latest. With the last frame at 1 s, the tick at
// 30 s sees 29 s and lets it pass, and the tick at 60 s sees 59 s and ends the round.
constexpr auto kSilenceLimit = 30s;

// After a close is queued: how long the loop has to send its close notice and end by itself,
// and then how long the closing stream lets what is queued go out.
constexpr auto kCloseGrace = 1s;
constexpr uint64_t kCloseDrainMs = 500;

// The largest frame taken from the peer. Until its login answer arrives the peer sends only
// the challenge, the answer and short notices; after it a frame holds at most what a WebSocket
// stream carries.
constexpr uint64_t kBeforeLoginFrameCap = 256 * 1024;
// The switch to this cap happens while the login answer is being handled, before the reader gets
// its next permit. The first large frame after the answer is therefore already read under the new
// limit.
constexpr uint64_t kLoggedInFrameCap = 64 * 1024 * 1024;

// This side's toggles that take the session out of file copy and paste.
bool file_clipboard_turned_off(const Session& session) {
  // Covers only the two switches of this side. A file permission withdrawn by the peer is dealt
  // with where its permission message arrives, in handle_misc.
  return session.read([](const SessionLoginState& s) { return s.profile.view_only || !s.profile.enable_file_copy_paste; });
}

// A failed send is logged and nothing more: the loop goes on, and a broken connection ends the
// round through the reader's event or one of the silence checks.
template <class T>
void log_send_error(const zqh_common::Result<T>& r, int line) {
  if (!r) loop_log()->debug("{}, vantor::client::io_loop:session_loop.cpp:{}", r.error().message, line);
}

// The error is redirected into ec, so a closed channel gives an empty result instead of an
// exception thrown through the loop.
Task<std::optional<Event>> receive_event(std::shared_ptr<EventChannel> events) {
  boost::system::error_code ec;
  Event event = co_await events->async_receive(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return std::nullopt;
  co_return std::optional<Event>(std::move(event));
}

// Posts one event; a closed channel drops it.
Task<void> post(std::shared_ptr<EventChannel> events, Event event) {
  // This one variable has two jobs: its success value travels with the event as the channel's
  // error argument, and the outcome of the send itself is written to it. The send waits while the
  // channel is full, which slows a source down instead of letting events pile up without limit.
  boost::system::error_code ec;
  co_await events->async_send(ec, std::move(event), asio::redirect_error(asio::use_awaitable, ec));
}

// Reads one frame at a time; the next read starts when the loop has handled the last frame.
Task<void> read_frames(zqh_common::Stream* stream, std::shared_ptr<zqh_common::Notify> permit,
                       std::shared_ptr<EventChannel> events) {
  for (;;) {
    // At most one frame is on its way between the reader and the loop. This is what makes a change
    // of the frame cap take effect for the very next frame, and a slow loop leaves further data in
    // the stream instead of collecting it here.
    co_await permit->wait();
    auto frame = co_await stream->next();
    FrameEvent event;
    if (!frame) {
      event.error = frame.error().message;
    } else if (frame.value()) {
      event.payload.emplace(std::move(*frame.value()));
    }
    // True for an error and for the end of the stream alike. The loop ends on both and hands out
    // no further permit, so there is nothing left to read for.
    const bool last = !event.payload;
    co_await post(events, std::move(event));
    if (last) co_return;
  }
}

// One wake may stand for several requests, because the loop empties the queue at each event. A
// request pushed during that emptying is either taken at once or announced by the next event.
Task<void> forward_requests(std::shared_ptr<RequestQueue> requests, std::shared_ptr<EventChannel> events) {
  for (;;) {
    co_await requests->wait();
    co_await post(events, RequestsReady{});
  }
}

Task<void> tick_every(std::chrono::milliseconds period, Event event, std::shared_ptr<EventChannel> events) {
  for (;;) {
    // The sleep comes first, so the first tick arrives a whole period after the start. The next
    // sleep begins only once the channel has taken the tick, so a loop that is stuck meets a
    // bounded backlog of ticks and not one for each period it missed.
    co_await zqh_common::clock().sleep_for(period);
    co_await post(events, event);
  }
}

// The upload timer: after each wake, one step 1 ms later. The loop wakes it again while uploads
// remain, so an idle session has no timer running.
Task<void> upload_ticks(std::shared_ptr<zqh_common::Notify> wake, std::shared_ptr<EventChannel> events) {
  for (;;) {
    co_await wake->wait();
    co_await zqh_common::clock().sleep_for(1ms);
    co_await post(events, UploadTick{});
  }
}

// The session's clipboard channel: one event whenever it has messages (or was closed).
Task<void> clip_ticks(std::shared_ptr<zqh_common::Notify> wake, std::shared_ptr<EventChannel> events) {
  for (;;) {
    co_await wake->wait();
    co_await post(events, ClipReady{});
  }
}

// A close ends the session whatever the peer does. A peer that stops reading fills the
// stream's send queue and the loop waits in a send, where it never sees the close; once the
// grace has passed the stream is closed under it, which fails that send and every later one.
Task<void> close_stalled_stream(std::shared_ptr<RequestQueue> requests, zqh_common::Stream* stream) {
  // Started with the round but idle until a close is queued. When the loop ends by itself within
  // the grace, the join in run stops this coroutine in its sleep and the stream is left to the
  // normal teardown. Otherwise the close takes about 1000 ms of grace plus at most 500 ms of
  // draining.
  co_await requests->close_queued();
  co_await zqh_common::clock().sleep_for(kCloseGrace);
  loop_log()->debug("The loop has not ended {} ms after the close: closing the stream",
                    std::chrono::duration_cast<std::chrono::milliseconds>(kCloseGrace).count());
  stream->set_send_timeout(kCloseDrainMs);
  stream->close();
}

std::string codec_format_name(grabix::VideoCodecKind kind) {
  switch (kind) {
    case grabix::VideoCodecKind::VP8: return "VP8";
    case grabix::VideoCodecKind::VP9: return "VP9";
    case grabix::VideoCodecKind::AV1: return "AV1";
    case grabix::VideoCodecKind::H264: return "H264";
    case grabix::VideoCodecKind::H265: return "H265";
    default: return "Unknown";
  }
}

}  // namespace

// State of one round that only run and status_tick use. It lives in run's own frame, so each round
// starts with fresh timers and a fresh stall watch.
struct SessionLoop::Running {
  zqh_common::Clock::TimePoint last_recv;
  // When quality was last reported. status_tick divides the bytes and frames counted since then by
  // the time passed, so it moves only when a report is really made.
  zqh_common::Clock::TimePoint quality_instant;
  WebRtcStallWatch webrtc_watch;
  std::function<std::optional<WebRtcChannelState>()> webrtc_channel;
  // Set only when the connection runs over reliable UDP. Its presence therefore also serves as the
  // test for that transport, both in status_tick and when run says goodbye to the peer.
  std::function<std::chrono::milliseconds()> reliable_udp_idle;
  // Set when status_tick gives the peer up as silent. The teardown then shortens the send timeout,
  // so that the last notice does not hang on a peer that takes no data.
  bool stalled = false;
};

// files_ is built from the member session_, not from the parameter, which has been moved from by
// then. This holds only while session_ is declared before files_ in the class, since members are
// initialised in the order of declaration.
SessionLoop::SessionLoop(std::shared_ptr<Session> session, std::shared_ptr<RequestQueue> requests)
    : session_(std::move(session)), requests_(std::move(requests)), files_(session_->sink()) {}

SessionLoop::~SessionLoop() = default;

// Each return from here passes through finish_round with the same round number, so the session
// learns that this round is over however it ended. The flags logged_in_, closed_ and
// first_frame_received_ are not cleared at the start: a second call on the same object would begin
// with what the first one left.
Task<void> SessionLoop::run(uint32_t round) {
  // A close (the user's, or a reconnect's) drops the attempt with every leg it still runs.
  auto connected = co_await (start_connection(session_) || requests_->until_close());
  // The operator waits for whichever side finishes first and cancels the other. Index 0 holds the
  // result of the connection attempt; index 1 means the close won, and there is no stream to close
  // yet.
  if (connected.index() == 1) {
    finish_round(round);
    co_return;
  }
  auto outcome = std::move(std::get<0>(connected));
  if (!outcome) {
    show_connection_error(*session_, outcome.error().message);
    finish_round(round);
    co_return;
  }
  session_->set_connection_state(round, ConnectionState::Connected);
  // A controlled side announces at each connection only the permissions it withholds: what the
  // peer of an earlier round revoked does not hold for this one.
  session_->keyboard_permission = true;
  session_->clipboard_permission = true;
  session_->file_permission = true;
  session_->write([](SessionLoginState& s) { s.recording_permission = true; });
  zqh_common::StreamPtr stream = std::move(outcome->stream);
  stream->set_max_frame_size(kBeforeLoginFrameCap);
  const bool secure = stream->is_secured();
  const bool verified = outcome->identity_verified;
  {
    const std::string peer_id = session_->read([](const SessionLoginState& s) { return s.peer_id; });
    auto trusted = trusted_devices::load_trusted_device_credential(peer_id, secure, outcome->peer_signing_key);
    // The credential has to be in place before the login challenge is answered, so a failure to
    // load it ends the round here. The event loop does not run yet, which is why the stream is
    // closed by hand.
    if (!trusted) {
      session_->on_connection_error("error", "Error", trusted.error().message, "");
      stream->close();
      finish_round(round);
      co_return;
    }
    trusted_device_ = std::move(*trusted);
  }
  session_->write([](SessionLoginState& s) { s.enable_trusted_devices = false; });
  // Secure for the user is a sealed stream to the peer the server vouched for: a stream sealed to a
  // key nobody vouched for (a dialled address) is shown as insecure, as its question says.
  session_->sink().push_event("connection_ready", {{"secure", secure && verified ? "true" : "false"},
                                                   {"direct", outcome->direct ? "true" : "false"},
                                                   {"stream_type", outcome->leg}});
  // An identity that could not be checked (a dialled address has no signing key) is shown to
  // the user, with the device id the peer claims, and the user decides.
  if (!secure || !verified) {
    session_->sink().push_event("peer_device_id", {{"id", outcome->peer_device_id}, {"verified", "false"}});
    // The question is asked before the reader starts, so no message of the peer is handled until
    // the user has agreed. It takes the answer from the request queue itself, as forward_requests
    // is not running yet. A sealed stream is not enough to skip it: with secure true and verified
    // false the user is still asked.
    if (!co_await ask_continue_insecure(*session_, *requests_)) {
      co_await send_close(*stream, "");
      stream->close();
      finish_round(round);
      co_return;
    }
  }
  direct_ = outcome->direct;
  session_->write([&](SessionLoginState& s) {
    s.direct = outcome->direct ? DirectState::Direct : DirectState::Relayed;
  });
  // The peer's key, for the user to compare with the one the peer's own screen shows (empty
  // when no server vouched for one).
  const auto conn_type = session_->read([](const SessionLoginState& s) { return s.conn_type; });
  if (conn_type == zqh::DEFAULT_CONN || conn_type == zqh::VIEW_CAMERA) {
    const std::string key = outcome->peer_signing_key.value_or("");
    session_->sink().push_event(
        "fingerprint",
        {{"fingerprint", common::format_fingerprint(std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size()))}});
  }

  auto executor = co_await asio::this_coro::executor;
  // Tells the rendezvous server the session is alive for as long as this round runs.
  const auto health_check =
      start_health_check(executor, static_cast<int32_t>(outcome->feedback), outcome->rendezvous_server,
                         zqh_common::config::LocalConfig::get_option("access_token"));
  // Room for 16 waiting events. The permit keeps frames to one of these at a time, so the rest of
  // the room is for ticks and wake-ups, and a source that finds it full waits in post.
  auto events = std::make_shared<EventChannel>(executor, 16);
  auto permit = std::make_shared<zqh_common::Notify>(executor);
  Running running;
  // Both clocks start here, after the user's answer about the identity. The time spent on that
  // question is not counted as silence of the peer or as part of the first quality period.
  running.last_recv = running.quality_instant = zqh_common::clock().now();
  running.webrtc_channel = outcome->webrtc_channel;
  running.reliable_udp_idle = outcome->reliable_udp_idle;
  {
    // read_frames and close_stalled_stream hold a plain pointer to the stream, so they must be
    // joined before the stream is closed for good and released. The source loops have no exit of
    // their own apart from the reader's, so ending them rests on the join at the end of this
    // block.
    zqh_common::TaskScope sources(executor);
    sources.spawn(read_frames(stream.get(), permit, events));
    sources.spawn(forward_requests(requests_, events));
    sources.spawn(close_stalled_stream(requests_, stream.get()));
    sources.spawn(tick_every(1s, StatusTick{}, events));
    sources.spawn(tick_every(kSilenceLimit, LoopTick{}, events));
    upload_wake_ = std::make_shared<zqh_common::Notify>(executor);
    sources.spawn(upload_ticks(upload_wake_, events));
    // The file clipboard's messages for this peer, for a remote-desktop session.
    std::optional<::clipboard::ClipboardChannelGuard> clip_guard;
    // Other kinds of connection leave clip_rx_ empty and clipboard_conn_id_ at 0. The checks for 0
    // further down rely on this to turn every file-clipboard step off for them.
    if (session_->read([](const SessionLoginState& s) { return s.conn_type; }) == zqh::DEFAULT_CONN) {
      const std::string peer_id = session_->read([](const SessionLoginState& s) { return s.peer_id; });
      auto channel = ::clipboard::get_client_clip_channel(peer_id);
      clipboard_conn_id_ = channel.conn_id;
      clip_rx_ = std::move(channel.receiver);
      clip_guard.emplace(clipboard_conn_id_);
      loop_log()->debug("get cliprdr client for conn_id {}", clipboard_conn_id_);
      auto clip_wake = std::make_shared<zqh_common::Notify>(executor);
      clip_rx_->set_on_send([clip_wake] { clip_wake->notify_one(); });
      sources.spawn(clip_ticks(clip_wake, events));
      // Messages may have been queued before the callback was installed, and nothing announced
      // those. Waking once by hand picks them up. It has to follow set_on_send: the other way
      // round, a message arriving between the two steps would lie there until the next one came.
      clip_wake->notify_one();
    }
    // The starting point for empty_file_clipboard_when_turned_off. A session that begins with file
    // copy and paste already off must not look as if the user had just turned it off.
    file_clipboard_off_seen_ = file_clipboard_turned_off(*session_);
    // The reader has been waiting for this first permit. It is given only after the clipboard
    // channel is set up, so the first message of the peer already finds clipboard_conn_id_ in
    // place.
    permit->notify_one();

    bool go_on = true;
    while (go_on) {
      std::optional<Event> event = co_await receive_event(events);
      if (!event) break;
      if (auto* f = std::get_if<FrameEvent>(&*event)) {
        // The user closed the session: a stream that ended meanwhile (or was closed under a
        // stalled send) is no connection error.
        if (!f->payload && requests_->close_was_queued()) break;
        if (f->error) {
          show_connection_error(*session_, *f->error);
          break;
        }
        if (!f->payload) {
          if (session_->read([](const SessionLoginState& s) { return s.is_restarting_remote_device(); })) {
            loop_log()->info("Restart remote device");
            session_->on_connection_error("restarting", "Restarting remote device",
                                          "Connection in progress. Please wait.", "");
          } else {
            loop_log()->info("Reset by the peer");
            session_->on_connection_error("error", "Connection Error", "Reset by the peer", "");
          }
          break;
        }
        // Any frame counts as a sign of life, even one that cannot be parsed, since the time is
        // noted before handle_peer_message looks at the content.
        running.last_recv = zqh_common::clock().now();
        if (!session_->read([](const SessionLoginState& s) { return s.peer_data_received; })) {
          session_->write([](SessionLoginState& s) { s.peer_data_received = true; });
        }
        // Counts the payload bytes of the frames for the speed shown to the user. status_tick
        // takes the sum and sets it back to 0 with each report.
        data_count_ += f->payload->size();
        go_on = co_await handle_peer_message(*f->payload, *stream);
        if (go_on) permit->notify_one();
      } else if (std::holds_alternative<RequestsReady>(*event)) {
        // Takes everything queued, because one wake can stand for many requests. A handler that
        // returns false stops the loop at once, so requests queued behind a Close are not carried
        // out.
        while (go_on) {
          auto request = requests_->try_pop();
          if (!request) break;
          go_on = co_await handle_ui_request(std::move(*request), *stream);
        }
      } else if (std::holds_alternative<StatusTick>(*event)) {
        go_on = co_await status_tick(running, *stream);
      } else if (std::holds_alternative<ClipReady>(*event)) {
        co_await forward_local_cliprdr(*stream);
      } else if (std::holds_alternative<UploadTick>(*event)) {
        co_await send_all(files_.step_read_jobs(), *stream);
        files_.report_job_progress(zqh_common::clock().now());
        // Uploads drive themselves: one step per tick, and a new wake only while jobs are left to
        // read. Between two steps the loop can serve frames and requests, so a cancel gets its
        // turn during a long upload.
        if (files_.has_read_jobs()) upload_wake_->notify_one();
      } else if (std::holds_alternative<LoopTick>(*event)) {
        if (zqh_common::clock().now() - running.last_recv >= kSilenceLimit) {
          session_->on_connection_error("error", "Connection Error", "Timeout", "");
          break;
        }
      }
    }
    loop_log()->debug("Exit io_loop of id={}", session_->read([](const SessionLoginState& s) { return s.peer_id; }));
    // The capture pushes into the request queue, so it ends first. Next the clipboard callback is
    // taken off, so that later local messages wake nobody. Closing the channel before the join
    // makes any further post drop its event instead of waiting for room that nobody will make.
    stop_voice_call();
    if (clip_rx_) clip_rx_->set_on_send({});
    events->close();
    co_await sources.join();
  }
  clip_rx_.reset();
  if (running.reliable_udp_idle) {
    // Tell the peer the reliable-UDP connection ends, without waiting long on a stalled one.
    if (running.stalled) stream->set_send_timeout(500);
    // Goes out only if no close notice has been exchanged yet, because send_close does nothing
    // once closed_ is set. After a user's Close, for example, the empty reason was already sent
    // and this call is silent. The short sleep gives the notice time to leave before the stream is
    // closed.
    co_await send_close(*stream, "kcp");
    co_await zqh_common::sleep_for(30ms);
  }
  stream->close();
  video_handlers_.clear();
  audio_.reset();
  // A file-transfer connection that got as far as the login keeps its unfinished jobs for the
  // next one; before that the user interface has not taken the saved jobs back yet.
  if (logged_in_ && session_->read([](const SessionLoginState& s) { return s.conn_type == zqh::FILE_TRANSFER; })) {
    save_unfinished_jobs(*session_, files_);
  }
  finish_round(round);
  // The session leaves first and the two required states are worked out afterwards, so that they
  // no longer count it. Only then is the shared clipboard asked whether it can stop, as other
  // sessions may still need it.
  if (clipboard_joined_) {
    auto& clip = ClientClipboard::process();
    clip.remove_session(session_.get());
    clip.update_text_clipboard_required();
    clip.update_file_clipboard_required();
    clip.try_stop();
    clipboard_joined_ = false;
  }
  // Runs for every round that had a clipboard channel, even if a toggle or a withdrawn permission
  // emptied the offer before. In that case this is one more call for the same connection id.
  if (clipboard_conn_id_ != 0) {
    clipboard::try_empty_clipboard_files(clipboard::ClipboardSide::Controlling, clipboard_conn_id_);
  }
}

// The decoder thread is created on the first audio message, so a session that gets none never has
// one. run drops it at the end of the round.
AudioDecoderThread& SessionLoop::audio() {
  if (!audio_) audio_ = std::make_unique<AudioDecoderThread>();
  return *audio_;
}

void SessionLoop::finish_round(uint32_t round) { session_->set_connection_state(round, ConnectionState::Disconnected); }

Task<void> SessionLoop::send_close(zqh_common::Stream& stream, const std::string& reason) {
  // closed_ is also set when the peer has closed or when the login was refused with a notice of
  // its own. In each of these cases a further notice would be one too many, so the call ends
  // without sending.
  if (closed_) co_return;
  zqh::Message msg;
  msg.mutable_misc()->set_close_reason(reason);
  log_send_error(co_await stream.send(msg), __LINE__);
  closed_ = true;
}

// Carries out one request from the queue. Only Close returns false; a request that fails, comes
// too early or matches no branch still returns true and leaves the round running.
Task<bool> SessionLoop::handle_ui_request(LoopRequest request, zqh_common::Stream& stream) {
  if (std::holds_alternative<request::Close>(request)) {
    co_await send_close(stream, "");
    co_return false;
  }
  if (auto* sync = std::get_if<request::ClipboardSyncResult>(&request)) {
    co_await handle_clipboard_sync_result(std::move(*sync), stream);
    co_return true;
  }
  if (auto* login = std::get_if<request::Login>(&request)) {
    // A typed password replaces the session's and decides whether the profile keeps it; without
    // one the session's password goes, else the one the profile saved.
    session_->write([&](SessionLoginState& s) {
      if (!login->password.empty()) {
        s.password_source = PasswordSource{};
        // Only the salted form is kept in the session, never the typed text. The challenge is
        // mixed in separately by login_password at each send, so the stored value can answer a new
        // challenge as long as the salt is the same. The salt comes from the peer's hash message,
        // which must have arrived before.
        s.password = salted_password(login->password, s.hash.salt());
        s.remember = login->remember;
      } else if (s.password.empty() && !s.profile.password.empty()) {
        s.password_source = PasswordSource{};
        s.password.assign(s.profile.password.begin(), s.profile.password.end());
      }
    });
    const auto [salted, challenge] = session_->read([](const SessionLoginState& s) {
      return std::make_pair(s.password, s.hash.challenge());
    });
    auto sent = co_await send_login_request(*session_, login->os_username, login->os_password,
                                            login_password(salted, challenge), trusted(), stream);
    if (!sent) session_->on_connection_error("error", "Error", sent.error().message, "");
    co_return true;
  }
  if (auto* out = std::get_if<request::OutgoingMessage>(&request)) {
    // The message is handed over for changing, so this must stay ahead of the send below.
    if (out->message.has_auth_2fa()) trusted_devices::on_two_factor_answer(trusted(), *out->message.mutable_auth_2fa());
    // Only the login path may speak before the peer's information has arrived.
    if (!logged_in_ && !out->message.has_login_request() && !out->message.has_auth_2fa()) co_return true;
    // A rate the user chose: the automatic control sends its next decision even when it
    // equals its last one.
    if (out->message.has_misc()) {
      const zqh::Misc& misc = out->message.misc();
      if (misc.has_option() && misc.option().custom_fps() > 0) last_auto_fps_.reset();
      // Remembered until the peer reports that its portable service runs. Without it, handle_misc
      // would announce a successful elevation that this session never asked for.
      if (misc.has_elevation_request()) elevation_requested_ = true;
      // A refresh makes the frames already queued useless: the peer answers with a key frame.
      if (misc.has_refresh_video()) raise_refresh_flags();
      if (misc.has_refresh_video_display()) {
        if (auto it = video_handlers_.find(misc.refresh_video_display()); it != video_handlers_.end()) {
          it->second->raise_refresh_flag();
        }
      }
    }
    if (out->message.has_cliprdr() && !logged_in_) {
      loop_log()->debug("Discarding outgoing file clipboard message before login");
      co_return true;
    }
    // The user's own clipboard wins over the first synchronisation.
    if (out->message.has_clipboard() || out->message.has_multi_clipboards() ||
        (out->message.has_cliprdr() && out->message.cliprdr().has_format_list())) {
      clipboard_sync_pending_ = false;
    }
    log_send_error(co_await stream.send(out->message), __LINE__);
    // A toggle of the user reaches this loop as an outgoing option message, so each message sent
    // is a moment to look whether the switches changed. Coming after the send, it lets the peer
    // hear of the change before the local offer is emptied.
    empty_file_clipboard_when_turned_off();
    co_return true;
  }
  // An engaged but empty result still means the request was a file request and is done. Only an
  // unset result passes it on to the branches below. A new job has to wake the upload timer here,
  // since that timer sleeps while there is nothing to read.
  if (auto out = handle_file_request(request)) {
    co_await send_all(std::move(*out), stream);
    if (files_.has_read_jobs() && upload_wake_) upload_wake_->notify_one();
    co_return true;
  }
  if (auto* shot = std::get_if<request::TakeScreenshot>(&request)) {
    if (!logged_in_) co_return true;
    zqh::Message msg;
    msg.mutable_screenshot_request()->set_display(shot->display);
    msg.mutable_screenshot_request()->set_sid(shot->sid);
    log_send_error(co_await stream.send(msg), __LINE__);
    co_return true;
  }
  if (auto* reset = std::get_if<request::ResetDecoder>(&request)) {
    // Without a display number every decoder is reset; with one, only that decoder. A number that
    // has no decoder matches nothing and is ignored.
    for (auto& [display, handle] : video_handlers_) {
      if (!reset->display || *reset->display == display) handle->send(decoder_message::VideoReset{});
    }
    co_return true;
  }
  if (auto* record = std::get_if<request::RecordScreen>(&request)) {
    // Stores only what the user wants. Whether recording really starts is decided in
    // update_recording, which also looks at the peer's permission.
    session_->write([&](SessionLoginState& s) { s.record_requested = record->start; });
    update_recording();
    co_return true;
  }
  if (std::holds_alternative<request::RequestVoiceCall>(request)) {
    zqh::Message msg = base::media::make_voice_call_request(true);
    // The timestamp doubles as the identity of the request: the peer repeats it in its answer. The
    // value 0 stands for no request pending.
    voice_call_request_time_ = msg.voice_call_request().req_timestamp();
    log_send_error(co_await stream.send(msg), __LINE__);
    session_->sink().push_event("on_voice_call_waiting", nlohmann::json::object());
    co_return true;
  }
  if (std::holds_alternative<request::CloseVoiceCall>(request)) {
    stop_voice_call();
    voice_call_request_time_ = 0;  // a later acceptance of a request the user gave up on starts nothing
    zqh::Message msg = base::media::make_voice_call_request(false);
    session_->sink().push_event("on_voice_call_closed", {{"reason", "Closed manually by the peer"}});
    log_send_error(co_await stream.send(msg), __LINE__);
    co_return true;
  }
  co_return true;  // insecure answers after the start do nothing
}

// The version is 0 until the peer's information has been stored, which compares below any real
// version number. File jobs therefore treat such a peer as one without newer abilities.
FileJobs::Peer SessionLoop::file_peer() const {
  FileJobs::Peer peer;
  peer.version = session_->read([](const SessionLoginState& s) {
    return s.peer_info ? zqh_common::get_version_number(s.peer_info->version()) : int64_t{0};
  });
  peer.windows = peer_.platform == "Windows";
  return peer;
}

// Sends in the given order and goes on after a failed message, so one error is logged for each
// message that did not get through.
Task<void> SessionLoop::send_all(FileJobs::Out messages, zqh_common::Stream& stream) {
  for (auto& msg : messages) log_send_error(co_await stream.send(msg), __LINE__);
}

std::optional<FileJobs::Out> SessionLoop::handle_file_request(const LoopRequest& request) {
  // The branch is chosen at compile time for each request type. Only sending files and adding a
  // job depend on the peer's version and platform. A type not listed here gives an unset result,
  // so a new file request that is missing from the list compiles without complaint and is silently
  // ignored by handle_ui_request.
  return std::visit(
      [&](const auto& r) -> std::optional<FileJobs::Out> {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, request::SendFiles> || std::is_same_v<T, request::AddJob>) {
          return files_.handle(r, file_peer());
        } else if constexpr (std::is_same_v<T, request::CancelJob>) {
          return files_.cancel_job(r.id);
        } else if constexpr (std::is_same_v<T, request::ResumeJob> || std::is_same_v<T, request::SetConfirmOverrideFile> ||
                             std::is_same_v<T, request::ReadDirToRemove> || std::is_same_v<T, request::RemoveFile> ||
                             std::is_same_v<T, request::RemoveAllEmptyDirs> || std::is_same_v<T, request::CreateDir> ||
                             std::is_same_v<T, request::RenameFile>) {
          return files_.handle(r);
        } else {
          return std::nullopt;
        }
      },
      request);
}

// Gives null for connections that carry no voice. voice_call_ then stays empty, and stopping such
// a call does nothing.
std::unique_ptr<VoiceCallCapture> SessionLoop::start_voice_call_capture() {
  const auto type = session_->read([](const SessionLoginState& s) { return s.conn_type; });
  if (type == zqh::FILE_TRANSFER || type == zqh::TERMINAL || type == zqh::PORT_FORWARD || type == zqh::RDP) {
    return nullptr;
  }
  return std::make_unique<VoiceCallCapture>(requests_);
}

void SessionLoop::stop_voice_call() { voice_call_.reset(); }

void SessionLoop::handle_voice_call_request(const zqh::VoiceCallRequest& request) {
  // Only the end of a call is acted on here. A request of the peer to start one is ignored, as
  // calls begin from this side and are confirmed in handle_voice_call_response.
  if (request.is_connect()) return;
  loop_log()->debug("The remote has requested to close the voice call");
  stop_voice_call();
  session_->sink().push_event("on_voice_call_closed", {{"reason", ""}});
}

void SessionLoop::handle_voice_call_response(const zqh::VoiceCallResponse& response) {
  // Reading and clearing in one step means each request accepts a single answer. With a request
  // stamped 1000, an answer stamped 900 is refused and also uses the request up, so an answer
  // stamped 1000 after it finds 0 and starts nothing.
  const int64_t pending = std::exchange(voice_call_request_time_, 0);
  if (pending == 0) return;
  if (response.req_timestamp() != pending) {
    loop_log()->debug("Possible encountering a voice call attack.");
    return;
  }
  // A call still running ends first: its end clears the voice-call input that the new call
  // would record, and a refusal tells the user that no call runs.
  stop_voice_call();
  if (!response.accepted()) {
    session_->sink().push_event("on_voice_call_closed", {{"reason", ""}});
    return;
  }
  session_->sink().push_event("on_voice_call_started", nlohmann::json::object());
  voice_call_ = start_voice_call_capture();
}

// Sorts one frame by its kind. A frame that cannot be parsed or has an unknown kind is skipped,
// and the round goes on. False comes back when the login was refused, when the peer closed, or
// when a back notification asks for the end.
Task<bool> SessionLoop::handle_peer_message(const zqh_common::Bytes& frame, zqh_common::Stream& stream) {
  auto parsed = base::parse<zqh::Message>(std::span<const uint8_t>(frame));
  if (!parsed) co_return true;
  zqh::Message& msg = *parsed.value;
  switch (msg.union_case()) {
    case zqh::Message::kTestDelay: {
      const auto& td = msg.test_delay();
      // The peer's own probe is sent back unchanged so that the peer can time the round trip;
      // last_delay is what it measured before. A probe marked as coming from the client is not
      // returned, otherwise the two sides would pass it back and forth without end. This works
      // before the login too.
      if (!td.from_client()) {
        QualityStatus status;
        status.delay = td.last_delay();
        status.target_bitrate = td.target_bitrate();
        session_->sink().push_event("update_quality_status", quality_status_fields(status));
        log_send_error(co_await stream.send(msg), __LINE__);
      }
      co_return true;
    }
    case zqh::Message::kVideoFrame:
      // Before the login answer the peer's displays are unknown: such a frame is dropped and
      // does not count as the first one.
      if (!logged_in_) co_return true;
      // The first frame after a (re)connect turns on again what the user had on.
      if (!std::exchange(first_frame_received_, true)) {
        const auto restores = session_->read([&](const SessionLoginState& s) { return first_frame_restores(s, peer_); });
        for (const auto& restore : restores) log_send_error(co_await stream.send(restore), __LINE__);
      }
      handle_video_frame(std::move(*msg.mutable_video_frame()));
      co_return true;
    case zqh::Message::kLoginResponse: {
      const bool go_on = co_await handle_login_response(msg.login_response());
      if (logged_in_) stream.set_max_frame_size(kLoggedInFrameCap);
      co_return go_on;
    }
    case zqh::Message::kMessageBox:
      show_peer_message_box(*session_, msg.message_box());
      co_return true;
    case zqh::Message::kHash: {
      // False: this side refused the login and sent its close notice.
      const bool go_on = co_await answer_login_challenge(session_, msg.hash(), trusted(), stream);
      if (!go_on) closed_ = true;
      co_return go_on;
    }
    case zqh::Message::kAudioFrame:
      if (!session_->read([](const SessionLoginState& s) { return s.profile.disable_audio; })) {
        audio().send(decoder_message::AudioFrame{std::move(*msg.mutable_audio_frame())});
      }
      co_return true;
    case zqh::Message::kCursorPosition:
      session_->sink().push_event("cursor_position", {{"x", std::to_string(msg.cursor_position().x())},
                                                      {"y", std::to_string(msg.cursor_position().y())}});
      co_return true;
    case zqh::Message::kCursorData:
      if (session_->read([](const SessionLoginState& s) { return is_legacy_cursor_peer(s); })) {
        handle_legacy_cursor_data(std::move(*msg.mutable_cursor_data()));
      } else {
        handle_cursor_data(*session_, std::move(*msg.mutable_cursor_data()));
      }
      co_return true;
    case zqh::Message::kCursorId: {
      uint64_t id = msg.cursor_id();
      // Legacy peers need the same translation for shapes and for ids. Both paths share
      // legacy_cursor_ids_, so an id sent on its own finds the shape that arrived earlier.
      if (session_->read([](const SessionLoginState& s) { return is_legacy_cursor_peer(s); })) {
        id = legacy_cursor_ids_.translate(id);
      }
      session_->sink().set_cursor_id(std::to_string(id));
      co_return true;
    }
    case zqh::Message::kScreenshotResponse:
      handle_screenshot_response(session_->sink(), msg.screenshot_response());
      co_return true;
    case zqh::Message::kMisc:
      co_return co_await handle_misc(msg.misc(), stream);
    case zqh::Message::kPeerInfo: {
      // Only the list of displays is replaced. Version and platform stay as the login answer gave
      // them, and file_peer depends on that. The new list also decides which display numbers
      // handle_video_frame accepts from now on.
      session_->write([&](SessionLoginState& s) {
        if (s.peer_info) *s.peer_info->mutable_displays() = msg.peer_info().displays();
      });
      session_->sink().sync_peer_info(msg.peer_info().displays());
      session_->sink().push_event("sync_platform_additions", {{"platform_additions", msg.peer_info().platform_additions()}});
      co_return true;
    }
    case zqh::Message::kVoiceCallRequest:
      handle_voice_call_request(msg.voice_call_request());
      co_return true;
    case zqh::Message::kFileAction:
      if (msg.file_action().has_send_confirm()) files_.on_peer_confirm(msg.file_action().send_confirm());
      co_return true;
    case zqh::Message::kFileResponse: {
      FileJobs::Out out = files_.on_response(msg.file_response(), file_peer());
      co_await send_all(std::move(out), stream);
      co_return true;
    }
    case zqh::Message::kTerminalResponse:
      handle_terminal_response(*session_, msg.terminal_response());
      co_return true;
    case zqh::Message::kVoiceCallResponse:
      handle_voice_call_response(msg.voice_call_response());
      co_return true;
    case zqh::Message::kCliprdr:
      co_await handle_peer_cliprdr(msg.cliprdr(), stream);
      co_return true;
    case zqh::Message::kClipboard:
    case zqh::Message::kMultiClipboards:
      handle_peer_clipboard(msg);
      co_return true;
    default:
      co_return true;
  }
}

Task<bool> SessionLoop::handle_login_response(const zqh::LoginResponse& response) {
  // A controlled side answers a login once. Each success it repeated would offer the saved jobs
  // again, type the OS login again on a thread of its own, and so on.
  if (logged_in_ && response.has_peer_info()) {
    loop_log()->warn("Ignored a repeated login answer from the peer");
    co_return true;
  }
  // Comes before the check for an error, so the trusted-device logic sees refusals as well as
  // successes.
  trusted_devices::handle_trusted_device_login_result(trusted(), response, *session_);
  if (response.union_case() == zqh::LoginResponse::kError) co_return session_->handle_login_error(response.error());
  if (!response.has_peer_info()) co_return true;
  const auto& info = response.peer_info();
  // Makes the first automatic rate decision for this login go out even if it equals an earlier
  // one.
  last_auto_fps_.reset();
  // Must come before peer_serves_session, which judges the peer by the facts recorded here. A peer
  // that does not fit still has its information stored, and then the round ends.
  record_peer_facts(peer_, info);
  if (!peer_serves_session(*session_, peer_, info)) {
    session_->write([&](SessionLoginState& s) { s.handle_peer_info(info); });
    co_return false;
  }
  session_->handle_peer_info(info);
  const zqh::ConnType type = session_->read([](const SessionLoginState& s) { return s.conn_type; });
  const bool sync_init = session_->read([](const SessionLoginState& s) { return s.profile.sync_init_clipboard; });
  if (type == zqh::DEFAULT_CONN) {
    auto executor = co_await asio::this_coro::executor;
    auto started = join_client_clipboard(executor);
    if (started) co_await wait_for_loop_start(std::move(started));
  }
  if (!logged_in_ && sync_init && is_text_clipboard_required(*session_)) start_clipboard_sync();
  if (type == zqh::FILE_TRANSFER) load_last_jobs(*session_);
  // Set last, so a refused or unsuitable login never gets here. From now on outgoing messages,
  // video and file-clipboard steps pass their gates, and run will keep the unfinished jobs of a
  // file-transfer session.
  logged_in_ = true;
  co_return true;
}

// Adds the session once per round and remembers it, so that run removes exactly what was added. A
// null result means start had nothing to wait for, and handle_login_response then goes on at once.
std::shared_ptr<zqh_common::Notify> SessionLoop::join_client_clipboard(const zqh_common::Executor& executor) {
  auto& clip = ClientClipboard::process();
  if (!clipboard_joined_) {
    clip.add_session(session_);
    clipboard_joined_ = true;
  }
  clip.update_text_clipboard_required();
  clip.update_file_clipboard_required();
  auto started = std::make_shared<zqh_common::Notify>(executor);
  if (!clip.start(started)) return nullptr;
  return started;
}

// Reads the local clipboard for the peer on a thread of its own; the result comes back as a
// request.
void SessionLoop::start_clipboard_sync() {
  auto& clip = ClientClipboard::process();
  clipboard_sync_pending_ = true;
  // The thread is detached and may outlive this loop, so it holds the session and the queue by
  // shared ownership and does not capture this object. Its result comes back through the queue,
  // and the loop then decides about it in its usual turn.
  std::thread([session = session_, requests = requests_, &hub = clip.hub()] {
    request::ClipboardSyncResult result;
    // The count is taken before the content is read. If the user copies something during the read,
    // the count at handling time differs, say 5 here and 6 there, and decide_initial_sync can see
    // that the content may be out of date.
    result.change_count = hub.change_count();
    if (is_text_clipboard_required(*session)) {
      const auto [version, platform] = session->read([](const SessionLoginState& s) {
        return s.peer_info ? std::make_pair(s.peer_info->version(), s.peer_info->platform())
                           : std::make_pair(std::string(), std::string());
      });
      result.message = hub.get_initial_clipboard_msg(version, platform);
      // Reading can take a while, and a permission or an option may have changed meanwhile. The
      // second check discards content that must no longer go to the peer.
      if (!is_text_clipboard_required(*session)) result.message.reset();
    }
    requests->push(std::move(result));
  }).detach();
}

Task<void> SessionLoop::handle_clipboard_sync_result(request::ClipboardSyncResult result, zqh_common::Stream& stream) {
  const auto decision = decide_initial_sync(clipboard_sync_pending_, is_text_clipboard_required(*session_),
                                            result.change_count, ClientClipboard::process().hub().change_count());
  // Has to be cleared before a possible second read, because start_clipboard_sync sets it again.
  // Cleared afterwards, the new read would come back to a flag that says nobody is waiting for it.
  clipboard_sync_pending_ = false;
  if (decision == InitialSync::ReadAgain) {
    start_clipboard_sync();
  } else if (decision == InitialSync::Send && result.message) {
    log_send_error(co_await stream.send(*result.message), __LINE__);
  }
}


Task<void> SessionLoop::handle_peer_cliprdr(const zqh::Cliprdr& cliprdr, zqh_common::Stream& stream) {
  namespace cf = vantor::clipboard_file;
  using K = ::clipboard::ClipboardFile::Kind;
  if (!logged_in_) {
    loop_log()->debug("Discarding incoming file clipboard message before login");
    co_return;
  }
  loop_log()->debug("handling cliprdr msg from server peer");
  if (clipboard_conn_id_ == 0) co_return;  // not a remote-desktop session: no clipboard channel
  if (cliprdr.has_format_list()) {
    // Only the session that owns the local file clipboard takes an offer: the one whose window
    // the user works in (the current view, set when the pointer enters its image). A peer in a
    // background window cannot replace what the user copied.
    const std::string peer_id = ui_session_interface::get_cur_session_peer_id();
    // An unknown peer gives 0, which cannot match because an own id of 0 has already returned
    // above. With own id 3 and the current window belonging to id 5, the offer is dropped. Only
    // offers are held to this rule; the other steps go on to the checks below.
    if (::clipboard::find_client_conn_id(peer_id).value_or(0) != clipboard_conn_id_) co_return;
  }
  auto clip = cf::msg_to_clip(cliprdr);
  if (!clip) {
    loop_log()->warn("failed to decode cliprdr msg from server peer");
    co_return;
  }
  const bool stopping_allowed = clip->kind == K::MonitorReady || clip->kind == K::FormatList;
  const bool enabled = is_file_clipboard_required(*session_);
  // The peer's requests for this side's files are served only while file copy and paste is on.
  const bool asks_for_files = clip->kind == K::FormatDataRequest || clip->kind == K::FileContentsRequest;
  // With file copy and paste off, the peer's announcements and its requests for files stop here,
  // while other kinds such as a FormatDataResponse pass on. With it on, nothing is stopped by this
  // line.
  const bool stop = (stopping_allowed || asks_for_files) && !enabled;
  loop_log()->debug("Process clipboard message from server peer, stop: {}, is_stopping_allowed: {}, file_transfer_enabled: {}",
                    stop, stopping_allowed, enabled);
  if (stop) co_return;
  if (auto err = cf::clipboard_context_send()) {
    loop_log()->error("failed to restart clipboard context: {}", err->to_string());
  }
  if (!peer_takes_file_clipboard(*session_)) co_return;
  // The peer has just offered files, which is newer than the content read for the first
  // synchronisation. Clearing the flag keeps that older content from being sent over it.
  if (clip->kind == K::FormatList) clipboard_sync_pending_ = false;
  // There are two ways on. Steps for the process's file-clipboard context, such as a FormatList,
  // are handed to it with this connection's id. The others, such as a FormatDataRequest, are
  // served right here and their replies go straight back on the stream.
  if (cf::is_for_file_context(clip->kind)) {
    if (auto err = cf::send_clip_to_file_context(clipboard_conn_id_, std::move(*clip))) {
      loop_log()->error("failed to handle cliprdr msg: {}", err->to_string());
    }
    co_return;
  }
  for (auto& reply : cf::serve_clip_file_message(*clip, clipboard_conn_id_)) {
    log_send_error(co_await stream.send(reply), __LINE__);
  }
}

// This side's file-clipboard steps for the peer: held back before login, and the announcing
// and asking steps while file copy and paste is off here or at the peer.
Task<void> SessionLoop::forward_local_cliprdr(zqh_common::Stream& stream) {
  using K = ::clipboard::ClipboardFile::Kind;
  // Empties the channel at each wake, as one wake may cover several messages. Messages held back
  // are thrown away and not kept for later, so a step made before the login is not repeated after
  // it. Without a clipboard channel the loop body never runs.
  while (clip_rx_) {
    auto clip = clip_rx_->try_recv();
    if (!clip) break;
    // What the local file clipboard has to tell the user is shown here, at any time; the
    // peer has no part in it.
    if (clip->kind == K::Notice) {
      session_->on_connection_error(clip->notice_type, clip->notice_title, clip->notice_text, "");
      continue;
    }
    if (!logged_in_) {
      loop_log()->debug("Discarding local file clipboard message before login");
      continue;
    }
    const auto [view_only, file_transfer_enabled] = session_->read([](const SessionLoginState& s) {
      return std::make_pair(s.profile.view_only, s.profile.enable_file_copy_paste);
    });
    const bool server_file_transfer_enabled = session_->file_permission.load();
    // Only these kinds can be held back; the rest are sent whatever the switches say. A FormatList
    // with view-only on stays here, for example, while a FormatDataResponse still goes out. One of
    // the three conditions below is enough to stop a step.
    const bool stopping_allowed = clip->kind == K::MonitorReady || clip->kind == K::FormatList ||
                                  clip->kind == K::FormatDataRequest;
    const bool stop = stopping_allowed && (view_only || !server_file_transfer_enabled || !file_transfer_enabled);
    loop_log()->debug(
        "Process clipboard message from system, view_only: {}, stop: {}, is_stopping_allowed: {}, "
        "server_file_transfer_enabled: {}, file_transfer_enabled: {}",
        view_only, stop, stopping_allowed, server_file_transfer_enabled, file_transfer_enabled);
    if (stop) continue;
    loop_log()->debug("Send system clipboard message to remote");
    if (clip->kind == K::FormatList) clipboard_sync_pending_ = false;
    log_send_error(co_await stream.send(vantor::clipboard_file::clip_to_msg(std::move(*clip))), __LINE__);
  }
}

void SessionLoop::empty_file_clipboard_when_turned_off() {
  const bool off = file_clipboard_turned_off(*session_);
  // Acts on the change from on to off and not on the state. Turning view-only on gives off true
  // and seen false, so the offer is emptied once; the next message finds both true and does
  // nothing. Turning it back on clears the memory, so a later change counts again.
  if (off && !file_clipboard_off_seen_ && clipboard_conn_id_ != 0) {
    clipboard::try_empty_clipboard_files(clipboard::ClipboardSide::Controlling, clipboard_conn_id_);
  }
  file_clipboard_off_seen_ = off;
}

void SessionLoop::handle_peer_clipboard(const zqh::Message& msg) {
  if (session_->read([](const SessionLoginState& s) { return s.profile.disable_clipboard || s.profile.view_only; })) {
    return;
  }
  auto& clip = ClientClipboard::process();
  if (is_text_clipboard_required(*session_) && clipboard::allow_sync_clipboard_between_sessions()) {
    clip.send_clipboard_to_sessions(msg, session_.get());
  }
  // What the peer copied is newer than this side's first synchronisation, so a read still under
  // way must not be sent back over it.
  clipboard_sync_pending_ = false;
  // A single clipboard and a group of them are brought into one list, so the hub has only one form
  // to deal with.
  std::vector<zqh::Clipboard> entries;
  if (msg.has_clipboard()) {
    entries.push_back(msg.clipboard());
  } else {
    entries.assign(msg.multi_clipboards().clipboards().begin(), msg.multi_clipboards().clipboards().end());
  }
  clip.hub().update_clipboard(std::move(entries), clipboard::ClipboardSide::Controlling);
}

Task<bool> SessionLoop::handle_misc(const zqh::Misc& misc, zqh_common::Stream& stream) {
  switch (misc.union_case()) {
    case zqh::Misc::kCloseReason:
      // Set before anything else so that the teardown does not answer the peer's close with a
      // notice of its own.
      closed_ = true;
      session_->on_connection_error("error", "Connection Error", misc.close_reason(), "");
      co_return false;
    case zqh::Misc::kSwitchDisplay: {
      const auto& sd = misc.switch_display();
      session_->write([&](SessionLoginState& s) { s.current_display = sd.display(); });
      // The event, and the custom resolution the switch answers (or ends).
      ui_session_interface::handle_switch_display(*session_, sd);
      if (auto it = video_handlers_.find(sd.display()); it != video_handlers_.end()) {
        it->second->send(decoder_message::VideoReset{});
      }
      co_return true;
    }
    case zqh::Misc::kPermissionInfo: {
      const auto& p = misc.permission_info();
      loop_log()->info("Change permission {} -> {}", base::enum_debug_string(p.permission()), p.enabled());
      std::string key;
      // Each known permission stores its new state first and then refreshes what depends on it.
      // The key chosen here names the permission in the event sent to the user interface at the
      // end. An unknown permission returns early and sends no event.
      switch (p.permission()) {
        case zqh::PermissionInfo::Keyboard:
          session_->keyboard_permission = p.enabled();
          ClientClipboard::process().update_text_clipboard_required();
          ClientClipboard::process().update_file_clipboard_required();
          key = "keyboard";
          break;
        case zqh::PermissionInfo::Clipboard:
          session_->clipboard_permission = p.enabled();
          ClientClipboard::process().update_text_clipboard_required();
          key = "clipboard";
          break;
        case zqh::PermissionInfo::Audio: key = "audio"; break;
        case zqh::PermissionInfo::File: {
          session_->file_permission = p.enabled();
          const bool transfer = session_->read([](const SessionLoginState& s) { return s.conn_type == zqh::FILE_TRANSFER; });
          // A file-transfer session whose file permission is withdrawn stops here: the new state
          // is stored, but the clipboard is not touched and the user interface gets no permission
          // event.
          if (transfer && !p.enabled()) co_return true;
          ClientClipboard::process().update_file_clipboard_required();
          // This side's files offered to the peer are no longer its to take.
          if (!p.enabled() && clipboard_conn_id_ != 0) {
            clipboard::try_empty_clipboard_files(clipboard::ClipboardSide::Controlling, clipboard_conn_id_);
          }
          key = "file";
          break;
        }
        case zqh::PermissionInfo::Restart: key = "restart"; break;
        case zqh::PermissionInfo::Recording:
          session_->write([&](SessionLoginState& s) { s.recording_permission = p.enabled(); });
          update_recording();
          key = "recording";
          break;
        case zqh::PermissionInfo::BlockInput: key = "block_input"; break;
        case zqh::PermissionInfo::PrivacyMode: key = "privacy_mode"; break;
        default: co_return true;
      }
      session_->sink().push_event("permission", {{key, p.enabled() ? "true" : "false"}});
      co_return true;
    }
    case zqh::Misc::kAudioFormat:
      // Passed on even while audio is disabled, unlike the audio frames themselves. If the user
      // turns audio on later, the decoder already knows the format, which the peer need not send
      // again.
      audio().send(decoder_message::AudioFormat{misc.audio_format()});
      co_return true;
    case zqh::Misc::kChatMessage:
      session_->sink().push_event("chat_client_mode", {{"text", misc.chat_message().text()}});
      co_return true;
    case zqh::Misc::kFollowCurrentDisplay:
      session_->sink().follow_current_display(misc.follow_current_display());
      co_return true;
    case zqh::Misc::kPortableServiceRunning: {
      const bool running = misc.portable_service_running();
      session_->sink().push_event("portable_service_running", {{"running", running ? "true" : "false"}});
      if (running && elevation_requested_) {
        session_->on_connection_error("custom-nocancel-success", "Successful", "Elevate successfully", "");
      }
      co_return true;
    }
    case zqh::Misc::kQvSessionRedirect:
      handle_session_redirect(misc.qv_session_redirect().id());
      co_return true;
    case zqh::Misc::kUac:
    case zqh::Misc::kForegroundWindowElevated:
    case zqh::Misc::kElevationResponse:
      handle_elevation_notice(*session_, misc);
      co_return true;
    case zqh::Misc::kSwitchBack:
      handle_switch_back(*session_);
      co_return true;
    case zqh::Misc::kSupportedEncoding:
      store_supported_encoding(*session_, misc.supported_encoding());
      co_return true;
    case zqh::Misc::kBackNotification:
      co_return handle_back_notification(*session_, misc.back_notification());
    default:
      (void)stream;
      co_return true;
  }
}

namespace {

// Accepts 6 to 16 decimal digits and nothing else: 123456 passes, while 12345 is too short and
// 12345a holds a letter.
bool is_redirect_target(const std::string& id) {
  return id.size() >= 6 && id.size() <= 16 && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// A peer may send this session elsewhere only right after its user chose another OS session
// there; the mark is taken first, so a malformed redirect uses it up too.
void SessionLoop::handle_session_redirect(const std::string& id) {
  const uint64_t session_id = session_->read([](const SessionLoginState& s) { return s.session_id; });
  const bool requested = qv_sessions::session_slot_seen_recently(session_id);
  if (!requested || !is_redirect_target(id)) {
    loop_log()->warn("Rejected an unrequested or malformed session redirect");
    return;
  }
  session_->sink().msgbox("qv-session-redirect", "", nlohmann::json{{"id", id}}.dump(), "", false);
}

void SessionLoop::handle_video_frame(zqh::VideoFrame frame) {
  grabix::stage_trace::mark(grabix::stage_trace::Stage::Received, frame);
  codec_format_ = frame_codec(frame);
  // Copied out early because the frame is moved into the decoder's queue below, and the number is
  // still needed afterwards to ask for a refresh.
  const int32_t display = frame.display();
  if (!video_handlers_.count(display)) {
    // Only a display the peer announced gets a thread: any other index is the peer's mistake.
    const bool announced = session_->read([&](const SessionLoginState& s) {
      // With two announced displays only 0 and 1 are accepted. Before any peer information is
      // stored no number is.
      return s.peer_info && display >= 0 && display < s.peer_info->displays_size();
    });
    if (!announced) return;
    if (video_handlers_.size() >= kMaxDecodedDisplays) {
      loop_log()->debug("Ignored the video of display {}: {} displays are decoded already", display, video_handlers_.size());
      return;
    }
    new_decoder_thread(display);
  }
  auto it = video_handlers_.find(display);
  if (it == video_handlers_.end()) return;  // no thread could be started for it
  auto& handle = *it->second;
  bool sent = false;
  // A key frame takes its own path, while other frames go into the shared queue. The thread is
  // told of a queued frame only after the push has succeeded, so it is never woken for one that
  // was turned away.
  if (has_key_frame(frame)) {
    sent = handle.send_key_frame(std::move(frame));
  } else if ((sent = handle.shared().push(std::move(frame)))) {
    handle.send(decoder_message::VideoQueued{});
  }
  // The thread is that far behind: drop the new frame and ask for a key frame to resume from.
  if (!sent) session_->refresh_video(display);
}

void SessionLoop::handle_legacy_cursor_data(zqh::CursorData cursor) {
  client::handle_legacy_cursor_data(*session_, legacy_cursor_ids_, std::move(cursor));
}

void SessionLoop::new_decoder_thread(int32_t display) {
  const bool camera = session_->read([](const SessionLoginState& s) { return s.conn_type == zqh::VIEW_CAMERA; });
  std::unique_ptr<DecoderThreadHandle> handle;
  // Starting a thread can fail when the system has none to give. The display then stays without a
  // handler, its frame is dropped, and its next frame tries again.
  try {
    handle = std::make_unique<DecoderThreadHandle>(session_, display, camera, chroma_);
  } catch (const std::system_error& e) {
    loop_log()->error("Failed to start the decoder thread of display {}: {}", display, e.what());
    return;
  }
  video_handlers_[display] = std::move(handle);
  // The saved preference is applied with the first decoder only. A second display that appears
  // later does not overwrite what the user has chosen since. The handler is already in the map, so
  // update_recording reaches it.
  if (video_handlers_.size() == 1) {
    const bool auto_record = zqh_common::config::LocalConfig::get_bool_option("allow-auto-record-outgoing");
    session_->write([&](SessionLoginState& s) { s.record_requested = auto_record; });
    update_recording();
  }
}

void SessionLoop::raise_refresh_flags() {
  for (auto& [display, handle] : video_handlers_) handle->raise_refresh_flag();
}

void SessionLoop::update_recording() {
  const bool permission = session_->read([](const SessionLoginState& s) { return s.recording_permission; });
  // Losing the permission also cancels the wish. If the peer grants it again later, recording
  // stays off until it is asked for once more.
  if (!permission) session_->write([](SessionLoginState& s) { s.record_requested = false; });
  const bool on = permission && session_->read([](const SessionLoginState& s) { return s.record_requested; });
  if (on == recording_on_) return;
  recording_on_ = on;
  loop_log()->info("record screen start: {}", on);
  for (auto& [display, handle] : video_handlers_) handle->send(decoder_message::RecordScreen{on});
  session_->sink().push_event("record_status", {{"start", on ? "true" : "false"}});
  zqh::Message msg;
  msg.mutable_misc()->set_client_record_status(on);
  // This method is no coroutine and cannot wait for a send, so the notice goes through the request
  // queue and leaves with the loop's next turn, behind requests already waiting. The early return
  // above means the peer hears only of real changes.
  requests_->push(request::OutgoingMessage{std::move(msg)});
}

Task<bool> SessionLoop::status_tick(Running& running, zqh_common::Stream& stream) {
  const auto now = zqh_common::clock().now();
  // While the remote device restarts, silence has its own limit, measured from the last frame
  // received. It is tested first, so the user reads about the restart and not about a lost
  // connection.
  if (session_->read([](const SessionLoginState& s) { return s.is_restarting_remote_device(); }) &&
      more_than_whole(now - running.last_recv, kRestartGrace)) {
    session_->on_connection_error("restarting-show", "Restarting remote device", "Connection in progress. Please wait.", "");
    co_return false;
  }
  std::optional<WebRtcChannelState> channel;
  if (running.webrtc_channel) channel = running.webrtc_channel();
  // The watch is fed on each tick, also with an unset state when the connection is not WebRTC, so
  // it can follow how long a bad state has lasted.
  bool silent = running.webrtc_watch.observe(channel, now);
  if (running.reliable_udp_idle) {
    silent = silent || more_than_whole(running.reliable_udp_idle(), kReliableUdpIdleLimit);
  } else {
    running.stalled = false;
  }
  if (silent) {
    running.stalled = true;
    loop_log()->info("Peer stopped answering, reconnecting");
    session_->on_connection_error("restarting-show", "Connecting...", "Connection in progress. Please wait.", "");
    co_return false;
  }

  const auto elapsed_ms = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now - running.quality_instant).count());
  // An early tick returns without touching the counters. The bytes and frames counted so far go
  // into the next report, which divides by the longer time.
  if (elapsed_ms < kReportPeriodMs) co_return true;
  running.quality_instant = now;
  const std::string speed = speed_text(std::exchange(data_count_, 0), elapsed_ms);

  std::map<int32_t, int32_t> rates = take_display_rates(elapsed_ms);
  // The samples point at the rate state inside the decoder handles. No handler is added or removed
  // before this tick ends, so the pointers hold through control_frame_rate. The rates are taken
  // first because count_idle_reports needs them.
  std::vector<DisplaySample> displays = sample_displays();
  count_idle_reports(displays, rates);
  co_await control_frame_rate(stream, displays);
  report_quality(speed, rates);
  co_return true;
}

std::map<int32_t, int32_t> SessionLoop::take_display_rates(uint64_t elapsed_ms) {
  const auto elapsed = static_cast<int32_t>(std::min<uint64_t>(elapsed_ms, INT32_MAX));
  std::map<int32_t, int32_t> rates;
  for (auto& [display, handle] : video_handlers_) {
    // Frames per second, rounded down: 45 frames in 1500 ms give 45000 / 1500 = 30, and 44 frames
    // give 29. The elapsed time is the divisor and must not be 0, which the caller ensures by
    // waiting out the report period.
    rates[display] = static_cast<int32_t>(handle->shared().frame_count.load()) * 1000 / elapsed;
  }
  for (auto& [display, handle] : video_handlers_) handle->shared().frame_count.store(0);
  return rates;
}

std::vector<DisplaySample> SessionLoop::sample_displays() {
  std::vector<DisplaySample> displays;
  for (auto& [display, handle] : video_handlers_) {
    DisplaySample sample;
    sample.display = display;
    const int32_t fps = handle->shared().decode_fps.load();
    // A negative value means that no decoding speed has been measured yet. The sample then leaves
    // the field unset, so the rate control can tell this from a real 0.
    if (fps >= 0) sample.decode_fps = static_cast<uint32_t>(fps);
    sample.queue_len = handle->shared().queue_len();
    sample.state = &handle->rate;
    displays.push_back(sample);
  }
  return displays;
}

void SessionLoop::report_quality(const std::string& speed, const std::map<int32_t, int32_t>& rates) {
  const int32_t chroma = chroma_->load();
  QualityStatus status;
  status.speed = speed;
  status.fps = rates;
  // Left out until a frame with a known codec has arrived, so the status shows no codec name
  // instead of a wrong one.
  if (codec_format_ != grabix::VideoCodecKind::Unknown) status.codec_format = codec_format_name(codec_format_);
  // The decoders share this value: negative while nothing is known, 1 for 4:4:4, and any other
  // number is shown as 4:2:0.
  status.chroma = chroma < 0 ? "-" : (chroma == 1 ? "4:4:4" : "4:2:0");
  session_->sink().push_event("update_quality_status", quality_status_fields(status));
}

Task<void> SessionLoop::control_frame_rate(zqh_common::Stream& stream, std::vector<DisplaySample>& displays) {
  FrameRateInputs in;
  in.custom_fps = session_->read([](const SessionLoginState& s) { return s.custom_fps; });
  in.direct = direct_;
  in.last_auto_fps = last_auto_fps_;
  in.queue_capacity = kVideoQueueCapacity;
  in.now = zqh_common::clock().now();
  const FrameRateDecision decision = decide_frame_rate(displays, in);
  if (decision.request_fps) {
    zqh::Message msg;
    msg.mutable_misc()->mutable_option()->set_custom_fps(static_cast<int32_t>(*decision.request_fps));
    log_send_error(co_await stream.send(msg), __LINE__);
    loop_log()->info("Set fps to {}", *decision.request_fps);
    // Kept so that the next decision can be compared with what the peer was last told. A new login
    // or a rate chosen by the user clears it, which makes the next decision go out in any case.
    last_auto_fps_ = decision.request_fps;
  }
  for (int32_t display : decision.refresh) {
    session_->refresh_video(display);
    loop_log()->info("Refresh display {} to reduce delay", display);
  }
}

}  // namespace vantor::client
