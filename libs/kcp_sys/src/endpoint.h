// The reliable-UDP endpoint: multiplexes connections over one datagram flow that its owner
// pumps through two packet queues (received datagrams in, datagrams to send out). It runs the
// connection handshake (SYN, SYN|ACK, ACK|DATA), keep-alive (PING/PONG), close (FIN), reset
// (RST) and reaps connections whose peer fell silent.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "libs/kcp_sys/src/connection.h"
#include "libs/kcp_sys/src/control.h"
#include "libs/kcp_sys/src/packet_def.h"
#include "libs/kcp_sys/src/sync.h"

namespace kcp_sys {

enum class KcpFsm : uint8_t { Closed = 0, Listen, SynReceived, SynSent, Established, LocalClosed, PeerClosed };
const char* to_string(KcpFsm fsm);

// Handshake and close state of one connection.
struct KcpConnectionState {
  KcpConnectionState(const Executor& ex, KcpFsm fsm, std::vector<uint8_t> connect_data);

  // Runs one incoming packet's flags through the state machine; returns the flags of the
  // answer to send (an empty packet), if any. Fires state_changed when the state changes.
  std::optional<uint8_t> handle_packet(uint8_t flags);
  void set_fsm(KcpFsm next);

  TimePoint last_packet_at;
  std::shared_ptr<Notify> state_changed;
  std::vector<uint8_t> connect_data;
  uint32_t syn_ack_retries = 0;
  KcpFsm fsm;
};

inline constexpr size_t ENDPOINT_QUEUE_CAPACITY = 4096;
inline constexpr size_t ACCEPT_BACKLOG = 64;

// Tables and queues shared by the endpoint's tasks and its connections' close watchers.
struct EndpointShared {
  explicit EndpointShared(Executor ex);

  Executor ex;
  ShardedMap<ConnId, KcpConnectionState, ConnIdHash> states;
  ShardedMap<ConnId, std::shared_ptr<KcpConnection>, ConnIdHash> connections;
  std::atomic<uint32_t> next_conv;
  std::shared_ptr<PacketQueue> output;
  // FINs that close watchers are still waiting to put on a full `output`, their connections'
  // states already moved on: until they are in, an empty `output` does not mean they went out.
  std::atomic<int> fins_waiting{0};
  std::shared_ptr<BoundedQueue<ConnId>> backlog;
  std::mutex factory_lock;
  KcpConfigFactory config_factory;
  Notify accept_turn;  // one accept at a time waits on the backlog
};

class KcpEndpoint {
 public:
  // Tasks run on a strand of `ex`.
  explicit KcpEndpoint(const Executor& ex);
  ~KcpEndpoint();
  KcpEndpoint(const KcpEndpoint&) = delete;
  KcpEndpoint& operator=(const KcpEndpoint&) = delete;

  void set_kcp_config_factory(KcpConfigFactory factory);
  // Starts the input loop, the keep-alive task and the reaper.
  void run();
  std::shared_ptr<PacketQueue> input_sender() { return input_; }
  // The output queue the first time, nullptr afterwards.
  std::shared_ptr<PacketQueue> take_output_receiver();

  // Opens a connection; returns its id once established and started.
  Task<Result<ConnId>> connect(Duration timeout, uint32_t src_session_id, uint32_t dst_session_id,
                               std::vector<uint8_t> data);
  // The next established incoming connection, started; "Shutdown" once the endpoint is gone.
  Task<Result<ConnId>> accept();

  std::optional<Duration> time_since_last_packet(const ConnId& id);
  // Makes the connection's core and starts its tasks.
  Result<void> start_connection(const ConnId& id);
  std::optional<KcpConnection::StreamChannels> take_stream_channels(const ConnId& id);
  std::optional<std::vector<uint8_t>> connect_data(const ConnId& id);

  const std::shared_ptr<EndpointShared>& shared() const { return shared_; }
  const Executor& executor() const { return shared_->ex; }

 private:
  std::shared_ptr<EndpointShared> shared_;
  std::shared_ptr<PacketQueue> input_;
  std::atomic<bool> input_taken_{false};
  std::atomic<bool> output_taken_{false};
  zqh_common::TaskScope tasks_;
};

}  // namespace kcp_sys
