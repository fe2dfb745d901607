#pragma once

// The controlled side's rendezvous mediators: one per configured rendezvous server, run in
// cycles for the life of the server process. Each keeps this device registered with its server
// and hands what the server sends (registration answers, requests of controlling peers) to
// handle_server_message.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/bytes.h"
#include "libs/zqh_common/src/error.h"
#include "proto/rendezvous.pb.h"
#include "src/rendezvous_mediator/mediator_record.h"
#include "src/rendezvous_mediator/register_pk.h"
#include "src/server/server.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::rendezvous_mediator {

inline constexpr int32_t kRendezvousPort = 21116;

// While set, every registration loop ends with success at its next tick.
extern std::atomic<bool> STOP_MEDIATORS;
// Set by restart_mediators; the cycle then ends with a 33 ms pause instead of its wait.
extern std::atomic<bool> RESTART_REQUESTED;

// The server of the mediator now re-registering after a UUID mismatch; empty: none.
std::string pk_mismatch_host();

// Called by a registration loop for each registration answer.
using LatencyRecorder = std::function<void()>;

// Start-up of the mediators (background threads once per process), then the cycles. Never
// returns.
zqh_common::Task<void> start_all_mediators(server::ServerPtr server);
// The cycles alone: one mediator per configured server, a wait, again.
zqh_common::Task<void> run_mediator_cycles(server::ServerPtr server);
// Ends the running mediators and starts a new cycle at once. Any thread.
void restart_mediators();
// The wait after a cycle that ran `elapsed_ms`: what is left of `cycle_wait_ms`, rounded down
// to whole seconds; none once the cycle ran that long.
std::chrono::seconds cycle_pause(int64_t elapsed_ms, uint32_t cycle_wait_ms);
// A mediator's error that shortens the next cycle's wait to 3 s: a connection reset or a failed
// name lookup (also in the form other systems report them).
bool shortens_cycle_wait(const std::string& error_text);

// One mediator's life on one connection to `server_text`, over UDP or a stream.
zqh_common::Task<zqh_common::Result<void>> run_mediator(std::string server_text, server::ServerPtr server);

zqh_common::Task<zqh_common::Result<void>> handle_server_message(const zqh::RendezvousMessage& message,
                                                                 Mediator& mediator, MediatorTransport transport,
                                                                 server::ServerPtr server,
                                                                 const LatencyRecorder& record_latency);
// Gives the device a new id and registers it, once per mediator: a later mismatch on the same
// connection is logged and the id kept.
zqh_common::Task<zqh_common::Result<void>> handle_uuid_mismatch(Mediator& mediator, MediatorTransport transport);

// The first label of a dotted host name (port dropped); an IPv4 address or an undotted text whole.
std::string host_label_of(std::string_view text);
// After a received configuration replaced the key pair: registers the new key again.
void mark_pk_changed(const std::optional<zqh_common::Bytes>& previous_pk);
bool version_at_least_1_3_8(std::string_view version);
bool started_as_server();

// WebRTC sessions waiting for the peer's ICE candidates, by session key.
using IceCandidateChannel = zqh_common::Channel<std::string>;
inline constexpr size_t kRecentIceCandidates = 256;
struct IceSession {
  std::deque<uint64_t> recent;  // hashes of the last candidates delivered
  std::shared_ptr<IceCandidateChannel> sender;
};
void add_ice_session(const std::string& session_key, std::shared_ptr<IceCandidateChannel> sender);
void remove_ice_session(const std::string& session_key);
// Like add_ice_session; returns the sender of the entry it replaced, if any.
std::shared_ptr<IceCandidateChannel> replace_ice_session(const std::string& session_key,
                                                         std::shared_ptr<IceCandidateChannel> sender);
// Removes the entry only while it still holds `sender` (a newer session may have replaced it).
bool remove_ice_session_if(const std::string& session_key, const std::shared_ptr<IceCandidateChannel>& sender);
// Puts the candidate into the session's channel unless it came recently; false when the
// channel is full or closed.
bool deliver_ice_candidate(IceSession& session, const std::string& candidate);

}  // namespace vantor::rendezvous_mediator
