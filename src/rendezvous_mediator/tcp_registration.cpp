#include "src/rendezvous_mediator/log.h"
#include "src/rendezvous_mediator/tcp_registration.h"

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/socket_client.h"
#include "libs/zqh_common/src/websocket/websocket.h"
#include "src/common/periodic_timer.h"
#include "src/common/rendezvous_handshake.h"
#include "src/common/rendezvous_stream.h"
#include "src/rendezvous_mediator/mediator.h"

namespace vantor::rendezvous_mediator {

namespace asio = boost::asio;
namespace cfg = zqh_common::config;
using zqh_common::Error;
using zqh_common::Result;
using zqh_common::Task;
using TimePoint = zqh_common::Clock::TimePoint;
using namespace std::chrono_literals;

namespace {
constexpr uint64_t kConnectTimeoutMs = 18'000;
constexpr auto kRegisterPkInterval = 15'000ms;
}  // namespace

Task<Result<void>> run_tcp_registration(std::string server_text, server::ServerPtr server) {
  auto& clock = zqh_common::clock();
  const std::string server_address = zqh_common::with_default_port(server_text, kRendezvousPort);
  ZLOG_INFO(kLog, "start tcp: {}", zqh_common::to_ws_url(server_address));
  auto opened = co_await zqh_common::open_stream(server_address, kConnectTimeoutMs);
  if (!opened) co_return opened.error();
  auto stream = std::move(*opened);
  const std::string key = co_await common::rendezvous_server_key(true);
  auto secured = co_await common::secure_rendezvous_connection(*stream, key);
  if (!secured) co_return secured.error();
  // The server's heartbeats are empty frames, unsealed also on a secured stream: each is echoed.
  stream->set_keep_empty_frames(true);

  Mediator mediator{stream->local_addr().value_or(boost::asio::ip::tcp::endpoint{}), server_address,
                    host_label_of(server_address), 60'000};
  common::PeriodicTimer timer(1s);
  std::optional<TimePoint> last_sent;
  TimePoint last_received = clock.now();
  cfg::Config::set_host_key_confirmed(mediator.host_label, false);

  const LatencyRecorder recorder = [&] {
    const int64_t sample =
        last_sent ? std::chrono::duration_cast<std::chrono::microseconds>(clock.now() - *last_sent).count() : 0;
    cfg::Config::update_latency(server_address, sample);
    ZLOG_DEBUG(kLog, "Latency of {}: {}ms", server_address, sample / 1000.0);
  };
  for (;;) {
    auto event = co_await common::next_or_tick(stream->next(), timer);
    if (event.index() == 1) {
      if (STOP_MEDIATORS.load()) co_return Result<void>{};
      if (clock.now() - last_received > std::chrono::milliseconds(int64_t{mediator.keep_alive_ms} * 3 / 2)) {
        co_return Error::other("Rendezvous connection is timeout");
      }
      if (cfg::Config::get_key_confirmed() && cfg::Config::get_host_key_confirmed(mediator.host_label)) continue;
      if (!last_sent || clock.now() - *last_sent >= kRegisterPkInterval) {
        auto sent = co_await register_pk(stream.get());
        if (!sent) co_return sent;
        last_sent = clock.now();
      }
      continue;
    }
    last_received = clock.now();
    auto& frame = std::get<0>(event);
    if (!frame) co_return frame.error();
    if (!*frame) co_return Error::other("Rendezvous connection is reset by the peer");
    if ((*frame)->empty()) {
      auto echoed = co_await stream->send_raw({});
      if (!echoed) co_return echoed;
      continue;
    }
    auto message = base::parse<zqh::RendezvousMessage>(std::span<const uint8_t>(**frame));
    if (!message) co_return Error::invalid_data(message.error);
    auto handled = co_await handle_server_message(*message.value, mediator, stream.get(), server, recorder);
    if (!handled) co_return handled;
  }
}

}  // namespace vantor::rendezvous_mediator
