// test-label: client tsan
// test-resource: pulseaudio
// A whole session over a direct connection: a controlled side in this process captures a
// private Xvfb screen with two monitors, and a controlling session dials it at 127.0.0.1,
// logs in, decodes what the test drew, switches monitors and sends input; further sessions
// join the watched screen or reconnect.
#include <gtest/gtest.h>

#include <pulse/simple.h>

#include <cmath>
#include <fstream>
#include <mutex>

#include "libs/zqh_common/src/config/config.h"
#include "src/client/headless_sink.h"
#include "src/client/input.h"
#include "src/client/screenshot/screenshot.h"
#include "src/client/session.h"
#include "tests/fixtures/ci.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/fake_audio_service.h"
#include "tests/fixtures/fake_input_service.h"
#include "tests/fixtures/local_server.h"
#include "tests/fixtures/null_sink.h"
#include "tests/fixtures/x_painter.h"
#include "tests/fixtures/xvfb.h"

namespace vantor::client {
namespace {

using namespace std::chrono_literals;
namespace cfg = zqh_common::config;

constexpr const char* kPassword = "Correct-Horse-7";
constexpr unsigned kMonitorWidth = 640;
constexpr unsigned kHeight = 480;

// The pixel at (x, y) of a decoded picture as 0xRRGGBB.
uint32_t rgb_at(const grabix::RgbImage& image, size_t x, size_t y) {
  const uint8_t* p = image.data.data() + y * image.stride() + x * 4;
  const bool bgra = image.layout == grabix::RgbLayout::Bgra;
  return (uint32_t{p[bgra ? 2 : 0]} << 16) | (uint32_t{p[1]} << 8) | p[bgra ? 0 : 2];
}

bool near(uint32_t got, uint32_t want) {
  for (int shift : {16, 8, 0}) {
    if (std::abs(int((got >> shift) & 0xff) - int((want >> shift) & 0xff)) > 24) return false;
  }
  return true;
}

class DirectSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb = new testkit::XvfbServer(2 * kMonitorWidth, kHeight);
    ASSERT_TRUE(xvfb->running());
    ASSERT_TRUE(xvfb->add_two_monitors());
  }
  static void TearDownTestSuite() {
    delete xvfb;
    xvfb = nullptr;
  }

  void SetUp() override {
    display.emplace(xvfb->name());
    ASSERT_TRUE(cfg::Config::set_permanent_password(kPassword));
    painter.emplace(xvfb->name());
    ASSERT_TRUE(painter->ok());
    server.emplace();
  }
  void TearDown() override {
    for (auto& s : {session, second}) {
      if (s) s->close();
    }
    session.reset();
    second.reset();
    server.reset();
  }

  // A session reporting to `to` (the fixture's sink when none is given).
  std::shared_ptr<Session> connect(const std::string& password, std::map<std::string, std::string> options = {},
                                   std::shared_ptr<HeadlessSink> to = nullptr) {
    if (!to) to = sink;
    SessionConfig config;
    config.peer_id = server->address();
    config.password = password;
    config.options = std::move(options);
    config.sink = to;
    auto s = Session::create(std::move(config));
    to->accept_insecure(s);
    s->start();
    return s;
  }

  // Waits for a picture of `display` in `at` (the fixture's sink when none is given) whose
  // pixel at (x, y) is near `rgb`.
  bool wait_pixel(int32_t display, size_t x, size_t y, uint32_t rgb, std::chrono::milliseconds timeout = 20s,
                  const std::shared_ptr<HeadlessSink>& at = nullptr) {
    return (at ? at : sink)->wait_for(timeout, [&](const HeadlessSink& s) {
      auto p = s.picture(display);
      return p && p->image.width > x && p->image.height > y && near(rgb_at(p->image, x, y), rgb);
    });
  }

  // Waits until no picture of `display` has come for `quiet`: the screen is idle and the
  // controlled side has stopped re-encoding it.
  bool wait_quiet(int32_t display, std::chrono::milliseconds quiet, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto p = sink->picture(display);
      if (p && std::chrono::steady_clock::now() - p->at >= quiet) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  static testkit::XvfbServer* xvfb;
  testkit::TempConfigHome home;
  std::optional<testkit::DisplayEnv> display;
  std::optional<testkit::XPainter> painter;
  std::optional<testkit::LocalServer> server;
  std::shared_ptr<HeadlessSink> sink = std::make_shared<HeadlessSink>();
  std::shared_ptr<Session> session;
  std::shared_ptr<Session> second;
};
testkit::XvfbServer* DirectSession::xvfb = nullptr;

struct CodecCase {
  const char* preference;
  const char* codec_format;
};

class DirectSessionCodec : public DirectSession, public ::testing::WithParamInterface<CodecCase> {};

TEST_P(DirectSessionCodec, LogsInAndDecodesWhatTheControlledScreenShows) {
  painter->fill(0, 0, kMonitorWidth, kHeight, 0x2050a0);
  painter->fill(100, 100, 200, 150, 0xe0c020);
  session = connect(kPassword, {{"codec-preference", GetParam().preference}});

  auto ready = sink->wait_event("connection_ready", 20s);
  ASSERT_TRUE(ready);
  // The identity of a dialled address cannot be checked: the user was asked, and the sealed
  // stream is not shown as a secure one.
  EXPECT_EQ(ready->fields["secure"], "false");
  EXPECT_EQ(ready->fields["direct"], "true");
  EXPECT_EQ(ready->fields["stream_type"], "TCP");
  EXPECT_TRUE(sink->wait_box("insecure-connection-nocancel-hasclose", 1s));

  auto info = sink->wait_event("peer_info", 20s);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->fields["platform"], "Linux");
  EXPECT_EQ(nlohmann::json::parse(info->fields["displays"].get<std::string>()).size(), 2u);

  ASSERT_TRUE(wait_pixel(0, 200, 170, 0xe0c020));
  EXPECT_TRUE(wait_pixel(0, 20, 20, 0x2050a0));
  auto picture = sink->picture(0);
  EXPECT_EQ(picture->image.width, kMonitorWidth);
  EXPECT_EQ(picture->image.height, kHeight);

  // A change on the screen reaches the decoded picture.
  painter->fill(100, 100, 200, 150, 0x30c050);
  EXPECT_TRUE(wait_pixel(0, 200, 170, 0x30c050));

  auto status = sink->wait_for(5s, [&](const HeadlessSink& s) {
    for (auto& e : s.events()) {
      if (e.name == "update_quality_status" && e.fields.value("codec_format", "") == GetParam().codec_format) return true;
    }
    return false;
  });
  EXPECT_TRUE(status);
}

// A viewer who joins an idle screen that another viewer has watched long enough for every
// re-encoding of it to be over is shown the screen at once, and so is a viewer who reconnects
// right after closing.
TEST_P(DirectSessionCodec, AViewerWhoJoinsAnIdleScreenSeesIt) {
  const std::map<std::string, std::string> options{{"codec-preference", GetParam().preference}};
  painter->fill(0, 0, kMonitorWidth, kHeight, 0x2050a0);
  painter->fill(100, 100, 200, 150, 0xe0c020);
  session = connect(kPassword, options);
  ASSERT_TRUE(wait_pixel(0, 200, 170, 0xe0c020));
  ASSERT_TRUE(wait_quiet(0, 1s));

  auto joined = std::make_shared<HeadlessSink>();
  second = connect(kPassword, options, joined);
  EXPECT_TRUE(wait_pixel(0, 200, 170, 0xe0c020, 10s, joined));
  EXPECT_TRUE(wait_pixel(0, 20, 20, 0x2050a0, 1s, joined));
  second->close();
  second.reset();

  // The first viewer closes and comes straight back.
  ASSERT_TRUE(wait_quiet(0, 1s));
  session->close();
  auto back = std::make_shared<HeadlessSink>();
  session = connect(kPassword, options, back);
  EXPECT_TRUE(wait_pixel(0, 200, 170, 0xe0c020, 10s, back));
}

INSTANTIATE_TEST_SUITE_P(Codecs, DirectSessionCodec,
                         ::testing::Values(CodecCase{"vp8", "VP8"}, CodecCase{"vp9", "VP9"}, CodecCase{"av1", "AV1"}),
                         [](const auto& info) { return std::string(info.param.codec_format); });

TEST_F(DirectSession, SwitchesToTheSecondMonitor) {
  painter->fill(0, 0, kMonitorWidth, kHeight, 0x2050a0);
  painter->fill(kMonitorWidth, 0, kMonitorWidth, kHeight, 0xc03030);
  session = connect(kPassword);
  ASSERT_TRUE(wait_pixel(0, 320, 240, 0x2050a0));

  session->switch_display(1);
  auto switched = sink->wait_event("switch_display", 20s);
  ASSERT_TRUE(switched);
  EXPECT_EQ(switched->fields["display"], "1");
  EXPECT_EQ(switched->fields["x"], "640");
  ASSERT_TRUE(wait_pixel(1, 320, 240, 0xc03030));
  auto picture = sink->picture(1);
  EXPECT_EQ(picture->image.width, kMonitorWidth);
}

TEST_F(DirectSession, ScreenshotOfAnIdleDisplayArrivesAsPng) {
  painter->fill(0, 0, kMonitorWidth, kHeight, 0x2050a0);
  session = connect(kPassword);
  ASSERT_TRUE(wait_pixel(0, 320, 240, 0x2050a0));

  const std::string view = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
  session->send(request::TakeScreenshot{0, view});
  auto answer = sink->wait_event("screenshot", 20s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->fields["msg"], "");
  auto path = home.root() / "shot.png";
  EXPECT_EQ(handle_screenshot_action("0:" + path.string(), nullptr), "");
  std::ifstream png(path, std::ios::binary);
  std::string signature(8, '\0');
  png.read(signature.data(), 8);
  EXPECT_EQ(signature, "\x89PNG\r\n\x1a\n");
}

TEST_F(DirectSession, InputReachesTheControlledSide) {
  testing::FakeInputInstalled input;
  session = connect(kPassword);
  ASSERT_TRUE(sink->wait_event("peer_info", 20s));

  send_mouse_event(*session, mouse_mask::kLeftDown, 33, 44, false, true, false, false);
  zqh::KeyEvent key;
  key.set_press(true);
  key.set_seq("hello");
  send_key_event(*session, key);

  // The click, then the text, typed once.
  ASSERT_TRUE(input.fake->wait_for(2));
  auto applied = input.fake->applied();
  ASSERT_EQ(applied.size(), 2u);
  ASSERT_TRUE(applied[0].mouse);
  const auto& mouse = applied[0].mouse->event;
  EXPECT_TRUE(applied[0].mouse->inject);
  EXPECT_EQ(mouse.mask(), mouse_mask::kLeftDown);
  EXPECT_EQ(mouse.x(), 33);
  EXPECT_EQ(mouse.y(), 44);
  ASSERT_EQ(mouse.modifiers_size(), 1);
  EXPECT_EQ(mouse.modifiers(0), zqh::Control);
  ASSERT_TRUE(applied[1].key);
  EXPECT_EQ(applied[1].key->seq(), "hello");
}

// Listens to what a sink plays (its monitor source `monitor_source`) for at most `limit`; true
// once a 100 ms stretch carries a tone of `frequency` with an amplitude above `amplitude`.
// Nothing when no sound server answers.
std::optional<bool> sink_plays(const std::string& monitor_source, double frequency, double amplitude,
                               std::chrono::milliseconds limit) {
  constexpr int kRate = 48000;
  pa_sample_spec sample_format{PA_SAMPLE_FLOAT32LE, kRate, 1};
  int error = 0;
  pa_simple* monitor = pa_simple_new(nullptr, "vantor-test", PA_STREAM_RECORD, monitor_source.c_str(), "monitor",
                                     &sample_format, nullptr, nullptr, &error);
  if (!monitor) return std::nullopt;
  std::vector<float> chunk(kRate / 10);
  bool heard = false;
  for (auto waited = 0ms; waited < limit && !heard; waited += 100ms) {
    if (pa_simple_read(monitor, chunk.data(), chunk.size() * sizeof(float), &error) < 0) break;
    // The tone's amplitude in this stretch (one bin of its spectrum).
    double re = 0, im = 0;
    for (size_t i = 0; i < chunk.size(); ++i) {
      const double phase = 2 * M_PI * frequency * double(i) / kRate;
      re += chunk[i] * std::cos(phase);
      im += chunk[i] * std::sin(phase);
    }
    heard = 2 * std::hypot(re, im) / double(chunk.size()) > amplitude;
  }
  pa_simple_free(monitor);
  return heard;
}

// Makes `sink` the default sink of this process's sound streams while it lives.
class DefaultSinkOfThisProcess {
 public:
  explicit DefaultSinkOfThisProcess(const std::string& sink) { ::setenv("PULSE_SINK", sink.c_str(), 1); }
  ~DefaultSinkOfThisProcess() { ::unsetenv("PULSE_SINK"); }
  DefaultSinkOfThisProcess(const DefaultSinkOfThisProcess&) = delete;
  DefaultSinkOfThisProcess& operator=(const DefaultSinkOfThisProcess&) = delete;
};

TEST_F(DirectSession, PeerAudioPlaysIntoTheDefaultSink) {
  // The default sink is one of the test's own: the sound server's is shared with the other tests
  // of the run, and a controlled side among them may capture it while its controlling side plays
  // that back into it, so that a tone once there goes on for as long as both run.
  testkit::NullSink speaker;
  if (!speaker.loaded()) VANTOR_SKIP_UNLESS_CI("no PulseAudio server (start it with scripts/test-services.sh)");
  DefaultSinkOfThisProcess default_sink(speaker.name());
  auto speaker_plays = [&](double frequency, double amplitude, std::chrono::milliseconds limit) {
    return sink_plays(speaker.monitor(), frequency, amplitude, limit);
  };
  testkit::FakeAudioFormat tone;  // 1000 Hz at 0.3
  server->record->write([&](server::Server& s) {
    if (auto it = s.services.find("audio"); it != s.services.end()) it->second->join();
    s.add_service(testkit::new_fake_audio_service(tone));
  });
  EXPECT_EQ(speaker_plays(tone.frequency, 0.1, 300ms), false);
  session = connect(kPassword);
  ASSERT_TRUE(sink->wait_event("peer_info", 20s));
  EXPECT_EQ(speaker_plays(tone.frequency, 0.1, 10s), true);
  // The tone ends with the session, once what the sink still holds has played.
  session->close();
  std::this_thread::sleep_for(300ms);
  bool quiet = false;
  for (int attempt = 0; attempt < 10 && !quiet; ++attempt) {
    quiet = speaker_plays(tone.frequency, 0.1, 300ms) == false;
  }
  EXPECT_TRUE(quiet) << "the tone went on after the session closed";
}

TEST_F(DirectSession, WrongPasswordAsksAgainAndClosesPromptly) {
  session = connect("not-the-password");
  auto box = sink->wait_box("re-input-password", 20s);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->title, "Wrong Password");
  EXPECT_EQ(box->text, "Do you want to enter again?");
  EXPECT_FALSE(sink->wait_event("peer_info", 300ms));

  // The user types the right password: the same connection logs in.
  session->send(request::Login{"", "", kPassword, false});
  EXPECT_TRUE(sink->wait_event("peer_info", 20s));

  const auto start = std::chrono::steady_clock::now();
  session->close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(session->connection_state(), ConnectionState::Disconnected);
}

}  // namespace
}  // namespace vantor::client
