#include "src/server/service.h"

#include "libs/zqh_common/src/lib/log.h"
#include "proto/message.pb.h"

#include <algorithm>

namespace vantor::server {
namespace service_detail {

// Log target of every line of the service template.
constexpr const char* kTarget = "vantor::server::service";

void log_exit(const std::string& name) { ZLOG_INFO(kTarget, "Service {} exit", name); }
void log_enter_inner_loop(const std::string& name) {
  ZLOG_DEBUG(kTarget, "Enter {} service inner loop", name);
}
void log_exit_inner_loop(const std::string& name) {
  ZLOG_DEBUG(kTarget, "Exit {} service inner loop", name);
}
void log_action_error(const std::string& name, const std::string& error) {
  ZLOG_ERROR(kTarget, "Error of {} service: {}", name, error);
}
void log_snapshot(const std::string& name) {
  ZLOG_INFO(kTarget, "Call snapshot of {} service", name);
}
void log_join_failure(const std::string& name, const std::string& failure) {
  ZLOG_ERROR(kTarget, "Failed to join thread for service {}, {}", name, failure);
}

}  // namespace service_detail

std::chrono::milliseconds next_error_timeout(std::chrono::milliseconds previous,
                                             std::chrono::steady_clock::duration ran_for) {
  if (ran_for > std::chrono::seconds(1)) return kWorkerPoll;
  return std::min(previous * 2, std::chrono::milliseconds(1000));
}

void CursorSubscriber::send(const SharedMessage& message) {
  if (!message->has_cursor_data()) {
    handle.send(message);
    return;
  }
  const uint64_t cursor = message->cursor_data().id();
  if (auto it = sent_cursors.find(cursor); it != sent_cursors.end()) {
    handle.send(it->second);
    return;
  }
  handle.send(message);
  auto id_only = std::make_shared<zqh::Message>();
  id_only->set_cursor_id(cursor);
  sent_cursors.emplace(cursor, std::move(id_only));
}

}  // namespace vantor::server
