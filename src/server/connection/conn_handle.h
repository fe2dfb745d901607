#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "src/server/channel.h"

namespace zqh {
class Message;
}

namespace vantor::server {

// Connection ids of the controlled side.
using ConnId = int32_t;

// One outgoing message, built once and shared by every connection it is queued to.
using SharedMessage = std::shared_ptr<const zqh::Message>;

// An entry of a connection's outbound queues: when it was queued, and the message.
struct OutboundItem {
  std::chrono::steady_clock::time_point queued_at;
  SharedMessage message;
};
using OutboundSender = ChannelSender<OutboundItem>;
using OutboundReceiver = ChannelReceiver<OutboundItem>;

// A connection's outbound handle, shared with the services it subscribes to. Copies are
// cheap; sending never blocks. A handle without senders accepts messages and drops them.
class ConnHandle {
 public:
  ConnHandle(ConnId id, std::optional<OutboundSender> main, std::optional<OutboundSender> video)
      : id_(id), main_(std::move(main)), video_(std::move(video)) {}

  ConnId id() const { return id_; }

  // Queues the message with the current time: video frames and display-switch notices on the
  // video queue (so the notice stays in order with the frames), everything else on the main
  // queue. A closed queue drops the message with a debug line.
  void send(const SharedMessage& message) const;

  const std::optional<OutboundSender>& main_sender() const { return main_; }
  const std::optional<OutboundSender>& video_sender() const { return video_; }

 private:
  ConnId id_;
  std::optional<OutboundSender> main_;
  std::optional<OutboundSender> video_;
};

}  // namespace vantor::server
