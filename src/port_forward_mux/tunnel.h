#pragma once

// The controlling side of the multiplexed port-forward tunnel: one logged-in peer connection
// carries every local connection of a listener as a channel with its own id and windows. The
// tunnel task owns the peer stream; channels seal their frames straight into a framed peer
// stream, or send them through the tunnel's queue.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/bytes.h"
#include "libs/zqh_common/src/error.h"
#include "libs/zqh_common/src/stream.h"
#include "proto/message.pb.h"
#include "src/port_forward/channel_pump.h"

#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vantor::client {
class Session;
}

namespace vantor::port_forward_mux {

inline constexpr uint64_t kTunnelReadTimeoutMs = 18'000;
inline constexpr auto kRefusalInterval = std::chrono::seconds(10);

class Tunnel;

// What a listener knows about its tunnel. The tunnel puts itself back to Idle when it ends,
// so the next local connection establishes a new one.
class TunnelSlot {
 public:
  enum class State { Idle, Active, Legacy };
  struct Snapshot {
    State state = State::Idle;
    std::shared_ptr<Tunnel> tunnel;
  };
  Snapshot get() const {
    std::lock_guard lock(mutex_);
    return {state_, tunnel_};
  }
  void set(State state, std::shared_ptr<Tunnel> tunnel = nullptr) {
    std::lock_guard lock(mutex_);
    state_ = state;
    tunnel_ = std::move(tunnel);
  }
  // Back to Idle, unless another tunnel has taken the slot meanwhile.
  void release(const Tunnel* tunnel) {
    std::lock_guard lock(mutex_);
    if (tunnel_.get() == tunnel) {
      state_ = State::Idle;
      tunnel_.reset();
    }
  }

 private:
  mutable std::mutex mutex_;
  State state_ = State::Idle;
  std::shared_ptr<Tunnel> tunnel_;
};

class Tunnel : public std::enable_shared_from_this<Tunnel> {
 public:
  // Starts the tunnel task on `stream` (logged in with a granted tunnel). `stop` ends the
  // tunnel when the listener ends.
  static std::shared_ptr<Tunnel> start(zqh_common::StreamPtr stream, std::shared_ptr<client::Session> session,
                                       std::shared_ptr<TunnelSlot> slot, std::shared_ptr<zqh_common::Notify> stop);

  // Opens a channel to `host`:`port` for a local connection; `initial` is what the local client
  // sent before, delivered first.
  zqh_common::Result<void> open_channel(const std::string& host, int32_t port, boost::asio::ip::tcp::socket socket,
                                        zqh_common::Bytes initial);

  // One channel frame from the peer; answers a refusal text to show the user, if any. Data
  // frames give up their bytes to the channel.
  std::optional<std::string> handle_frame(zqh::PortForwardChannel& frame);

  // Ends every channel and marks the tunnel gone.
  void close_all();

  size_t channel_count() const;
  bool gone() const;

  explicit Tunnel(zqh_common::Executor ex);

 private:
  struct Entry {
    std::shared_ptr<port_forward::ChannelQueue> queue;
    std::shared_ptr<port_forward::ChannelWindows> windows;
    bool opened = false;
  };
  static zqh_common::Task<void> run(std::shared_ptr<Tunnel> self, zqh_common::StreamPtr stream,
                                    std::shared_ptr<client::Session> session, std::shared_ptr<TunnelSlot> slot,
                                    std::shared_ptr<zqh_common::Notify> stop);
  void queue_frame(std::shared_ptr<const zqh::Message> msg);
  std::optional<std::string> note_refusal(const std::string& text);
  // A frame the peer stream opened ahead of bulk before it: handled now when it is a window
  // update (which touches no channel's data), refused otherwise.
  bool take_window_update_ahead(std::span<const uint8_t> payload);

  zqh_common::Executor ex_;

  mutable std::mutex channels_mutex_;
  std::map<int32_t, Entry> channels_;
  uint32_t counter_ = 0;
  bool gone_ = false;

  std::mutex refusals_mutex_;
  std::map<std::string, std::chrono::steady_clock::time_point> refusals_shown_;

  // Seals frames straight into the peer stream while the tunnel runs on a framed stream.
  std::shared_ptr<port_forward::DirectFrameWriter> direct_;
  // Frames to the peer, drained by the tunnel task. Channel windows bound what waits here.
  std::mutex out_mutex_;
  std::deque<std::shared_ptr<const zqh::Message>> out_;
  zqh_common::Notify out_ready_;

  // The channels' tasks. A channel whose local client does not read waits in its write, not
  // on its queue: closing the queue alone would leave it (and the session's runtime) running.
  zqh_common::TaskScope channel_tasks_;
};

}  // namespace vantor::port_forward_mux
