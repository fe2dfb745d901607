#pragma once

#include <map>
#include <optional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "src/server/connection/conn_handle.h"
#include "src/server/service.h"

namespace vantor::server {

// The controlled side's one server record: the open connections, every service by name and
// the connection id counter. Always used through SharedServer, under its lock.
struct Server {
  std::map<ConnId, ConnHandle> connections;
  std::map<std::string, std::shared_ptr<Service>> services;
  // The last connection id handed out (or the start value).
  ConnId id_count = 0;

  // Files the service under its name; one already there under that name is dropped.
  void add_service(std::shared_ptr<Service> service);

  // Subscribes a logged-in connection to every non-video service and to "monitor" + display,
  // skipping the excluded names, and lists it among the connections.
  void add_connection(const ConnHandle& handle, const std::vector<std::string>& excluded, int display);
  // Unsubscribes the connection everywhere and forgets it.
  void remove_connection(ConnId id);
  // Brings one service's subscription of the connection to `on`; unknown names change nothing.
  void subscribe(const std::string& name, const ConnHandle& handle, bool on);
  // Sends "stop service" to every connection.
  void stop_all_connections();

  // The captured set of a connection: for every video service of either kind, subscribes it
  // when "monitor"/"camera" + index is listed and `subscribe_listed` is set, and unsubscribes
  // it when not listed (or the list is empty) and `unsubscribe_others` is set.
  void capture_displays(const ConnHandle& handle, bool camera, const std::vector<int>& indexes, bool subscribe_listed,
                        bool unsubscribe_others);
  // Sets an option on one video service, or on all of them without a display.
  void set_video_service_opt(std::optional<std::pair<bool, size_t>> display, const std::string& name,
                             const std::string& value);
  // The number of video services the connection is subscribed to.
  size_t count_video_subscriptions(ConnId id) const;
  // Captures high-density displays at their own scale while fewer than two video services are
  // active; called after every change of subscriptions.
  void refresh_capture_flag() const;
};

// "monitor" and "camera" services.
bool is_video_service(const std::string& name);

// The server record behind its read-write lock.
class SharedServer {
 public:
  template <class F>
  decltype(auto) write(F&& f) {
    std::unique_lock lock(mutex_);
    return std::forward<F>(f)(server_);
  }
  template <class F>
  decltype(auto) read(F&& f) const {
    std::shared_lock lock(mutex_);
    return std::forward<F>(f)(static_cast<const Server&>(server_));
  }

 private:
  mutable std::shared_mutex mutex_;
  Server server_;
};

using ServerPtr = std::shared_ptr<SharedServer>;

// Creates the server record with its fixed services ("audio", "display", "clipboard",
// "file-clipboard", "mouse_cursor", "mouse_pos", "window_focus"), each already running, and
// the connection id counter at a random start between 1 and 1999.
ServerPtr new_server();

// The process's own server record, created with new_server() on first use: the controlling
// side's voice call records through its "audio" service.
ServerPtr process_server();

// The counter's start value for a random draw r: (r remainder 1000) + 1000, the remainder
// keeping the sign of r.
ConnId connection_id_start(int32_t r);

}  // namespace vantor::server
