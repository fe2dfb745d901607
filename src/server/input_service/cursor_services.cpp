#include "src/server/input_service/cursor_services.h"

#include "libs/grabix/src/x11/display.h"
#include "libs/zqh_common/src/compress.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/wire/payloads.h"
#include "proto/message.pb.h"
#include "src/platform/linux/cursor.h"
#include "src/server/connection/input_worker.h"
#include "src/server/connection/session_registry.h"
#include "src/server/input_service/input_service.h"
#include "src/server/input_service/log.h"

#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

namespace vantor::server::input_service {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kInterval{33};
// A peer's own pointer move is not echoed back to it within this time.
constexpr int64_t kOwnMoveMs = 300;
constexpr int32_t kUnset = std::numeric_limits<int32_t>::min();

struct CursorCache {
  std::mutex mutex;
  std::unordered_map<uint64_t, SharedMessage> messages;
  size_t colour_bytes = 0;
};
CursorCache& cursor_cache() {
  static auto* c = new CursorCache;
  return *c;
}

void clear_cursor_cache() {
  auto& c = cursor_cache();
  std::lock_guard lock(c.mutex);
  c.messages.clear();
  c.colour_bytes = 0;
}

size_t cursor_cache_bytes() {
  auto& c = cursor_cache();
  std::lock_guard lock(c.mutex);
  return c.colour_bytes;
}

std::atomic<uint32_t> last_cursor_seed{0};

struct SysCursorPos {
  std::mutex mutex;
  int32_t x = kUnset;
  int32_t y = kUnset;
};
SysCursorPos& sys_cursor_pos() {
  static auto* p = new SysCursorPos;
  return *p;
}

void set_sys_cursor_pos(int32_t x, int32_t y) {
  auto& p = sys_cursor_pos();
  std::lock_guard lock(p.mutex);
  p.x = x;
  p.y = y;
}

std::pair<int32_t, int32_t> sys_cursor_pos_now() {
  auto& p = sys_cursor_pos();
  std::lock_guard lock(p.mutex);
  return {p.x, p.y};
}

std::atomic<bool> polling{false};

// The polling thread. It is joined when the process exits, so that it never reads the pointer
// while the libraries it uses are torn down.
struct Poller {
  ~Poller() {
    polling = false;
    std::lock_guard lock(mutex);
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();
    } else {
      thread.join();
    }
  }
  std::mutex mutex;
  std::thread thread;
};
Poller& poller() {
  static Poller p;
  return p;
}

void cursor_pos_poll_thread() {
  while (polling.load()) {
    const auto start = std::chrono::steady_clock::now();
    if (auto at = platform::pointer_location()) set_sys_cursor_pos(at->first, at->second);
    const auto spent = std::chrono::steady_clock::now() - start;
    if (spent < kInterval) std::this_thread::sleep_for(kInterval - spent);
  }
  set_sys_cursor_pos(kUnset, kUnset);
}

// The cursor message for an image read from the system: the cached one for its id, else a new
// one with the pixels compressed. A cache that reached its limit starts over with it.
SharedMessage cursor_message(const zqh::CursorData& image) {
  const auto& pixels = image.colors();
  const uint64_t id = zqh_common::cursor_id(
      image.width(), image.height(), image.hotx(), image.hoty(),
      {reinterpret_cast<const uint8_t*>(pixels.data()), pixels.size()});
  SharedMessage message;
  if (auto cached = get_cached_cursor_message(id)) {
    message = *cached;
  } else {
    auto built = std::make_shared<zqh::Message>();
    auto* data = built->mutable_cursor_data();
    data->set_id(id);
    data->set_hotx(image.hotx());
    data->set_hoty(image.hoty());
    data->set_width(image.width());
    data->set_height(image.height());
    auto compressed =
        zqh_common::compress_frame({reinterpret_cast<const uint8_t*>(pixels.data()), pixels.size()});
    data->set_colors(std::string(compressed.begin(), compressed.end()));
    message = cache_cursor_message(std::move(built));
  }
  if (cursor_cache_bytes() >= kCursorCacheLimit) {
    clear_cursor_cache();
    message = cache_cursor_message(std::move(message));
  }
  return message;
}

struct CursorLoop {
  SharedMessage current;
  uint32_t handled_seed = 0;
};

ActionResult mouse_cursor_pass(const CursorService::Ptr& service, CursorLoop& loop) {
  auto seed = platform::cursor_seed();
  if (!seed) return seed.error();
  if (*seed != last_cursor_seed.load()) {
    last_cursor_seed = *seed;
    if (*seed != loop.handled_seed) {
      auto image = platform::get_cursor_data(0);
      if (!image) return image.error();
      SharedMessage message = cursor_message(*image);
      log()->trace("Cursor data updated, hcursor: {}", *seed);
      loop.handled_seed = *seed;
      if (message != loop.current) {
        service->send_shared(message);
        loop.current = std::move(message);
      }
    }
  }
  // Nothing to show before the first image was read: a newcomer then gets the next one.
  return service->snapshot([&](SnapshotView<CursorSubscriber>& view) -> ActionResult {
    if (loop.current) view.send(loop.current);
    return {};
  });
}

// The state after the last subscriber left: the next one reads the cursor afresh, and keys a
// peer left held are released, behind the input its connection still has queued.
CursorLoop reset_cursor_state() {
  clear_cursor_cache();
  last_cursor_seed = 0;
  release_held_keys_behind_queued_input();
  return {};
}

using Position = std::pair<int32_t, int32_t>;

ActionResult mouse_pos_pass(const GenericService::Ptr& service, std::optional<Position>& previous) {
  const Position now = sys_cursor_pos_now();
  if (now.first == kUnset || now.second == kUnset) return {};
  if (previous && *previous != now) {
    auto message = std::make_shared<zqh::Message>();
    message->mutable_cursor_position()->set_x(now.first);
    message->mutable_cursor_position()->set_y(now.second);
    const LatestInput input = latest_input();
    if (zqh_common::clock().unix_millis() - input.time_ms < kOwnMoveMs) {
      service->send_except(message, input.conn);
    } else {
      service->send_shared(message);
    }
  }
  previous = now;
  return {};
}

ActionResult window_focus_pass(const GenericService::Ptr& service, int& previous) {
  const auto displays = grabix::get_cached_displays();
  if (displays.size() < 2) return {};
  const auto index = platform::get_main_display_id(displays);
  if (!index) return {};
  const int current = static_cast<int>(*index);
  if (previous != -1 && previous != current) {
    auto message = std::make_shared<zqh::Message>();
    message->mutable_misc()->set_follow_current_display(current);
    service->send_shared(message);
  }
  previous = current;
  return {};
}

}  // namespace

std::optional<SharedMessage> get_cached_cursor_message(uint64_t id) {
  auto& c = cursor_cache();
  std::lock_guard lock(c.mutex);
  auto it = c.messages.find(id);
  if (it == c.messages.end()) return std::nullopt;
  return it->second;
}

SharedMessage cache_cursor_message(SharedMessage message) {
  if (!message->has_cursor_data()) return message;
  auto& c = cursor_cache();
  std::lock_guard lock(c.mutex);
  auto [it, inserted] = c.messages.try_emplace(message->cursor_data().id(), message);
  if (inserted) c.colour_bytes += message->cursor_data().colors().size();
  return it->second;
}

void start_cursor_pos_polling() {
  auto& p = poller();
  std::lock_guard lock(p.mutex);
  if (polling.load()) return;
  // A poller told to stop ends at its next check.
  if (p.thread.joinable()) p.thread.join();
  polling = true;
  p.thread = std::thread(cursor_pos_poll_thread);
}

void stop_cursor_pos_polling_if_idle() {
  when_no_authed_remote([] { polling = false; });
}

bool cursor_pos_polling() { return polling.load(); }

}  // namespace vantor::server::input_service

namespace vantor::server {

namespace is = input_service;

std::shared_ptr<CursorService> new_cursor_service() {
  auto service = CursorService::create("mouse_cursor", true);
  service->start_periodic_worker<is::CursorLoop>(
      is::kInterval,
      [started = false]() mutable {
        if (!std::exchange(started, true)) return is::CursorLoop{};
        return is::reset_cursor_state();
      },
      is::mouse_cursor_pass);
  return service;
}

std::shared_ptr<GenericService> new_pos_service() {
  auto service = GenericService::create("mouse_pos", false);
  service->start_periodic_worker<std::optional<is::Position>>(
      is::kInterval, [] { return std::optional<is::Position>{}; }, is::mouse_pos_pass);
  return service;
}

std::shared_ptr<GenericService> new_window_focus_service() {
  auto service = GenericService::create("window_focus", false);
  // The first index found after a reset is only remembered; at start, a focus away from the
  // first display is sent at once.
  service->start_periodic_worker<int>(
      is::kInterval, [started = false]() mutable { return std::exchange(started, true) ? -1 : 0; },
      is::window_focus_pass);
  return service;
}

}  // namespace vantor::server
