/*
 * Picks one of a connection's two outbound queues by message kind and stamps the entry with its
 * queuing time, by which the connection's loop later skips stale audio.
 */
#include "src/server/connection/conn_handle.h"

#include "libs/zqh_common/src/lib/log.h"

#include "libs/zqh_common/src/async/clock.h"
#include "proto/message.pb.h"

namespace vantor::server {
namespace {

bool goes_on_video_queue(const zqh::Message& message) {
  return message.has_video_frame() ||
         (message.has_misc() && message.misc().has_switch_display());
}

}  // namespace

void ConnHandle::send(const SharedMessage& message) const {
  const auto& sender = goes_on_video_queue(*message) ? video_ : main_;
  // There is no fallback to the other queue: without a video sender, frames are dropped even if
  // the main one exists.
  if (!sender) return;
  if (!sender->send(OutboundItem{zqh_common::clock().now(), message})) {
    ZLOG_DEBUG("vantor::server::connection", "channel closed, vantor::server::connection:{}:{}",
               __FILE__, __LINE__);
  }
}

}  // namespace vantor::server
