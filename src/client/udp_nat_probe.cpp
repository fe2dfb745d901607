#include "src/client/udp_nat_probe.h"

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/rate_limiter.h"
#include "proto/rendezvous.pb.h"
#include "src/client/log.h"

#include <boost/asio/redirect_error.hpp>

#include <array>

namespace vantor::client {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using zqh_common::Task;

std::chrono::milliseconds next_nat_test_interval(std::chrono::milliseconds interval) {
  return std::min(std::chrono::milliseconds(interval.count() * 3 / 2), std::chrono::milliseconds(200));
}

Task<void> udp_nat_test(std::shared_ptr<boost::asio::ip::udp::socket> socket, boost::asio::ip::udp::endpoint target,
                        std::shared_ptr<PublicPortCell> port, std::shared_ptr<StopSignal> stop) {
  auto& clock = zqh_common::clock();
  const auto start = clock.now();
  zqh::RendezvousMessage request;
  request.mutable_test_nat_request()->set_serial(0);
  const std::string encoded = request.SerializeAsString();
  uint64_t packets_sent = 0;
  auto send = [&](const char* failure) -> Task<void> {
    boost::system::error_code ec;
    co_await socket->async_send_to(boost::asio::buffer(encoded), target,
                                   boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) {
      client_log()->warn("{}: {}", failure, ec.message());
    } else {
      ++packets_sent;
    }
  };
  co_await send("Failed to send initial UDP NAT test packet");
  co_await send("Failed to send initial UDP NAT test packet");
  auto last_send = clock.now();
  std::chrono::milliseconds interval = 20ms;
  zqh_common::RateLimiter socket_errors(60s);
  std::array<uint8_t, 1500> buffer{};
  for (;;) {
    if (stop->fired()) {
      client_log()->debug("UDP NAT test received stop signal after {} packets", packets_sent);
      break;
    }
    boost::system::error_code ec;
    boost::asio::ip::udp::endpoint from;
    auto event = co_await (stop->wait() || clock.sleep_until(last_send + interval) ||
                           socket->async_receive_from(boost::asio::buffer(buffer), from,
                                                      boost::asio::redirect_error(boost::asio::use_awaitable, ec)));
    if (event.index() == 0) continue;
    if (event.index() == 1) {
      co_await send("Failed to send UDP NAT test retry packet");
      interval = next_nat_test_interval(interval);
      last_send = clock.now();
      continue;
    }
    if (ec) {
      if (auto count = socket_errors.check(clock.now())) {
        client_log()->warn("UDP NAT test socket error x{}, last: {}", *count, ec.message());
      }
      co_await zqh_common::sleep_for(10ms);
      continue;
    }
    // Only the server can tell the port it saw; a datagram from anywhere else tells nothing.
    if (from != target) continue;
    zqh::RendezvousMessage answer;
    if (auto error = base::parse_into(std::span<const uint8_t>(buffer.data(), std::get<2>(event)), answer)) {
      client_log()->warn("Failed to parse UDP NAT test response: {}", *error);
      continue;
    }
    if (!answer.has_test_nat_response()) continue;
    port->set(static_cast<uint16_t>(answer.test_nat_response().port()));
    break;
  }
  const uint16_t found = port->get();
  client_log()->debug("UDP NAT test to {}:{} finished: time={}ms, port={}, packets_sent={}, success={}",
                      target.address().to_string(), target.port(),
                      std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count(), found,
                      packets_sent, found != 0);
}

}  // namespace vantor::client
