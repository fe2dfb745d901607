// Clipboard figures on a private Xvfb display, as "name value unit" lines:
// - clipboard_change_to_message_p50/p90: from another client taking the clipboard to the
//   subscribed loop holding the message for its peers (XFixes notice, TARGETS and conversions);
// - clipboard_change_to_peer_p50/p90: the same until the message has crossed a sealed stream on
//   127.0.0.1 and been read on the other end;
// - rgba_33mb_send: turning a 33 MB RGBA image into its peer entry, next to zstd alone on the
//   same bytes; rgba_33mb_receive: the receiving side's check, then the write as PNG.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "bench/loopback_stream.h"
#include "libs/clipboard/src/platform/unix/x11/selection.h"
#include "libs/zqh_common/src/compress.h"
#include "src/clipboard/sync.h"
#include "tests/fixtures/xvfb.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace x11 = clipboard::platform::unix::x11;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void change_delay(const std::string& display) {
  vantor::clipboard::ClipboardHub hub(display);
  auto queue = std::make_shared<vantor::clipboard::NoticeQueue>();
  if (auto error = hub.listener().subscribe("bench", vantor::clipboard::NoticeSender(queue))) {
    std::printf("clipboard_change_error 1 %s\n", error->c_str());
    return;
  }
  std::string error;
  auto user = x11::SelectionOwner::open(display, error);  // the user's program
  vantor::clipboard::PasteboardSlot slot;
  boost::asio::io_context here_io, peer_io;
  auto ends = vantor::bench::loopback_stream_pair(here_io, peer_io);
  zqh_common::PacketStream& here = *ends.first;
  zqh_common::PacketStream& peer = *ends.second;
  // Sends `msg` to the peer's end and reads it there; false when it did not arrive.
  auto cross = [&](const zqh::Message& msg) {
    auto sent = boost::asio::co_spawn(here_io, [&]() -> zqh_common::Task<void> { (void)co_await here.send(msg); },
                                      boost::asio::use_future);
    here_io.restart();
    here_io.run();
    sent.get();
    auto read = boost::asio::co_spawn(peer_io, [&]() -> zqh_common::Task<bool> {
      auto frame = co_await peer.next();
      co_return frame && *frame;
    }, boost::asio::use_future);
    peer_io.restart();
    peer_io.run();
    return read.get();
  };
  std::vector<double> samples, peer_samples;
  for (int i = 0; i < 40; ++i) {
    const std::string text = "copy " + std::to_string(i);
    const auto start = Clock::now();
    user->offer({x11::Offer::bytes("UTF8_STRING", vantor::clipboard::Bytes(text.begin(), text.end()))}, error);
    for (;;) {
      vantor::clipboard::ListenerNotice notice;
      if (queue->pop(2s, notice) != vantor::clipboard::NoticeQueue::Wait::Notice) break;
      auto msg = hub.get_clipboard_msg(slot);
      if (msg && msg->multi_clipboards().clipboards(0).content() == text) {
        samples.push_back(ms_since(start));
        if (cross(*msg)) peer_samples.push_back(ms_since(start));
        break;
      }
    }
    std::this_thread::sleep_for(5ms);
  }
  hub.listener().unsubscribe("bench");
  for (auto [name, figures] : {std::pair{"message", &samples}, std::pair{"peer", &peer_samples}}) {
    std::sort(figures->begin(), figures->end());
    if (figures->empty()) continue;
    std::printf("clipboard_change_to_%s_p50 %.3f ms\n", name, (*figures)[figures->size() / 2]);
    std::printf("clipboard_change_to_%s_p90 %.3f ms\n", name, (*figures)[figures->size() * 9 / 10]);
  }
}

void rgba_send(const std::string& display) {
  const int w = 4096, h = 2048;  // 33.5 MB of RGBA
  vantor::clipboard::Bytes pixels(static_cast<size_t>(w) * h * 4);
  std::mt19937 gen(1);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &pixels[(static_cast<size_t>(y) * w + x) * 4];
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = static_cast<uint8_t>((x ^ y) + (gen() & 7));  // a photo-like bit of noise
      p[3] = 255;
    }
  }
  auto start = Clock::now();
  auto entry = vantor::clipboard::to_peer_entry(vantor::clipboard::Entry::rgba(pixels, w, h));
  const double send_ms = ms_since(start);
  start = Clock::now();
  auto frame = zqh_common::compress_frame(pixels);
  const double zstd_ms = ms_since(start);
  std::printf("rgba_33mb_send %.1f ms\n", send_ms);
  std::printf("rgba_33mb_zstd_alone %.1f ms\n", zstd_ms);
  std::printf("rgba_33mb_compressed %.1f MB\n", entry->content().size() / 1e6);

  vantor::clipboard::ClipboardHub hub(display);
  start = Clock::now();
  hub.update_clipboard({*entry}, vantor::clipboard::ClipboardSide::Controlling);
  hub.wait_writer_idle();
  std::printf("rgba_33mb_receive_and_write_png %.1f ms\n", ms_since(start));
  (void)frame;
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  vantor::testkit::XvfbServer xvfb(640, 480);
  if (!xvfb.running()) {
    std::printf("clipboard_bench_error 1 no Xvfb\n");
    return 1;
  }
  change_delay(xvfb.name());
  rgba_send(xvfb.name());
  return 0;
}
