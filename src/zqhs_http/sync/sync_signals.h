#pragma once

// The sync-signal channel: lists of connection ids that the account server's web console asked
// to close, broadcast by the heartbeat to every server connection. A receiver sees every list
// sent after it subscribed; one that falls more than 16 lists behind loses the oldest and learns
// how many it lost. The channel is process-wide and created on first use, which also starts the
// heartbeat (a no-op while the heartbeat is switched off).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vantor::zqhs_http {

using SyncSignal = std::vector<int32_t>;
inline constexpr size_t kSyncSignalCapacity = 16;

class SyncSignalReceiver {
 public:
  struct State;
  explicit SyncSignalReceiver(std::shared_ptr<State> state);
  ~SyncSignalReceiver();
  SyncSignalReceiver(SyncSignalReceiver&&) = default;
  SyncSignalReceiver& operator=(SyncSignalReceiver&&) = default;

  // The oldest list not yet taken, if any.
  std::optional<SyncSignal> try_recv();
  // The number of lists lost to lagging since the last call.
  size_t take_lost();

 private:
  std::shared_ptr<State> state_;
};

// `wake` (may be empty) runs on the sending thread after each list reached this receiver.
SyncSignalReceiver subscribe_sync_signals(std::function<void()> wake = {});

// Sends `ids` to every receiver; with none, the list is dropped.
void broadcast_sync_signal(const SyncSignal& ids);

// Creates the channel (and with it starts the heartbeat) once per process.
void start_heartbeat_sync();

}  // namespace vantor::zqhs_http
