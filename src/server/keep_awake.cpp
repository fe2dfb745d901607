#include "src/server/keep_awake.h"

#include "libs/zqh_common/src/config/config.h"
#include "src/server/connection/log.h"
#include "src/server/connection/session_registry.h"

#include <chrono>

namespace vantor::server {

void KeepAwake::apply(size_t authorised, size_t remote) {
  const bool on = option_();
  set_keep_awake_seen(on);
  if (authorised == 0 || !on) {
    if (lock_) {
      lock_.reset();
      server_log()->info("drop wakelock");
    }
    return;
  }
  const bool display = remote > 0;
  if (!lock_) {
    lock_ = assertions_->new_wakelock(display);
  } else if (display != display_) {
    server_log()->info("set wakelock display to {}", display);
    if (auto set = lock_->set_display(display); !set) {
      server_log()->error("failed to set wakelock display to {}: {}", display, set.error().message);
    }
  }
  display_ = display;
}

KeepAwakeWorker::KeepAwakeWorker(KeepAwake keep_awake) {
  auto [sender, receiver] = make_channel<std::pair<size_t, size_t>>();
  sender_.emplace(std::move(sender));
  thread_ = std::thread([this, keep_awake = std::move(keep_awake), receiver = std::move(receiver)]() mutable {
    while (!stop_.load()) {
      if (auto next = receiver.recv_for(std::chrono::milliseconds(200))) keep_awake.apply(next->first, next->second);
    }
  });
}

KeepAwakeWorker::~KeepAwakeWorker() {
  stop_ = true;
  thread_.join();
}

void KeepAwakeWorker::request(size_t authorised, size_t remote) {
  if (!sender_->send({authorised, remote})) {
    conn_log()->debug("wake request dropped: worker gone, vantor::server::connection::raii:{}:{}", __FILE__, __LINE__);
  }
}

void start_keep_awake_worker() {
  static auto* worker = new KeepAwakeWorker(KeepAwake(platform::power_assertions(), [] {
    return zqh_common::config::Config::get_bool_option("keep-awake-during-incoming-sessions");
  }));
  set_wake_request_sink([](size_t all, size_t remote) { worker->request(all, remote); });
}

}  // namespace vantor::server
