// Relay requests: which ones are honoured, and the relay procedure every answer falls back to.

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/rate_limiter.h"
#include "libs/zqh_common/src/socket_client.h"
#include "libs/zqh_common/src/wire/rendezvous_rules.h"
#include "src/common/rendezvous_handshake.h"
#include "src/common/rendezvous_stream.h"
#include "src/rendezvous_mediator/answer_routes.h"
#include "src/rendezvous_mediator/log.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/rendezvous_mediator/answers.h"
#include "src/server/connection/log.h"
#include "src/version.h"

#include <sodium.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>

namespace vantor::rendezvous_mediator {

namespace cfg = zqh_common::config;
using zqh_common::Error;
using namespace std::chrono_literals;

namespace {

constexpr auto kOfferedRelayLifetime = 600s;
constexpr size_t kOfferedRelayLimit = 32;

struct OfferedRelays {
  std::mutex mutex;
  std::deque<std::pair<std::string, TimePoint>> entries;  // oldest first
};
OfferedRelays& offered_relays() {
  static auto* relays = new OfferedRelays;
  return *relays;
}

zqh_common::RateLimiter& ignored_relay_limiter() {
  static auto* limiter = new zqh_common::RateLimiter(60s);
  return *limiter;
}

zqh_common::RateLimiter& declined_relay_limiter() {
  static auto* limiter = new zqh_common::RateLimiter(60s);
  return *limiter;
}

std::string with_relay_port(std::string_view relay) { return zqh_common::with_default_port(relay, kDefaultRelayPort); }

}  // namespace

std::string new_relay_uuid() {
  std::array<uint8_t, 16> b;
  randombytes_buf(b.data(), b.size());
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  std::string text;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += fmt::format("{:02x}", b[i]);
  }
  return text;
}

std::string choose_relay_server(const Mediator& mediator, std::string_view provided) {
  std::string relay = cfg::Config::get_option("relay-server");
  if (relay.empty()) relay = provided;
  if (relay.empty()) relay = zqh_common::increase_port(mediator.server_address, 1);
  return cfg::apply_dual_wan_host(relay, mediator.server_address);
}

void record_offered_relay(std::string_view relay_server, TimePoint now) {
  auto relay = with_relay_port(relay_server);
  auto& offered = offered_relays();
  std::lock_guard lock(offered.mutex);
  std::erase_if(offered.entries,
                [&](const auto& e) { return e.first == relay || now - e.second >= kOfferedRelayLifetime; });
  if (offered.entries.size() >= kOfferedRelayLimit) offered.entries.pop_front();
  offered.entries.emplace_back(std::move(relay), now);
}

RepeatFilter& last_relay_request() {
  static auto* filter = new RepeatFilter;
  return *filter;
}

void forget_offered_relays() {
  auto& offered = offered_relays();
  std::lock_guard lock(offered.mutex);
  offered.entries.clear();
}

Result<void> validate_relay_request(const Mediator& mediator, const zqh::RequestRelay& request, TimePoint now) {
  if (zqh_common::check_relay_uuid(request.uuid())) {
    return Error::invalid_input(fmt::format("invalid relay uuid (length {})", request.uuid().size()));
  }
  auto requested = with_relay_port(request.relay_server());
  {
    auto& offered = offered_relays();
    std::lock_guard lock(offered.mutex);
    for (const auto& [relay, at] : offered.entries) {
      auto age = now > at ? now - at : TimePoint::duration::zero();
      if (relay == requested && age < kOfferedRelayLifetime) return {};
    }
  }
  if (with_relay_port(choose_relay_server(mediator, "")) == requested) return {};
  return Error::invalid_input(fmt::format("relay server {} was not offered by this peer", log_text(request.relay_server())));
}

namespace {

// The relayed connection itself; its failures end here, logged.
Task<void> serve_relayed(const RelayArgs& args, const SocketAddr& requester, server::ServerPtr server) {
  auto relayed = co_await [&]() -> Task<Result<void>> {
    auto stream = co_await zqh_common::open_stream(with_relay_port(args.relay_server), kServerConnectTimeoutMs);
    if (!stream) co_return stream.error();
    zqh::RendezvousMessage hello;
    hello.mutable_request_relay()->set_uuid(args.uuid);
    hello.mutable_request_relay()->set_licence_key(co_await common::rendezvous_server_key(true));
    if (auto sent = co_await (*stream)->send(hello); !sent) co_return sent.error();
    auto options = args.grant.accept_options();
    // Allow-lists and failure limits judge the requester, not the relay's socket address.
    options.relayed_peer = to_tcp(requester);
    co_return co_await serve_peer_stream(std::move(server), std::move(*stream), to_tcp(requester), std::move(options));
  }();
  if (!relayed) {
    server::server_log()->error("Failed to create relay connection for {} with uuid {}: {}", addr_text(requester),
                                log_text(args.uuid), relayed.error().message);
  }
}

}  // namespace

Task<Result<void>> create_relay(RelayArgs args, Mediator mediator, server::ServerPtr server) {
  auto requester = zqh_common::decode_socket_addr(args.socket_addr);
  mediator_log()->info("create_relay requested from {}, relay_server: {}, uuid: {}, secure: {}", addr_text(requester),
                       log_text(args.relay_server), log_text(args.uuid), args.secure);
  // Every relay keeps two connections open for the life of its session: a server that asks
  // for relays faster than they end must not use up this process's descriptors.
  auto slot = PunchSlot::take(PunchPool::Relay);
  if (!slot) {
    if (auto count = declined_relay_limiter().check(zqh_common::clock().now())) {
      mediator_log()->warn("{}", zqh_common::RateLimiter::with_count(
                                     fmt::format("declined a relay: {} relays already in flight", kPunchesInFlightLimit),
                                     *count));
    }
    co_return Error::other(fmt::format("no place among the {} relays in flight", kPunchesInFlightLimit));
  }
  auto rendezvous = co_await zqh_common::open_stream(mediator.server_address, kServerConnectTimeoutMs);
  if (!rendezvous) co_return rendezvous.error();
  if (!args.webrtc_answer.empty()) {
    // The answer names our DTLS fingerprint: it travels only over a secured connection.
    auto key = co_await common::rendezvous_server_key(true);
    auto secured = co_await common::secure_rendezvous_connection(**rendezvous, key);
    if (!secured) {
      mediator_log()->warn("relaying without the WebRTC answer, it cannot be encrypted: {}", secured.error().message);
      args.webrtc_answer.clear();
      (*rendezvous)->close();
      rendezvous = co_await zqh_common::open_stream(mediator.server_address, kServerConnectTimeoutMs);
      if (!rendezvous) co_return rendezvous.error();
    }
  }
  zqh::RendezvousMessage message;
  auto& response = *message.mutable_relay_response();
  response.set_socket_addr(args.socket_addr);
  response.set_version(kProtocolVersion);
  response.set_webrtc_sdp_answer(args.webrtc_answer);
  response.set_socket_addr_v6(args.socket_addr_v6);
  if (args.initiate) {
    response.set_uuid(args.uuid);
    response.set_relay_server(args.relay_server);
    response.set_id(cfg::Config::get_id());
  }
  if (auto sent = co_await (*rendezvous)->send(message); !sent) co_return sent.error();
  if (auto flushed = co_await (*rendezvous)->flush(); !flushed) co_return flushed.error();
  co_await serve_relayed(args, requester, std::move(server));
  (*rendezvous)->close();
  co_return Result<void>{};
}

Task<void> handle_request_relay(zqh::RequestRelay request, server::ServerPtr server, Mediator mediator) {
  if (auto valid = validate_relay_request(mediator, request, zqh_common::clock().now()); !valid) {
    if (auto count = ignored_relay_limiter().check(zqh_common::clock().now())) {
      mediator_log()->warn("{}",
                           zqh_common::RateLimiter::with_count("Ignored relay request: " + valid.error().message, *count));
    }
    co_return;
  }
  if (last_relay_request().is_repeat(zqh_common::decode_socket_addr(request.socket_addr()))) co_return;
  RelayArgs args;
  args.grant = PeerGrant::of(request);
  args.socket_addr = request.socket_addr();
  args.relay_server = request.relay_server();
  args.uuid = request.uuid();
  args.secure = request.secure();
  auto done = co_await create_relay(std::move(args), std::move(mediator), std::move(server));
  if (!done) zqh_common::log::log_dropped(kLog, done.error().message);
}

}  // namespace vantor::rendezvous_mediator
