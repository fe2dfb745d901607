// test-label: server
// test-resource: pulseaudio
// The audio service against the PulseAudio server of scripts/test-services.sh: tones from sox
// played with paplay into null sinks, sources pulled away with pactl.
#include "src/server/audio_service/audio_service.h"

#include "libs/zqh_common/src/config/config.h"
#include "src/server/audio_service/audio_capture_queue.h"
#include "src/server/audio_service/device_impl.h"
#include "proto/message.pb.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/null_sink.h"
#include "tests/fixtures/ci.h"
#include "tests/fixtures/tone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

namespace vantor::server::audio_service {
namespace {

using namespace std::chrono_literals;
using zqh_common::config::Config;

// Runs a command to its end; its standard output.
std::string run(const std::vector<std::string>& argv) {
  testkit::ChildProcess child(argv);
  std::string out;
  while (auto line = child.read_line(10s)) out += *line + "\n";
  child.wait();
  return out;
}

struct Inbox {
  ChannelReceiver<OutboundItem> receiver;
  ConnHandle handle;
  static Inbox make(ConnId id) {
    auto [sender, receiver] = make_channel<OutboundItem>();
    return Inbox{std::move(receiver), ConnHandle(id, std::move(sender), std::nullopt)};
  }
  // The next message that `wanted` accepts, skipping others, within `limit`.
  template <class F>
  std::optional<zqh::Message> next(F wanted, std::chrono::milliseconds limit = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto item = receiver.recv_for(50ms);
      if (item && wanted(*item->message)) return *item->message;
    }
    return std::nullopt;
  }
  std::optional<zqh::AudioFormat> next_format(std::chrono::milliseconds limit = 5000ms) {
    auto m = next([](const zqh::Message& m) { return m.has_misc() && m.misc().has_audio_format(); }, limit);
    if (!m) return std::nullopt;
    return m->misc().audio_format();
  }
};

class AudioServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("PULSE_SERVER")) VANTOR_SKIP_UNLESS_CI("no PulseAudio server (start it with scripts/test-services.sh)");
    set_voice_call_input_device(std::nullopt, true);
    Config::set_option("audio-input", "");
  }
  void TearDown() override {
    if (service) service->join();
  }

  void subscribe(Inbox& inbox) { service->on_subscribe(inbox.handle); }
  // The capture streams of this process: other test programs share the sound server.
  size_t capture_streams() {
    const std::string out = run({"/usr/bin/pactl", "list", "source-outputs"});
    const std::string mine = "application.process.id = \"" + std::to_string(::getpid()) + "\"";
    size_t count = 0;
    for (size_t at = out.find(mine); at != std::string::npos; at = out.find(mine, at + mine.size())) ++count;
    return count;
  }

  testkit::TempConfigHome home;
  testkit::LogCapture log;
  testkit::TempDir dir;
  std::shared_ptr<GenericService> service = new_audio_service();
};

TEST_F(AudioServiceTest, SystemSoundReachesASubscriberAsOpusFrames) {
  testkit::NullSink speaker;  // its own, so that no other test's sound mixes in
  ASSERT_TRUE(speaker.loaded());
  Config::set_option("audio-input", speaker.monitor());
  Inbox inbox = Inbox::make(1);
  subscribe(inbox);
  auto format = inbox.next_format();
  ASSERT_TRUE(format) << "no AudioFormat";
  EXPECT_EQ(format->sample_rate(), 48000u);
  EXPECT_EQ(format->channels(), 2u);
  EXPECT_EQ(log.count("Default input format: "), 1u);

  const auto tone = dir.path() / "tone.wav";
  testkit::write_tone_file(tone, 3);
  testkit::ChildProcess player({"/usr/bin/paplay", "-d", speaker.name(), tone.string()},
                               testkit::ChildProcess::Output::Discard);
  testkit::ToneListener listener(48000, 2);
  const auto end = std::chrono::steady_clock::now() + 2500ms;
  while (std::chrono::steady_clock::now() < end && listener.tone().size() < 48000) {
    auto frame = inbox.next([](const zqh::Message& m) { return m.has_audio_frame(); }, 200ms);
    if (!frame) continue;
    ASSERT_TRUE(listener.add(frame->audio_frame().data()));
  }
  ASSERT_GE(listener.tone().size(), 24000u) << "less than half a second of tone";
  EXPECT_GE(listener.snr_db(), 30.0);
}

// The default output is the whole sound server's: a test that changes it runs on a server of
// its own, which no other test program records or plays into.
class AudioServiceOnItsOwnServerTest : public AudioServiceTest {
 protected:
  void SetUp() override {
    if (!sound_server.running()) VANTOR_SKIP_UNLESS_CI("no PulseAudio daemon of the test's own");
    AudioServiceTest::SetUp();
  }

  testkit::PrivateSoundServer sound_server;  // goes after TearDown has stopped the service
};

// Headphones plugged in become the default output: the system's sound is what plays there now.
TEST_F(AudioServiceOnItsOwnServerTest, TheSystemSoundFollowsTheDefaultOutput) {
  const std::string before = run({"/usr/bin/pactl", "get-default-sink"});
  ASSERT_EQ(before, "vantor_null\n");
  Inbox inbox = Inbox::make(1);
  subscribe(inbox);
  ASSERT_TRUE(inbox.next_format());

  testkit::NullSink headphones;
  ASSERT_TRUE(headphones.loaded());
  run({"/usr/bin/pactl", "set-default-sink", headphones.name()});
  const auto tone = dir.path() / "tone.wav";
  testkit::write_tone_file(tone, 3);
  testkit::ChildProcess player({"/usr/bin/paplay", "-d", headphones.name(), tone.string()},
                               testkit::ChildProcess::Output::Discard);
  // A rebuilt capture starts a new Opus stream after its format.
  auto listener = std::make_unique<testkit::ToneListener>(48000, 2);
  const auto end = std::chrono::steady_clock::now() + 3000ms;
  while (std::chrono::steady_clock::now() < end && listener->tone().size() < 48000) {
    auto m = inbox.next([](const zqh::Message& m) { return m.has_audio_frame() || m.has_misc(); }, 200ms);
    if (!m) continue;
    if (m->has_misc()) {
      ASSERT_EQ(m->misc().audio_format().sample_rate(), 48000u);
      listener = std::make_unique<testkit::ToneListener>(48000, m->misc().audio_format().channels());
      continue;
    }
    ASSERT_TRUE(listener->add(m->audio_frame().data()));
  }
  ASSERT_GE(listener->tone().size(), 24000u) << "the capture stayed on the old output";
  EXPECT_GE(listener->snr_db(), 30.0);
}

TEST_F(AudioServiceTest, ASubscriberJoiningARunningCaptureGetsItsFormatBeforeAnyFrame) {
  const auto tone = dir.path() / "tone.wav";
  testkit::write_tone_file(tone, 3);
  testkit::ChildProcess player({"/usr/bin/paplay", "-d", "vantor_null", tone.string()}, testkit::ChildProcess::Output::Discard);
  Inbox first = Inbox::make(1);
  subscribe(first);
  const auto format = first.next_format();
  ASSERT_TRUE(format);
  ASSERT_TRUE(first.next([](const zqh::Message& m) { return m.has_audio_frame(); })) << "the capture runs";

  Inbox late = Inbox::make(2);
  subscribe(late);
  auto audio = [](const zqh::Message& m) { return m.has_audio_frame() || (m.has_misc() && m.misc().has_audio_format()); };
  const auto opening = late.next(audio);
  ASSERT_TRUE(opening);
  ASSERT_TRUE(opening->has_misc()) << "a frame came before the format";
  EXPECT_EQ(opening->misc().audio_format().sample_rate(), format->sample_rate());
  EXPECT_EQ(opening->misc().audio_format().channels(), format->channels());
  EXPECT_TRUE(late.next([](const zqh::Message& m) { return m.has_audio_frame(); })) << "then the frames";
  EXPECT_EQ(log.count("Default input format: "), 1u) << "the running capture is shared, not started again";
}

// A source of ten channels is one the stereo encoder cannot take: the start fails, and its
// subscriber waits for the next start, which a newcomer brings.
TEST_F(AudioServiceTest, ASubscriberOfAFailedStartGetsTheFormatOfTheCaptureANewcomerStarts) {
  const std::string module = run({"/usr/bin/pactl", "load-module", "module-null-sink", "sink_name=vantor_wide",
                                  "channels=10"});
  ASSERT_FALSE(module.empty());
  Config::set_option("audio-input", "vantor_wide.monitor");
  Inbox early = Inbox::make(1);
  subscribe(early);
  for (int i = 0; i < 300 && log.count("Invalid audio capture layout") == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(log.count("Invalid audio capture layout"), 1u) << "the start did not fail";
  EXPECT_FALSE(early.next_format(200ms));

  Config::set_option("audio-input", "vantor_null.monitor");
  Inbox late = Inbox::make(2);
  subscribe(late);
  auto audio = [](const zqh::Message& m) { return m.has_audio_frame() || (m.has_misc() && m.misc().has_audio_format()); };
  for (Inbox* inbox : {&late, &early}) {
    const auto opening = inbox->next(audio);
    ASSERT_TRUE(opening) << "subscriber " << inbox->handle.id() << " got no audio";
    ASSERT_TRUE(opening->has_misc()) << "subscriber " << inbox->handle.id() << " got frames without their format";
    EXPECT_EQ(opening->misc().audio_format().channels(), 2u);
  }
  run({"/usr/bin/pactl", "unload-module", module.substr(0, module.find('\n'))});
}

TEST_F(AudioServiceTest, NamedSourceIsCapturedAndItsLossRebuildsTheStreamForEverybody) {
  const std::string module = run({"/usr/bin/pactl", "load-module", "module-null-sink", "sink_name=vantor_named",
                                  "rate=44100", "channels=1"});
  ASSERT_FALSE(module.empty());
  Config::set_option("audio-input", "vantor_named.monitor");
  Inbox first = Inbox::make(1), second = Inbox::make(2);
  subscribe(first);
  subscribe(second);
  for (Inbox* inbox : {&first, &second}) {
    auto format = inbox->next_format();
    ASSERT_TRUE(format);
    EXPECT_EQ(format->sample_rate(), 24000u);
    EXPECT_EQ(format->channels(), 1u);
  }
  EXPECT_EQ(log.count("Input device: vantor_named.monitor"), 1u);

  run({"/usr/bin/pactl", "unload-module", module.substr(0, module.find('\n'))});
  for (Inbox* inbox : {&first, &second}) {
    auto format = inbox->next_format();
    ASSERT_TRUE(format) << "no replacement format";
    EXPECT_EQ(format->sample_rate(), 48000u) << "the default source takes over";
  }
  // The service logs the recreation just after it sent the format.
  for (int i = 0; i < 200 && log.count("Audio capture stream recreated; replacement format sent") == 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(log.count("Audio capture stream interrupted: "), 1u);
  EXPECT_EQ(log.count("Recreating audio capture stream after an error"), 1u);
  EXPECT_EQ(log.count("Audio capture stream recreated; replacement format sent"), 1u);
}

TEST_F(AudioServiceTest, TheLastSubscriberLeavingStopsTheCapture) {
  Inbox inbox = Inbox::make(1);
  subscribe(inbox);
  ASSERT_TRUE(inbox.next_format());
  EXPECT_EQ(capture_streams(), 1u);
  service->on_unsubscribe(1);
  for (int i = 0; i < 50 && capture_streams() > 0; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(capture_streams(), 0u);
  EXPECT_EQ(log.count("Audio capture stream interrupted: "), 0u) << "a stop reported as a lost device";
}

// Surround outputs: the system's sound of a quad, 5.1 or 7.1 output reaches the stereo encoder
// with each speaker on its own side. A tone played on the front-right speaker only must come
// out on the right.
TEST_F(AudioServiceTest, SurroundOutputsAreRecordedWithEachSpeakerOnItsSide) {
  struct Case {
    const char* name;
    const char* channel_map;
    uint16_t channels;
  };
  const Case cases[] = {
      {"quad", "front-left,front-right,rear-left,rear-right", 4},
      {"5.1", "front-left,front-right,front-center,lfe,rear-left,rear-right", 6},
      {"7.1", "front-left,front-right,front-center,lfe,rear-left,rear-right,side-left,side-right", 8},
  };
  const auto mono = dir.path() / "mono.wav";
  testkit::ChildProcess sox({"/usr/bin/sox", "-n", "-r", "48000", "-c", "1", "-b", "16", mono.string(), "synth", "3",
                             "sine", "1000", "vol", "0.5"},
                            testkit::ChildProcess::Output::Discard);
  ASSERT_EQ(sox.wait(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tone on the front-right channel (the second in every order here), silence elsewhere,
    // in the sink's own order so that nothing is remixed on the way in.
    const auto tone = dir.path() / (std::to_string(c.channels) + ".wav");
    std::vector<std::string> remix = {"/usr/bin/sox", mono.string(), tone.string(), "remix"};
    for (uint16_t ch = 0; ch < c.channels; ++ch) remix.push_back(ch == 1 ? "1" : "0");
    testkit::ChildProcess spread(remix, testkit::ChildProcess::Output::Discard);
    ASSERT_EQ(spread.wait(), 0);
    const std::string sink = std::string("vantor_surround_") + std::to_string(c.channels);
    const std::string module = run({"/usr/bin/pactl", "load-module", "module-null-sink", "sink_name=" + sink,
                                    "rate=48000", "channels=" + std::to_string(c.channels),
                                    std::string("channel_map=") + c.channel_map});
    ASSERT_FALSE(module.empty());
    struct Unload {
      std::string module;
      ~Unload() { run({"/usr/bin/pactl", "unload-module", module.substr(0, module.find('\n'))}); }
    } unload{module};

    auto device = get_device(sink + ".monitor");
    ASSERT_TRUE(device) << device.error().message;
    ASSERT_EQ(device->config.channels, c.channels);
    auto [queue, producer] = AudioCaptureQueue::create(48000, 2, c.channels);
    auto error = std::make_shared<std::atomic<bool>>(false);
    auto pipeline = AudioCapturePipeline::create(48000, c.channels, std::move(producer), error);
    ASSERT_TRUE(pipeline) << pipeline.error().message;
    auto stream = build_input_stream(*device, std::move(*pipeline), error);
    ASSERT_TRUE(stream) << stream.error().message;

    testkit::ChildProcess player({"/usr/bin/paplay", "-d", sink, std::string("--channel-map=") + c.channel_map, tone.string()},
                                 testkit::ChildProcess::Output::Discard);
    double left = 0, right = 0;
    size_t frames = 0;
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (frames < 48000 && std::chrono::steady_clock::now() < end) {
      auto packet = queue->take_oldest();
      if (!packet) {
        std::this_thread::sleep_for(5ms);
        continue;
      }
      for (size_t i = 0; i + 1 < packet->samples.size(); i += 2) {
        if (frames == 0 && std::abs(packet->samples[i]) + std::abs(packet->samples[i + 1]) < 0.05f) continue;
        left += double(packet->samples[i]) * packet->samples[i];
        right += double(packet->samples[i + 1]) * packet->samples[i + 1];
        ++frames;
      }
      queue->recycle(std::move(packet->samples));
    }
    ASSERT_GE(frames, 24000u) << "less than half a second of the tone was recorded";
    EXPECT_GT(right, 100 * left) << "left energy " << left << ", right energy " << right;
    EXPECT_FALSE(error->load());
  }
}

TEST_F(AudioServiceTest, AVoiceCallDeviceSetTwiceRestartsOnce) {
  log.clear();
  set_voice_call_input_device("vantor_null.monitor", true);
  set_voice_call_input_device("vantor_null.monitor", true);
  set_voice_call_input_device("other", false);
  EXPECT_EQ(get_voice_call_input_device(), "vantor_null.monitor");
  EXPECT_EQ(log.count("restart the audio service, freezing now..."), 1u);
  set_voice_call_input_device(std::nullopt, true);
  EXPECT_EQ(log.count("restart the audio service, freezing now..."), 2u);
}

TEST_F(AudioServiceTest, ADeviceChosenWhileTheCaptureRestartsIsRecordedNext) {
  const std::string module = run({"/usr/bin/pactl", "load-module", "module-null-sink", "sink_name=vantor_mono",
                                  "rate=44100", "channels=1"});
  ASSERT_FALSE(module.empty());
  Inbox inbox = Inbox::make(1);
  subscribe(inbox);
  ASSERT_TRUE(inbox.next_format());

  set_voice_call_input_device("vantor_mono.monitor", true);
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (log.count("Input device: vantor_mono.monitor") == 0 && std::chrono::steady_clock::now() < end) {
  }
  set_voice_call_input_device("vantor_null.monitor", true);  // while that capture is being started
  auto first = inbox.next_format();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->channels(), 1u) << "vantor_mono";
  auto second = inbox.next_format();
  ASSERT_TRUE(second) << "the later choice was never recorded";
  EXPECT_EQ(second->channels(), 2u) << "vantor_null";
  EXPECT_EQ(log.count("Input device: vantor_null.monitor"), 1u);
  run({"/usr/bin/pactl", "unload-module", module.substr(0, module.find('\n'))});
}

}  // namespace
}  // namespace vantor::server::audio_service
