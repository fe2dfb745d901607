// Hands arbitrary frames, read as the controlling side's frames of a multiplexed port-forward
// tunnel, to the controlled side's end of the tunnel: channels opened, fed, closed and granted
// window, in any order and with any ids, sizes and targets. The tunnel's target is an echo
// service on 127.0.0.1 that the target runs (an open for port 1 asks for its port), so opened
// channels carry bytes both ways. Nothing
// may crash, leak or hang, and what the tunnel sends stays within the rules: only channel
// frames, for ids the peer opened, no data beyond a message's limit or the window the peer
// granted, never more live channels than the limit.
//
// Input: one byte of choices (bit 0: tunnels not permitted), then frames, each a 2-byte
// little-endian length and that many bytes (the last one takes what is left when the input is
// shorter), each read as a PortForwardChannel.
#include "fuzz/harness.h"
#include "libs/base/src/wire/codec.h"
#include "libs/base/src/wire/port_forward_rules.h"
#include "proto/message.pb.h"
#include "src/server/connection/conn_handle.h"
#include "src/server/port_forward_mux/port_forward_mux.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace pf = base::port_forward;
using tcp = asio::ip::tcp;

// An open for this port asks for the echo service's port, which the system chooses.
constexpr int32_t kEchoPort = 1;

asio::awaitable<void> echo(tcp::socket socket) {
  std::vector<uint8_t> buf(16 * 1024);
  for (;;) {
    boost::system::error_code ec;
    const size_t n = co_await socket.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    co_await asio::async_write(socket, asio::buffer(buf.data(), n), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
  }
}

asio::awaitable<void> serve(tcp::acceptor& acceptor) {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    asio::co_spawn(acceptor.get_executor(), echo(std::move(socket)), asio::detached);
  }
}

// What the peer allowed on each channel it opened, to hold the tunnel's frames against.
struct PeerView {
  std::set<int32_t> opened;                   // ids the peer asked to open
  std::map<int32_t, uint64_t> granted;        // charged bytes the tunnel may send, at most
  std::map<int32_t, uint64_t> sent;           // charged bytes it sent

  void on_peer_frame(const zqh::PortForwardChannel& frame) {
    if (frame.has_open()) {
      // Every open counts, also one the tunnel ignores or refuses, and a reopened id shares
      // the account of the channel before it: the bound stays one the tunnel must keep.
      const int32_t id = frame.open().channel_id();
      opened.insert(id);
      granted[id] += pf::SendWindow::for_acceptor(frame.open().window()).bytes();
    } else if (frame.has_window_update()) {
      if (auto it = granted.find(frame.window_update().channel_id()); it != granted.end()) {
        it->second += frame.window_update().add();
      }
    }
  }

  void on_tunnel_frame(const zqh::Message& msg) {
    if (!msg.has_port_forward_channel()) std::abort();
    const auto& frame = msg.port_forward_channel();
    int32_t id = 0;
    switch (frame.union_case()) {
      case zqh::PortForwardChannel::kOpened: id = frame.opened().channel_id(); break;
      case zqh::PortForwardChannel::kData: id = frame.data().channel_id(); break;
      case zqh::PortForwardChannel::kClose: id = frame.close().channel_id(); break;
      case zqh::PortForwardChannel::kWindowUpdate: id = frame.window_update().channel_id(); break;
      default: std::abort();  // the acceptor never opens channels
    }
    if (!opened.contains(id)) std::abort();
    if (frame.has_data()) {
      const size_t length = frame.data().data().size();
      if (length == 0 || length > pf::kMaxDataPerMessage) std::abort();
      sent[id] += pf::charge(length);
      if (sent[id] > granted[id]) std::abort();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vantor::fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool permitted = (data[0] & 1) == 0;
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  asio::co_spawn(io, serve(acceptor), asio::detached);
  const auto target = pf::normalize_target("127.0.0.1", acceptor.local_endpoint().port());

  // Not a structured binding: clang 14 cannot capture one in a lambda.
  auto channel = vantor::server::make_channel<vantor::server::OutboundItem>();
  auto& sender = channel.first;
  auto& receiver = channel.second;
  PeerView view;
  auto drain = [&] {
    while (io.poll() > 0) {
    }
    while (auto item = receiver.try_recv()) view.on_tunnel_frame(*item->message);
  };
  {
    vantor::server::PortForwardTunnel tunnel(io.get_executor(), vantor::server::ConnHandle(1, sender, std::nullopt), target);
    for (const auto& bytes : vantor::fuzz::split_frames(data + 1, size - 1)) {
      auto frame = base::parse<zqh::PortForwardChannel>(std::span<const uint8_t>(bytes));
      if (!frame) continue;
      if (frame.value->has_open() && frame.value->open().port() == kEchoPort) {
        frame.value->mutable_open()->set_port(acceptor.local_endpoint().port());
      }
      view.on_peer_frame(*frame.value);
      tunnel.handle_frame(*frame.value, permitted);
      if (tunnel.live_channels() > pf::kMaxChannels) std::abort();
      drain();
    }
  }
  boost::system::error_code ignored;
  acceptor.close(ignored);
  io.run();
  while (auto item = receiver.try_recv()) view.on_tunnel_frame(*item->message);
  return 0;
}
