#include "src/client/ice_exchange.h"

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/async/timeout.h"
#include "libs/zqh_common/src/rate_limiter.h"
#include "proto/rendezvous.pb.h"
#include "src/client/log.h"

#include <vector>

namespace vantor::client {
namespace {

using zqh_common::Task;
using namespace std::chrono_literals;

constexpr uint64_t kSendLimitMs = 3'000;
constexpr auto kResendAfter = 400ms;
constexpr uint64_t kPollMs = 100;

struct Sent {
  zqh_common::Clock::TimePoint at;
  zqh::RendezvousMessage message;
};

}  // namespace

Task<void> ice_exchange_task(zqh_common::StreamPtr rendezvous, std::unique_ptr<zqh_common::webrtc::CandidateReceiver> local,
                             zqh_common::webrtc::RtcChannelStream stream, std::string peer_id, std::string session_key,
                             std::shared_ptr<std::atomic<bool>> stop) {
  std::vector<Sent> sent;
  bool local_ended = !local;
  uint64_t add_failures = 0;
  zqh_common::RateLimiter add_report(std::chrono::seconds(60));
  bool first_failure = true;
  while (!stop->load()) {
    while (!local_ended) {
      bool ended = false;
      auto candidate = local->try_next(ended);
      if (!candidate) {
        local_ended = ended;
        break;
      }
      zqh::RendezvousMessage message;
      auto& ice = *message.mutable_ice_candidate();
      ice.set_id(peer_id);
      ice.set_socket_addr("");
      ice.set_session_key(session_key);
      ice.set_candidate(*candidate);
      auto r = co_await zqh_common::timeout(kSendLimitMs, rendezvous->send(message));
      if (!r) {
        if (r.error() == zqh_common::Error::deadline_elapsed())
          client_log()->warn("WebRTC ICE candidate send timed out");
        else
          client_log()->warn("failed to send WebRTC ICE candidate: {}", r.error().message);
        co_return;
      }
      sent.push_back({zqh_common::clock().now(), std::move(message)});
    }
    const auto now = zqh_common::clock().now();
    for (size_t i = 0; i < sent.size();) {
      if (now - sent[i].at < kResendAfter) {
        ++i;
        continue;
      }
      zqh::RendezvousMessage message = std::move(sent[i].message);
      sent[i] = std::move(sent.back());
      sent.pop_back();
      auto r = co_await zqh_common::timeout(kSendLimitMs, rendezvous->send(message));
      if (!r) {
        if (r.error() == zqh_common::Error::deadline_elapsed())
          client_log()->warn("WebRTC ICE candidate re-send timed out");
        else
          client_log()->warn("failed to re-send WebRTC ICE candidate: {}", r.error().message);
        co_return;
      }
    }
    auto frame = co_await zqh_common::timeout(kPollMs, rendezvous->next());
    if (!frame) {
      if (frame.error() == zqh_common::Error::deadline_elapsed()) continue;
      client_log()->debug("WebRTC ICE bridge socket read ended: {}", frame.error().message);
      co_return;
    }
    if (!*frame) co_return;
    auto message = base::parse<zqh::RendezvousMessage>(std::span<const uint8_t>(**frame));
    if (!message || !message.value->has_ice_candidate()) continue;
    const auto& ice = message.value->ice_candidate();
    if (ice.session_key().empty() || ice.session_key() != session_key || ice.candidate().empty()) continue;
    auto added = co_await stream.add_ice_candidate(ice.candidate());
    if (added) continue;
    ++add_failures;
    auto due = add_report.check();
    if (first_failure || due) {
      client_log()->warn("failed to add {} WebRTC ICE candidate(s), last: {}", add_failures, added.error().message);
      add_failures = 0;
      first_failure = false;
    }
  }
}

std::unique_ptr<IceExchangeStop> spawn_ice_exchange(zqh_common::Executor ex, zqh_common::StreamPtr rendezvous,
                                                    std::unique_ptr<zqh_common::webrtc::CandidateReceiver> local,
                                                    zqh_common::webrtc::RtcChannelStream stream, std::string peer_id,
                                                    std::string session_key) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  boost::asio::co_spawn(zqh_common::own_strand(ex),
                        ice_exchange_task(std::move(rendezvous), std::move(local), std::move(stream),
                                          std::move(peer_id), std::move(session_key), flag),
                        boost::asio::detached);
  return std::make_unique<IceExchangeStop>(flag);
}

}  // namespace vantor::client
