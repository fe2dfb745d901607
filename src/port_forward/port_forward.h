#pragma once

// Port forwarding on the controlling side: a listener on a loopback port whose connections
// reach a TCP service on the peer's side, each over a logged-in peer connection of its own or
// as channels of one multiplexed tunnel when the peer takes them.

#include "libs/zqh_common/src/async/run_on_strand.h"
#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/error.h"
#include "libs/zqh_common/src/stream.h"
#include "libs/zqh_common/src/tcp/packet_stream.h"
#include "proto/message.pb.h"
#include "src/port_forward/run_ahead.h"
#include "src/port_forward/socket_now.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <boost/asio/ip/tcp.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantor::client {
class Session;
class RequestQueue;
}  // namespace vantor::client

namespace vantor::trusted_devices {
struct TrustedHostContext;
}

namespace vantor::port_forward {

inline constexpr uint64_t kLoginReadTimeoutMs = 18'000;
// The largest frame a tunnel's peer stream accepts.
inline constexpr uint64_t kTunnelMaxFrame = 131'072;
// Bytes asked of a forwarded socket per read on a plain (not multiplexed) forward, each read
// one sealed frame: fewer, larger frames cost less per byte on every hop.
inline constexpr size_t kRelayReadChunk = 256 * 1024;

// Chunks read from a forwarded socket ahead of their sending, and frames opened ahead of their
// writing to it (see `run_ahead`).
inline constexpr size_t kChunksAhead = 4;
inline constexpr size_t kFramesAhead = 2;

// Whether `stream`'s two directions may run at once: a framed stream over a TCP socket keeps
// their state apart (the socket takes one read and one write at a time); any other stream takes
// its operations one at a time, on one executor.
inline bool directions_apart(zqh_common::Stream& stream) {
  auto* framed = dynamic_cast<zqh_common::PacketStream*>(&stream);
  return framed && dynamic_cast<zqh_common::TcpByteStream*>(&framed->byte_stream());
}

// Runs one direction of a forward's relay over `stream`. Where the stream keeps its directions
// apart each gets a strand of its own, so that sealing and opening run on two cores instead of
// taking turns; any other stream keeps both directions on the caller's executor.
template <class T>
zqh_common::Task<T> relay_direction(zqh_common::Stream& stream, const zqh_common::Executor& ex,
                                    zqh_common::Task<T> direction) {
  if (!directions_apart(stream)) return direction;
  return zqh_common::run_on_strand(zqh_common::own_strand(ex), std::move(direction));
}

// The local-to-peer direction of a plain forward's relay: the forwarded socket is read, up to
// `kRelayReadChunk` bytes at a time, by a task of its own while the chunks read before are sealed
// and sent, each chunk whole and in order by `send(std::span<const uint8_t>)`, a
// Task<std::optional<R>> whose value ends the relay with it. The read's end or failure ends it
// with `end(error_code)` once every chunk before it is sent.
template <class R, class Send, class End>
zqh_common::Task<R> send_local_chunks(boost::asio::ip::tcp::socket& socket, Send send, End end) {
  using Buffer = std::unique_ptr<uint8_t[]>;
  struct Chunk {
    Buffer bytes;
    size_t size = 0;
    boost::system::error_code ec;
  };
  // Buffers of chunks sent, for the reader to fill again: a fresh buffer of this size each time
  // would cost the system's memory a page fault for every few KiB.
  struct Spare {
    std::mutex mutex;
    std::vector<Buffer> buffers;
  } spare;
  auto read = [&socket, &spare](AheadQueue<Chunk>& chunks) -> zqh_common::Task<void> {
    SocketNow local(socket);
    for (;;) {
      Chunk chunk;
      {
        std::lock_guard lock(spare.mutex);
        if (!spare.buffers.empty()) {
          chunk.bytes = std::move(spare.buffers.back());
          spare.buffers.pop_back();
        }
      }
      if (!chunk.bytes) chunk.bytes = std::make_unique_for_overwrite<uint8_t[]>(kRelayReadChunk);
      chunk.size = co_await local.read_some(boost::asio::buffer(chunk.bytes.get(), kRelayReadChunk), chunk.ec);
      const bool last = chunk.ec.failed();
      co_await chunks.put(std::move(chunk));
      if (last) co_return;
    }
  };
  auto sent = [&](AheadQueue<Chunk>& chunks) -> zqh_common::Task<R> {
    for (;;) {
      Chunk chunk = co_await chunks.take();
      if (chunk.ec) co_return end(chunk.ec);
      if (auto stop = co_await send(std::span<const uint8_t>(chunk.bytes.get(), chunk.size))) co_return std::move(*stop);
      std::lock_guard lock(spare.mutex);
      if (spare.buffers.size() < kChunksAhead) spare.buffers.push_back(std::move(chunk.bytes));
    }
  };
  const zqh_common::Executor ex = co_await boost::asio::this_coro::executor;
  co_return co_await run_ahead<R, Chunk>(zqh_common::own_strand(ex), kChunksAhead, std::move(read), std::move(sent));
}

// The peer-to-local direction: `peer`'s frames are read and opened by a task of its own (where
// its directions are apart; otherwise on the caller's executor, in turns) while the frames opened
// before are handed, whole and in order, to `deliver(Bytes&)`, a Task<std::optional<R>> whose
// value ends the relay with it. The stream's end or failure ends it with
// `end(const NextFrame&)` once every frame before it is delivered.
template <class R, class Deliver, class End>
zqh_common::Task<R> deliver_peer_frames(zqh_common::Stream& peer, Deliver deliver, End end) {
  auto open = [&peer](AheadQueue<zqh_common::NextFrame>& frames) -> zqh_common::Task<void> {
    for (;;) {
      auto frame = co_await peer.next();
      const bool last = !frame || !*frame;
      co_await frames.put(std::move(frame));
      if (last) co_return;
    }
  };
  auto delivered = [&](AheadQueue<zqh_common::NextFrame>& frames) -> zqh_common::Task<R> {
    for (;;) {
      auto frame = co_await frames.take();
      if (!frame || !*frame) co_return end(frame);
      if (auto stop = co_await deliver(**frame)) co_return std::move(*stop);
    }
  };
  const zqh_common::Executor ex = co_await boost::asio::this_coro::executor;
  const zqh_common::Executor strand = directions_apart(peer) ? zqh_common::own_strand(ex) : ex;
  co_return co_await run_ahead<R, zqh_common::NextFrame>(strand, kFramesAhead, std::move(open), std::move(delivered));
}

struct ListenerParams {
  std::shared_ptr<client::Session> session;
  int32_t local_port = 0;  // 0: a port the system chooses (an RDP listener)
  std::string remote_host;
  int32_t remote_port = 0;
  std::string rdp_username;
  std::string rdp_password;
  // The listener's commands: Close ends it; a login entry answers the peer's challenge.
  std::shared_ptr<client::RequestQueue> requests;
  // Where relays of forwarded connections run; they outlive the listener and end with this
  // scope (the session's).
  std::shared_ptr<zqh_common::TaskScope> relays;
};

// The forwards of a port-forward session started without a forward of its own: one listener
// per saved forward of the peer, then per AddPortForward, each with a request queue of its
// own. RemovePortForward closes one listener, Close all of them and ends the task; every
// other request goes to every listener. A forward added again on a port replaces the one
// there. Listeners and their relays run in `tasks`.
zqh_common::Task<void> run_port_forwards(std::shared_ptr<client::Session> session,
                                         std::shared_ptr<client::RequestQueue> requests,
                                         std::shared_ptr<zqh_common::TaskScope> tasks);

// Runs the listener to its end; a bind failure is shown to the user.
zqh_common::Task<void> run_port_forward_listener(ListenerParams params);

// The listener itself: ends with success on Close, or with the error of binding.
zqh_common::Task<zqh_common::Result<void>> listen(ListenerParams params);

// The end of one forwarded connection's login.
struct LoginOutcome {
  enum Kind { Connected, NoConnection, Failed } kind = NoConnection;
  zqh_common::StreamPtr stream;  // the logged-in stream (Connected), raw unless multiplexed
  std::string error;             // what the user is shown (Failed)
  bool mux_granted = false;      // the peer takes the multiplexed tunnel
  bool closed = false;           // a close request ended it: the listener ends too
};

// The login of one forwarded connection on a fresh peer stream: reads the peer's frames until
// its login answer, answering the challenge with what the session knows or with the user's
// login entries from `requests`, and sends `target` with every login request. `trusted` is the
// connection's trusted-device context, if any, and outlives the call. Ends on the answer, a
// close request, the stream's end or error, or 18 s in which neither a frame nor a request
// arrives.
zqh_common::Task<LoginOutcome> log_in(std::shared_ptr<client::Session> session, client::RequestQueue& requests,
                                      zqh_common::StreamPtr stream, trusted_devices::TrustedHostContext* trusted,
                                      zqh::PortForward target);

// Relays bytes between a local connection and a logged-in peer stream until either ends or a
// send to the peer fails.
zqh_common::Task<void> run_forward(boost::asio::ip::tcp::socket socket, zqh_common::StreamPtr stream);

}  // namespace vantor::port_forward
