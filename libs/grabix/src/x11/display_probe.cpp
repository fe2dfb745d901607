#include "libs/grabix/src/x11/display_probe.h"

#include <xcb/xcb.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace grabix {

DisplayAnswer probe_display(const char* name, std::chrono::milliseconds limit) {
  struct Probe {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<bool> reachable;
  };
  auto probe = std::make_shared<Probe>();
  std::optional<std::string> display;
  if (name) display = name;
  std::thread([probe, display = std::move(display)] {
    xcb_connection_t* connection = xcb_connect(display ? display->c_str() : nullptr, nullptr);
    const bool reachable = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    {
      std::lock_guard lock(probe->mutex);
      probe->reachable = reachable;
    }
    probe->done.notify_all();
  }).detach();
  std::unique_lock lock(probe->mutex);
  if (!probe->done.wait_for(lock, limit, [&] { return probe->reachable.has_value(); })) return DisplayAnswer::Silent;
  return *probe->reachable ? DisplayAnswer::Answers : DisplayAnswer::Refuses;
}

}  // namespace grabix
