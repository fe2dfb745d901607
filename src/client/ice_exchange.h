#pragma once

// Trickling ICE candidates of the controlling side's WebRTC leg through the rendezvous
// connection once the answer has been applied: our new candidates go to the peer as
// IceCandidate messages (each sent once more 400 ms later), and the peer's candidates that
// come back on the same connection go into the stream. The task owns the connection and ends
// when its stop handle fires or goes, or when the connection ends or a send fails.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/stream.h"
#include "libs/zqh_common/src/webrtc/rtc_channel_stream.h"

#include <atomic>
#include <memory>
#include <string>

namespace vantor::client {

// The sending end of the exchange's stop signal: `fire` or dropping it ends the task within
// one pass (about 100 ms, plus a send in progress).
class IceExchangeStop {
 public:
  explicit IceExchangeStop(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  ~IceExchangeStop() { fire(); }
  IceExchangeStop(const IceExchangeStop&) = delete;
  IceExchangeStop& operator=(const IceExchangeStop&) = delete;
  void fire() { flag_->store(true); }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

// Starts the exchange on `ex`.
std::unique_ptr<IceExchangeStop> spawn_ice_exchange(zqh_common::Executor ex, zqh_common::StreamPtr rendezvous,
                                                    std::unique_ptr<zqh_common::webrtc::CandidateReceiver> local,
                                                    zqh_common::webrtc::RtcChannelStream stream, std::string peer_id,
                                                    std::string session_key);

// The task body, for tests that drive it directly.
zqh_common::Task<void> ice_exchange_task(zqh_common::StreamPtr rendezvous,
                                         std::unique_ptr<zqh_common::webrtc::CandidateReceiver> local,
                                         zqh_common::webrtc::RtcChannelStream stream, std::string peer_id,
                                         std::string session_key, std::shared_ptr<std::atomic<bool>> stop);

}  // namespace vantor::client
