// The reliable-UDP listener: on a UDP socket the peer was told about, punch toward the peer,
// accept its reliable-UDP connection and serve it.

#include "src/common/punch_confirm.h"
#include "src/kcp_stream.h"
#include "src/rendezvous_mediator/answer_routes.h"

#include <chrono>
#include <fmt/format.h>

namespace vantor::rendezvous_mediator {

namespace asio = boost::asio;
using zqh_common::Error;

namespace {

constexpr uint64_t kKcpAcceptTimeoutMs = 18'000;

}  // namespace

Task<Result<void>> listen_kcp(PeerGrant grant, SocketAddr peer_udp, SocketAddr report_peer,
                              std::shared_ptr<asio::ip::udp::socket> socket, std::optional<PunchSlot> slot,
                              server::ServerPtr server) {
  const auto start = zqh_common::clock().now();
  auto served = co_await [&]() -> Task<Result<void>> {
    boost::system::error_code ec;
    socket->connect(peer_udp, ec);
    if (ec) co_return Error::other(ec.message());
    auto first = co_await common::confirm_udp_punch(socket, true);
    if (!first) co_return first.error();
    auto kcp = co_await kcp_stream::KcpStream::accept(socket, std::move(*first), kKcpAcceptTimeoutMs);
    if (!kcp) co_return kcp.error();
    slot.reset();
    auto stream = (*kcp)->take_packet_stream();
    auto result = co_await serve_peer_stream(std::move(server), std::move(stream), to_tcp(report_peer),
                                             grant.accept_options());
    (*kcp)->stop_after_delivery();
    co_return result;
  }();
  if (served) co_return served;
  boost::system::error_code ec;
  auto local = socket->local_endpoint(ec);
  auto elapsed = std::chrono::duration<double>(zqh_common::clock().now() - start).count();
  co_return Error::other(fmt::format("Stop listening on {} for remote {} with KCP, {} elapsed: {}s",
                                     ec ? ec.message() : addr_text(local), addr_text(peer_udp), served.error().message,
                                     elapsed));
}

}  // namespace vantor::rendezvous_mediator
