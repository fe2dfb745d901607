#pragma once

// The WebRTC kind of the peer stream: one ordered, fully reliable data channel of a WebRTC
// peer connection, carrying whole messages cut into fragments (framing.h). The offer and the
// answer travel as opaque "webrtc://" endpoint texts, candidates as trickle-ICE JSON texts;
// both are carried by the rendezvous code, not here.
//
// An `RtcChannelStream` is a shared handle: copies are cheap and refer to one session. Every
// piece of the session's own work (setup, stack events, background closes) runs on the
// "webrtc-io" runtime (config/webrtc_io_runtime.h); callers may await the operations from
// any executor. The stack's callbacks never block: they only hand work to that runtime.
// Dropping a handle does not close the session (the registry of live sessions keeps a copy
// until it reaches Closed); a holder that gives a stream up calls `close`.
//
// DTLS protects the channel; there is no session cipher above it. The peer handshake still
// binds the DTLS fingerprint (`fingerprint`) to the peer identity.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/bytes.h"
#include "libs/zqh_common/src/error.h"
#include "libs/zqh_common/src/webrtc/endpoint.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace zqh_common::webrtc {

// The session's state as its readers see it: Pending until the data channel opens, Open,
// then Closed (final) with the peer connection's state name ("failed", "closed").
struct RtcSessionState {
  enum class Kind { Pending, Open, Closed };
  Kind kind = Kind::Pending;
  std::string reason;
};

// Local ICE candidate texts of one session, in order; `next` gives nothing once gathering
// has ended or the session closed. One reader.
class CandidateReceiver {
 public:
  virtual ~CandidateReceiver() = default;
  virtual Task<std::optional<std::string>> next() = 0;
  // A queued candidate without waiting; sets `ended` once nothing more can come.
  virtual std::optional<std::string> try_next(bool& ended) = 0;
};

struct Session;

class RtcChannelStream {
 public:
  // An empty endpoint (or "webrtc://" with an empty payload) makes this side the offerer;
  // otherwise it is the peer's offer and this side answers. A repeated offer with the same
  // relay-only flag gets the live session of the first one. `deadline_ms` bounds each phase
  // of `send` (0: none). A missing stack element fails here with a text naming it.
  static Task<Result<RtcChannelStream>> create(std::string endpoint, uint64_t deadline_ms, bool relay_only);

  // The DTLS fingerprint that names the session: the local one for an offerer, the peer's for
  // an answerer.
  const std::string& key() const;
  // The "webrtc://" text to send to the peer (the offer or the answer).
  const std::string& local_endpoint() const;
  // The offerer applies the peer's answer endpoint.
  Task<Result<void>> set_remote_sdp(std::string endpoint);
  // One candidate of the peer as a trickle-ICE JSON dictionary. A candidate line that does
  // not start with "candidate:" or "a=candidate:" is refused. Candidates that arrive before
  // the remote description are held until it is set.
  Task<Result<void>> add_ice_candidate(std::string candidate_json);
  // The receiver of local candidate texts; only the first call gets it.
  std::unique_ptr<CandidateReceiver> take_local_candidates();
  // Until the data channel is open; `ms` = 0 waits without limit.
  Task<Result<void>> wait_connected(uint64_t ms);

  // One whole message; see framing.h for the deadlines and what closes the peer.
  Task<Result<void>> send(std::span<const uint8_t> message);
  // One whole message, or nothing at the end of the channel.
  Task<Result<std::optional<Bytes>>> read_data_channel_frames();

  // The DTLS fingerprint of the local (true) or remote (false) session description.
  Result<std::string> fingerprint(bool local) const;
  // Whether the selected candidate pair uses a relay; true at once for a relay-only stream,
  // nothing while no pair is selected.
  std::optional<bool> uses_relay() const;
  // 0: the selected pair uses no relay candidate, 1: it does, 2: unknown (none selected yet).
  int uses_relay_candidate() const;
  // "(local) <candidate> <-> (remote) <candidate>", nothing while no pair is selected.
  std::optional<std::string> selected_candidate_pair() const;

  // Which data channel carries the session (an identity, stable while it lives) and whether
  // it has stopped delivering (the ICE agent reports the connection lost); nothing before
  // the channel opened.
  struct ChannelState {
    uint64_t channel = 0;
    bool silent = false;
  };
  std::optional<ChannelState> channel_state() const;

  RtcSessionState state() const;
  bool relay_only() const;
  // Set by key exchange version 0 (the stream has no cipher of its own).
  void mark_secured();
  bool is_secured() const;
  // The largest reassembled incoming message; also bounds the incoming queue.
  void set_max_message_size(uint64_t max);
  // Every byte read from the channel, fragment headers included.
  uint64_t received_bytes() const;
  // True while the ICE connection reports disconnected, and for good once it failed.
  bool disconnected() const;

  // Closes the peer connection in the background on the WebRTC runtime.
  void close() const;
  // Closes and waits until the session has closed (its pipeline gone), at most `ms`.
  Task<Result<void>> close_and_wait(uint64_t ms) const;

  // For the stack glue and tests that drive a session directly.
  explicit RtcChannelStream(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  const std::shared_ptr<Session>& session() const { return session_; }

 private:
  std::shared_ptr<Session> session_;
};

}  // namespace zqh_common::webrtc
