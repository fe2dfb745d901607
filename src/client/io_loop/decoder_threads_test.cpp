// test-label: session tsan
// The session loop's display decoder threads against a scripted peer on 127.0.0.1: a refresh
// throws away the frames still queued until the peer's key frame, only announced displays are
// decoded and only so many of them, key frames waiting for a busy decoder are bounded, and
// outgoing recording starts only when both the request and the peer's permission
// are there, is announced once per change, and names its files after the display or camera.
#include <gtest/gtest.h>

#include <boost/asio/use_future.hpp>

#include "libs/grabix/src/common/convert.h"
#include "libs/grabix/src/common/vpxcodec.h"
#include "libs/grabix/src/common/wire.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "src/client/headless_sink.h"
#include "src/client/session.h"
#include "src/client/video_decoder.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/desktop_image.h"
#include "tests/fixtures/scripted_controlled_side.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace vantor::client {
namespace {

using namespace std::chrono_literals;
using testkit::ScriptedControlledSide;
using zqh_common::Task;

// A VP9 stream of `count` frames of a scrolling desktop for `display`: the first a key frame,
// the others following it.
std::vector<zqh::Message> vp9_stream(size_t width, size_t height, int count, int32_t display = 0) {
  auto encoder = grabix::VpxEncoder::create(
      grabix::VpxEncoderConfig{static_cast<uint32_t>(width), static_cast<uint32_t>(height), 1.0f,
                               grabix::VpxCodecId::VP9, std::nullopt},
      false);
  EXPECT_TRUE(encoder);
  std::vector<zqh::Message> frames;
  if (!encoder) return frames;
  std::vector<uint8_t> yuv;
  for (int i = 0; i < count; ++i) {
    const auto picture = testkit::make_desktop(width, height, static_cast<unsigned>(i));
    EXPECT_TRUE(grabix::convert_to_yuv({picture.pixels, picture.stride(), width, height}, (*encoder)->input_layout(), yuv));
    auto encoded = (*encoder)->encode_frame(grabix::FrameInput::from_yuv(yuv), i * 33);
    EXPECT_TRUE(encoded) << (encoded ? "" : encoded.error().text);
    if (!encoded) return {};
    EXPECT_EQ(encoded->frames.at(0).key, i == 0);
    zqh::Message msg;
    *msg.mutable_video_frame() = grabix::to_video_frame(std::move(*encoded));
    msg.mutable_video_frame()->set_display(display);
    frames.push_back(std::move(msg));
  }
  return frames;
}

zqh::Message permission(bool enabled) {
  zqh::Message msg;
  auto* p = msg.mutable_misc()->mutable_permission_info();
  p->set_permission(zqh::PermissionInfo::Recording);
  p->set_enabled(enabled);
  return msg;
}

// A controlled side with two displays that sends what the test gives it and keeps the `misc`
// messages and screenshot requests it receives.
class VideoPeer {
 public:
  explicit VideoPeer(const std::string& version = "1.5.3")
      : side_(peer_info(version), [this](std::shared_ptr<ScriptedControlledSide::Stream> s, zqh::LoginRequest) {
          return serve(std::move(s));
        }) {}

  std::string address() const { return side_.address(); }

  // Sends `messages` in order and waits until they are written.
  void send(std::vector<zqh::Message> messages) {
    std::shared_ptr<ScriptedControlledSide::Stream> stream;
    {
      std::unique_lock lock(mutex_);
      ASSERT_TRUE(changed_.wait_for(lock, 10s, [&] { return !stream_.expired(); }));
      stream = stream_.lock();
    }
    ASSERT_TRUE(stream);
    boost::asio::co_spawn(side_.io(), send_all(stream, std::move(messages)), boost::asio::use_future).get();
  }

  std::vector<zqh::Misc> misc() const {
    std::lock_guard lock(mutex_);
    return misc_;
  }
  bool wait_misc(const std::function<bool(const zqh::Misc&)>& match, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return std::any_of(misc_.begin(), misc_.end(), match); });
  }
  bool wait_screenshot_requests(size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return screenshot_requests_ >= n; });
  }

 private:
  static zqh::PeerInfo peer_info(const std::string& version) {
    zqh::PeerInfo info;
    info.set_platform("Linux");
    info.set_version(version);
    info.set_platform_additions(R"({"support_view_camera":true})");  // camera views are served too
    for (int i = 0; i < 2; ++i) {
      auto* d = info.add_displays();
      d->set_x(i * 800);
      d->set_width(800);
      d->set_height(600);
    }
    return info;
  }

  static Task<void> send_all(std::shared_ptr<ScriptedControlledSide::Stream> stream, std::vector<zqh::Message> messages) {
    for (const auto& m : messages) co_await stream->send(m);
  }

  Task<void> serve(std::shared_ptr<ScriptedControlledSide::Stream> stream) {
    {
      std::lock_guard lock(mutex_);
      stream_ = stream;
    }
    changed_.notify_all();
    for (;;) {
      auto msg = co_await ScriptedControlledSide::next_message(*stream);
      if (!msg) co_return;
      {
        std::lock_guard lock(mutex_);
        if (msg->has_misc()) misc_.push_back(msg->misc());
        if (msg->has_screenshot_request()) ++screenshot_requests_;
      }
      changed_.notify_all();
    }
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  // Owned by the connection's task, which ends with the side's runtime.
  std::weak_ptr<ScriptedControlledSide::Stream> stream_;
  std::vector<zqh::Misc> misc_;
  size_t screenshot_requests_ = 0;
  ScriptedControlledSide side_;
};

// A session connected to its own VideoPeer, with what it decoded, announced and recorded.
class ScriptedSession {
 public:
  explicit ScriptedSession(zqh::ConnType type = zqh::DEFAULT_CONN, const std::string& peer_version = "1.5.3")
      : peer(peer_version) {
    SessionConfig config;
    config.peer_id = peer.address();
    config.password = "any";
    config.conn_type = type;
    config.sink = sink;
    session = Session::create(std::move(config));
    sink->accept_insecure(session);
    sink->set_picture_hook([this](int32_t display, const grabix::RgbImage& image) {
      std::lock_guard lock(mutex_);
      pictures_.emplace_back(display, image.width);
    });
    session->start();
  }
  ~ScriptedSession() { session->close(); }

  bool logged_in() const { return sink->wait_event("peer_info", 10s).has_value(); }

  // Waits until the loop has handled everything the peer sent so far and has sent the peer
  // everything it queued meanwhile: a screenshot request queued after that comes back.
  void settle() {
    zqh::Message probe;
    probe.mutable_test_delay()->set_time(++probes_);
    probe.mutable_test_delay()->set_last_delay(static_cast<uint32_t>(probes_));
    peer.send({probe});
    ASSERT_TRUE(sink->wait_for(10s, [&](const HeadlessSink& s) {
      for (const auto& e : s.events()) {
        if (e.name == "update_quality_status" && e.fields.value("delay", "") == std::to_string(probes_)) return true;
      }
      return false;
    }));
    session->send(request::TakeScreenshot{0, "0f8fad5b-d9cb-469f-a165-70867728950e"});
    ASSERT_TRUE(peer.wait_screenshot_requests(static_cast<size_t>(probes_), 10s));
  }

  // The "start" field of every "record_status" event.
  std::vector<std::string> record_status() const {
    std::vector<std::string> out;
    for (const auto& e : sink->events())
      if (e.name == "record_status") out.push_back(e.fields.at("start").get<std::string>());
    return out;
  }
  // Every recording state the peer was told.
  std::vector<bool> record_status_sent() const {
    std::vector<bool> out;
    for (const auto& m : peer.misc())
      if (m.has_client_record_status()) out.push_back(m.client_record_status());
    return out;
  }
  bool refresh_asked(int32_t display) const {
    return peer.wait_misc(
        [&](const zqh::Misc& m) { return m.has_refresh_video_display() && m.refresh_video_display() == display; }, 10s);
  }
  // Display and width of every decoded picture.
  std::vector<std::pair<int32_t, size_t>> decoded() const {
    std::lock_guard lock(mutex_);
    return pictures_;
  }
  bool wait_decoded(size_t n) const {
    return sink->wait_for(10s, [&](const HeadlessSink&) { return decoded().size() >= n; });
  }
  // File names of the recordings started.
  std::vector<std::string> recordings() const {
    std::vector<std::string> out;
    for (const auto& e : sink->events())
      if (e.name == "record_file") out.push_back(std::filesystem::path(e.fields.at("path").get<std::string>()).filename());
    return out;
  }

  VideoPeer peer;
  std::shared_ptr<HeadlessSink> sink = std::make_shared<HeadlessSink>();
  std::shared_ptr<Session> session;

 private:
  int64_t probes_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::pair<int32_t, size_t>> pictures_;
};

class DecoderThreads : public ::testing::Test {
 protected:
  testkit::TempConfigHome home;
};

TEST_F(DecoderThreads, QueuedFramesAreDroppedUntilTheKeyFrameThatAnswersTheRefresh) {
  struct Case {
    const char* name;
    std::function<void(Session&)> ask;
    std::function<bool(const zqh::Misc&)> sent;
  };
  const Case cases[] = {
      {"the display", [](Session& s) { s.refresh_video(0); },
       [](const zqh::Misc& m) { return m.has_refresh_video_display() && m.refresh_video_display() == 0; }},
      {"every display",
       [](Session& s) {
         zqh::Message msg;
         msg.mutable_misc()->set_refresh_video(true);
         s.send_message(std::move(msg));
       },
       [](const zqh::Misc& m) { return m.has_refresh_video(); }},
  };
  // Two streams of different widths: the frames after the refresh belong to the old one.
  const auto before = vp9_stream(256, 144, 3);
  const auto after = vp9_stream(320, 176, 2);
  ASSERT_EQ(before.size(), 3u);
  ASSERT_EQ(after.size(), 2u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSession run;
    ASSERT_TRUE(run.logged_in());
    run.peer.send({before[0]});
    ASSERT_TRUE(run.wait_decoded(1));
    c.ask(*run.session);
    ASSERT_TRUE(run.peer.wait_misc(c.sent, 10s));
    // Frames of the old stream still on their way, then the key frame and a frame after it.
    run.peer.send({before[1], before[2], after[0], after[1]});
    ASSERT_TRUE(run.sink->wait_for(10s, [&](const HeadlessSink&) {
      const auto d = run.decoded();
      return std::count_if(d.begin(), d.end(), [](const auto& p) { return p.second == 320; }) == 2;
    }));
    EXPECT_EQ(run.decoded(), (std::vector<std::pair<int32_t, size_t>>{{0, 256}, {0, 320}, {0, 320}}));
  }
}

// A peer before 1.2.4 knows no refresh of a single display: it is asked for fresh video of
// every display instead, else the key frame that ends the refresh would never come.
TEST_F(DecoderThreads, RefreshOfADisplayFollowsThePeersVersion) {
  struct Case {
    const char* version;
    std::function<bool(const zqh::Misc&)> sent;
  };
  const Case cases[] = {
      {"1.2.3", [](const zqh::Misc& m) { return m.has_refresh_video() && m.refresh_video(); }},
      {"1.2.4", [](const zqh::Misc& m) { return m.has_refresh_video_display() && m.refresh_video_display() == 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    ScriptedSession run(zqh::DEFAULT_CONN, c.version);
    ASSERT_TRUE(run.logged_in());
    run.session->refresh_video(1);
    run.settle();
    const auto misc = run.peer.misc();
    EXPECT_EQ(std::count_if(misc.begin(), misc.end(), c.sent), 1);
    EXPECT_EQ(std::count_if(misc.begin(), misc.end(),
                            [](const zqh::Misc& m) { return m.has_refresh_video() || m.has_refresh_video_display(); }),
              1);
  }
}

// A new decoder needs a key frame: after a reset the next delta frame of that display is not
// decoded, while a display that kept its decoder decodes it; the key frame after it decodes on
// both.
TEST_F(DecoderThreads, ResetDecoderStartsTheChosenDisplaysAgain) {
  struct Case {
    const char* name;
    std::optional<int32_t> display;
    size_t display0_after, display1_after;
  };
  const Case cases[] = {
      {"every display", std::nullopt, 1, 1},
      {"display 1", 1, 2, 1},
      {"display 0", 0, 1, 2},
  };
  const auto first = vp9_stream(256, 144, 2, 0);
  const auto second = vp9_stream(320, 176, 2, 1);
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSession run;
    ASSERT_TRUE(run.logged_in());
    run.peer.send({first[0], second[0]});
    ASSERT_TRUE(run.wait_decoded(2));
    run.session->send(request::ResetDecoder{c.display});
    run.settle();
    run.peer.send({first[1], second[1], first[0], second[0]});
    ASSERT_TRUE(run.wait_decoded(2 + c.display0_after + c.display1_after));
    const auto decoded = run.decoded();
    const std::vector<std::pair<int32_t, size_t>> after(decoded.begin() + 2, decoded.end());
    EXPECT_EQ(std::count(after.begin(), after.end(), std::make_pair(0, size_t{256})), c.display0_after);
    EXPECT_EQ(std::count(after.begin(), after.end(), std::make_pair(1, size_t{320})), c.display1_after);
  }
}

// The peer describes a display again (a new window asked for it, or it switched the display it
// captures): the display's decoders start afresh, and the frames of a stream that goes on
// after the notice are skipped until a key frame, which is asked for, instead of failing as
// the new decoders' first frame and costing the session its codec.
TEST_F(DecoderThreads, ADisplayNoticeBetweenFramesKeepsTheCodecAndResumesAtAKeyFrame) {
  struct Case {
    const char* name;
    bool stream_goes_on;  // the frames after the notice follow the key frame before it
  };
  const Case cases[] = {{"the description asked for again", true}, {"a new stream after the notice", false}};
  const auto before = vp9_stream(256, 144, 3);
  const auto after = vp9_stream(320, 176, 2);
  ASSERT_EQ(before.size(), 3u);
  ASSERT_EQ(after.size(), 2u);
  zqh::Message notice;
  auto* sd = notice.mutable_misc()->mutable_switch_display();
  sd->set_display(0);
  sd->set_width(800);
  sd->set_height(600);
  auto refresh = [](const zqh::Misc& m) { return m.has_refresh_video_display() || m.has_refresh_video(); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSession run;
    ASSERT_TRUE(run.logged_in());
    run.peer.send({before[0]});
    ASSERT_TRUE(run.wait_decoded(1));
    if (c.stream_goes_on) {
      run.peer.send({notice, before[1], before[2]});
      EXPECT_TRUE(run.refresh_asked(0));
    } else {
      run.peer.send({notice});
    }
    run.peer.send({after[0], after[1]});
    ASSERT_TRUE(run.wait_decoded(3));
    run.settle();
    EXPECT_EQ(run.decoded(), (std::vector<std::pair<int32_t, size_t>>{{0, 256}, {0, 320}, {0, 320}}));
    EXPECT_TRUE(run.session->read([](const SessionLoginState& s) { return s.unsupported_codecs; }).empty());
    const auto misc = run.peer.misc();
    EXPECT_FALSE(std::any_of(misc.begin(), misc.end(), [](const zqh::Misc& m) {
      return m.has_option() && m.option().has_supported_decoding() && m.option().supported_decoding().ability_vp9() == 0;
    }));
    EXPECT_EQ(std::count_if(misc.begin(), misc.end(), refresh), c.stream_goes_on ? 1 : 0);
  }
}

// Only a display the peer announced gets a decoder thread: frames for any other index are
// dropped until a display-list update announces it.
TEST_F(DecoderThreads, FramesOfDisplaysThePeerDidNotAnnounceAreDropped) {
  ScriptedSession run;
  ASSERT_TRUE(run.logged_in());
  for (int32_t display : {2, -1, 5000}) run.peer.send(vp9_stream(256, 144, 1, display));
  run.peer.send(vp9_stream(320, 176, 1, 1));
  ASSERT_TRUE(run.wait_decoded(1));
  run.settle();

  zqh::Message update;
  for (int i = 0; i < 3; ++i) update.mutable_peer_info()->add_displays()->set_width(800);
  run.peer.send({update});
  run.peer.send(vp9_stream(256, 144, 1, 2));
  ASSERT_TRUE(run.wait_decoded(2));
  run.settle();
  EXPECT_EQ(run.decoded(), (std::vector<std::pair<int32_t, size_t>>{{1, 320}, {2, 256}}));
}

// However many displays the peer lists, only so many get a decoder thread of their own; the
// frames of the others are dropped.
TEST_F(DecoderThreads, DisplaysBeyondTheDecodedNumberAreDropped) {
  ScriptedSession run;
  ASSERT_TRUE(run.logged_in());
  const int32_t listed = static_cast<int32_t>(kMaxDecodedDisplays) + 16;
  zqh::Message update;
  for (int32_t i = 0; i < listed; ++i) update.mutable_peer_info()->add_displays()->set_width(800);
  run.peer.send({update});
  const auto key = vp9_stream(256, 144, 1);
  ASSERT_EQ(key.size(), 1u);
  std::vector<zqh::Message> frames(static_cast<size_t>(listed), key[0]);
  for (int32_t i = 0; i < listed; ++i) frames[static_cast<size_t>(i)].mutable_video_frame()->set_display(i);
  run.peer.send(frames);
  ASSERT_TRUE(run.wait_decoded(kMaxDecodedDisplays));
  run.settle();
  std::this_thread::sleep_for(500ms);  // time enough for any further display to show
  std::set<int32_t> shown;
  for (const auto& [display, width] : run.decoded()) shown.insert(display);
  EXPECT_EQ(shown.size(), kMaxDecodedDisplays);
  EXPECT_EQ(*shown.rbegin(), static_cast<int32_t>(kMaxDecodedDisplays) - 1);
}

// A decoder that falls behind holds a bounded number of key frames: further key frames are
// dropped and a key frame is asked for, as with a full queue, and decoding goes on after it.
TEST_F(DecoderThreads, KeyFramesWaitingForABusyDecoderAreBounded) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<size_t> widths;
  bool hold = true;
  ScriptedSession run;
  auto release = [&] {
    {
      std::lock_guard lock(mutex);
      hold = false;
    }
    changed.notify_all();
  };
  // Let go of the thread before the session ends, whatever the test's outcome.
  std::shared_ptr<void> released(nullptr, [&](void*) { release(); });
  ASSERT_TRUE(run.logged_in());
  // The first picture holds the decoder thread while the peer sends on.
  run.sink->set_picture_hook([&](int32_t, const grabix::RgbImage& image) {
    std::unique_lock lock(mutex);
    widths.push_back(image.width);
    changed.notify_all();
    changed.wait(lock, [&] { return !hold; });
  });
  auto wait_pictures = [&](const std::function<bool()>& done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, done);
  };
  const auto key = vp9_stream(256, 144, 1);
  const auto last = vp9_stream(320, 176, 1);
  ASSERT_EQ(key.size(), 1u);
  ASSERT_EQ(last.size(), 1u);
  run.peer.send(key);
  ASSERT_TRUE(wait_pictures([&] { return widths.size() == 1; }));
  run.peer.send(std::vector<zqh::Message>(kKeyFramesInFlight + 80, key[0]));
  run.settle();
  EXPECT_TRUE(run.refresh_asked(0));
  release();
  ASSERT_TRUE(wait_pictures([&] { return widths.size() >= 1 + kKeyFramesInFlight; }));
  run.settle();
  run.peer.send(last);
  ASSERT_TRUE(wait_pictures([&] { return widths.back() == 320; }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(widths.size(), kKeyFramesInFlight + 2);
}

// The peer's delay probe reports only its delay and bitrate; the other quality fields are empty.
TEST_F(DecoderThreads, DelayProbeReportsDelayAndBitrateWithTheOtherQualityFieldsEmpty) {
  ScriptedSession run;
  ASSERT_TRUE(run.logged_in());
  zqh::Message probe;
  probe.mutable_test_delay()->set_time(7);
  probe.mutable_test_delay()->set_last_delay(42);
  probe.mutable_test_delay()->set_target_bitrate(2500);
  run.peer.send({probe});
  // The loop's own periodic report carries the same name without a delay.
  nlohmann::json fields;
  ASSERT_TRUE(run.sink->wait_for(10s, [&](const HeadlessSink& s) {
    for (const auto& e : s.events()) {
      if (e.name == "update_quality_status" && e.fields.value("delay", "") != "") fields = e.fields;
    }
    return !fields.is_null();
  }));
  EXPECT_EQ(fields, (nlohmann::json{{"speed", ""}, {"fps", "{}"}, {"delay", "42"}, {"target_bitrate", "2500"},
                                   {"codec_format", ""}, {"chroma", ""}}));
}

// A peer announces only the permissions it withholds: one that says nothing of recording grants it.
TEST_F(DecoderThreads, AutoRecordStartsWhenThePeerWithholdsNothing) {
  zqh_common::config::LocalConfig::set_option("allow-auto-record-outgoing", "Y");
  ScriptedSession run;
  ASSERT_TRUE(run.logged_in());
  run.peer.send(vp9_stream(256, 144, 1));
  ASSERT_TRUE(run.sink->wait_for(10s, [&](const HeadlessSink&) { return !run.recordings().empty(); }));
  EXPECT_EQ(run.record_status(), std::vector<std::string>{"true"});
  EXPECT_EQ(run.record_status_sent(), std::vector<bool>{true});
}

TEST_F(DecoderThreads, AutoRecordWithoutPermissionIsClearedAndALaterGrantAloneDoesNotRecord) {
  zqh_common::config::LocalConfig::set_option("allow-auto-record-outgoing", "Y");
  ScriptedSession run;
  ASSERT_TRUE(run.logged_in());
  run.peer.send({permission(false)});
  run.peer.send(vp9_stream(256, 144, 1));
  ASSERT_TRUE(run.wait_decoded(1));
  run.settle();
  EXPECT_FALSE(run.session->read([](const SessionLoginState& s) { return s.record_requested; }));
  run.peer.send({permission(true)});
  run.settle();
  EXPECT_TRUE(run.record_status().empty());
  EXPECT_TRUE(run.record_status_sent().empty());
  EXPECT_TRUE(run.recordings().empty());
}

TEST_F(DecoderThreads, RequestWithPermissionRecordsEveryDisplayAndIsAnnouncedOnce) {
  ScriptedSession run;
  ASSERT_TRUE(run.logged_in());
  run.peer.send({permission(true)});
  run.peer.send({vp9_stream(256, 144, 1, 0)[0], vp9_stream(256, 144, 1, 1)[0]});
  ASSERT_TRUE(run.wait_decoded(2));
  run.settle();
  EXPECT_TRUE(run.record_status().empty());

  run.session->send(request::RecordScreen{true});
  // Each display's thread starts recording and asks for the key frame a recording starts with.
  EXPECT_TRUE(run.refresh_asked(0));
  EXPECT_TRUE(run.refresh_asked(1));
  run.peer.send({permission(true)});  // a repeated grant changes nothing
  run.settle();
  EXPECT_EQ(run.record_status(), std::vector<std::string>{"true"});
  EXPECT_EQ(run.record_status_sent(), std::vector<bool>{true});

  run.peer.send({permission(false)});  // a revoked permission stops it and clears the request
  run.settle();
  EXPECT_EQ(run.record_status(), (std::vector<std::string>{"true", "false"}));
  EXPECT_EQ(run.record_status_sent(), (std::vector<bool>{true, false}));
  run.peer.send({permission(true)});
  run.settle();
  EXPECT_EQ(run.record_status().size(), 2u);
}

TEST_F(DecoderThreads, AutoRecordIsReadForTheFirstDisplayOnly) {
  zqh_common::config::LocalConfig::set_option("allow-auto-record-outgoing", "Y");
  ScriptedSession run;
  ASSERT_TRUE(run.logged_in());
  run.peer.send({permission(true)});
  run.peer.send(vp9_stream(256, 144, 1, 0));
  ASSERT_TRUE(run.wait_decoded(1));
  run.settle();
  EXPECT_EQ(run.record_status(), std::vector<std::string>{"true"});
  run.session->send(request::RecordScreen{false});
  run.settle();
  EXPECT_EQ(run.record_status(), (std::vector<std::string>{"true", "false"}));
  run.peer.send(vp9_stream(256, 144, 1, 1));
  ASSERT_TRUE(run.wait_decoded(2));
  run.settle();
  EXPECT_EQ(run.record_status(), (std::vector<std::string>{"true", "false"}));
  EXPECT_EQ(run.record_status_sent(), (std::vector<bool>{true, false}));
}

TEST_F(DecoderThreads, RecordingsAreNamedAfterTheDisplayOrTheCamera) {
  zqh_common::config::LocalConfig::set_option("allow-auto-record-outgoing", "Y");
  for (auto [type, part] : {std::pair{zqh::DEFAULT_CONN, "_display0_VP9"}, std::pair{zqh::VIEW_CAMERA, "_camera0_VP9"}}) {
    SCOPED_TRACE(part);
    ScriptedSession run(type);
    ASSERT_TRUE(run.logged_in());
    run.peer.send({permission(true)});
    run.peer.send(vp9_stream(256, 144, 1));
    ASSERT_TRUE(run.sink->wait_for(10s, [&](const HeadlessSink&) { return !run.recordings().empty(); }));
    const std::string name = run.recordings().at(0);
    EXPECT_TRUE(name.starts_with("outgoing_")) << name;
    EXPECT_NE(name.find(part), std::string::npos) << name;
  }
}

// Recordings are written to the folder the main window names as the recordings folder: the
// "video-save-directory" option trimmed, else the videos folder's own sub-folder.
TEST_F(DecoderThreads, RecordingsGoToTheRecordingsFolder) {
  zqh_common::config::LocalConfig::set_option("allow-auto-record-outgoing", "Y");
  const std::filesystem::path picked = home.root() / "picked";
  const std::filesystem::path videos = std::filesystem::path(std::getenv("HOME")) / "Videos" / "Vantor";
  for (const auto& [option, folder] : {std::pair{std::string(), videos}, std::pair{"  " + picked.string() + " \n", picked}}) {
    SCOPED_TRACE(option);
    zqh_common::config::LocalConfig::set_option("video-save-directory", option);
    ScriptedSession run;
    ASSERT_TRUE(run.logged_in());
    run.peer.send({permission(true)});
    run.peer.send(vp9_stream(256, 144, 1));
    ASSERT_TRUE(run.sink->wait_for(10s, [&](const HeadlessSink&) { return !run.recordings().empty(); }));
    const auto started = run.sink->wait_event("record_file", 1s);
    ASSERT_TRUE(started);
    EXPECT_EQ(std::filesystem::path(started->fields.at("path").get<std::string>()).parent_path(), folder);
  }
}

}  // namespace
}  // namespace vantor::client
