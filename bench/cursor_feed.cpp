// Latency from a change of the cursor shape on a private Xvfb screen to the cursor message
// waiting in a subscriber's queue, over 100 changes between fresh shapes (so every one is read,
// hashed and compressed). The changes fall at spread phases of the service's 33 ms pass (a
// change right after the previous message would always wait a whole pass). Prints the median,
// p90 and worst case in milliseconds; the goal is a p90 within one pass.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "src/server/input_service/cursor_services.h"
#include "tests/fixtures/x_pointer.h"
#include "tests/fixtures/xvfb.h"

int main() {
  using namespace std::chrono;
  using vantor::server::OutboundItem;
  vantor::testkit::XvfbServer xvfb(640, 480);
  if (!xvfb.running()) {
    std::fprintf(stderr, "no Xvfb\n");
    return 1;
  }
  vantor::testkit::DisplayEnv env(xvfb.name());
  vantor::testkit::XPointer pointer(xvfb.name());
  pointer.warp(100, 100);
  pointer.set_root_cursor(32, 0, 0, 0x01);

  auto service = vantor::server::new_cursor_service();
  auto [tx, rx] = vantor::server::make_channel<OutboundItem>();
  service->on_subscribe(vantor::server::ConnHandle(1, std::move(tx), std::nullopt));
  if (!rx.recv_for(seconds(5))) {
    std::fprintf(stderr, "no first cursor\n");
    return 1;
  }

  std::vector<double> ms;
  for (int i = 0; i < 100; ++i) {
    const unsigned hot = static_cast<unsigned>(i % 32);
    std::this_thread::sleep_for(milliseconds((i * 7) % 33));
    const auto start = steady_clock::now();
    pointer.set_root_cursor(32, hot, 31 - hot, static_cast<unsigned char>(i + 2));
    auto item = rx.recv_for(seconds(5));
    if (!item) {
      std::fprintf(stderr, "cursor change %d never arrived\n", i);
      return 1;
    }
    ms.push_back(duration<double, std::milli>(item->queued_at - start).count());
  }
  service->join();
  std::sort(ms.begin(), ms.end());
  std::printf("cursor_change_to_queued_p50 %.2f ms\n", ms[ms.size() / 2]);
  std::printf("cursor_change_to_queued_p90 %.2f ms\n", ms[ms.size() * 9 / 10]);
  std::printf("cursor_change_to_queued_max %.2f ms\n", ms.back());
  return 0;
}
