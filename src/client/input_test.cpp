// test-label: client
// What the session's scripted input sends to a peer on 127.0.0.1: the corner click that wakes
// a remote screen and the typing of its OS password, in order and with their pauses on a
// manual clock.
#include "src/client/input.h"

#include <gtest/gtest.h>

#include "libs/zqh_common/src/async/clock.h"
#include "src/client/headless_sink.h"
#include "src/client/session.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/scripted_controlled_side.h"
#include "tests/fixtures/eventually.h"

#include <condition_variable>
#include <mutex>

namespace vantor::client {
namespace {

using namespace std::chrono_literals;
using testkit::ScriptedControlledSide;

// A mouse or key event in a form that is easy to compare: "mouse <mask> <x>,<y>",
// "key press seq=<text>", "key press control=<key>"; modifiers are appended.
std::string describe(const zqh::Message& msg) {
  std::string out;
  const google::protobuf::RepeatedField<int>* modifiers = nullptr;
  if (msg.has_mouse_event()) {
    const auto& m = msg.mouse_event();
    out = "mouse " + std::to_string(m.mask()) + " " + std::to_string(m.x()) + "," + std::to_string(m.y());
    modifiers = &m.modifiers();
  } else {
    const auto& k = msg.key_event();
    out = std::string("key") + (k.press() ? " press" : "") + (k.down() ? " down" : "");
    if (k.has_seq()) out += " seq=" + k.seq();
    if (k.has_control_key()) out += " control=" + std::to_string(k.control_key());
    modifiers = &k.modifiers();
  }
  for (int m : *modifiers) out += " +" + std::to_string(m);
  return out;
}

// A controlled side that records the mouse and key events it receives after the login.
class InputPeer {
 public:
  InputPeer() : side_(peer_info(), [this](std::shared_ptr<ScriptedControlledSide::Stream> stream, zqh::LoginRequest) {
                  return record(std::move(stream));
                }) {}

  std::string address() const { return side_.address(); }
  std::vector<std::string> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  size_t count() const { return received().size(); }
  bool wait_count(size_t n, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return received_.size() >= n; });
  }

 private:
  static zqh::PeerInfo peer_info() {
    zqh::PeerInfo info;
    info.set_platform("Linux");
    info.set_version("1.5.3");
    auto* display = info.add_displays();
    display->set_width(800);
    display->set_height(600);
    return info;
  }

  zqh_common::Task<void> record(std::shared_ptr<ScriptedControlledSide::Stream> stream) {
    for (;;) {
      auto msg = co_await ScriptedControlledSide::next_message(*stream);
      if (!msg) co_return;
      if (!msg->has_mouse_event() && !msg->has_key_event()) continue;
      {
        std::lock_guard lock(mutex_);
        received_.push_back(describe(*msg));
      }
      changed_.notify_all();
    }
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> received_;
  ScriptedControlledSide side_;
};

using vantor::testkit::eventually;

class ScriptedInput : public ::testing::Test {
 protected:
  void SetUp() override {
    SessionConfig config;
    config.peer_id = peer.address();
    config.password = "any";
    config.sink = sink;
    session = Session::create(std::move(config));
    sink->accept_insecure(session);
    session->start();
    ASSERT_TRUE(sink->wait_event("peer_info", 10s));
  }
  void TearDown() override { session->close(); }

  // With `sent` events received, a thread pauses for `pause`: nothing more is sent until the
  // whole pause has passed on the clock, which the test then lets pass.
  void pause_passes(std::chrono::milliseconds pause, size_t sent) {
    ASSERT_TRUE(peer.wait_count(sent, 5s));
    ASSERT_TRUE(eventually([&] { return clock.blocked_threads() == 1; }));
    clock.advance(pause - 1ms);
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(clock.blocked_threads(), 1u) << "woke before " << pause.count() << " ms";
    EXPECT_EQ(peer.count(), sent) << "sent before the pause was over";
    clock.advance(1ms);
  }

  // The corner click's pauses; `sent` events came before it.
  void corner_click_passes(size_t sent) {
    for (size_t i = 1; i <= 3; ++i) pause_passes(50ms, sent + i);
  }

  zqh_common::ManualClock clock;
  zqh_common::ScopedClock installed{clock};
  testkit::TempConfigHome home;
  InputPeer peer;
  std::shared_ptr<HeadlessSink> sink = std::make_shared<HeadlessSink>();
  std::shared_ptr<Session> session;
};

TEST_F(ScriptedInput, CornerClickReleasesMovesToTheCornerThenClicksTheChosenButton) {
  for (bool left : {true, false}) {
    const size_t before = peer.count();
    std::thread clicker([&] { session->click_at_corner(left); });
    corner_click_passes(before);
    clicker.join();
    ASSERT_TRUE(peer.wait_count(before + 5, 5s));
  }
  EXPECT_EQ(peer.received(), (std::vector<std::string>{"mouse 10 0,0", "mouse 0 0,0", "mouse 0 3,3", "mouse 9 0,0",
                                                        "mouse 10 0,0", "mouse 10 0,0", "mouse 0 0,0", "mouse 0 3,3",
                                                        "mouse 17 0,0", "mouse 18 0,0"}));
}

TEST_F(ScriptedInput, OsPasswordIsTypedAfterTheCornerClickAndAPause) {
  struct Case {
    std::string password;
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {"hunter2 ü",
       {"mouse 10 0,0", "mouse 0 0,0", "mouse 0 3,3", "mouse 9 0,0", "mouse 10 0,0", "key press seq=hunter2 ü",
        "key press control=27"}},
      // An empty password only wakes the screen, with the right button.
      {"", {"mouse 10 0,0", "mouse 0 0,0", "mouse 0 3,3", "mouse 17 0,0", "mouse 18 0,0"}},
  };
  for (const Case& c : cases) {
    const size_t before = peer.count();
    session->input_os_password(c.password);  // returns at once: the typing has a thread of its own
    corner_click_passes(before);
    pause_passes(1200ms, before + 5);
    ASSERT_TRUE(peer.wait_count(before + c.sent.size(), 5s));
    // The thread is done: nothing follows.
    ASSERT_TRUE(eventually([&] { return clock.blocked_threads() == 0; }));
    std::this_thread::sleep_for(50ms);
    const auto received = peer.received();
    EXPECT_EQ(std::vector<std::string>(received.begin() + static_cast<std::ptrdiff_t>(before), received.end()), c.sent)
        << "password \"" << c.password << "\"";
  }
}

}  // namespace
}  // namespace vantor::client
