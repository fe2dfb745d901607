#include "src/server/server.h"

#include <algorithm>
#include <random>
#include <set>

#include "proto/message.pb.h"

#include "src/server/display_service/display_service.h"
#include "src/server/audio_service/audio_service.h"
#include "src/server/fixed_services.h"
#include "src/server/input_service/cursor_services.h"
#include "libs/grabix/src/x11/display.h"

namespace vantor::server {

void Server::add_service(std::shared_ptr<Service> service) {
  std::string name = service->name();
  services.insert_or_assign(std::move(name), std::move(service));
}

bool is_video_service(const std::string& name) { return name.starts_with("monitor") || name.starts_with("camera"); }

void Server::add_connection(const ConnHandle& handle, const std::vector<std::string>& excluded, int display) {
  const std::string monitor = "monitor" + std::to_string(display);
  for (auto& [name, service] : services) {
    if (std::find(excluded.begin(), excluded.end(), name) != excluded.end()) continue;
    if (is_video_service(name) && name != monitor) continue;
    service->on_subscribe(handle);
  }
  refresh_capture_flag();
  connections.insert_or_assign(handle.id(), handle);
}

void Server::remove_connection(ConnId id) {
  for (auto& [name, service] : services) service->on_unsubscribe(id);
  connections.erase(id);
  refresh_capture_flag();
}

void Server::subscribe(const std::string& name, const ConnHandle& handle, bool on) {
  auto it = services.find(name);
  if (it == services.end() || it->second->is_subscribed(handle.id()) == on) return;
  if (on) {
    it->second->on_subscribe(handle);
  } else {
    it->second->on_unsubscribe(handle.id());
  }
  refresh_capture_flag();
}

void Server::stop_all_connections() {
  auto message = std::make_shared<zqh::Message>();
  message->mutable_misc()->set_stop_service(true);
  for (auto& [id, handle] : connections) handle.send(message);
}

void Server::capture_displays(const ConnHandle& handle, bool camera, const std::vector<int>& indexes,
                              bool subscribe_listed, bool unsubscribe_others) {
  std::set<std::string> listed;
  for (int index : indexes) listed.insert((camera ? "camera" : "monitor") + std::to_string(index));
  std::vector<std::string> names;
  for (const auto& [name, service] : services) {
    if (is_video_service(name)) names.push_back(name);
  }
  for (const auto& name : names) {
    if (listed.contains(name)) {
      if (subscribe_listed) subscribe(name, handle, true);
    } else if (unsubscribe_others) {
      subscribe(name, handle, false);
    }
  }
}

void Server::set_video_service_opt(std::optional<std::pair<bool, size_t>> display, const std::string& name,
                                   const std::string& value) {
  if (display) {
    auto it = services.find((display->first ? "camera" : "monitor") + std::to_string(display->second));
    if (it != services.end()) it->second->set_option(name, value);
    return;
  }
  for (auto& [service_name, service] : services) {
    if (is_video_service(service_name)) service->set_option(name, value);
  }
}

size_t Server::count_video_subscriptions(ConnId id) const {
  return std::count_if(services.begin(), services.end(),
                       [&](const auto& kv) { return is_video_service(kv.first) && kv.second->is_subscribed(id); });
}

void Server::refresh_capture_flag() const {
  const auto active = std::count_if(services.begin(), services.end(),
                                    [](const auto& kv) { return is_video_service(kv.first) && kv.second->is_active(); });
  grabix::set_retina_capture(active < 2);
}

ConnId connection_id_start(int32_t r) { return r % 1000 + 1000; }

ServerPtr new_server() {
  auto shared = std::make_shared<SharedServer>();
  shared->write([](Server& server) {
    std::random_device device;
    std::uniform_int_distribution<int32_t> draw;
    server.id_count = connection_id_start(draw(device));
    server.add_service(audio_service::new_audio_service());
    server.add_service(new_display_service());
    server.add_service(new_clipboard_service("clipboard"));
    server.add_service(new_clipboard_service("file-clipboard"));
    server.add_service(new_cursor_service());
    server.add_service(new_pos_service());
    server.add_service(new_window_focus_service());
  });
  return shared;
}

ServerPtr process_server() {
  static const ServerPtr server = new_server();
  return server;
}

}  // namespace vantor::server
