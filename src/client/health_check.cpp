#include "src/client/health_check.h"

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/socket_client.h"
#include "src/client/connect_rules.h"
#include "src/client/log.h"
#include "src/common/rendezvous_handshake.h"
#include "src/common/rendezvous_stream.h"

namespace vantor::client {

using zqh_common::Error;
using zqh_common::Result;
using zqh_common::Task;
using namespace boost::asio::experimental::awaitable_operators;

std::optional<std::shared_ptr<HealthCheckStop>> start_health_check(zqh_common::Executor ex, int32_t feedback,
                                                                  std::string server, std::string token) {
  if (feedback == 0 || server.empty() || token.empty()) return std::nullopt;
  auto shared = std::make_shared<StopSignal>(ex);
  boost::asio::co_spawn(
      ex,
      [server = std::move(server), token = std::move(token), shared]() -> Task<void> {
        auto ended = co_await health_check_connection(server, token, shared);
        if (!ended) client_log()->debug("{}, {}:{}", ended.error().message, __FILE__, __LINE__);
      },
      boost::asio::detached);
  return std::make_shared<HealthCheckStop>(std::move(shared));
}

namespace {

// The secured connection that has sent its HealthCheck.
Task<Result<zqh_common::StreamPtr>> open_health_connection(std::string server, std::string token) {
  const std::string address = zqh_common::with_default_port(server, zqh_common::config::kRendezvousPort);
  auto opened = co_await zqh_common::open_stream(address, kLongConnectTimeoutMs);
  if (!opened) co_return opened.error();
  auto& stream = **opened;
  const std::string key = co_await common::rendezvous_server_key(false);
  auto secured = co_await common::secure_rendezvous_connection(stream, key);
  if (!secured) co_return secured.error();
  // The server's heartbeats are empty frames, unsealed on a secured stream: they must reach the
  // loop below, which echoes them and counts them as received.
  stream.set_keep_empty_frames(true);
  zqh::RendezvousMessage hello;
  hello.mutable_hc()->set_token(token);
  auto sent = co_await stream.send(hello);
  if (!sent) co_return sent.error();
  co_return std::move(*opened);
}

}  // namespace

Task<Result<void>> health_check_connection(std::string server, std::string token,
                                           std::shared_ptr<StopSignal> stop) {
  auto& clock = zqh_common::clock();
  // The controlling connection may end while this one is still being set up.
  auto ready = co_await (stop->wait() || open_health_connection(std::move(server), std::move(token)));
  if (ready.index() == 0) {
    client_log()->debug("HC connection is closed as controlling connection exits");
    co_return Result<void>{};
  }
  auto opened = std::move(std::get<1>(ready));
  if (!opened) co_return opened.error();
  auto& stream = **opened;

  uint64_t keep_alive_ms = kHealthCheckDefaultKeepAliveMs;
  auto last_receive = clock.now();
  auto next_tick = last_receive + std::chrono::seconds(1);
  for (;;) {
    if (stop->fired()) {
      client_log()->debug("HC connection is closed as controlling connection exits");
      co_return Result<void>{};
    }
    auto event = co_await (stop->wait() || stream.next() || clock.sleep_until(next_tick));
    if (event.index() == 0) continue;
    if (event.index() == 2) {
      next_tick += std::chrono::seconds(1);
      const auto silent = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - last_receive);
      if (static_cast<uint64_t>(silent.count()) > keep_alive_ms * 3 / 2) co_return Error::other("HC connection is timeout");
      continue;
    }
    auto& frame = std::get<1>(event);
    if (!frame) co_return frame.error();
    if (!*frame) co_return Error::broken_pipe("Rendezvous connection is reset by the peer");
    last_receive = clock.now();
    const auto& bytes = **frame;
    if (bytes.empty()) {
      auto echoed = co_await stream.send_raw({});
      if (!echoed) co_return echoed.error();
      continue;
    }
    zqh::RendezvousMessage message;
    if (auto error = base::parse_into(std::span<const uint8_t>(bytes), message)) {
      co_return Error::invalid_data("Failed to parse a rendezvous message: " + *error);
    }
    if (message.has_register_pk_response() && message.register_pk_response().keep_alive() > 0) {
      keep_alive_ms = static_cast<uint64_t>(message.register_pk_response().keep_alive()) * 1000;
      client_log()->info("keep_alive: {}ms", keep_alive_ms);
    }
  }
}

}  // namespace vantor::client
