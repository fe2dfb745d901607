#include "src/rendezvous_mediator/log.h"
#include "src/rendezvous_mediator/udp_registration.h"

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/socket_client.h"
#include "libs/zqh_common/src/udp.h"
#include "src/common/api_server.h"
#include "src/common/periodic_timer.h"
#include "src/rendezvous_mediator/mediator.h"

#include <cstdlib>

namespace vantor::rendezvous_mediator {

namespace asio = boost::asio;
namespace cfg = zqh_common::config;
using zqh_common::Error;
using zqh_common::FramedUdpSocket;
using zqh_common::Result;
using zqh_common::Task;
using udp = asio::ip::udp;
using TimePoint = zqh_common::Clock::TimePoint;
using namespace std::chrono_literals;

namespace {

constexpr auto kRegisterInterval = 15'000ms;
constexpr int64_t kFirstRegTimeoutMs = 3'000;
constexpr int64_t kRegTimeoutStepMs = 3'000;
constexpr int64_t kLastRaisedRegTimeoutMs = 29'999;
constexpr auto kMinRebindGap = 60'000ms;
constexpr int64_t kLongestUsedRoundTripUs = 1'000'000;

struct Socket {
  FramedUdpSocket socket;
  udp::endpoint server;
};

// Left unconnected: a connected socket would turn each port-unreachable report of a server
// that is down into a receive error. The loop drops what comes from anywhere else.
Task<Result<Socket>> make_socket(const std::string& server_address) {
  if (cfg::Config::has_proxy()) {
    co_return Error::other("registration over UDP through a SOCKS5 proxy is not supported; the next attempt uses TCP");
  }
  auto found = co_await zqh_common::connect_tcp_direct(server_address);
  if (!found) co_return found.error();
  const udp::endpoint target(found->address(), found->port());
  const udp::endpoint local(target.address().is_v6() ? asio::ip::address(asio::ip::address_v6::any())
                                                     : asio::ip::address(asio::ip::address_v4::any()),
                            0);
  auto socket = FramedUdpSocket::bind(co_await asio::this_coro::executor, local, false, 0);
  if (!socket) co_return socket.error();
  co_return Socket{std::move(*socket), target};
}

struct UdpLoop {
  server::ServerPtr server;
  Socket sock;
  Mediator mediator;
  int64_t fails = 0;
  int64_t reg_timeout_ms = kFirstRegTimeoutMs;
  std::optional<TimePoint> last_answer;
  std::optional<TimePoint> last_sent;
  TimePoint last_rebind;
  int64_t latency_us = 0;
  int64_t reported_latency_us = 0;

  MediatorTransport transport() { return UdpTransport{&sock.socket, sock.server}; }

  void record_latency() {
    const auto now = zqh_common::clock().now();
    last_answer = now;
    fails = 0;
    reg_timeout_ms = kFirstRegTimeoutMs;
    int64_t sample = 0;
    if (last_sent) {
      sample = std::chrono::duration_cast<std::chrono::microseconds>(now - *last_sent).count();
      last_sent.reset();
      if (sample > kLongestUsedRoundTripUs) return;
    }
    latency_us = latency_us != 0 ? latency_us * 29 / 30 + sample / 30 : sample;
    if (reported_latency_us > 0 &&
        std::llabs(latency_us - reported_latency_us) <= std::max<int64_t>(latency_us / 5, 3000)) {
      return;
    }
    cfg::Config::update_latency(mediator.server_address, latency_us);
    ZLOG_DEBUG(kLog, "Latency of {}: {}ms", mediator.server_address, latency_us / 1000.0);
    reported_latency_us = latency_us;
  }

  Task<Result<void>> register_peer() {
    const std::string mismatch = pk_mismatch_host();
    if (!mismatch.empty() && mismatch != mediator.server_address) co_return Result<void>{};
    if (!cfg::Config::get_key_confirmed() || !cfg::Config::get_host_key_confirmed(mediator.host_label)) {
      ZLOG_INFO(kLog, "register_pk of {} due to key not confirmed", mediator.host_label);
      co_return co_await register_pk(transport());
    }
    zqh::RendezvousMessage message;
    auto* peer = message.mutable_register_peer();
    peer->set_id(cfg::Config::get_id());
    peer->set_serial(cfg::Config::get_serial());
    ZLOG_TRACE(kLog, "Register my id {} to rendezvous server {}:{}", peer->id(), sock.server.address().to_string(),
               sock.server.port());
    co_return co_await send_rendezvous_message(message, transport());
  }

  // One tick; nothing to continue, or the loop's end.
  Task<std::optional<Result<void>>> tick() {
    if (STOP_MEDIATORS.load()) co_return Result<void>{};
    auto& clock = zqh_common::clock();
    if (SERVER_REQUIRES_DEPLOYMENT.load()) {
      auto last = last_register_pk();
      if (last && clock.now() - *last < kDeploymentThrottle) co_return std::nullopt;
    }
    const TimePoint now = clock.now();
    const bool expired = !last_answer || now - *last_answer >= kRegisterInterval;
    const bool timed_out = last_sent && now - *last_sent >= std::chrono::milliseconds(reg_timeout_ms);
    // Back off only toward the server provided with the build.
    if (timed_out && common::get_custom_rendezvous_server(cfg::Config::get_option("custom-rendezvous-server")).empty() &&
        reg_timeout_ms <= kLastRaisedRegTimeoutMs) {
      reg_timeout_ms += kRegTimeoutStepMs;
    }
    if (timed_out) {
      ++fails;
      if (fails >= 4) {
        cfg::Config::update_latency(mediator.server_address, -1);
        reported_latency_us = 0;
        if (now - last_rebind > kMinRebindGap) {
          auto remade = co_await make_socket(mediator.server_address);
          if (!remade) co_return Result<void>(remade.error());
          sock = std::move(*remade);
          mediator.server_target = sock.server;
          last_rebind = now;
        }
      } else if (fails >= 2) {
        cfg::Config::update_latency(mediator.server_address, 0);
        reported_latency_us = 0;
      }
    }
    if (timed_out || (!last_sent && expired)) {
      auto sent = co_await register_peer();
      if (!sent) co_return sent;
      last_sent = now;
    }
    co_return std::nullopt;
  }
};

}  // namespace

Task<Result<void>> run_udp_registration(std::string server_text, server::ServerPtr server) {
  const std::string server_address = zqh_common::with_default_port(server_text, kRendezvousPort);
  ZLOG_INFO(kLog, "start udp: {}", server_address);
  auto made = co_await make_socket(server_address);
  if (!made) co_return made.error();
  UdpLoop loop{std::move(server), std::move(*made), Mediator{}, 0, kFirstRegTimeoutMs, {}, {}, {}, 0, 0};
  loop.mediator = Mediator{loop.sock.server, server_address, host_label_of(server_address), 60'000};
  common::PeriodicTimer timer(1s);
  loop.last_rebind = zqh_common::clock().now();
  const LatencyRecorder recorder = [&loop] { loop.record_latency(); };
  for (;;) {
    auto event = co_await common::next_or_tick(loop.sock.socket.next(), timer);
    if (event.index() == 1) {
      if (auto end = co_await loop.tick()) co_return *end;
      continue;
    }
    auto& received = std::get<0>(event);
    if (!received) co_return Error::other("Failed to receive next: " + received.error().message);
    const auto& [bytes, from] = *received;
    if (from != loop.sock.server) continue;
    auto message = base::parse<zqh::RendezvousMessage>(std::span<const uint8_t>(bytes));
    if (!message) {
      ZLOG_DEBUG(kLog, "Non-protobuf message bytes received: {:02x}", fmt::join(bytes, " "));
      continue;
    }
    auto handled = co_await handle_server_message(*message.value, loop.mediator, loop.transport(), loop.server, recorder);
    if (!handled) co_return handled;
  }
}

}  // namespace vantor::rendezvous_mediator
