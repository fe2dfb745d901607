#include "src/port_forward/channel_pump.h"

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/async/brief_lock.h"
#include "libs/zqh_common/src/async/run_on_strand.h"
#include "src/port_forward/socket_now.h"
#include "proto/message.pb.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

namespace vantor::port_forward {

namespace asio = boost::asio;
using zqh_common::Task;

std::shared_ptr<const zqh::Message> channel_data_message(int32_t id, std::span<const uint8_t> bytes) {
  auto msg = std::make_shared<zqh::Message>();
  auto* data = msg->mutable_port_forward_channel()->mutable_data();
  data->set_channel_id(id);
  data->set_data(bytes.data(), bytes.size());
  return msg;
}

std::shared_ptr<const zqh::Message> channel_close_message(int32_t id) {
  auto msg = std::make_shared<zqh::Message>();
  msg->mutable_port_forward_channel()->mutable_close()->set_channel_id(id);
  return msg;
}

std::shared_ptr<const zqh::Message> channel_window_message(int32_t id, uint32_t add) {
  auto msg = std::make_shared<zqh::Message>();
  auto* update = msg->mutable_port_forward_channel()->mutable_window_update();
  update->set_channel_id(id);
  update->set_add(add);
  return msg;
}

std::shared_ptr<DirectFrameWriter> DirectFrameWriter::for_stream(zqh_common::Stream& stream) {
  auto* framed = dynamic_cast<zqh_common::PacketStream*>(&stream);
  if (!framed) return nullptr;
  return std::make_shared<DirectFrameWriter>(framed);
}

bool DirectFrameWriter::send(const zqh::Message& msg) {
  const std::string wire = base::encode(msg);
  zqh_common::BriefLock lock(mutex_);  // held while another frame is sealed
  return stream_ && stream_->queue_bytes(base::as_bytes(wire));
}

void DirectFrameWriter::detach() {
  std::lock_guard lock(mutex_);
  stream_ = nullptr;
}

namespace {

// What a non-blocking socket has ready beyond a read that came short, up to `room` bytes: a
// local write of 64 KiB reaches the socket in two segments over loopback, and a read that
// takes only the first sends a frame a little short of 64 KiB. Two such frames stay under the
// credit threshold where two full ones pass it, so the receiver grants window every third
// frame instead of every second. Failures and the end are left to the next read.
size_t read_rest_now(asio::ip::tcp::socket& socket, uint8_t* at, size_t room) {
  if (room == 0 || !socket.non_blocking()) return 0;
  boost::system::error_code ec;
  const size_t n = socket.read_some(asio::buffer(at, room), ec);
  return ec ? 0 : n;
}

// Local → peer, inside the send window. Ends at the local end of stream or an error.
Task<void> pump_local_to_peer(int32_t id, asio::ip::tcp::socket& socket, std::shared_ptr<ChannelWindows> windows,
                              FrameSink sink, zqh_common::Bytes initial) {
  std::vector<uint8_t> buf(base::port_forward::kMaxDataPerMessage);
  SocketNow local(socket);
  size_t initial_sent = 0;
  for (;;) {
    size_t room = 0;
    {
      std::lock_guard lock(windows->mutex);
      room = windows->send.readable();
    }
    if (room == 0) {
      co_await windows->send_grown.wait();
      continue;
    }
    if (initial_sent < initial.size()) {
      const size_t n = std::min(room, initial.size() - initial_sent);
      {
        std::lock_guard lock(windows->mutex);
        windows->send.spend(n);
      }
      sink(channel_data_message(id, std::span<const uint8_t>(initial.data() + initial_sent, n)));
      initial_sent += n;
      continue;
    }
    boost::system::error_code ec;
    auto n = co_await local.read_some(asio::buffer(buf.data(), room), ec);
    if (ec) co_return;
    n += read_rest_now(socket, buf.data() + n, room - n);
    {
      std::lock_guard lock(windows->mutex);
      windows->send.spend(n);
    }
    sink(channel_data_message(id, std::span<const uint8_t>(buf.data(), n)));
  }
}

// Peer → local. Answers true when the peer closed the channel, false when it must be closed
// from here (a write failed or the peer overran its window).
Task<bool> pump_peer_to_local(int32_t id, asio::ip::tcp::socket& socket, std::vector<std::string> pending,
                              std::shared_ptr<ChannelQueue> queue, std::shared_ptr<ChannelWindows> windows,
                              FrameSink sink) {
  SocketNow local(socket);
  auto write = [&](const std::string& bytes) -> Task<bool> {
    boost::system::error_code ec;
    co_await local.write(asio::buffer(bytes), ec);
    if (ec) co_return false;
    std::optional<uint32_t> update;
    {
      std::lock_guard lock(windows->mutex);
      update = windows->receive.consumed(bytes.size());
    }
    if (update) sink(channel_window_message(id, *update));
    co_return true;
  };
  for (const auto& bytes : pending) {
    if (!co_await write(bytes)) co_return false;
  }
  for (;;) {
    // What the tunnel has queued is taken at once; only an empty queue is waited on.
    ChannelItem item;
    if (!queue->try_receive([&](boost::system::error_code, ChannelItem taken) { item = std::move(taken); })) {
      boost::system::error_code ec;
      item = co_await queue->async_receive(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return true;  // the tunnel ended
    }
    if (std::holds_alternative<ChannelClose>(item)) co_return true;
    if (std::holds_alternative<ChannelAbort>(item)) co_return false;
    if (!co_await write(std::get<ChannelData>(item).bytes)) co_return false;
  }
}

}  // namespace

Task<void> run_channel_pump(int32_t id, asio::ip::tcp::socket socket, std::vector<std::string> pending,
                            std::shared_ptr<ChannelQueue> queue, std::shared_ptr<ChannelWindows> windows,
                            FrameSink sink, zqh_common::Bytes initial) {
  using namespace asio::experimental::awaitable_operators;
  // Each direction on a strand of its own (the socket takes one read and one write at a time):
  // sealing what the local side sends does not hold up writing what the peer sent.
  const auto ex = co_await asio::this_coro::executor;
  boost::system::error_code ignored;
  socket.non_blocking(true, ignored);  // where it fails, every operation waits its turn
  auto ended = co_await (pump_local_to_peer(id, socket, windows, sink, std::move(initial)) ||
                         zqh_common::run_on_strand(zqh_common::own_strand(ex),
                                                   pump_peer_to_local(id, socket, std::move(pending), queue, windows, sink)));
  // The peer closed the channel itself only when the second pump says so.
  const bool peer_closed = ended.index() == 1 && std::get<1>(ended);
  if (!peer_closed) sink(channel_close_message(id));
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace vantor::port_forward
