#include "src/rendezvous_mediator/log.h"
#include "src/rendezvous_mediator/mediator.h"

#include "libs/zqh_common/src/webrtc/session.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/instance_slot.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/options.h"
#include "libs/zqh_common/src/lib/common.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/rate_limiter.h"
#include "src/common/process.h"
#include "src/common/rendezvous_servers.h"
#include "src/lan/lan.h"
#include "src/rendezvous_mediator/answer_routes.h"
#include "src/rendezvous_mediator/answers.h"
#include "src/platform/linux/installation.h"
#include "src/rendezvous_mediator/tcp_registration.h"
#include "src/rendezvous_mediator/udp_registration.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vantor::rendezvous_mediator {

namespace asio = boost::asio;
namespace cfg = zqh_common::config;
using zqh_common::Error;
using zqh_common::Result;
using zqh_common::Task;
using namespace std::chrono_literals;

std::atomic<bool> STOP_MEDIATORS{false};
std::atomic<bool> RESTART_REQUESTED{false};

namespace {

constexpr uint32_t kCycleWaitMs = 18'000;
// After a reset connection or a failed name lookup.
constexpr uint32_t kShortCycleWaitMs = 3'000;
constexpr auto kRestartPause = 33ms;
constexpr auto kDualWanRevertPeriod = std::chrono::seconds(600);

std::mutex g_pk_mismatch_mutex;
std::string g_pk_mismatch_host;

void set_pk_mismatch_host(std::string host) {
  std::lock_guard lock(g_pk_mismatch_mutex);
  g_pk_mismatch_host = std::move(host);
}

// Wakes every task waiting when it fires; later waiters wait for the next firing.
class RestartSignal {
 public:
  // The waiter leaves the signal when the returned handle goes, however its task ends (also
  // when the task is destroyed with its executor, which a later firing must not reach).
  std::shared_ptr<zqh_common::Notify> listen(const zqh_common::Executor& ex) {
    auto waiter = std::make_shared<zqh_common::Notify>(ex);
    {
      std::lock_guard lock(mutex_);
      waiters_.push_back(waiter);
    }
    return {waiter.get(), [this, waiter](zqh_common::Notify*) { forget(waiter); }};
  }
  void fire() {
    std::vector<std::shared_ptr<zqh_common::Notify>> woken;
    {
      std::lock_guard lock(mutex_);
      woken.swap(waiters_);
    }
    for (auto& w : woken) w->notify_one();
  }

 private:
  void forget(const std::shared_ptr<zqh_common::Notify>& waiter) {
    std::lock_guard lock(mutex_);
    std::erase(waiters_, waiter);
  }

  std::mutex mutex_;
  std::vector<std::shared_ptr<zqh_common::Notify>> waiters_;
};

RestartSignal& restart_signal() {
  static auto* signal = new RestartSignal;
  return *signal;
}

struct IceSessions {
  std::mutex mutex;
  std::map<std::string, IceSession> by_key;
  zqh_common::RateLimiter full_drops{std::chrono::seconds(60)};
  zqh_common::RateLimiter unknown_drops{std::chrono::seconds(60)};
};
IceSessions& ice_sessions() {
  static auto* sessions = new IceSessions;
  return *sessions;
}

uint64_t candidate_hash(const std::string& candidate) {
  static const auto key = [] {
    std::array<unsigned char, crypto_shorthash_KEYBYTES> k{};
    if (sodium_init() < 0) std::abort();
    randombytes_buf(k.data(), k.size());
    return k;
  }();
  uint64_t hash = 0;
  crypto_shorthash(reinterpret_cast<unsigned char*>(&hash), reinterpret_cast<const unsigned char*>(candidate.data()),
                   candidate.size(), key.data());
  return hash;
}

bool stop_service_on() { return cfg::option_value_to_bool("stop-service", cfg::Config::get_option("stop-service")); }

struct CycleWait {
  std::mutex mutex;
  uint32_t ms = kCycleWaitMs;
};

Task<void> run_for_server(std::string server_text, server::ServerPtr server, std::shared_ptr<CycleWait> cycle_wait) {
  std::optional<std::string> error;
  try {
    auto result = co_await run_mediator(server_text, std::move(server));
    if (!result) error = result.error().message;
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (error) {
    const std::string text = "rendezvous mediator error: " + *error;
    if (shortens_cycle_wait(text)) {
      std::lock_guard lock(cycle_wait->mutex);
      cycle_wait->ms = kShortCycleWaitMs;
    }
    ZLOG_ERROR(kLog, "{}", text);
  }
  STOP_MEDIATORS = true;
}

Task<void> run_cycle(const server::ServerPtr& server) {
  auto& clock = zqh_common::clock();
  auto cycle_wait = std::make_shared<CycleWait>();
  const auto started = clock.now();
  set_pk_mismatch_host({});
  bool started_mediators = false;
  // A stopped service, or one whose installation is running, registers nowhere and keeps no peer.
  if (stop_service_on() || platform::installing_service()) {
    server->write([](server::Server& s) { s.stop_all_connections(); });
    RESTART_REQUESTED = false;
  } else {
    std::vector<std::string> servers = cfg::Config::get_rendezvous_servers();
    // No server configured: nothing to register with.
    std::erase_if(servers, [](const std::string& s) { return s.empty(); });
    // WebRTC offers come only through a rendezvous server: with one configured, the stack starts
    // now, so that the first answer does not wait for the DTLS certificate; without one it stays
    // unloaded (GStreamer's registry and plugins cost several megabytes).
    if (!servers.empty()) zqh_common::webrtc::prewarm_webrtc_stack();
    STOP_MEDIATORS = false;
    RESTART_REQUESTED = false;
    started_mediators = true;
    auto ex = co_await asio::this_coro::executor;
    auto ended = std::make_shared<zqh_common::Channel<int>>(ex, servers.size() + 1);
    for (const auto& text : servers) {
      asio::co_spawn(zqh_common::own_strand(ex), run_for_server(text, server, cycle_wait),
                     [ended](std::exception_ptr) { ended->try_send(boost::system::error_code{}, 0); });
    }
    for (size_t i = 0; i < servers.size(); ++i) co_await ended->async_receive(asio::use_awaitable);
  }
  if (started_mediators) cfg::switch_dual_wan_host_if_unreachable();
  cfg::Config::reset_server_latencies();

  uint32_t wait_ms = 0;
  {
    std::lock_guard lock(cycle_wait->mutex);
    wait_ms = cycle_wait->ms;
  }
  auto ex = co_await asio::this_coro::executor;
  auto restart = restart_signal().listen(ex);
  if (RESTART_REQUESTED.load()) {
    co_await clock.sleep_for(kRestartPause);
  } else {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started).count();
    const auto pause = cycle_pause(elapsed, wait_ms);
    if (pause.count() > 0) {
      using namespace asio::experimental::awaitable_operators;
      co_await (clock.sleep_for(pause) || restart->wait());
    }
  }
}

void revert_dual_wan_forever() {
  for (;;) {
    zqh_common::clock().block_for(kDualWanRevertPeriod);
    if (!cfg::dual_wan_use_ip()) continue;
    cfg::set_dual_wan_use_ip(false);
    restart_mediators();
  }
}

void start_background_threads() {
  static std::once_flag once;
  std::call_once(once, [] {
    common::spawn_thread(revert_dual_wan_forever);
    if (stop_service_on()) common::start_latency_test();
    // The LAN discovery port is the main instance's: an extra instance (an instance slot) does
    // not answer on it.
    if (platform::is_installed() && !cfg::get_instance_slot()) {
      common::spawn_thread([] {
        zqh_common::log::log_dropped(kLog, lan::start_lan_listener().message);
      });
    }
  });
}

}  // namespace

std::string pk_mismatch_host() {
  std::lock_guard lock(g_pk_mismatch_mutex);
  return g_pk_mismatch_host;
}

bool shortens_cycle_wait(const std::string& text) {
  for (const char* marker : {"10054", "11001", "Connection reset by peer", "Failed to look up host", "Host not found"}) {
    if (text.find(marker) != std::string::npos) return true;
  }
  return false;
}

Task<void> start_all_mediators(server::ServerPtr server) {
  start_background_threads();
  clear_last_register_pk();
  co_await run_mediator_cycles(std::move(server));
}

Task<void> run_mediator_cycles(server::ServerPtr server) {
  for (;;) co_await run_cycle(server);
}

void restart_mediators() {
  STOP_MEDIATORS = true;
  RESTART_REQUESTED = true;
  restart_signal().fire();
  ZLOG_INFO(kLog, "server restart");
}

std::chrono::seconds cycle_pause(int64_t elapsed_ms, uint32_t cycle_wait_ms) {
  if (elapsed_ms >= int64_t{cycle_wait_ms}) return std::chrono::seconds(0);
  return std::chrono::seconds((int64_t{cycle_wait_ms} - std::max<int64_t>(elapsed_ms, 0)) / 1000);
}

Task<Result<void>> run_mediator(std::string server_text, server::ServerPtr server) {
  ZLOG_INFO(kLog, "start rendezvous mediator of {}", server_text);
  if (cfg::Config::has_proxy() || cfg::Config::allow_websocket() || cfg::Config::get_option("disable-udp") == "Y") {
    co_return co_await run_tcp_registration(std::move(server_text), std::move(server));
  }
  co_return co_await run_udp_registration(std::move(server_text), std::move(server));
}

std::string host_label_of(std::string_view text) {
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return std::string(text);
  std::string_view first = text.substr(0, dot);
  std::string_view digits = first.starts_with('+') ? first.substr(1) : first;
  int32_t number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  const bool is_number = !digits.empty() && ec == std::errc() && end == digits.data() + digits.size() &&
                         !(first.starts_with('+') && digits.starts_with('-'));
  return is_number ? std::string(text) : std::string(first);
}

namespace {

void on_register_pk_result(const zqh::RegisterPkResponse& response, const Mediator& mediator) {
  switch (response.result()) {
    case zqh::RegisterPkResponse::OK:
      cfg::Config::set_key_confirmed(true);
      cfg::Config::set_host_key_confirmed(mediator.host_label, true);
      set_pk_mismatch_host({});
      SERVER_REQUIRES_DEPLOYMENT = false;
      break;
    case zqh::RegisterPkResponse::NOT_DEPLOYED:
      if (!SERVER_REQUIRES_DEPLOYMENT.exchange(true)) {
        ZLOG_WARN(kLog, "Server requires deployment. Run `Vantor --deploy --token <api_token>` on this device.");
      }
      cfg::Config::set_key_confirmed(false);
      cfg::Config::set_host_key_confirmed(mediator.host_label, false);
      break;
    default:
      ZLOG_ERROR(kLog, "unknown RegisterPkResponse");
  }
}

void on_ice_candidate(const zqh::IceCandidate& ice) {
  auto& sessions = ice_sessions();
  std::unique_lock lock(sessions.mutex);
  auto it = sessions.by_key.find(ice.session_key());
  if (it == sessions.by_key.end()) {
    lock.unlock();
    if (auto count = sessions.unknown_drops.check(zqh_common::clock().now())) {
      ZLOG_DEBUG(kLog, "dropped {} ICE candidate(s) for unknown WebRTC session key, last: {}", *count,
                 log_text(ice.session_key()));
    }
    return;
  }
  const bool delivered = deliver_ice_candidate(it->second, ice.candidate());
  lock.unlock();
  if (!delivered) {
    if (auto count = sessions.full_drops.check(zqh_common::clock().now())) {
      ZLOG_DEBUG(kLog, "dropped {} ICE candidate(s): queue full or closed", *count);
    }
  }
}

}  // namespace

Task<Result<void>> handle_server_message(const zqh::RendezvousMessage& message, Mediator& mediator,
                                         MediatorTransport transport, server::ServerPtr server,
                                         const LatencyRecorder& record_latency) {
  auto ex = co_await asio::this_coro::executor;
  switch (message.union_case()) {
    case zqh::RendezvousMessage::kRegisterPeerResponse:
      record_latency();
      if (message.register_peer_response().request_pk()) {
        ZLOG_INFO(kLog, "request_pk received from {}", mediator.server_address);
        co_return co_await register_pk(transport);
      }
      break;
    case zqh::RendezvousMessage::kRegisterPkResponse: {
      record_latency();
      const auto& response = message.register_pk_response();
      if (response.result() == zqh::RegisterPkResponse::UUID_MISMATCH) {
        auto handled = co_await handle_uuid_mismatch(mediator, transport);
        if (!handled) co_return handled;
      } else {
        on_register_pk_result(response, mediator);
      }
      if (response.keep_alive() > 0) {
        // Seconds beyond what 32-bit milliseconds hold give the longest period, not a wrapped one.
        mediator.keep_alive_ms = static_cast<int32_t>(
            std::min<int64_t>(int64_t{response.keep_alive()} * 1000, std::numeric_limits<int32_t>::max()));
        ZLOG_INFO(kLog, "keep_alive: {}ms", mediator.keep_alive_ms);
      }
      break;
    }
    case zqh::RendezvousMessage::kPunchHole:
      asio::co_spawn(zqh_common::own_strand(ex), handle_punch_hole(message.punch_hole(), mediator, server), asio::detached);
      break;
    case zqh::RendezvousMessage::kFetchLocalAddr:
      asio::co_spawn(zqh_common::own_strand(ex), handle_intranet(message.fetch_local_addr(), server, mediator), asio::detached);
      break;
    case zqh::RendezvousMessage::kRequestRelay:
      asio::co_spawn(zqh_common::own_strand(ex), handle_request_relay(message.request_relay(), server, mediator), asio::detached);
      break;
    case zqh::RendezvousMessage::kIceCandidate:
      on_ice_candidate(message.ice_candidate());
      break;
    default:
      break;
  }
  co_return Result<void>{};
}

Task<Result<void>> handle_uuid_mismatch(Mediator& mediator, MediatorTransport transport) {
  const std::string id = cfg::Config::get_id();
  if (!id.empty() && id == cfg::LocalConfig::get_option("qv-fixed-id")) {
    ZLOG_ERROR(kLog, "UUID_MISMATCH from {} for the fixed device ID; the ID is kept", mediator.server_address);
    co_return Result<void>{};
  }
  // A fresh random id that mismatches again is no taken id: the server answers every key
  // registration so, and a new id each time would change it at every round trip.
  if (mediator.id_renewed) {
    ZLOG_ERROR(kLog, "UUID_MISMATCH from {} again for the new device ID; the ID is kept", mediator.server_address);
    co_return Result<void>{};
  }
  {
    std::lock_guard lock(g_pk_mismatch_mutex);
    if (!g_pk_mismatch_host.empty() && g_pk_mismatch_host != mediator.server_address) co_return Result<void>{};
    ZLOG_INFO(kLog, "UUID_MISMATCH received from {}", mediator.server_address);
    cfg::Config::set_key_confirmed(false);
    cfg::Config::update_id();
    g_pk_mismatch_host = mediator.server_address;
    mediator.id_renewed = true;
  }
  co_return co_await register_pk(transport);
}

void mark_pk_changed(const std::optional<zqh_common::Bytes>& previous_pk) {
  if (!REGISTER_PK_SENT.load()) return;
  if (cfg::Config::get_cached_pk() == previous_pk) return;
  cfg::Config::set_key_confirmed(false);
  ZLOG_INFO(kLog, "Set key_confirmed to false due to pk changed, will resend register_pk");
}

bool version_at_least_1_3_8(std::string_view version) {
  return zqh_common::get_version_number(version) >= zqh_common::get_version_number("1.3.8");
}

bool started_as_server() { return common::is_server_process(); }

void add_ice_session(const std::string& session_key, std::shared_ptr<IceCandidateChannel> sender) {
  auto& sessions = ice_sessions();
  std::lock_guard lock(sessions.mutex);
  sessions.by_key[session_key] = IceSession{{}, std::move(sender)};
}

std::shared_ptr<IceCandidateChannel> replace_ice_session(const std::string& session_key,
                                                         std::shared_ptr<IceCandidateChannel> sender) {
  auto& sessions = ice_sessions();
  std::lock_guard lock(sessions.mutex);
  auto& entry = sessions.by_key[session_key];
  auto older = std::move(entry.sender);
  entry = IceSession{{}, std::move(sender)};
  return older;
}

bool remove_ice_session_if(const std::string& session_key, const std::shared_ptr<IceCandidateChannel>& sender) {
  auto& sessions = ice_sessions();
  std::lock_guard lock(sessions.mutex);
  auto it = sessions.by_key.find(session_key);
  if (it == sessions.by_key.end() || it->second.sender != sender) return false;
  sessions.by_key.erase(it);
  return true;
}

void remove_ice_session(const std::string& session_key) {
  auto& sessions = ice_sessions();
  std::lock_guard lock(sessions.mutex);
  sessions.by_key.erase(session_key);
}

bool deliver_ice_candidate(IceSession& session, const std::string& candidate) {
  const uint64_t hash = candidate_hash(candidate);
  if (std::find(session.recent.begin(), session.recent.end(), hash) != session.recent.end()) {
    return session.sender && session.sender->is_open();
  }
  if (!session.sender || !session.sender->try_send(boost::system::error_code{}, std::string(candidate))) return false;
  if (session.recent.size() >= kRecentIceCandidates) session.recent.pop_front();
  session.recent.push_back(hash);
  return true;
}

}  // namespace vantor::rendezvous_mediator
