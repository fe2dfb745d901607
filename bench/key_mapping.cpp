// Time per local key event through the controlling side's key mapping, for each keyboard mode
// and peer platform (press and release alternate). The local keyboard's state comes from a fixed
// table, so the figures are the mapping's own cost without X round trips.

#include "src/keyboard/mapping.h"
#include "tests/fixtures/fake_keyboard_session.h"

#include <benchmark/benchmark.h>

namespace {

using vantor::keyboard::key_event_to_peer_events;
using keytap::ListenerKey;

keytap::Event key(ListenerKey k, bool down, const char* text) {
  keytap::Event e;
  if (down) {
    e.event_type = keytap::KeyPress{k};
  } else {
    e.event_type = keytap::KeyRelease{k};
  }
  e.platform_code = keytap::listener_key_to_xorg_keycode(k).value_or(0);
  if (text) e.unicode = keytap::UnicodeInfo{text, {}, false};
  return e;
}

void run(benchmark::State& state, const char* peer, int mode, const char* text) {
  vantor::keyboard::set_local_keyboard(std::make_shared<vantor::testing::FakeLocalKeyboard>());
  const keytap::Event events[] = {key(ListenerKey::KeyE, true, text), key(ListenerKey::KeyE, false, text)};
  std::size_t i = 0;
  for (auto _ : state) {
    auto out = key_event_to_peer_events(peer, events[i++ & 1], mode, true, 0);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
  vantor::keyboard::set_local_keyboard(nullptr);
}

void BM_Legacy(benchmark::State& s) { run(s, "linux", 0, "e"); }
void BM_MapToLinux(benchmark::State& s) { run(s, "linux", 1, nullptr); }
void BM_MapToWindows(benchmark::State& s) { run(s, "windows", 1, nullptr); }
void BM_MapToMac(benchmark::State& s) { run(s, "macos", 1, nullptr); }
void BM_TranslateText(benchmark::State& s) { run(s, "windows", 2, "\u00e9"); }
void BM_TranslateWithoutText(benchmark::State& s) { run(s, "windows", 2, nullptr); }

BENCHMARK(BM_Legacy);
BENCHMARK(BM_MapToLinux);
BENCHMARK(BM_MapToWindows);
BENCHMARK(BM_MapToMac);
BENCHMARK(BM_TranslateText);
BENCHMARK(BM_TranslateWithoutText);

}  // namespace

BENCHMARK_MAIN();
