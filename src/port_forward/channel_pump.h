#pragma once

// One channel of the multiplexed port-forward tunnel, relaying a local TCP connection both
// ways inside the flow-control windows: bytes read locally leave as `data` frames while the
// send window allows, bytes from the peer are written locally and their credit is given back
// with `window_update`. Both ends of a tunnel run the same pump.

#include "libs/base/src/wire/port_forward_rules.h"
#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/bytes.h"
#include "libs/zqh_common/src/tcp/packet_stream.h"

#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace zqh {
class Message;
}

namespace vantor::port_forward {

// What the tunnel hands to a channel's task.
// The data of a peer's frame, taken over from the parsed message rather than copied.
struct ChannelData {
  std::string bytes;
};
struct ChannelClose {};  // the peer closed the channel
struct ChannelAbort {};  // the peer overran its window
using ChannelItem = std::variant<ChannelData, ChannelClose, ChannelAbort>;

// Enough room for a full window of the smallest frames, plus the close.
inline constexpr size_t kChannelQueueCapacity = base::port_forward::kMaxWindow / base::port_forward::kMinCharge + 8;
using ChannelQueue = zqh_common::Channel<ChannelItem>;

// The windows of one channel, shared by the tunnel's frame handler and the channel's task.
struct ChannelWindows {
  explicit ChannelWindows(zqh_common::Executor ex, base::port_forward::SendWindow send,
                          base::port_forward::ReceiveWindow receive)
      : send(send), receive(receive), send_grown(std::move(ex)) {}
  std::mutex mutex;
  base::port_forward::SendWindow send;
  base::port_forward::ReceiveWindow receive;
  zqh_common::Notify send_grown;  // woken by a window update

  void add_send_window(uint32_t add) {
    {
      std::lock_guard lock(mutex);
      send.grow(add);
    }
    send_grown.notify_one();
  }
};

// Sends one tunnel frame to the peer.
using FrameSink = std::function<void(std::shared_ptr<const zqh::Message>)>;

// Seals tunnel frames straight into a framed peer stream's output, from whichever thread a
// channel's pump runs on, instead of handing each frame to the task that owns the stream: a
// frame (and so a window update) reaches the socket without waiting for that task. Every
// frame of a tunnel goes this one way, so the frames of each channel keep their order. The
// owner detaches it before the stream goes; after that, or once the stream has failed, send
// answers false and the caller takes its usual path, which reports the failure.
class DirectFrameWriter {
 public:
  // Nothing when `stream` is not a framed stream.
  static std::shared_ptr<DirectFrameWriter> for_stream(zqh_common::Stream& stream);
  explicit DirectFrameWriter(zqh_common::PacketStream* stream) : stream_(stream) {}

  bool send(const zqh::Message& msg);
  void detach();

 private:
  std::mutex mutex_;
  zqh_common::PacketStream* stream_;
};

std::shared_ptr<const zqh::Message> channel_data_message(int32_t id, std::span<const uint8_t> bytes);
std::shared_ptr<const zqh::Message> channel_close_message(int32_t id);
std::shared_ptr<const zqh::Message> channel_window_message(int32_t id, uint32_t add);

// Relays until either side closes; writes `pending` (data that arrived while connecting) first.
// `initial` (what the local client sent before the channel existed) goes to the peer before
// anything read from the socket, inside the same window.
// Sends `close` to the peer when the local side ends or the peer overran its window.
zqh_common::Task<void> run_channel_pump(int32_t id, boost::asio::ip::tcp::socket socket,
                                        std::vector<std::string> pending, std::shared_ptr<ChannelQueue> queue,
                                        std::shared_ptr<ChannelWindows> windows, FrameSink sink,
                                        zqh_common::Bytes initial = {});

}  // namespace vantor::port_forward
