// The whiteboard overlay on a private Xvfb with two monitors, driven through the server side
// (forward_event, the client loop, the "_whiteboard" socket) in this process: the process's CPU
// time over 10 s idle and over 10 s of a pointer moving at 60 Hz, and the delay from the
// forward_event of a move that goes out at once to the end of the frame that draws it (p50,
// p90). Goals: idle under 1 % of a core, p90 under 33 ms.
#include "src/whiteboard/client.h"
#include "src/whiteboard/overlay.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/xvfb.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;
using Steady = steady_clock;

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

vantor::ipc::CustomEvent move(float x, float y) {
  vantor::ipc::CustomEvent e;
  e.value = vantor::ipc::CustomEvent::Cursor{vantor::ipc::Cursor{x, y, 0xff3070d0u, 0, "Bench peer"}};
  return e;
}

}  // namespace

int main() {
  namespace wb = vantor::whiteboard;
  vantor::testkit::TempConfigHome home;
  std::filesystem::create_directories(home.root() / "run");
  vantor::testkit::XvfbServer xvfb(1280, 480);
  if (!xvfb.running() || !xvfb.add_two_monitors()) {
    std::fprintf(stderr, "no Xvfb\n");
    return 1;
  }
  vantor::testkit::DisplayEnv env(xvfb.name());

  std::mutex mutex;
  std::condition_variable drawn;
  uint64_t frames = 0;
  Steady::time_point last_frame;
  wb::set_frame_observer([&](size_t) {
    std::lock_guard lock(mutex);
    ++frames;
    last_frame = Steady::now();
    drawn.notify_all();
  });
  auto overlay = std::async(std::launch::async, [] { return wb::run_overlay(); });
  {
    std::unique_lock lock(mutex);
    if (!drawn.wait_for(lock, 10s, [&] { return frames > 0; })) {
      std::fprintf(stderr, "the overlay drew nothing\n");
      return 1;
    }
  }
  wb::Platform platform;
  platform.console_owner = [] { return std::string("1000"); };
  platform.runs_as_root = [] { return false; };
  wb::set_platform(platform);
  wb::set_enabled(true);
  const std::string key = "1-cursor";
  wb::start_client(key);
  for (int i = 0; i < 1000 && !wb::is_client_running(); ++i) std::this_thread::sleep_for(5ms);
  if (!wb::is_client_running()) {
    std::fprintf(stderr, "no connection to the overlay\n");
    return 1;
  }

  // Delay: runs of four quick moves; the fourth goes at once.
  std::vector<double> delays;
  for (int i = 0; i < 100; ++i) {
    uint64_t before;
    {
      std::lock_guard lock(mutex);
      before = frames;
    }
    const float x = 700.0f + static_cast<float>(i % 400);
    for (int j = 0; j < 3; ++j) wb::forward_event(key, move(x, 100));
    const auto start = Steady::now();
    wb::forward_event(key, move(x, 100));
    std::unique_lock lock(mutex);
    if (!drawn.wait_for(lock, 2s, [&] { return frames > before; })) {
      std::fprintf(stderr, "move %d was never drawn\n", i);
      return 1;
    }
    delays.push_back(duration<double, std::milli>(last_frame - start).count());
    lock.unlock();
    std::this_thread::sleep_for(milliseconds(20 + (i * 7) % 17));
  }

  std::this_thread::sleep_for(1s);  // the held moves' flush is over
  double cpu = cpu_seconds();
  auto wall = Steady::now();
  std::this_thread::sleep_for(10s);
  const double idle = (cpu_seconds() - cpu) / duration<double>(Steady::now() - wall).count();

  cpu = cpu_seconds();
  wall = Steady::now();
  for (int i = 0; i < 600; ++i) {
    wb::forward_event(key, move(700.0f + static_cast<float>(i % 500), 100.0f + static_cast<float>(i % 300)));
    std::this_thread::sleep_until(wall + microseconds(16'667 * (i + 1)));
  }
  const double moving = (cpu_seconds() - cpu) / duration<double>(Steady::now() - wall).count();

  wb::remove_client_entry(key);
  if (overlay.wait_for(10s) != std::future_status::ready) {
    std::fprintf(stderr, "the overlay did not end\n");
    return 1;
  }
  wb::set_frame_observer(nullptr);
  std::sort(delays.begin(), delays.end());
  std::printf("whiteboard_idle_cpu %.3f %%core\n", idle * 100);
  std::printf("whiteboard_pointer_60hz_cpu %.3f %%core\n", moving * 100);
  std::printf("whiteboard_forward_to_frame_p50 %.2f ms\n", delays[delays.size() / 2]);
  std::printf("whiteboard_forward_to_frame_p90 %.2f ms\n", delays[delays.size() * 9 / 10]);
  return 0;
}
