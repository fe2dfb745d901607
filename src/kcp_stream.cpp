#include "src/kcp_stream.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <array>
#include <atomic>
#include <tuple>

#include "libs/kcp_sys/src/log.h"
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/async/timeout.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/rate_limiter.h"

namespace vantor::kcp_stream {
namespace {

namespace asio = boost::asio;
using kcp_sys::KCP_PACKET_HEADER_LEN;
using kcp_sys::KcpPacket;
using kcp_sys::PacketQueue;
using zqh_common::Error;

constexpr size_t DATAGRAM_BUFFER = 1500;
constexpr auto PAUSE_AFTER_ERROR = std::chrono::milliseconds(10);
// Datagrams handled in a row before the loop lets the other direction run.
constexpr int BURST = 64;

Task<void> yield_now() {
  auto ex = co_await asio::this_coro::executor;
  co_await asio::post(ex, asio::use_awaitable);
}

const std::shared_ptr<spdlog::logger>& log() {
  static auto l = kcp_sys::logger("vantor::kcp_stream");
  return l;
}

// Endpoint output -> socket. Send errors count as packet loss. `ended` is set once the loop has
// left, having sent what it took (a queue closed for sending is drained first).
Task<void> send_loop(std::shared_ptr<UdpSocket> socket, std::shared_ptr<PacketQueue> output,
                     std::shared_ptr<std::atomic<bool>> ended) {
  struct SetOnExit {
    std::shared_ptr<std::atomic<bool>> flag;
    ~SetOnExit() { flag->store(true); }
  } on_exit{std::move(ended)};
  static zqh_common::RateLimiter errors{kcp_sys::LOG_EVERY};
  for (int handled = 1;; ++handled) {
    if (handled % BURST == 0) co_await yield_now();
    std::optional<KcpPacket> packet = co_await output->receive();
    if (!packet) co_return;
    if (test_hooks::hold_datagram) co_await test_hooks::hold_datagram(*packet);
    // Most datagrams fit in the socket buffer at once; only a full buffer takes the async path.
    boost::system::error_code ec;
    socket->send(asio::buffer(packet->bytes()), 0, ec);
    if (ec == asio::error::would_block)
      std::tie(ec, std::ignore) =
          co_await socket->async_send(asio::buffer(packet->bytes()), asio::as_tuple(asio::use_awaitable));
    if (!ec) continue;
    if (ec == asio::error::operation_aborted) co_return;
    if (auto count = errors.check()) log()->debug("KCP send error x{} (treated as loss), last: {}", *count, ec.message());
    co_await zqh_common::sleep_for(PAUSE_AFTER_ERROR);
  }
}

// Socket -> endpoint input. Datagrams shorter than a packet header are ignored.
Task<void> receive_loop(std::shared_ptr<UdpSocket> socket, std::shared_ptr<PacketQueue> input) {
  static zqh_common::RateLimiter errors{kcp_sys::LOG_EVERY};
  std::array<uint8_t, DATAGRAM_BUFFER> buffer;
  for (int handled = 1;; ++handled) {
    if (handled % BURST == 0) co_await yield_now();
    // Drain what is already queued without a trip through the reactor.
    boost::system::error_code ec;
    size_t n = socket->receive(asio::buffer(buffer), 0, ec);
    if (ec == asio::error::would_block)
      std::tie(ec, n) = co_await socket->async_receive(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      if (auto count = errors.check()) log()->debug("KCP recv error x{} (treated as loss), last: {}", *count, ec.message());
      co_await zqh_common::sleep_for(PAUSE_AFTER_ERROR);
      continue;
    }
    if (n < KCP_PACKET_HEADER_LEN) continue;
    co_await input->send(KcpPacket::from_datagram(std::span(buffer.data(), n)));  // dropped when closed
  }
}

// Whether connection `id` has nothing left to hand the peer: everything written acknowledged
// (the close watcher then moved it on from Established or PeerClosed) or its record gone, its
// FIN queued (a full queue holds it back after the state change), and every datagram queued
// (the FIN among them) taken by the io loop.
bool delivered(kcp_sys::EndpointShared& shared, const kcp_sys::ConnId& id) {
  using kcp_sys::KcpFsm;
  const bool open = shared.states.with(id, [](kcp_sys::KcpConnectionState* s) {
    return s != nullptr && s->fsm != KcpFsm::LocalClosed && s->fsm != KcpFsm::Closed;
  });
  return !open && shared.fins_waiting.load() == 0 && shared.output->size() == 0;
}

constexpr auto LINGER_POLL = std::chrono::milliseconds(10);
// The end of the lingering kept for the FIN of a connection whose peer has not acknowledged
// everything in time: it is closed then, and its FIN still goes out before the io loop ends.
constexpr auto FIN_GRACE = std::chrono::milliseconds(500);

// Whether `done` holds by `deadline`, polling.
template <class Done>
Task<bool> polled_by(Done done, zqh_common::Clock::TimePoint deadline) {
  while (!done()) {
    if (zqh_common::clock().now() >= deadline) co_return false;
    co_await zqh_common::sleep_for(LINGER_POLL);
  }
  co_return true;
}

// On the endpoint's strand, which the close watcher runs on too: a FIN is queued in the same
// turn as the state change it follows.
Task<void> linger(std::shared_ptr<kcp_sys::KcpEndpoint> endpoint, std::unique_ptr<zqh_common::TaskScope> io_loop,
                  std::shared_ptr<std::atomic<bool>> send_ended, kcp_sys::ConnId id) {
  kcp_sys::EndpointShared& shared = *endpoint->shared();
  const auto deadline = zqh_common::clock().now() + KcpStream::kLingerBound;
  auto is_delivered = [&] { return delivered(shared, id); };
  if (!co_await polled_by(is_delivered, deadline - FIN_GRACE)) {
    // Without a FIN the peer would wait for its reaper; the close watcher sends it now.
    log()->debug("KCP peer has not acknowledged everything in time, closing conn: {}", id);
    if (auto connection = shared.connections.get(id)) (*connection)->core()->close_signal->notify_one();
    co_await polled_by(is_delivered, deadline);
  }
  // The queue may be empty while the io loop still holds the FIN it took off it (the socket's
  // buffer full): the loop sends it, and what else is queued, before it ends.
  shared.output->close_sending();
  co_await polled_by([&] { return send_ended->load(); }, deadline);
  io_loop->stop();
  shared.output->close_receiving();
}

}  // namespace

kcp_sys::KcpConfigFactory config_factory_from_options() {
  if (zqh_common::config::Config::get_option("allow-kcp-congestion-control") == "Y")
    return &kcp_sys::KcpConfig::congestion_controlled;
  return &kcp_sys::KcpConfig::defaults;
}

KcpStream::KcpStream(std::shared_ptr<kcp_sys::KcpEndpoint> endpoint, std::shared_ptr<UdpSocket> socket)
    : endpoint_(std::move(endpoint)), socket_(std::move(socket)) {}

KcpStream::~KcpStream() { stop(); }

void KcpStream::stop_after_delivery() {
  if (!io_loop_ || !id_ || kcp_sys::shutting_down(endpoint_->executor())) return stop();
  log()->debug("KCP io loop stops once the peer has what was written");
  // The stream may still be handing its last frames over: they go out before the io loop ends.
  if (stream_) stream_->close();
  asio::co_spawn(endpoint_->executor(), linger(endpoint_, std::move(io_loop_), send_ended_, *id_), asio::detached);
}

void KcpStream::stop() {
  if (!io_loop_) return;
  log()->debug("KCP io loop received stop signal");
  io_loop_->stop();
  io_loop_.reset();
  if (auto output = endpoint_->shared()->output) output->close_receiving();
}

std::unique_ptr<KcpStream> KcpStream::start(const std::shared_ptr<UdpSocket>& socket) {
  auto endpoint = std::make_shared<kcp_sys::KcpEndpoint>(socket->get_executor());
  endpoint->set_kcp_config_factory(config_factory_from_options());
  endpoint->run();
  std::unique_ptr<KcpStream> stream(new KcpStream(std::move(endpoint), socket));
  return stream;
}

void KcpStream::start_io_loop(std::shared_ptr<kcp_sys::PacketQueue> output, std::shared_ptr<kcp_sys::PacketQueue> input) {
  socket_->non_blocking(true);
  // Both directions on one strand: the socket is not used from two threads at once.
  io_loop_ = std::make_unique<zqh_common::TaskScope>(asio::make_strand(socket_->get_executor()));
  send_ended_ = std::make_shared<std::atomic<bool>>(false);
  io_loop_->spawn(send_loop(socket_, std::move(output), send_ended_));
  io_loop_->spawn(receive_loop(socket_, std::move(input)));
}

Task<Result<std::unique_ptr<KcpStream>>> KcpStream::accept(std::shared_ptr<UdpSocket> socket,
                                                           std::optional<zqh_common::Bytes> first_datagram,
                                                           uint64_t timeout_ms) {
  auto self = start(socket);
  auto output = self->endpoint_->take_output_receiver();
  if (!output) co_return Error::other("Failed to get output receiver");
  auto input = self->endpoint_->input_sender();
  if (first_datagram && first_datagram->size() >= KCP_PACKET_HEADER_LEN) {
    const bool fed = co_await input->send(KcpPacket::from_datagram(*first_datagram));
    if (!fed) co_return Error::other("Failed to feed the first datagram: endpoint closed");
  }
  self->start_io_loop(output, input);

  Result<kcp_sys::ConnId> id = co_await zqh_common::timeout(timeout_ms, self->endpoint_->accept());
  if (!id) co_return id.error();  // the io loop stops with `self`
  self->stream_ = kcp_sys::KcpConnStream::make(*self->endpoint_, *id);
  if (!self->stream_) co_return Error::other("Failed to create KcpStream");
  self->id_ = *id;
  co_return std::move(self);
}

Task<Result<std::unique_ptr<KcpStream>>> KcpStream::connect(std::shared_ptr<UdpSocket> socket, uint64_t timeout_ms) {
  auto self = start(socket);
  auto output = self->endpoint_->take_output_receiver();
  if (!output) co_return Error::other("Failed to get output receiver");
  self->start_io_loop(output, self->endpoint_->input_sender());

  Result<kcp_sys::ConnId> id =
      co_await self->endpoint_->connect(std::chrono::milliseconds(timeout_ms), 0, 0, std::vector<uint8_t>{});
  if (!id) co_return id.error();
  self->stream_ = kcp_sys::KcpConnStream::make(*self->endpoint_, *id);
  if (!self->stream_) co_return Error::other("Failed to create KcpStream");
  self->id_ = *id;
  co_return std::move(self);
}

std::unique_ptr<zqh_common::PacketStream> KcpStream::take_packet_stream() {
  if (!stream_) return nullptr;
  boost::system::error_code ec;
  auto local = socket_->local_endpoint(ec);
  boost::asio::ip::tcp::endpoint local_addr;  // 0.0.0.0:0 when unknown
  if (!ec) local_addr = {local.address(), local.port()};
  return std::make_unique<zqh_common::PacketStream>(std::move(stream_), local_addr);
}

}  // namespace vantor::kcp_stream
