// KcpStream: a reliable-UDP connection over one UDP socket that is already connected to the
// peer. It ties a KcpEndpoint to the socket with a datagram pump (the io loop), opens or
// accepts one connection, and hands its byte stream to a PacketStream, which frames and seals
// it like a TCP connection.
#pragma once

#include <boost/asio/ip/udp.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "libs/kcp_sys/src/endpoint.h"
#include "libs/kcp_sys/src/stream.h"
#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/bytes.h"
#include "libs/zqh_common/src/error.h"
#include "libs/zqh_common/src/tcp/packet_stream.h"

namespace vantor::kcp_stream {

using zqh_common::Result;
using zqh_common::Task;
using UdpSocket = boost::asio::ip::udp::socket;

namespace test_hooks {
// When set, awaited by the io loop with each datagram it has taken off the endpoint's queue,
// before sending it, as a full socket buffer holds a datagram back. Set it only while no io
// loop runs.
inline std::function<Task<void>(const kcp_sys::KcpPacket&)> hold_datagram;
}  // namespace test_hooks

// The per-connection settings: the endpoint's defaults, with congestion control on when the
// option "allow-kcp-congestion-control" is "Y".
kcp_sys::KcpConfigFactory config_factory_from_options();

class KcpStream {
 public:
  static constexpr auto kLingerBound = std::chrono::seconds(5);

  // Accepts the first connection the peer establishes. `first_datagram` is what the peer sent
  // while the hole was being punched (fed to the endpoint when it holds a whole header).
  static Task<Result<std::unique_ptr<KcpStream>>> accept(std::shared_ptr<UdpSocket> socket,
                                                         std::optional<zqh_common::Bytes> first_datagram,
                                                         uint64_t timeout_ms);
  // Opens a connection to the peer.
  static Task<Result<std::unique_ptr<KcpStream>>> connect(std::shared_ptr<UdpSocket> socket, uint64_t timeout_ms);

  // Sends the stop signal: the io loop ends. Also done when the KcpStream is destroyed.
  ~KcpStream();
  void stop();
  // Stops the io loop once the connection's peer has acknowledged what was written to it and
  // the FIN is out (at most kLingerBound), in the background, as a TCP socket delivers what was
  // written before its close: for an owner that stops right after its last answer (a refused
  // login). The endpoint lingers with the io loop. Shortly before the bound, a connection still
  // waiting for acknowledgements is closed anyway, so that its FIN still reaches the peer.
  // Before a connection, the same as `stop`.
  void stop_after_delivery();

  // The connection's byte stream as a TCP-kind stream (not yet sealed), once.
  std::unique_ptr<zqh_common::PacketStream> take_packet_stream();
  const kcp_sys::ConnId& conn_id() const { return *id_; }
  kcp_sys::KcpEndpoint& endpoint() { return *endpoint_; }

 private:
  KcpStream(std::shared_ptr<kcp_sys::KcpEndpoint> endpoint, std::shared_ptr<UdpSocket> socket);
  static std::unique_ptr<KcpStream> start(const std::shared_ptr<UdpSocket>& socket);
  void start_io_loop(std::shared_ptr<kcp_sys::PacketQueue> output, std::shared_ptr<kcp_sys::PacketQueue> input);

  std::shared_ptr<kcp_sys::KcpEndpoint> endpoint_;  // shared with the lingering after a stop
  std::shared_ptr<UdpSocket> socket_;
  std::unique_ptr<zqh_common::TaskScope> io_loop_;
  std::shared_ptr<std::atomic<bool>> send_ended_;  // the io loop's sending has ended
  std::unique_ptr<kcp_sys::KcpConnStream> stream_;
  std::optional<kcp_sys::ConnId> id_;  // once connected
};

}  // namespace vantor::kcp_stream
