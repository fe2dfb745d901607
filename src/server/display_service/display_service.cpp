#include "src/server/display_service/display_service.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/lib/log.h"

#include <thread>

namespace vantor::server {
namespace {

const std::shared_ptr<spdlog::logger>& log() {
  static const auto* logger = new std::shared_ptr<spdlog::logger>(zqh_common::log::target("vantor::server::display_service"));
  return *logger;
}

// Sends the cached list when it changed since it was last sent.
void send_changed_displays(const GenericService::Ptr& service) {
  auto displays = grabix::Display::all();
  if (!displays) return;
  grabix::get_display_infos(*displays);
  auto changed = grabix::take_unsynced_displays();
  if (!changed) return;
  auto message = std::make_shared<zqh::Message>();
  for (const grabix::DisplayInfo& d : *changed) *message->mutable_peer_info()->add_displays() = to_message(d);
  service->send_shared(message);
  log()->info("Displays changed");
}

ActionResult display_service_loop(const GenericService::Ptr& service) {
  // A pass every 300 ms of the process clock; the thread wakes often enough to leave promptly.
  auto next_pass = zqh_common::clock().now();
  while (service->is_active()) {
    if (zqh_common::clock().now() >= next_pass) {
      next_pass = zqh_common::clock().now() + kDisplayCheckInterval;
      if (service->has_pending_subscribers()) {
        service_detail::log_snapshot(service->name());
        const bool others = service->has_active_subscribers();
        service->promote_pending_subscribers();
        if (others) {
          grabix::clear_displays_synced();
          return action_error("new subscriber");
        }
      }
      send_changed_displays(service);
    }
    std::this_thread::sleep_for(kWorkerPoll);
  }
  return {};
}

}  // namespace

zqh::DisplayInfo to_message(const grabix::DisplayInfo& d) {
  zqh::DisplayInfo info;
  info.set_x(d.x);
  info.set_y(d.y);
  info.set_width(d.width);
  info.set_height(d.height);
  info.set_name(d.name);
  info.set_online(d.online);
  info.set_cursor_embedded(d.cursor_embedded);
  info.mutable_original_resolution()->set_width(d.original_width);
  info.mutable_original_resolution()->set_height(d.original_height);
  info.set_scale(d.scale);
  return info;
}

std::shared_ptr<GenericService> new_display_service() {
  auto service = GenericService::create("display", true);
  service->start_worker(display_service_loop);
  return service;
}

}  // namespace vantor::server
