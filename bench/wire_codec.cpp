// Encode and parse throughput of the codec layer next to stock protobuf on the same messages:
// a VideoFrame carrying a 1 MiB payload, a small MouseEvent and a KeyEvent (whose oneof comes
// before its last regular field, so our field order differs from the generated serializer's).
#include "libs/base/src/wire/codec.h"
#include "proto/message.pb.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

zqh::Message video_frame() {
  zqh::Message m;
  auto* frame = m.mutable_video_frame();
  frame->set_display(1);
  auto* packet = frame->mutable_vp9s()->add_frames();
  packet->set_data(std::string(1 << 20, '\x5a'));
  packet->set_key(true);
  packet->set_pts(123456);
  return m;
}

zqh::Message mouse_event() {
  zqh::Message m;
  auto* e = m.mutable_mouse_event();
  e->set_mask(9);
  e->set_x(1280);
  e->set_y(-720);
  e->add_modifiers(zqh::Control);
  e->add_modifiers(zqh::Shift);
  return m;
}

zqh::Message key_event() {
  zqh::Message m;
  auto* e = m.mutable_key_event();
  e->set_down(true);
  e->set_press(true);
  e->set_chr(0x61);
  e->add_modifiers(zqh::Shift);
  e->set_mode(zqh::Map);
  return m;
}

template <zqh::Message (*Make)()>
void encode_ours(benchmark::State& state) {
  const zqh::Message m = Make();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = base::encode(m);
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

template <zqh::Message (*Make)()>
void encode_stock(benchmark::State& state) {
  const zqh::Message m = Make();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out;
    m.SerializeToString(&out);
    bytes += out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

template <zqh::Message (*Make)()>
void parse_ours(benchmark::State& state) {
  const std::string wire = base::encode(Make());
  for (auto _ : state) {
    zqh::Message m;
    if (base::parse_into(base::as_bytes(wire), m)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(wire.size() * state.iterations()));
}

template <zqh::Message (*Make)()>
void parse_stock(benchmark::State& state) {
  const std::string wire = base::encode(Make());
  for (auto _ : state) {
    zqh::Message m;
    if (!m.ParseFromString(wire)) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(wire.size() * state.iterations()));
}

BENCHMARK(encode_ours<video_frame>)->Name("video_frame_1MiB/encode/ours");
BENCHMARK(encode_stock<video_frame>)->Name("video_frame_1MiB/encode/stock");
BENCHMARK(parse_ours<video_frame>)->Name("video_frame_1MiB/parse/ours");
BENCHMARK(parse_stock<video_frame>)->Name("video_frame_1MiB/parse/stock");
BENCHMARK(encode_ours<mouse_event>)->Name("mouse_event/encode/ours");
BENCHMARK(encode_stock<mouse_event>)->Name("mouse_event/encode/stock");
BENCHMARK(parse_ours<mouse_event>)->Name("mouse_event/parse/ours");
BENCHMARK(parse_stock<mouse_event>)->Name("mouse_event/parse/stock");
BENCHMARK(encode_ours<key_event>)->Name("key_event/encode/ours");
BENCHMARK(encode_stock<key_event>)->Name("key_event/encode/stock");
BENCHMARK(parse_ours<key_event>)->Name("key_event/parse/ours");
BENCHMARK(parse_stock<key_event>)->Name("key_event/parse/stock");

}  // namespace

BENCHMARK_MAIN();
