#include "src/rendezvous_mediator/webrtc_answer.h"

#include "libs/zqh_common/src/rate_limiter.h"
#include "libs/zqh_common/src/webrtc/endpoint.h"
#include "libs/zqh_common/src/webrtc/ice_servers.h"
#include "libs/zqh_common/src/webrtc/rtc_channel_stream.h"
#include "libs/zqh_common/src/webrtc/rtc_stream.h"
#include "libs/zqh_common/src/webrtc/session.h"
#include "libs/zqh_common/src/socket_client.h"
#include "src/common/rendezvous_handshake.h"
#include "src/common/rendezvous_stream.h"
#include "src/rendezvous_mediator/mediator.h"

#include <boost/asio/as_tuple.hpp>

#include <atomic>

namespace vantor::rendezvous_mediator {
namespace {

namespace rtc = zqh_common::webrtc;
namespace asio = boost::asio;
constexpr uint64_t kAnswerTimeoutMs = 18'000;
constexpr size_t kRemoteCandidateCapacity = 64;
constexpr int kCandidateAttempts = 2;

std::atomic<int> answerers_in_flight{0};

bool take_answer_slot() {
  int current = answerers_in_flight.load();
  while (current < kMaxWebRtcAnswerers) {
    if (answerers_in_flight.compare_exchange_weak(current, current + 1)) return true;
  }
  return false;
}
void release_answer_slot() { answerers_in_flight.fetch_sub(1); }

zqh_common::RateLimiter& declined_offers() {
  static auto* limiter = new zqh_common::RateLimiter(std::chrono::seconds(60));
  return *limiter;
}
zqh_common::RateLimiter& failed_candidates() {
  static auto* limiter = new zqh_common::RateLimiter(std::chrono::seconds(60));
  return *limiter;
}
std::mutex limiter_mu;

Task<void> add_remote_ice_candidates(rtc::RtcChannelStream stream, std::shared_ptr<IceCandidateChannel> channel) {
  while (true) {
    auto [ec, candidate] = co_await channel->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    auto added = co_await stream.add_ice_candidate(candidate);
    if (added) continue;
    std::optional<uint64_t> count;
    {
      std::lock_guard lock(limiter_mu);
      count = failed_candidates().check();
    }
    if (count)
      mediator_log()->warn("failed to add {} remote WebRTC ICE candidate(s), last: {}", *count, added.error().message);
  }
}

Task<void> send_local_ice_candidates(std::string server_address, std::string socket_addr, std::string session_key,
                                     std::unique_ptr<rtc::CandidateReceiver> candidates) {
  const std::string key = co_await common::rendezvous_server_key(true);
  zqh_common::StreamPtr connection;
  while (auto candidate = co_await candidates->next()) {
    zqh::RendezvousMessage message;
    auto& ice = *message.mutable_ice_candidate();
    ice.set_id("");
    ice.set_socket_addr(socket_addr);
    ice.set_session_key(session_key);
    ice.set_candidate(*candidate);
    for (int attempt = 0; attempt < kCandidateAttempts; ++attempt) {
      if (!connection) {
        auto opened = co_await zqh_common::open_stream(server_address, kAnswerTimeoutMs);
        if (!opened) {
          mediator_log()->warn("failed to connect for WebRTC ICE candidate: {}", opened.error().message);
          break;
        }
        // Candidates name our addresses: they travel encrypted, over WebSocket too.
        auto secured = co_await common::secure_rendezvous_connection(**opened, key);
        if (!secured) {
          mediator_log()->warn("failed to secure the WebRTC ICE candidate connection: {}", secured.error().message);
          (*opened)->close();
          break;
        }
        connection = std::move(*opened);
      }
      auto sent = co_await connection->send(message);
      if (sent) sent = co_await connection->flush();
      if (sent) break;
      mediator_log()->debug("WebRTC ICE candidate send failed, reconnecting: {}", sent.error().message);
      connection->close();
      connection.reset();
    }
  }
  if (connection) connection->close();
}

// Closes the peer on the WebRTC runtime and runs `then` once it is closed.
void close_then(const rtc::RtcChannelStream& stream, std::function<void()> then) {
  auto ex = rtc::webrtc_executor();
  auto peer = stream.session()->peer;
  if (!ex || !peer) return then();
  asio::post(*ex, [peer, then = std::move(then)] {
    peer->close();
    then();
  });
}

Task<void> serve_webrtc_answer(rtc::RtcChannelStream stream, SocketAddr requester, PeerGrant grant,
                               server::ServerPtr server, std::string session_key,
                               std::shared_ptr<IceCandidateChannel> sender) {
  auto connected = co_await stream.wait_connected(kAnswerTimeoutMs);
  // The requester's candidates have no use any more; a newer answer under the same key keeps
  // its own entry.
  if (remove_ice_session_if(session_key, sender)) sender->close();
  if (!connected) {
    mediator_log()->warn("webrtc wait_connected failed: {}", connected.error().message);
    close_then(stream, release_answer_slot);
    co_return;
  }
  release_answer_slot();
  auto ex = co_await asio::this_coro::executor;
  asio::ip::tcp::endpoint peer(requester.address(), requester.port());
  auto served = co_await serve_peer_stream(std::move(server), rtc::make_rtc_stream(stream, ex), peer,
                                           grant.accept_options());
  if (!served) mediator_log()->warn("failed to create WebRTC server connection: {}", served.error().message);
  stream.close();
}

}  // namespace

bool endpoint_allows_all_candidates(std::string_view offer) { return rtc::endpoint_allows_all_candidates(offer); }

bool has_turn_server() { return rtc::has_turn_server(); }

int webrtc_answerers_in_flight() { return answerers_in_flight.load(); }

Task<std::string> answer_webrtc_offer(std::string offer, bool relay_only, SocketAddr requester, std::string socket_addr,
                                      PeerGrant grant, std::string server_address, server::ServerPtr server) {
  if (!take_answer_slot()) {
    std::optional<uint64_t> count;
    {
      std::lock_guard lock(limiter_mu);
      count = declined_offers().check();
    }
    if (count) {
      mediator_log()->warn("{}", zqh_common::RateLimiter::with_count(
                                     "declined a WebRTC offer: " + std::to_string(kMaxWebRtcAnswerers) +
                                         " answerers already in flight",
                                     *count));
    }
    co_return std::string();
  }
  auto created = co_await rtc::RtcChannelStream::create(std::move(offer), kAnswerTimeoutMs, relay_only);
  if (!created) {
    mediator_log()->warn("failed to create WebRTC answer: {}", created.error().message);
    release_answer_slot();
    co_return std::string();
  }
  rtc::RtcChannelStream stream = std::move(*created);
  std::string answer = stream.local_endpoint();
  std::string session_key = stream.key();
  auto candidates = stream.take_local_candidates();
  if (!candidates) {
    // A repeated offer shares a session whose candidates already go out; nothing else holds
    // this copy.
    release_answer_slot();
    co_return answer;
  }
  auto ex = co_await asio::this_coro::executor;
  auto channel = std::make_shared<IceCandidateChannel>(ex, kRemoteCandidateCapacity);
  if (auto older = replace_ice_session(session_key, channel)) older->close();
  asio::co_spawn(zqh_common::own_strand(ex), add_remote_ice_candidates(stream, channel), asio::detached);
  asio::co_spawn(zqh_common::own_strand(ex),
                 send_local_ice_candidates(std::move(server_address), std::move(socket_addr), session_key,
                                           std::move(candidates)),
                 asio::detached);
  asio::co_spawn(zqh_common::own_strand(ex),
                 serve_webrtc_answer(stream, requester, std::move(grant), std::move(server), session_key, channel),
                 asio::detached);
  co_return answer;
}

}  // namespace vantor::rendezvous_mediator
