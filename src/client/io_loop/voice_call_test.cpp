// test-label: session
// test-resource: pulseaudio
// Voice calls of the controlling side against a scripted controlled side: the peer's answer
// starts the local capture (the process's own audio service recording the chosen voice-call
// input, else PulseAudio's default source; a sox tone plays into a null sink of the test's own),
// and either side's hang-up stops it.
#include "src/client/io_loop/voice_call.h"

#include "src/client/headless_sink.h"
#include "src/client/session.h"
#include "src/server/audio_service/audio_service.h"
#include "src/server/server.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/null_sink.h"
#include "tests/fixtures/scripted_controlled_side.h"
#include "tests/fixtures/ci.h"
#include "tests/fixtures/tone.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <condition_variable>

namespace vantor::client {
namespace {

using namespace std::chrono_literals;
using testkit::ScriptedControlledSide;
using zqh_common::Task;

// A controlled side that keeps every voice-call request and, in order, the audio it receives.
class VoiceCallPeer {
 public:
  VoiceCallPeer()
      : side_(info(), [this](std::shared_ptr<ScriptedControlledSide::Stream> s, zqh::LoginRequest) {
          return serve(std::move(s));
        }) {}
  std::string address() const { return side_.address(); }

  void send(zqh::Message message) {
    std::shared_ptr<ScriptedControlledSide::Stream> stream;
    {
      std::unique_lock lock(mutex_);
      ASSERT_TRUE(changed_.wait_for(lock, 10s, [&] { return !stream_.expired(); }));
      stream = stream_.lock();
    }
    boost::asio::co_spawn(
        side_.io(), [stream, message]() -> Task<void> { co_await stream->send(message); }, boost::asio::use_future)
        .get();
  }
  // The n-th voice-call request (from 1), waiting for it.
  std::optional<zqh::VoiceCallRequest> request(size_t n) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 10s, [&] { return requests_.size() >= n; })) return std::nullopt;
    return requests_[n - 1];
  }
  size_t request_count() {
    std::lock_guard lock(mutex_);
    return requests_.size();
  }
  // "F" for an AudioFormat, "a" for an AudioFrame, in arrival order.
  std::string audio() {
    std::lock_guard lock(mutex_);
    return audio_;
  }
  bool wait_audio(size_t frames) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return std::count(audio_.begin(), audio_.end(), 'a') >= long(frames); });
  }
  void clear_audio() {
    std::lock_guard lock(mutex_);
    audio_.clear();
    formats_.clear();
    frames_.clear();
  }
  std::vector<zqh::AudioFormat> formats() {
    std::lock_guard lock(mutex_);
    return formats_;
  }
  std::vector<std::string> frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  static zqh::PeerInfo info() {
    zqh::PeerInfo info;
    info.set_platform("Linux");
    info.set_version("1.5.3");
    info.add_displays()->set_width(800);
    return info;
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
        if (msg->has_voice_call_request()) requests_.push_back(msg->voice_call_request());
        if (msg->has_misc() && msg->misc().has_audio_format()) {
          audio_ += 'F';
          formats_.push_back(msg->misc().audio_format());
        }
        if (msg->has_audio_frame()) {
          audio_ += 'a';
          frames_.push_back(msg->audio_frame().data());
        }
      }
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::weak_ptr<ScriptedControlledSide::Stream> stream_;
  std::vector<zqh::VoiceCallRequest> requests_;
  std::string audio_;
  std::vector<zqh::AudioFormat> formats_;
  std::vector<std::string> frames_;
  ScriptedControlledSide side_;
};

zqh::Message answer(int64_t req_timestamp, bool accepted) {
  zqh::Message msg;
  msg.mutable_voice_call_response()->set_req_timestamp(req_timestamp);
  msg.mutable_voice_call_response()->set_accepted(accepted);
  return msg;
}

bool subscribed_to_audio() {
  return server::process_server()->read([](const server::Server& s) { return s.services.at("audio")->is_active(); });
}

class VoiceCall : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("PULSE_SERVER")) VANTOR_SKIP_UNLESS_CI("no PulseAudio server (start it with scripts/test-services.sh)");
    server::audio_service::set_voice_call_input_device(std::nullopt, true);
    SessionConfig config;
    config.peer_id = peer.address();
    config.password = "any";
    config.sink = sink;
    session = Session::create(std::move(config));
    sink->accept_insecure(session);
    session->start();
    ASSERT_TRUE(sink->wait_event("peer_info", 10s));
  }
  void TearDown() override {
    if (session) session->close();
  }
  size_t events(const std::string& name, const std::string& reason = "*") {
    size_t n = 0;
    for (const auto& e : sink->events()) {
      n += e.name == name && (reason == "*" || e.fields.value("reason", "") == reason);
    }
    return n;
  }
  bool wait_events(const std::string& name, size_t n, const std::string& reason = "*") {
    return sink->wait_for(10s, [&](const HeadlessSink&) { return events(name, reason) >= n; });
  }
  // Asks for a call and has the peer accept it with `stamp_offset` added to the request's time.
  int64_t request_call(size_t nth, int64_t stamp_offset) {
    std::this_thread::sleep_for(2ms);  // a new millisecond for a new request time
    session->send(request::RequestVoiceCall{});
    auto request = peer.request(nth);
    EXPECT_TRUE(request);
    if (!request) return 0;
    EXPECT_TRUE(request->is_connect());
    peer.send(answer(request->req_timestamp() + stamp_offset, true));
    return request->req_timestamp();
  }
  // Returns once the session loop has handled everything the peer sent before.
  void wait_until_peer_messages_handled() {
    zqh::Message chat;
    chat.mutable_misc()->mutable_chat_message()->set_text("sync");
    const size_t seen = events("chat_client_mode");
    peer.send(chat);
    ASSERT_TRUE(wait_events("chat_client_mode", seen + 1));
  }

  testkit::TempConfigHome home;
  testkit::LogCapture log;
  testkit::TempDir dir;
  VoiceCallPeer peer;
  std::shared_ptr<HeadlessSink> sink = std::make_shared<HeadlessSink>();
  std::shared_ptr<Session> session;
};

TEST_F(VoiceCall, AnAcceptedRequestForwardsTheCaptureUntilEitherSideHangsUp) {
  testkit::NullSink speaker;
  ASSERT_TRUE(speaker.loaded());
  const auto tone = dir.path() / "tone.wav";
  testkit::write_tone_file(tone, 30);
  testkit::ChildProcess player({"/usr/bin/paplay", "-d", speaker.name(), tone.string()},
                               testkit::ChildProcess::Output::Discard);
  server::audio_service::set_voice_call_input_device(speaker.monitor(), true);  // the user's choice

  // An answer to another request starts nothing.
  request_call(1, 1);
  ASSERT_TRUE(wait_events("on_voice_call_waiting", 1));
  ASSERT_TRUE(sink->wait_for(10s, [&](const HeadlessSink&) {
    return log.count("Possible encountering a voice call attack.") == 1;
  }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(events("on_voice_call_started"), 0u);
  EXPECT_EQ(peer.audio(), "");
  EXPECT_FALSE(subscribed_to_audio());

  // Accepted: the format first, then frames that decode to the tone of the chosen input; the user
  // closes the call.
  request_call(2, 0);
  ASSERT_TRUE(wait_events("on_voice_call_started", 1));
  ASSERT_TRUE(peer.wait_audio(80)) << peer.audio();  // 800 ms of 10 ms frames
  EXPECT_EQ(peer.audio().front(), 'F');
  ASSERT_EQ(peer.formats().size(), 1u);
  const zqh::AudioFormat format = peer.formats().front();
  EXPECT_EQ(format.sample_rate(), 48000u);
  EXPECT_EQ(format.channels(), 2u);
  testkit::ToneListener listener(format.sample_rate(), static_cast<uint16_t>(format.channels()));
  for (const std::string& frame : peer.frames()) ASSERT_TRUE(listener.add(frame));
  ASSERT_GE(listener.tone().size(), 24000u) << "less than half a second of tone";
  EXPECT_GE(listener.snr_db(), 30.0);
  EXPECT_EQ(server::audio_service::get_voice_call_input_device(), speaker.monitor());
  session->send(request::CloseVoiceCall{});
  auto close = peer.request(3);
  ASSERT_TRUE(close);
  EXPECT_FALSE(close->is_connect());
  EXPECT_EQ(events("on_voice_call_closed", "Closed manually by the peer"), 1u);
  EXPECT_FALSE(subscribed_to_audio());
  EXPECT_EQ(server::audio_service::get_voice_call_input_device(), std::nullopt);
  EXPECT_EQ(log.count("Exit voice call audio service of client"), 1u);

  // Again, with no input chosen: the default source; the peer hangs up.
  peer.clear_audio();
  request_call(4, 0);
  ASSERT_TRUE(wait_events("on_voice_call_started", 2));
  ASSERT_TRUE(peer.wait_audio(5));
  EXPECT_EQ(server::audio_service::get_voice_call_input_device(), "vantor_null.monitor");
  zqh::Message hang_up;
  hang_up.mutable_voice_call_request()->set_is_connect(false);
  peer.send(hang_up);
  ASSERT_TRUE(wait_events("on_voice_call_closed", 1, ""));
  EXPECT_FALSE(subscribed_to_audio());
  EXPECT_EQ(server::audio_service::get_voice_call_input_device(), std::nullopt);
  EXPECT_EQ(log.count("Exit voice call audio service of client"), 2u);
}

TEST_F(VoiceCall, ASessionEndingDuringACallStopsTheCapture) {
  request_call(1, 0);
  ASSERT_TRUE(wait_events("on_voice_call_started", 1));
  ASSERT_TRUE(peer.wait_audio(5)) << peer.audio();
  ASSERT_TRUE(subscribed_to_audio());
  session->close();  // returns once the session loop has ended
  session.reset();
  EXPECT_FALSE(subscribed_to_audio());
  EXPECT_EQ(server::audio_service::get_voice_call_input_device(), std::nullopt);
  EXPECT_EQ(log.count("Exit voice call audio service of client"), 1u);
}

// A new request while a call runs: accepted, the new call records the same input; refused, the
// user is told the call closed and the recording stops with it.
TEST_F(VoiceCall, AnAnswerToARequestDuringACallEndsTheRunningCapture) {
  for (const bool accepted : {true, false}) {
    SCOPED_TRACE(accepted ? "accepted" : "refused");
    const size_t exits = log.count("Exit voice call audio service of client");
    const size_t started = events("on_voice_call_started");
    const size_t requests = peer.request_count();
    request_call(requests + 1, 0);
    ASSERT_TRUE(wait_events("on_voice_call_started", started + 1));
    wait_until_peer_messages_handled();
    const std::optional<std::string> input = server::audio_service::get_voice_call_input_device();
    ASSERT_TRUE(input) << "no default source to record";

    std::this_thread::sleep_for(2ms);
    session->send(request::RequestVoiceCall{});
    auto second = peer.request(requests + 2);
    ASSERT_TRUE(second);
    peer.send(answer(second->req_timestamp(), accepted));
    wait_until_peer_messages_handled();
    EXPECT_EQ(log.count("Exit voice call audio service of client"), exits + 1);
    EXPECT_EQ(subscribed_to_audio(), accepted);
    EXPECT_EQ(server::audio_service::get_voice_call_input_device(), accepted ? input : std::nullopt);

    session->send(request::CloseVoiceCall{});
    ASSERT_TRUE(peer.request(requests + 3));
    wait_until_peer_messages_handled();
  }
}

TEST_F(VoiceCall, AnAnswerAfterTheUserStoppedWaitingStartsNothing) {
  session->send(request::RequestVoiceCall{});
  auto request = peer.request(1);
  ASSERT_TRUE(request);
  session->send(request::CloseVoiceCall{});
  ASSERT_TRUE(peer.request(2));

  peer.send(answer(request->req_timestamp(), true));
  wait_until_peer_messages_handled();
  EXPECT_EQ(events("on_voice_call_started"), 0u);
  EXPECT_FALSE(subscribed_to_audio());
  EXPECT_EQ(server::audio_service::get_voice_call_input_device(), std::nullopt);
}

// Two sessions of this process in a call at once record the same input: the first to hang up
// leaves it to the other, which would otherwise go on sending the system's sound.
TEST(VoiceCallInput, StaysChosenUntilTheLastCallOfTheProcessEnds) {
  if (!std::getenv("PULSE_SERVER")) VANTOR_SKIP_UNLESS_CI("no PulseAudio server (start it with scripts/test-services.sh)");
  testkit::TempConfigHome home;
  testkit::NullSink speaker;
  ASSERT_TRUE(speaker.loaded());
  server::audio_service::set_voice_call_input_device(speaker.monitor(), true);
  boost::asio::io_context io;
  auto first = std::make_unique<VoiceCallCapture>(std::make_shared<RequestQueue>(io.get_executor()));
  auto second = std::make_unique<VoiceCallCapture>(std::make_shared<RequestQueue>(io.get_executor()));

  first.reset();
  EXPECT_EQ(server::audio_service::get_voice_call_input_device(), speaker.monitor());
  EXPECT_TRUE(subscribed_to_audio());

  second.reset();
  EXPECT_EQ(server::audio_service::get_voice_call_input_device(), std::nullopt);
  EXPECT_FALSE(subscribed_to_audio());
}

}  // namespace
}  // namespace vantor::client
