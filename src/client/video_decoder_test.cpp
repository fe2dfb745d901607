// test-label: client tsan
// The decoder thread's measure of how many frames per second it can finish, what it does with
// messages that carry no encoded frames or arrive after its display was dropped, and what it
// does when a codec's decoder keeps failing in a session with a scripted controlled side.
#include "src/client/video_decoder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>

#include "libs/grabix/src/common/convert.h"
#include "libs/grabix/src/common/vpxcodec.h"
#include "libs/grabix/src/common/wire.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "src/client/headless_sink.h"
#include "src/client/session.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/desktop_image.h"
#include "tests/fixtures/scripted_controlled_side.h"

namespace vantor::client {
namespace {

using namespace std::chrono_literals;
using Clock = DecodeRateMeter::Clock;

// Feeds `frames` frames that arrive `gap` apart and keep the decoder busy for `busy` each; the
// last rate a closed window reported.
std::optional<int32_t> feed(int frames, Clock::duration gap, Clock::duration busy) {
  DecodeRateMeter meter;
  Clock::time_point now{};
  std::optional<int32_t> last;
  for (int i = 0; i < frames; ++i) {
    now += gap;
    if (auto rate = meter.add(busy, now)) last = rate;
  }
  return last;
}

TEST(DecodeRateMeter, MeasuresWhatTheDecoderCanDoNotWhatArrives) {
  struct Case {
    const char* name;
    int frames;
    Clock::duration gap, busy;
    std::optional<int32_t> rate;
  };
  const Case cases[] = {
      {"a quiet screen: 5 frames a second, 10 ms each", 12, 200ms, 10ms, 100},
      {"a busy decoder: back to back, 40 ms each", 60, 40ms, 40ms, 25},
      {"under a second of frames reports nothing yet", 20, 40ms, 5ms, std::nullopt},
      {"frames that take no time stay a finite rate", 40, 30ms, 0ms, 35000},
  };
  for (const Case& c : cases) EXPECT_EQ(feed(c.frames, c.gap, c.busy), c.rate) << c.name;
}

TEST(DecodeRateMeter, EachWindowStartsAfresh) {
  DecodeRateMeter meter;
  Clock::time_point now{};
  std::optional<int32_t> rate;
  for (int i = 0; i < 50 && !rate; ++i) rate = meter.add(20ms, now += 25ms);  // 50 a second
  EXPECT_EQ(rate, 50);
  rate.reset();
  for (int i = 0; i < 50 && !rate; ++i) rate = meter.add(100ms, now += 100ms);  // now 10 a second
  EXPECT_EQ(rate, 10);
}

// A VP9 message whose payload no decoder can read.
zqh::VideoFrame broken_vp9() {
  zqh::VideoFrame frame;
  auto* f = frame.mutable_vp9s()->add_frames();
  f->set_data(std::string(64, '\x5a'));
  f->set_key(true);
  return frame;
}

// A VP8 key frame of a small desktop.
zqh::VideoFrame good_vp8() {
  auto encoder = grabix::VpxEncoder::create(grabix::VpxEncoderConfig{64, 64, 1.0f, grabix::VpxCodecId::VP8, std::nullopt}, false);
  EXPECT_TRUE(encoder);
  const auto desktop = testkit::make_desktop(64, 64);
  std::vector<uint8_t> yuv;
  EXPECT_TRUE(grabix::convert_to_yuv({desktop.pixels, desktop.stride(), 64, 64}, (*encoder)->input_layout(), yuv));
  auto encoded = (*encoder)->encode_frame(grabix::FrameInput::from_yuv(yuv), 0);
  EXPECT_TRUE(encoded);
  return grabix::to_video_frame(std::move(*encoded));
}

// `count` VP9 frames of a changing desktop `width` wide: a key frame and the frames following it.
std::vector<zqh::VideoFrame> vp9_frames(uint32_t width, int count) {
  auto encoder = grabix::VpxEncoder::create(grabix::VpxEncoderConfig{width, 64, 1.0f, grabix::VpxCodecId::VP9, std::nullopt}, false);
  EXPECT_TRUE(encoder);
  std::vector<zqh::VideoFrame> frames;
  std::vector<uint8_t> yuv;
  for (int i = 0; i < count && encoder; ++i) {
    const auto desktop = testkit::make_desktop(width, 64, static_cast<unsigned>(i));
    EXPECT_TRUE(grabix::convert_to_yuv({desktop.pixels, desktop.stride(), width, 64}, (*encoder)->input_layout(), yuv));
    auto encoded = (*encoder)->encode_frame(grabix::FrameInput::from_yuv(yuv), i * 33);
    EXPECT_TRUE(encoded);
    if (!encoded) break;
    frames.push_back(grabix::to_video_frame(std::move(*encoded)));
  }
  return frames;
}

// `count` VP8 frames of a changing 64 x 64 desktop: a key frame and the frames following it.
std::vector<zqh::VideoFrame> vp8_frames(int count) {
  auto encoder = grabix::VpxEncoder::create(grabix::VpxEncoderConfig{64, 64, 1.0f, grabix::VpxCodecId::VP8, std::nullopt}, false);
  EXPECT_TRUE(encoder);
  std::vector<zqh::VideoFrame> frames;
  std::vector<uint8_t> yuv;
  for (int i = 0; i < count && encoder; ++i) {
    const auto desktop = testkit::make_desktop(64, 64, static_cast<unsigned>(i));
    EXPECT_TRUE(grabix::convert_to_yuv({desktop.pixels, desktop.stride(), 64, 64}, (*encoder)->input_layout(), yuv));
    auto encoded = (*encoder)->encode_frame(grabix::FrameInput::from_yuv(yuv), i * 33);
    EXPECT_TRUE(encoded);
    if (!encoded) break;
    frames.push_back(grabix::to_video_frame(std::move(*encoded)));
  }
  return frames;
}

// `count` frames of a 128 x 96 desktop on which a small square moves: a key frame and the
// frames following it, each of which changes a few rows only.
std::vector<zqh::VideoFrame> small_changes(grabix::VpxCodecId codec, int count) {
  auto encoder = grabix::VpxEncoder::create(grabix::VpxEncoderConfig{128, 96, 1.0f, codec, std::nullopt}, false);
  EXPECT_TRUE(encoder);
  std::vector<zqh::VideoFrame> frames;
  std::vector<uint8_t> yuv;
  auto desktop = testkit::make_desktop(128, 96);
  for (int i = 0; i < count && encoder; ++i) {
    for (size_t y = 8 + 9 * static_cast<size_t>(i); y < 16 + 9 * static_cast<size_t>(i) && y < 96; ++y) {
      for (size_t x = 40; x < 48; ++x) {
        uint8_t* p = desktop.pixels.data() + y * desktop.stride() + x * 4;
        p[0] = static_cast<uint8_t>(40 * i), p[1] = 200, p[2] = static_cast<uint8_t>(255 - 30 * i);
      }
    }
    EXPECT_TRUE(grabix::convert_to_yuv({desktop.pixels, desktop.stride(), 128, 96}, (*encoder)->input_layout(), yuv));
    auto encoded = (*encoder)->encode_frame(grabix::FrameInput::from_yuv(yuv), i * 33);
    EXPECT_TRUE(encoded);
    if (!encoded) break;
    frames.push_back(grabix::to_video_frame(std::move(*encoded)));
  }
  return frames;
}

// Packets in the first video track of a recording.
std::string recorded_packets(const std::string& file) {
  const std::string command = "ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                              "stream=nb_read_packets -of csv=p=0 '" + file + "'";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[128];
    while (fgets(buf, sizeof buf, pipe)) out += buf;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A recording holds every frame the peer sent, also a hidden one that updates the decoder's
// references without a picture of its own: the frames after it are drawn from it.
TEST(DecoderThread, RecordingKeepsFramesThatShowNoPicture) {
  testkit::TempConfigHome home;
  zqh_common::config::LocalConfig::set_option("video-save-directory", (home.root() / "recordings").string());
  auto frames = vp8_frames(5);
  ASSERT_EQ(frames.size(), 5u);
  ASSERT_FALSE(frames[2].vp8s().frames(0).key());
  // The VP8 frame tag's show_frame bit: the decoder takes the frame and shows nothing.
  std::string hidden = frames[2].vp8s().frames(0).data();
  hidden[0] = static_cast<char>(hidden[0] & ~0x10);
  frames[2].mutable_vp8s()->mutable_frames(0)->set_data(hidden);

  auto sink = std::make_shared<HeadlessSink>();
  std::mutex mutex;
  int shown = 0;
  sink->set_picture_hook([&](int32_t, const grabix::RgbImage&) {
    std::lock_guard lock(mutex);
    ++shown;
  });
  SessionConfig config;
  config.peer_id = "127.0.0.1:1";
  config.sink = sink;
  auto session = Session::create(std::move(config));
  session->write([](SessionLoginState& s) {
    s.record_requested = true;
    s.recording_permission = true;
  });
  auto handle = std::make_unique<DecoderThreadHandle>(session, 0, false, std::make_shared<std::atomic<int32_t>>(-1));
  ASSERT_TRUE(handle->send_key_frame(frames[0]));
  for (size_t i = 1; i < frames.size(); ++i) {
    ASSERT_TRUE(handle->shared().push(frames[i]));
    handle->send(decoder_message::VideoQueued{});
  }
  ASSERT_TRUE(sink->wait_for(10s, [&](const HeadlessSink&) {
    std::lock_guard lock(mutex);
    return shown == 4;
  }));
  std::this_thread::sleep_for(1100ms);  // a shorter recording is removed
  handle.reset();                         // ends the recording
  const auto started = sink->wait_event("record_file", 1s);
  ASSERT_TRUE(started);
  EXPECT_EQ(recorded_packets(started->fields.at("path").get<std::string>()), "5");
}

// Pictures for the texture renderer have rows aligned to 64 bytes, pictures for the frame
// buffers packed rows; the option is read when the handler is made and again at each reset.
TEST(VideoDecodeHandler, RowAlignmentFollowsTheTextureRenderingOption) {
  testkit::TempConfigHome home;
  const auto frames = vp9_frames(100, 1);  // 400-byte rows, not a multiple of 64
  ASSERT_EQ(frames.size(), 1u);
  struct Case {
    const char* option;
    size_t align, stride;
  };
  const Case cases[] = {{"Y", 64, 448}, {"y", 1, 400}, {"", 1, 400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    zqh_common::config::LocalConfig::set_option("use-texture-render", c.option);
    VideoDecodeHandler handler(grabix::VideoCodecKind::VP9, 0);
    EXPECT_EQ(handler.image().align, c.align);
    grabix::Chroma chroma = grabix::Chroma::I420;
    auto decoded = handler.decode(frames[0], chroma);
    ASSERT_TRUE(decoded && *decoded);
    EXPECT_EQ(handler.image().stride(), c.stride);
    EXPECT_EQ(handler.image().data.size(), c.stride * 64);
  }
  zqh_common::config::LocalConfig::set_option("use-texture-render", "");
  VideoDecodeHandler handler(grabix::VideoCodecKind::VP9, 0);
  zqh_common::config::LocalConfig::set_option("use-texture-render", "Y");
  EXPECT_EQ(handler.image().align, 1u) << "read when the handler is made";
  handler.reset();
  EXPECT_EQ(handler.image().align, 64u) << "and again at a reset";
}

// A message without encoded frames between two frames of a stream leaves the display's decoder
// as it was: the frame after it still follows the key frame before it, and the codec is kept.
TEST(DecoderThread, AMessageWithoutEncodedFramesLeavesTheDecoderAsItWas) {
  struct Case {
    const char* name;
    std::function<void(zqh::VideoFrame&)> fill;
  };
  const Case cases[] = {
      {"nothing", [](zqh::VideoFrame&) {}},
      {"raw pixels", [](zqh::VideoFrame& f) { f.mutable_rgb()->set_compress(false); }},
      {"raw planes", [](zqh::VideoFrame& f) { f.mutable_yuv()->set_stride(64); }},
  };
  const auto stream = vp9_frames(128, 2);
  const auto next = vp9_frames(160, 1);
  ASSERT_EQ(stream.size(), 2u);
  ASSERT_EQ(next.size(), 1u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::TempConfigHome home;
    auto sink = std::make_shared<HeadlessSink>();
    std::mutex mutex;
    std::vector<size_t> widths;
    sink->set_picture_hook([&](int32_t, const grabix::RgbImage& image) {
      std::lock_guard lock(mutex);
      widths.push_back(image.width);
    });
    SessionConfig config;
    config.peer_id = "127.0.0.1:1";
    config.sink = sink;
    auto session = Session::create(std::move(config));
    auto handle = std::make_unique<DecoderThreadHandle>(session, 0, false, std::make_shared<std::atomic<int32_t>>(-1));
    zqh::VideoFrame odd;
    c.fill(odd);
    ASSERT_TRUE(handle->send_key_frame(stream[0]));
    for (const auto& frame : {odd, stream[1]}) {
      ASSERT_TRUE(handle->shared().push(frame));
      handle->send(decoder_message::VideoQueued{});
    }
    ASSERT_TRUE(handle->send_key_frame(next[0]));  // the last picture: everything before it is done
    ASSERT_TRUE(sink->wait_for(10s, [&](const HeadlessSink&) {
      std::lock_guard lock(mutex);
      return !widths.empty() && widths.back() == 160;
    }));
    handle.reset();
    EXPECT_EQ(widths, (std::vector<size_t>{128, 128, 160}));
    EXPECT_TRUE(session->read([](const SessionLoginState& s) { return s.unsupported_codecs; }).empty());
  }
}

// A display whose entry the session loop dropped (or a session that ended) shows nothing more:
// what was still on its way to the decoder is thrown away, key frames included, and the loop
// does not wait for it to be decoded.
TEST(DecoderThread, FramesStillQueuedWhenTheDisplayIsDroppedAreNotShown) {
  testkit::TempConfigHome home;
  auto sink = std::make_shared<HeadlessSink>();
  std::mutex mutex;
  std::condition_variable changed;
  int shown = 0;
  bool release = false;
  // The first picture holds the decoder thread until the entry is gone.
  sink->set_picture_hook([&](int32_t, const grabix::RgbImage&) {
    std::unique_lock lock(mutex);
    ++shown;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  });
  SessionConfig config;
  config.peer_id = "127.0.0.1:1";
  config.sink = sink;
  auto session = Session::create(std::move(config));
  auto handle = std::make_unique<DecoderThreadHandle>(session, 0, false, std::make_shared<std::atomic<int32_t>>(-1));
  const zqh::VideoFrame key = good_vp8();
  handle->send(decoder_message::VideoFrame{std::make_unique<zqh::VideoFrame>(key)});
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return shown == 1; }));
  }
  // More arrives behind the picture on screen: a key frame and a queued frame after it.
  handle->send(decoder_message::VideoFrame{std::make_unique<zqh::VideoFrame>(key)});
  ASSERT_TRUE(handle->shared().push(key));
  handle->send(decoder_message::VideoQueued{});

  std::thread drop([&] { handle.reset(); });
  std::this_thread::sleep_for(200ms);  // the drop has closed the channel and waits for the thread
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  drop.join();
  std::lock_guard lock(mutex);
  EXPECT_EQ(shown, 1);
}

// A sink that keeps a copy of each picture and then leaves its pixels, or exchanges them, as
// the UI's frame buffers do, for an older picture of the same size or for an empty vector.
class ExchangingSink : public HeadlessSink {
 public:
  enum class Exchange { None, Stale, Empty };
  explicit ExchangingSink(Exchange exchange) : exchange_(exchange) {}
  void on_rgba(int32_t display, grabix::RgbImage& image) override {
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(image.data);
    }
    HeadlessSink::on_rgba(display, image);
    if (exchange_ == Exchange::Stale) {
      std::vector<uint8_t> stale(image.data.size(), 0xab);
      std::swap(stale, image.data);
    } else if (exchange_ == Exchange::Empty) {
      std::vector<uint8_t>().swap(image.data);
    }
  }
  std::vector<std::vector<uint8_t>> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  const Exchange exchange_;
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> seen_;
};

// The decoder converts only the rows that changed into the pixels a sink left in place; a sink
// that exchanged them still gets every picture whole, as a decoder that converts every picture
// whole shows it.
TEST(DecoderThread, EveryPictureIsWholeWhateverTheSinkDidWithThePixelsBefore) {
  using Exchange = ExchangingSink::Exchange;
  struct Case {
    const char* name;
    grabix::VpxCodecId codec;
    Exchange exchange;
  };
  const Case cases[] = {{"VP9, pixels left", grabix::VpxCodecId::VP9, Exchange::None},
                        {"VP9, pixels exchanged for stale ones", grabix::VpxCodecId::VP9, Exchange::Stale},
                        {"VP9, pixels exchanged for none", grabix::VpxCodecId::VP9, Exchange::Empty},
                        {"VP8, pixels left", grabix::VpxCodecId::VP8, Exchange::None}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frames = small_changes(c.codec, 8);
    ASSERT_EQ(frames.size(), 8u);
    std::vector<std::vector<uint8_t>> expected;
    grabix::Decoder decoder(c.codec == grabix::VpxCodecId::VP9 ? grabix::VideoCodecKind::VP9 : grabix::VideoCodecKind::VP8);
    grabix::RgbImage whole;
    grabix::Chroma chroma = grabix::Chroma::I420;
    for (const auto& frame : frames) {
      auto decoded = grabix::decode_video_frame(decoder, frame, whole, chroma);
      ASSERT_TRUE(decoded && *decoded);
      expected.push_back(whole.data);
    }

    testkit::TempConfigHome home;
    auto sink = std::make_shared<ExchangingSink>(c.exchange);
    SessionConfig config;
    config.peer_id = "127.0.0.1:1";
    config.sink = sink;
    auto session = Session::create(std::move(config));
    auto handle = std::make_unique<DecoderThreadHandle>(session, 0, false, std::make_shared<std::atomic<int32_t>>(-1));
    ASSERT_TRUE(handle->send_key_frame(frames[0]));
    for (size_t i = 1; i < frames.size(); ++i) {
      ASSERT_TRUE(handle->shared().push(frames[i]));
      handle->send(decoder_message::VideoQueued{});
    }
    ASSERT_TRUE(sink->wait_for(10s, [&](const HeadlessSink& s) {
      const auto picture = s.picture(0);
      return picture && picture->count == frames.size();
    }));
    handle.reset();
    const auto seen = sink->seen();
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i] == expected[i]) << "picture " << i;
  }
}

TEST(UnsupportedCodec, ADecoderThatKeepsFailingIsDroppedOnceAndTheSessionGoesOn) {
  testkit::TempConfigHome home;
  zqh::PeerInfo info;
  info.set_platform("Linux");
  info.set_version("1.5.3");
  auto* display = info.add_displays();
  display->set_width(64);
  display->set_height(64);

  // What the peer hears about decodings after login.
  struct Heard {
    std::mutex mutex;
    std::vector<zqh::SupportedDecoding> decodings;
    bool ended = false;
  };
  auto heard = std::make_shared<Heard>();
  const zqh::VideoFrame vp8 = good_vp8();
  testkit::ScriptedControlledSide peer(
      info, [heard, vp8](std::shared_ptr<testkit::ScriptedControlledSide::Stream> stream, zqh::LoginRequest) -> zqh_common::Task<void> {
        auto send_video = [&](const zqh::VideoFrame& frame) -> zqh_common::Task<void> {
          zqh::Message m;
          *m.mutable_video_frame() = frame;
          co_await stream->send(m);
        };
        auto record = [&](const zqh::Message& m) {
          if (!m.has_misc() || !m.misc().has_option() || !m.misc().option().has_supported_decoding()) return false;
          std::lock_guard lock(heard->mutex);
          heard->decodings.push_back(m.misc().option().supported_decoding());
          return true;
        };
        // The first broken frame already gives the codec up; the peer switches to VP8 when told.
        co_await send_video(broken_vp9());
        for (;;) {
          auto m = co_await testkit::ScriptedControlledSide::next_message(*stream);
          if (!m || record(*m)) break;
        }
        for (int i = 0; i < 3; ++i) co_await send_video(broken_vp9());
        co_await send_video(vp8);
        while (auto m = co_await testkit::ScriptedControlledSide::next_message(*stream)) record(*m);
        std::lock_guard lock(heard->mutex);
        heard->ended = true;
      });

  auto sink = std::make_shared<HeadlessSink>();
  SessionConfig config;
  config.peer_id = peer.address();
  config.password = "any";
  config.sink = sink;
  auto session = Session::create(std::move(config));
  sink->accept_insecure(session);
  session->start();

  // The session goes on: the next codec's picture is shown.
  ASSERT_TRUE(sink->wait_for(std::chrono::seconds(20), [](const HeadlessSink& s) { return s.picture(0).has_value(); }));
  EXPECT_EQ(sink->picture(0)->image.width, 64u);
  EXPECT_EQ(session->connection_state(), ConnectionState::Connected);
  EXPECT_EQ(session->read([](const SessionLoginState& s) { return s.unsupported_codecs; }),
            std::vector<grabix::VideoCodecKind>{grabix::VideoCodecKind::VP9});
  session->close();

  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(heard->mutex);
      if (heard->ended) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard lock(heard->mutex);
  ASSERT_TRUE(heard->ended);
  ASSERT_EQ(heard->decodings.size(), 1u);  // once, though four frames failed
  EXPECT_EQ(heard->decodings[0].ability_vp9(), 0);
  EXPECT_EQ(heard->decodings[0].ability_vp8(), 1);
  EXPECT_EQ(heard->decodings[0].ability_av1(), 1);
}

}  // namespace
}  // namespace vantor::client
