#pragma once

// The shared state behind every copy of an RtcChannelStream, and the seam to the WebRTC
// stack: the stack glue implements RtcPeer and reports to PeerEvents, which the session
// implements. Event calls come from the stack's own threads: they take short locks and hand
// everything else to the "webrtc-io" runtime, never waiting.

#include "libs/zqh_common/src/webrtc/endpoint.h"
#include "libs/zqh_common/src/webrtc/framing.h"
#include "libs/zqh_common/src/webrtc/ice_servers.h"
#include "libs/zqh_common/src/webrtc/rtc_channel_stream.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zqh_common::webrtc {

// The runtime's executor; throws nothing, null when the runtime is unavailable.
std::optional<Executor> webrtc_executor();

// A latest-value publication with any number of waiting readers.
class StateCell {
 public:
  RtcSessionState get() const;
  // Closed is final: later publications are ignored.
  void publish(RtcSessionState state);
  // Until the state is not Pending.
  Task<RtcSessionState> wait_settled();
  // Until the state is Closed.
  Task<void> wait_closed();

 private:
  // Until `done` holds for the state; a wait that ends any other way (its caller gave up) leaves
  // the waiters, so no later publication wakes a runtime that may be gone.
  Task<RtcSessionState> wait_until(bool (*done)(const RtcSessionState&));

  // A waiting reader and the executor it waits on, where its wake-up is handed over.
  struct Waiter {
    explicit Waiter(Executor ex) : executor(ex), ready(std::move(ex)) {}
    Executor executor;
    Notify ready;
  };

  mutable std::mutex mu_;
  RtcSessionState state_;
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

// A single-reader queue that producers on any thread fill without waiting. Bounded in bytes
// when `limit` is set: a push over it is refused. `finish` ends it after what is queued;
// `fail` ends it with an error after what is queued.
template <class T>
class WaitQueue {
 public:
  explicit WaitQueue(Executor ex, size_t limit = 0) : notify_(std::move(ex)), limit_(limit) {}

  bool push(T value, size_t bytes = 0) {
    {
      std::lock_guard lock(mu_);
      if (ended_) return false;
      if (limit_ && queued_bytes_ > 0 && queued_bytes_ + bytes > limit_) return false;
      queued_bytes_ += bytes;
      items_.push_back({std::move(value), bytes});
    }
    notify_.notify_one();
    return true;
  }
  void finish() { end(std::nullopt); }
  void fail(Error e) { end(std::move(e)); }
  size_t queued_bytes() const {
    std::lock_guard lock(mu_);
    return queued_bytes_;
  }

  // A queued value without waiting; `ended` once finished and empty.
  std::optional<T> try_pop(bool& ended) {
    std::lock_guard lock(mu_);
    ended = false;
    if (!items_.empty()) {
      auto item = std::move(items_.front());
      items_.pop_front();
      queued_bytes_ -= item.bytes;
      return std::move(item.value);
    }
    ended = ended_;
    return std::nullopt;
  }

  // The next value; nothing once finished; the error once failed. Cancel-safe.
  Task<Result<std::optional<T>>> pop() {
    while (true) {
      {
        std::lock_guard lock(mu_);
        if (!items_.empty()) {
          auto item = std::move(items_.front());
          items_.pop_front();
          queued_bytes_ -= item.bytes;
          co_return std::optional<T>(std::move(item.value));
        }
        if (ended_) {
          if (error_) co_return *error_;
          co_return std::optional<T>();
        }
      }
      co_await notify_.wait();
    }
  }

 private:
  void end(std::optional<Error> e) {
    {
      std::lock_guard lock(mu_);
      if (ended_) return;
      ended_ = true;
      error_ = std::move(e);
    }
    notify_.notify_one();
  }
  struct Item {
    T value;
    size_t bytes;
  };
  mutable std::mutex mu_;
  std::deque<Item> items_;
  size_t queued_bytes_ = 0;
  bool ended_ = false;
  std::optional<Error> error_;
  Notify notify_;
  size_t limit_;
};

// The peer connection's states as the ICE agent reports them.
enum class PeerState { New, Connecting, Connected, Disconnected, Failed, Closed };
const char* peer_state_name(PeerState state);

// What the session hears from the stack. Called on the stack's threads; never blocks.
class PeerEvents {
 public:
  virtual ~PeerEvents() = default;
  // A local candidate as a trickle-ICE JSON text; nothing: gathering ended.
  virtual void on_local_candidate(std::optional<std::string> json) = 0;
  // The stream's data channel opened (the offerer's own or the first reliable remote one).
  virtual void on_channel_open(std::shared_ptr<RawChannel> channel) = 0;
  virtual void on_peer_state(PeerState state) = 0;
};

// A candidate pair as "(local) <candidate> <-> (remote) <candidate>"; a candidate shows as
// protocol, type, address:port.
struct CandidatePair {
  std::string display;
  bool relay = false;
};

// One peer connection of the stack.
class RtcPeer {
 public:
  virtual ~RtcPeer() = default;
  // Offerer: the "bootstrap" channel and the offer, set as local description.
  virtual Task<Result<SessionDescription>> create_offer() = 0;
  // Answerer: sets the offer, makes the answer and sets it as local description.
  virtual Task<Result<SessionDescription>> create_answer(SessionDescription offer) = 0;
  virtual Task<Result<void>> set_remote_description(SessionDescription answer) = 0;
  // Held until the remote description is set. The candidate must start "candidate:" or
  // "a=candidate:".
  virtual Result<void> add_ice_candidate(std::string candidate, std::optional<std::string> mid,
                                         std::optional<uint16_t> mline) = 0;
  virtual std::optional<std::string> local_sdp() const = 0;
  virtual std::optional<std::string> remote_sdp() const = 0;
  virtual std::optional<CandidatePair> selected_pair() const = 0;
  // Ends the connection (Closed follows); idempotent. Called on "webrtc-io".
  virtual void close() = 0;
};

struct PeerConfig {
  std::vector<IceServer> servers;
  bool relay_only = false;
  // The answering side allows many more binding requests per pair.
  uint32_t max_binding_requests = 7;
  bool disable_congestion_control = true;
  // Addresses to gather on (already filtered).
  std::vector<std::string> local_addresses;
};

// Builds a peer connection of the stack; errors name a missing element.
using PeerFactory = std::function<Result<std::shared_ptr<RtcPeer>>(const PeerConfig&, std::weak_ptr<PeerEvents>)>;
// The factory of the GStreamer glue (gst_peer.cpp).
Result<std::shared_ptr<RtcPeer>> create_gst_peer(const PeerConfig& config, std::weak_ptr<PeerEvents> events);
// Makes the process's DTLS certificate ahead of the first session (in the background).
void prewarm_webrtc_stack();
// The first of `names` that GStreamer lacks, as the error `create` gives.
Result<void> require_webrtc_elements_for_test(std::initializer_list<const char*> names);
// Holds each outgoing data channel message this long on its way to the SCTP layer (tests);
// 0 ends it for channels opened later.
void set_webrtc_send_delay_for_test(std::chrono::milliseconds delay);
// Holds each incoming data channel message this long on its way out of the SCTP layer
// (tests); 0 ends it for streams that start later.
void set_webrtc_receive_delay_for_test(std::chrono::milliseconds delay);
// Drops the next `count` outgoing packets large enough to carry a message, of any peer, on
// their way to the network (tests); 0 ends it.
void drop_webrtc_sent_packets_for_test(int count);
// Replaces the stack for tests; an empty function restores the real one.
void set_peer_factory_for_test(PeerFactory factory);

// Gathering admits every IPv4 address and IPv6 outside fe80::/10.
bool ice_ip_filter(std::string_view address);
// The addresses to gather on: the machine's up interfaces through ice_ip_filter, or the
// list a test injected.
std::vector<std::string> ice_local_addresses();
void set_ice_local_addresses_for_test(std::optional<std::vector<std::string>> addresses);

struct Session : PeerEvents, std::enable_shared_from_this<Session> {
  Session(Executor ex, uint64_t deadline_ms, bool relay_only);

  void on_local_candidate(std::optional<std::string> json) override;
  void on_channel_open(std::shared_ptr<RawChannel> channel) override;
  void on_peer_state(PeerState state) override;

  Executor executor;
  std::string key;
  std::string registry_key;
  std::shared_ptr<RtcPeer> peer;
  StateCell state;
  std::mutex mu;  // candidates, channel
  std::shared_ptr<WaitQueue<std::string>> candidates;
  bool candidates_taken = false;
  std::shared_ptr<RawChannel> channel;
  // One message on the wire at a time: the permit is a value in a one-place channel.
  Channel<bool> gate;
  FrameAssembler assembler;
  std::atomic<bool> secured{false};
  std::atomic<bool> disconnected{false};
  std::atomic<size_t> pending{0};
  std::atomic<bool> claimed{false};
  std::atomic<bool> closing{false};
  std::string local_endpoint;
  std::atomic<uint64_t> received{0};
  std::atomic<uint64_t> max_message{kMaxMessage};
  std::atomic<uint64_t> deadline_ms;
  bool relay_only;
};

// Closes the peer in the background on the runtime; nothing when it is unavailable.
void spawn_webrtc_io_task(std::shared_ptr<RtcPeer> peer);

}  // namespace zqh_common::webrtc
