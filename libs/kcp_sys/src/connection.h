// One started reliable-UDP connection: its ARQ core and the tasks that move bytes between the
// core and the connection's stream channels.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "libs/kcp_sys/src/control.h"
#include "libs/kcp_sys/src/packet_def.h"
#include "libs/kcp_sys/src/sync.h"

namespace kcp_sys {

using ByteQueue = BoundedQueue<std::vector<uint8_t>>;
using PacketQueue = BoundedQueue<KcpPacket>;

inline constexpr size_t STREAM_CHANNEL_CAPACITY = 128;

// What the connection's tasks share.
struct ConnectionCore {
  ConnectionCore(const Executor& ex, ConnId id, std::unique_ptr<KcpControl> control);

  ConnId id;
  std::mutex control_lock;  // held for single core calls only, never across a wait
  std::unique_ptr<KcpControl> control;
  Notify update;
  Notify receive;
  Notify send;
  std::atomic<bool> input_arrived{false};
  std::atomic<bool> send_blocked{false};
  std::atomic<bool> peer_closed{false};
  // The connection record is gone before the peer finished: the receive task stops.
  std::atomic<bool> dropped{false};
  std::shared_ptr<Notify> close_signal;
  std::shared_ptr<ByteQueue> send_channel;  // stream -> send task
  std::shared_ptr<ByteQueue> recv_channel;  // receive task -> stream
};

class KcpConnection {
 public:
  KcpConnection(const Executor& ex, std::shared_ptr<ConnectionCore> core);
  // Fires the close signal, closes the channel halves not taken by a stream, stops the tasks.
  // Once the peer has finished, the receive task outlives the record: it still hands the stream
  // what the core accepted, then ends.
  ~KcpConnection();

  // Feeds a DATA payload into the core.
  Result<void> input(std::span<const uint8_t> payload);
  void mark_peer_closed();
  struct StreamChannels {
    std::shared_ptr<ByteQueue> send;
    std::shared_ptr<ByteQueue> recv;
  };
  std::optional<StreamChannels> take_stream_channels();
  const std::shared_ptr<ConnectionCore>& core() const { return core_; }

 private:
  std::shared_ptr<ConnectionCore> core_;
  std::mutex take_lock_;
  bool send_taken_ = false;
  bool recv_taken_ = false;
  zqh_common::TaskScope tasks_;
};

}  // namespace kcp_sys
