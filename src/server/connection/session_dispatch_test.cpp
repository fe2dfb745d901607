// test-label: server
// A logged-in connection's input, clipboard, voice-call audio and cursor requests, end to end
// through the scripted peer, with a fake input service and fake clipboard and audio behind.

#include "src/server/connection/session_dispatch.h"

#include "src/server/input_service/input_service.h"
#include "tests/fixtures/controlled_side.h"
#include "tests/fixtures/counting_restart.h"
#include "tests/fixtures/fake_input_service.h"

#include <algorithm>
#include <atomic>

namespace vantor::server {
namespace {

using testing::ControlledSide;
using testing::FakeInputInstalled;
using testing::ServerTestPeer;
using zqh_common::Task;
namespace cfg = zqh_common::config;
using namespace std::chrono_literals;
using O = zqh::OptionMessage;

TEST(ScaleMouseForDisplay, AbsolutePositionsOnAScaledDisplay) {
  zqh::DisplayInfo left;
  left.set_width(1920);
  left.set_height(1080);
  left.set_scale(2);
  zqh::DisplayInfo right = left;
  right.set_x(1920);
  zqh::DisplayInfo plain = left;
  plain.set_scale(1);
  const std::vector<zqh::DisplayInfo> displays{left, right, plain};
  struct Case {
    int32_t mask, x, y;
    int index;
    int32_t want_x, want_y;
  } cases[] = {
      {0, 100, 50, 0, 50, 25},       // move
      {9, 101, 51, 0, 50, 25},       // left down, truncated toward zero
      {10, 1919, 1079, 0, 959, 539},  // left up at the last pixel
      {3, 100, 50, 0, 100, 50},      // wheel: amounts, not positions
      {4, 100, 50, 0, 100, 50},      // trackpad
      {5, 100, 50, 0, 100, 50},      // relative move
      {0, 1920, 50, 0, 1920, 50},    // off the display
      {0, 2020, 100, 1, 1970, 50},   // second display
      {0, 100, 50, 2, 100, 50},      // scale 1
      {0, 100, 50, 3, 100, 50},      // no such display
      {0, 100, 50, -1, 100, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mask " << c.mask << " at " << c.x << "," << c.y << " display " << c.index);
    zqh::MouseEvent event;
    event.set_mask(c.mask);
    event.set_x(c.x);
    event.set_y(c.y);
    scale_mouse_for_display(displays, c.index, event);
    EXPECT_EQ(event.x(), c.want_x);
    EXPECT_EQ(event.y(), c.want_y);
  }
}

TEST(PeerColour, HashOfIdAndPlatformWithAlphaSet) {
  EXPECT_EQ(peer_colour("1", ""), 0xff000031u);
  EXPECT_EQ(peer_colour("123456789", "Linux"), 0xffe929bfu);
  EXPECT_EQ(peer_colour("peer", "Windows"), 0xfff556c1u) << "bit 15 of the hash is cleared";
}

// What the fake services received.
struct FakeServices {
  std::mutex mutex;
  std::vector<std::pair<std::vector<zqh::Clipboard>, ClipboardSide>> clipboards;
  std::vector<VoiceCallItem> voice;
  int playbacks = 0;
  bool at_logon_screen = false;

  template <class F>
  auto locked(F f) {
    std::lock_guard lock(mutex);
    return f();
  }
};

class SessionInput : public ControlledSide {
 protected:
  void SetUp() override {
    ControlledSide::SetUp();
    saved_ = session_services();
    auto& s = session_services();
    s.update_clipboard = [this](std::vector<zqh::Clipboard> entries, ClipboardSide side) {
      fakes.locked([&] { fakes.clipboards.emplace_back(std::move(entries), side); });
    };
    s.new_voice_call_playback = [this] {
      fakes.locked([&] { ++fakes.playbacks; });
      return VoiceCallSender([this](VoiceCallItem item) {
        fakes.locked([&] { fakes.voice.push_back(std::move(item)); });
        return true;
      });
    };
    s.lookup_cursor_data = [](uint64_t id) {
      std::optional<zqh::CursorData> data;
      if (id == 42) {
        data.emplace();
        data->set_id(42);
        data->set_width(16);
      }
      return data;
    };
    s.at_logon_or_lock_screen = [this] { return fakes.locked([&] { return fakes.at_logon_screen; }); };
  }
  void TearDown() override {
    ControlledSide::TearDown();
    session_services() = saved_;
  }
  // Logged in with the temporary password; `edit` changes the request first.
  std::unique_ptr<ServerTestPeer> session(std::function<void(zqh::LoginRequest&)> edit = nullptr) {
    cfg::update_temporary_password();
    auto [peer, response] = login(std::move(edit), cfg::get_temporary_password());
    if (!response || !response->has_peer_info()) return nullptr;
    return std::move(peer);
  }
  // Items the input thread applied once it had a moment after the connection served them.
  std::vector<testing::FakeInputService::Applied> applied_after_settling() {
    std::this_thread::sleep_for(100ms);
    return input.fake->applied();
  }
  static zqh::Message mouse(int32_t mask, int32_t x, int32_t y) {
    zqh::Message m;
    m.mutable_mouse_event()->set_mask(mask);
    m.mutable_mouse_event()->set_x(x);
    m.mutable_mouse_event()->set_y(y);
    return m;
  }
  static zqh::Message key(uint32_t chr, bool down, bool press, zqh::KeyboardMode mode = zqh::Map) {
    zqh::Message m;
    auto* k = m.mutable_key_event();
    k->set_chr(chr);
    k->set_down(down);
    k->set_press(press);
    k->set_mode(mode);
    return m;
  }
  static zqh::Message clipboard(const std::string& text) {
    zqh::Message m;
    m.mutable_clipboard()->set_content(text);
    return m;
  }

  FakeInputInstalled input;
  FakeServices fakes;
  SessionServices saved_;
};

TEST_F(SessionInput, MouseIsInjectedAndMarkedWithThePeersColour) {
  auto peer = session([](zqh::LoginRequest& lr) {
    lr.set_my_id("123456789");
    lr.set_my_name("alice");
    lr.set_my_platform("Linux");
  });
  ASSERT_TRUE(peer);
  send_and_sync(*peer, {mouse(0, 10, 20)});
  ASSERT_TRUE(input.fake->wait_for(1));
  auto applied = input.fake->applied();
  ASSERT_TRUE(applied[0].mouse);
  EXPECT_EQ(applied[0].mouse->event.x(), 10);
  EXPECT_TRUE(applied[0].mouse->inject);
  EXPECT_FALSE(applied[0].mouse->overlay);
  EXPECT_EQ(applied[0].mouse->text, "alice");
  EXPECT_EQ(applied[0].mouse->colour, 0xffe929bfu);
}

// The connection manager refuses a click on its own window that comes right after a remote
// user's click, and masks its views while the remote mouse moves: both read these two times.
// Only input that reaches this machine counts; a pointer that is only drawn moves nothing here.
TEST_F(SessionInput, InjectedMouseInputStampsTheRemoteMoveAndClickTimes) {
  struct Case {
    const char* name;
    int32_t mask;
    bool keyboard;
    bool moved, clicked;
  };
  const Case cases[] = {
      {"move", 0, true, true, false},
      {"left button down", 1 | (1 << 3), true, true, true},
      {"left button up", 2 | (1 << 3), true, true, false},
      {"wheel", 3, true, true, false},
      {"button down, only drawn", 1 | (1 << 3), false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cfg::Config::set_option("enable-keyboard", c.keyboard ? "" : "N");
    auto peer = session([](zqh::LoginRequest& lr) { lr.mutable_option()->set_show_my_cursor(O::Yes); });
    ASSERT_TRUE(peer);
    input_service::last_mouse_move_time() = 0;
    input_service::last_click_time() = 0;
    send_and_sync(*peer, {mouse(c.mask, 5, 6)});
    EXPECT_EQ(input_service::last_mouse_move_time().load() > 0, c.moved);
    EXPECT_EQ(input_service::last_click_time().load() > 0, c.clicked);
  }
  cfg::Config::set_option("enable-keyboard", "");
}

// Keyboard permission revoked: with show-my-cursor on, the pointer is drawn but nothing is
// injected; with it off, mouse events are dropped. Keys and touch are dropped either way.
TEST_F(SessionInput, KeyboardRevokedLeavesOnlyTheDrawnPointer) {
  cfg::Config::set_option("enable-keyboard", "N");
  for (bool show_my_cursor : {true, false}) {
    SCOPED_TRACE(show_my_cursor);
    auto before = input.fake->applied().size();
    auto peer = session([&](zqh::LoginRequest& lr) {
      lr.mutable_option()->set_show_my_cursor(show_my_cursor ? O::Yes : O::No);
    });
    ASSERT_TRUE(peer);
    zqh::Message touch;
    touch.mutable_pointer_device_event()->mutable_touch_event()->mutable_pan_start()->set_x(1);
    send_and_sync(*peer, {mouse(0, 5, 6), key(4, true, false), touch});
    auto applied = applied_after_settling();
    if (show_my_cursor) {
      ASSERT_EQ(applied.size(), before + 1);
      ASSERT_TRUE(applied.back().mouse);
      EXPECT_FALSE(applied.back().mouse->inject);
      EXPECT_TRUE(applied.back().mouse->overlay);
    } else {
      EXPECT_EQ(applied.size(), before);
    }
  }
}

TEST_F(SessionInput, HeldModifiersAreReleasedWhenTheConnectionEnds) {
  input.fake->modifier_keys = {56, 59};
  auto peer = session();
  ASSERT_TRUE(peer);
  send_and_sync(*peer, {key(56, true, false), key(59, false, true), key(59, false, false), key(4, false, true),
                        key(0x10038, false, true, zqh::Translate)});
  // 56 down; 59 pressed then released (a modifier press only goes down); 4 down and up; the
  // translate-mode code 56 (low 16 bits) pressed again.
  ASSERT_TRUE(input.fake->wait_for(6));
  auto applied = input.fake->applied();
  ASSERT_EQ(applied.size(), 6u);
  const std::pair<uint32_t, bool> want[] = {{56, true}, {59, true}, {59, false}, {4, true}, {4, false}, {0x10038, true}};
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(applied[i].key);
    EXPECT_EQ(applied[i].key->chr(), want[i].first);
    EXPECT_EQ(applied[i].key->down(), want[i].second);
  }
  EXPECT_TRUE(input.fake->released_keys().empty());
  peer.reset();
  for (int i = 0; i < 200 && input.fake->released_keys().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(input.fake->released_keys(), std::vector<uint32_t>{56});
}

// The peer turns its own keyboard off while it holds Shift and A: its releases are dropped from
// then on, so both keys come up here at once instead of staying down on this machine.
TEST_F(SessionInput, KeyboardDisabledByThePeerReleasesTheKeysItHolds) {
  input.fake->modifier_keys = {56};
  auto peer = session();
  ASSERT_TRUE(peer);
  send_and_sync(*peer, {key(56, true, false), key(38, true, false), key(39, false, true)});
  ASSERT_TRUE(input.fake->wait_for(4));
  zqh::Message option;
  option.mutable_misc()->mutable_option()->set_disable_keyboard(O::Yes);
  send_and_sync(*peer, {option, key(56, false, false), key(38, false, false)});
  for (int i = 0; i < 200 && input.fake->released_keys().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  auto released = input.fake->released_keys();
  std::sort(released.begin(), released.end());
  EXPECT_EQ(released, (std::vector<uint32_t>{38, 56}));
  EXPECT_EQ(input.fake->applied().size(), 4u) << "the peer's own releases came with its keyboard off";
}

// The peer holds the left button (and let go of the right one) when its input ends: the left
// button comes up here, injected without drawing the peer's pointer; nothing else is released.
TEST_F(SessionInput, HeldButtonsAreReleasedWhenThePeersInputEnds) {
  for (bool disconnect : {true, false}) {
    SCOPED_TRACE(disconnect ? "connection ends" : "peer disables its keyboard");
    auto peer = session();
    ASSERT_TRUE(peer);
    const auto before = input.fake->applied().size();
    send_and_sync(*peer, {mouse(9, 5, 6), mouse(17, 5, 6), mouse(18, 5, 6)});
    ASSERT_TRUE(input.fake->wait_for(before + 3));
    if (disconnect) {
      peer.reset();
    } else {
      zqh::Message option;
      option.mutable_misc()->mutable_option()->set_disable_keyboard(O::Yes);
      send_and_sync(*peer, {option});
    }
    ASSERT_TRUE(input.fake->wait_for(before + 4));
    auto applied = applied_after_settling();
    ASSERT_EQ(applied.size(), before + 4);
    ASSERT_TRUE(applied.back().mouse);
    EXPECT_EQ(applied.back().mouse->event.mask(), 10) << "left button up";
    EXPECT_TRUE(applied.back().mouse->inject);
    EXPECT_FALSE(applied.back().mouse->overlay);
    peer.reset();
    EXPECT_EQ(applied_after_settling().size(), before + 4) << "released once";
  }
}

// A letter the peer holds when its connection ends comes up too: another connection may keep
// the session going, and the key would repeat here until the held-key timeout.
TEST_F(SessionInput, AKeyHeldWhenTheConnectionEndsComesUp) {
  input.fake->modifier_keys = {50};
  auto other = session();
  ASSERT_TRUE(other);
  auto peer = session();
  ASSERT_TRUE(peer);
  send_and_sync(*peer, {key(38, true, false), key(39, true, false), key(39, false, false)});
  ASSERT_TRUE(input.fake->wait_for(3));
  peer.reset();
  for (int i = 0; i < 200 && input.fake->released_keys().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(input.fake->released_keys(), std::vector<uint32_t>{38});
}

// The legacy path presses control keys, and characters under Control or Meta, and holds them
// until their releases come: a peer that leaves (while another connection keeps the session) or
// turns its keyboard off holding Shift and Control+A gets both up here at once. A character it
// typed, keys it let go of and whole strokes are not released again.
TEST_F(SessionInput, LegacyKeysHeldWhenThePeersInputEndsComeUp) {
  using input_service::PendingKeyRelease;
  auto legacy = [](bool down, bool press, std::function<void(zqh::KeyEvent&)> part) {
    zqh::Message m;
    auto* k = m.mutable_key_event();
    k->set_mode(zqh::Legacy);
    k->set_down(down);
    k->set_press(press);
    part(*k);
    return m;
  };
  auto control = [&](zqh::ControlKey key, bool down, bool press = false) {
    return legacy(down, press, [key](zqh::KeyEvent& k) { k.set_control_key(key); });
  };
  auto chr = [&](uint32_t c, bool down, std::vector<zqh::ControlKey> modifiers = {}) {
    return legacy(down, false, [&](zqh::KeyEvent& k) {
      k.set_chr(c);
      for (auto m : modifiers) k.add_modifiers(m);
    });
  };
  for (bool disconnect : {true, false}) {
    SCOPED_TRACE(disconnect ? "connection ends" : "peer disables its keyboard");
    auto other = session();
    ASSERT_TRUE(other);
    auto peer = session();
    ASSERT_TRUE(peer);
    input.fake->released_held.clear();
    const auto before = input.fake->applied().size();
    send_and_sync(*peer, {control(zqh::Shift, true), chr('a', true, {zqh::Control}), chr('b', true),
                          control(zqh::Return, true), control(zqh::Return, false), control(zqh::F5, false, true),
                          chr('c', true, {zqh::Meta}), chr('c', false), control(zqh::VolumeUp, true)});
    ASSERT_TRUE(input.fake->wait_for(before + 10));
    EXPECT_TRUE(input.fake->released_held_keys().empty());
    if (disconnect) {
      peer.reset();
    } else {
      zqh::Message option;
      option.mutable_misc()->mutable_option()->set_disable_keyboard(O::Yes);
      send_and_sync(*peer, {option, control(zqh::Shift, false), chr('a', false)});
    }
    for (int i = 0; i < 200 && input.fake->released_held_keys().size() < 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(input.fake->released_held_keys(),
              (std::vector<PendingKeyRelease>{PendingKeyRelease::key_code(zqh::Shift),
                                              PendingKeyRelease::key_code(input_service::KEY_CHAR_BASE + 'a')}));
    peer.reset();
    EXPECT_EQ(applied_after_settling().size(), before + 10) << "the peer's own releases came with its keyboard off";
    EXPECT_EQ(input.fake->released_held_keys().size(), 2u) << "released once";
  }
}

// Every distinct character a peer holds under Control is a key of its own here, even past the
// last Unicode character (typed as U+0000): the keys held are bounded, a key already held or let
// go of still counts, and a new one past the bound is dropped rather than remembered.
TEST_F(SessionInput, LegacyKeysHeldDownAreBounded) {
  using input_service::PendingKeyRelease;
  auto chr = [](uint32_t c, bool down) {
    zqh::Message m;
    auto* k = m.mutable_key_event();
    k->set_mode(zqh::Legacy);
    k->set_down(down);
    k->set_chr(c);
    k->add_modifiers(zqh::Control);
    return m;
  };
  auto peer = session();
  ASSERT_TRUE(peer);
  std::vector<zqh::Message> keys;
  for (uint32_t i = 0; i < kMaxHeldKeys + 50; ++i) keys.push_back(chr(0x110000 + i, true));
  keys.push_back(chr(0x110000, true));   // held already
  keys.push_back(chr(0x110001, false));  // let go of: a new key has room again
  keys.push_back(chr('z', true));
  keys.push_back(chr('y', true));        // past the bound
  ASSERT_TRUE(send_and_sync(*peer, keys));
  ASSERT_TRUE(input.fake->wait_for(kMaxHeldKeys + 2));
  peer.reset();
  for (int i = 0; i < 300 && input.fake->released_held_keys().size() < kMaxHeldKeys; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(100ms);
  const auto released = input.fake->released_held_keys();
  EXPECT_EQ(released.size(), kMaxHeldKeys);
  const auto held = [&](uint32_t c) {
    return std::count(released.begin(), released.end(), PendingKeyRelease::key_code(input_service::KEY_CHAR_BASE + c));
  };
  EXPECT_EQ(held(0x110000), 1);
  EXPECT_EQ(held(0x110001), 0);
  EXPECT_EQ(held('z'), 1);
  EXPECT_EQ(held('y'), 0);
  EXPECT_EQ(held(0x110000 + kMaxHeldKeys), 0) << "dropped past the bound";
}

// The input thread is still working through the peer's keys when the connection ends: the
// release of a modifier comes after its press, which would otherwise stay down.
TEST_F(SessionInput, ReleasesAtTheEndComeAfterTheKeysStillQueued) {
  struct OrderRecording : testing::FakeInputService {
    void simulate_key_release(uint32_t key_code) override {
      applied_before_release = applied().size();
      FakeInputService::simulate_key_release(key_code);
    }
    std::atomic<size_t> applied_before_release{0};
  };
  auto recording = std::make_shared<OrderRecording>();
  recording->modifier_keys = {50};
  recording->key_delay = 200ms;
  input_service::set_backend(recording);
  auto peer = session();
  ASSERT_TRUE(peer);
  send_and_sync(*peer, {key(38, false, true), key(39, false, true), key(50, true, false)});
  peer.reset();
  ASSERT_TRUE(recording->wait_for(5));
  for (int i = 0; i < 200 && recording->released_keys().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(recording->released_keys(), std::vector<uint32_t>{50});
  EXPECT_EQ(recording->applied_before_release, 5u) << "the Shift press was applied before its release";
}

TEST_F(SessionInput, ClipboardNeedsARemoteSessionThePermissionAndThePeersConsent) {
  auto remote = session();
  ASSERT_TRUE(remote);
  zqh::Message multi;
  multi.mutable_multi_clipboards()->add_clipboards()->set_content("one");
  multi.mutable_multi_clipboards()->add_clipboards()->set_content("two");
  send_and_sync(*remote, {clipboard("first"), multi});
  fakes.locked([&] {
    ASSERT_EQ(fakes.clipboards.size(), 2u);
    EXPECT_EQ(fakes.clipboards[0].first.at(0).content(), "first");
    EXPECT_EQ(fakes.clipboards[0].second, ClipboardSide::Controlled);
    ASSERT_EQ(fakes.clipboards[1].first.size(), 2u);
    EXPECT_EQ(fakes.clipboards[1].first[1].content(), "two");
  });

  zqh::Message option;
  option.mutable_misc()->mutable_option()->set_disable_clipboard(O::Yes);
  send_and_sync(*remote, {option, clipboard("refused")});
  EXPECT_EQ(fakes.locked([&] { return fakes.clipboards.size(); }), 2u);

  auto files = session([](zqh::LoginRequest& lr) { lr.mutable_file_transfer()->set_dir("/tmp"); });
  ASSERT_TRUE(files);
  send_and_sync(*files, {clipboard("in a file transfer")});
  EXPECT_EQ(fakes.locked([&] { return fakes.clipboards.size(); }), 2u);
}

// The peer's format prepares a playback, but no voice call runs on this side (a request is
// refused at once), so none of its frames reaches the speakers; a burst of them is warned about
// once, not once a frame.
TEST_F(SessionInput, PeerAudioFramesWithoutAVoiceCallAreDropped) {
  testkit::LogCapture logs;
  auto peer = session();
  ASSERT_TRUE(peer);
  zqh::Message frame;
  frame.mutable_audio_frame()->set_data("pcm");
  zqh::Message format;
  format.mutable_misc()->mutable_audio_format()->set_sample_rate(48000);
  zqh::Message call;
  call.mutable_voice_call_request()->set_is_connect(true);
  std::vector<zqh::Message> burst = {frame, format, frame, call};
  burst.insert(burst.end(), 50, frame);
  send_and_sync(*peer, burst);
  EXPECT_EQ(logs.count("Processing audio frame without the voice call audio sender."), 1u);
  fakes.locked([&] {
    EXPECT_EQ(fakes.playbacks, 1);
    ASSERT_EQ(fakes.voice.size(), 1u);
    EXPECT_EQ(std::get<zqh::AudioFormat>(fakes.voice[0]).sample_rate(), 48000u);
  });

  zqh::Message option;
  option.mutable_misc()->mutable_option()->set_disable_audio(O::Yes);
  send_and_sync(*peer, {option, format, frame});
  fakes.locked([&] {
    EXPECT_EQ(fakes.playbacks, 1);
    EXPECT_EQ(fakes.voice.size(), 1u);
  });
}

TEST_F(SessionInput, CursorDataIsSentWhenKept) {
  auto peer = session();
  ASSERT_TRUE(peer);
  zqh::Message kept, unknown;
  kept.mutable_misc()->set_request_cursor_data(42);
  unknown.mutable_misc()->set_request_cursor_data(7);
  send_and_sync(*peer, {unknown, kept});
  std::vector<uint64_t> ids;
  for (const auto& m : peer->seen) {
    if (m.has_cursor_data()) ids.push_back(m.cursor_data().id());
  }
  EXPECT_EQ(ids, std::vector<uint64_t>{42});
}

TEST_F(SessionInput, OsLoginTypesThePasswordOnlyAtTheLogonScreen) {
  testkit::LogCapture logs;
  auto peer = session();
  ASSERT_TRUE(peer);
  zqh::Message login;
  login.mutable_os_login()->set_username("root");
  login.mutable_os_login()->set_password("s3cret");
  send_and_sync(*peer, {login});
  EXPECT_TRUE(applied_after_settling().empty());
  EXPECT_EQ(logs.count("Auto login dropped, not at the logon or lock screen"), 1u);

  fakes.locked([&] { fakes.at_logon_screen = true; });
  input_service::last_click_time() = 0;
  send_and_sync(*peer, {login});
  ASSERT_TRUE(input.fake->wait_for(3));
  auto applied = input.fake->applied();
  ASSERT_EQ(applied.size(), 3u);
  ASSERT_TRUE(applied[0].key && applied[1].key && applied[2].key);
  EXPECT_EQ(applied[0].key->seq(), "s3cret");
  EXPECT_EQ(applied[0].key->mode(), zqh::Legacy);
  EXPECT_FALSE(applied[0].key->down()) << "typed once, as it was queued";
  EXPECT_EQ(applied[1].key->control_key(), zqh::Return);
  EXPECT_TRUE(applied[1].key->down());
  EXPECT_EQ(applied[2].key->control_key(), zqh::Return);
  EXPECT_FALSE(applied[2].key->down());
  EXPECT_GT(input_service::last_click_time().load(), 0);
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

// One of each kind a logged-in peer may have acted on: input, the OS login, the clipboard,
// voice-call audio, cursor data, a restart, block input, privacy mode, a file listing and a
// terminal.
std::vector<zqh::Message> acting_messages() {
  std::vector<zqh::Message> all;
  auto add = [&](auto fill) { fill(all.emplace_back()); };
  add([](zqh::Message& m) { m.mutable_mouse_event()->set_mask(9); });
  add([](zqh::Message& m) { m.mutable_mouse_event()->set_mask(10); });
  add([](zqh::Message& m) {
    m.mutable_key_event()->set_chr(4);
    m.mutable_key_event()->set_press(true);
  });
  add([](zqh::Message& m) { m.mutable_pointer_device_event()->mutable_touch_event()->mutable_pan_start()->set_x(1); });
  add([](zqh::Message& m) { m.mutable_os_login()->set_password("s3cret"); });
  add([](zqh::Message& m) { m.mutable_clipboard()->set_content("pasted"); });
  add([](zqh::Message& m) { m.mutable_multi_clipboards()->add_clipboards()->set_content("pasted"); });
  add([](zqh::Message& m) { m.mutable_misc()->mutable_audio_format()->set_sample_rate(48000); });
  add([](zqh::Message& m) { m.mutable_audio_frame()->set_data("pcm"); });
  add([](zqh::Message& m) { m.mutable_misc()->set_request_cursor_data(42); });
  add([](zqh::Message& m) { m.mutable_misc()->set_restart_remote_device(true); });
  add([](zqh::Message& m) { m.mutable_misc()->mutable_option()->set_block_input(O::Yes); });
  add([](zqh::Message& m) { m.mutable_misc()->mutable_toggle_privacy_mode()->set_on(true); });
  add([](zqh::Message& m) { m.mutable_file_action()->mutable_read_dir()->set_path("/"); });
  add([](zqh::Message& m) { m.mutable_terminal_action()->mutable_open()->set_terminal_id(1); });
  return all;
}

// What the peer heard back besides the login's own messages.
std::vector<std::string> answers(const ServerTestPeer& peer) {
  std::vector<std::string> kinds;
  for (const auto& m : peer.seen) {
    if (m.has_cursor_data()) kinds.push_back("cursor_data");
    if (m.has_file_response()) kinds.push_back("file_response");
    if (m.has_terminal_response()) kinds.push_back("terminal_response");
    if (m.has_misc() && m.misc().has_back_notification()) kinds.push_back("back_notification");
  }
  return kinds;
}

// Before a login, and after one that failed, the peer's messages act on nothing and get no
// answer, whatever the permissions allow.
TEST_F(SessionInput, NothingIsActedOnBeforeLoginOrAfterAFailedOne) {
  auto restart = std::make_shared<testing::CountingRestart>();
  platform::set_system_restart(restart);
  cfg::Config::set_option("enable-remote-restart", "Y");
  cfg::Config::set_option("enable-block-input", "Y");
  cfg::Config::set_option("enable-privacy-mode", "Y");
  fakes.locked([&] { fakes.at_logon_screen = true; });
  cfg::update_temporary_password();
  for (bool tried_a_password : {false, true}) {
    SCOPED_TRACE(tried_a_password ? "after a wrong password" : "before any login");
    std::unique_ptr<ServerTestPeer> peer;
    if (tried_a_password) {
      auto [p, response] = login(nullptr, "wrong");
      ASSERT_TRUE(response);
      EXPECT_EQ(response->error(), "Wrong Password");
      peer = std::move(p);
    } else {
      auto connected = run(ServerTestPeer::connect(endpoint));
      ASSERT_TRUE(connected);
      peer = std::move(*connected);
    }
    ASSERT_TRUE(send_and_sync(*peer, acting_messages()));
    EXPECT_TRUE(applied_after_settling().empty());
    EXPECT_EQ(answers(*peer), std::vector<std::string>{});
    fakes.locked([&] {
      EXPECT_TRUE(fakes.clipboards.empty());
      EXPECT_EQ(fakes.playbacks, 0);
    });
    EXPECT_EQ(restart->calls, 0);
  }
  platform::set_system_restart(nullptr);
  for (const char* key : {"enable-remote-restart", "enable-block-input", "enable-privacy-mode"}) {
    cfg::Config::set_option(key, "");
  }
}

// A view-only access mode refuses what each permission option would allow: nothing is injected
// or typed, the clipboard is not written, no restart, and block input, privacy mode and the
// terminal are answered as refused.
TEST_F(SessionInput, ViewOnlyAccessModeRefusesEveryPermission) {
  auto restart = std::make_shared<testing::CountingRestart>();
  platform::set_system_restart(restart);
  const char* keys[] = {"enable-keyboard", "enable-clipboard", "enable-remote-restart", "enable-block-input",
                        "enable-privacy-mode", "enable-terminal"};
  for (const char* key : keys) cfg::Config::set_option(key, "Y");
  cfg::Config::set_option("access-mode", "view");
  fakes.locked([&] { fakes.at_logon_screen = true; });
  auto peer = session();
  ASSERT_TRUE(peer);
  ASSERT_TRUE(send_and_sync(*peer, acting_messages()));
  EXPECT_TRUE(applied_after_settling().empty());
  fakes.locked([&] { EXPECT_TRUE(fakes.clipboards.empty()); });
  EXPECT_EQ(restart->calls, 0);
  std::vector<std::string> refusals;
  for (const auto& m : peer->seen) {
    if (!m.has_misc() || !m.misc().has_back_notification()) continue;
    const auto& note = m.misc().back_notification();
    if (note.has_block_input_state()) {
      EXPECT_EQ(note.block_input_state(), zqh::BackNotification::BlkOnFailed);
      EXPECT_EQ(note.details(), "No permission");
      refusals.push_back("block input");
    }
    if (note.has_privacy_mode_state()) {
      EXPECT_EQ(note.privacy_mode_state(), zqh::BackNotification::PrvOnFailedDenied);
      refusals.push_back("privacy mode");
    }
  }
  for (const auto& m : peer->seen) {
    if (m.has_terminal_response()) refusals.push_back(m.terminal_response().error().message());
  }
  EXPECT_EQ(refusals, (std::vector<std::string>{"block input", "privacy mode", "No permission of terminal"}));
  EXPECT_EQ(answers(*peer), (std::vector<std::string>{"back_notification", "back_notification", "terminal_response"}))
      << "no cursor data and no listing";
  platform::set_system_restart(nullptr);
  cfg::Config::set_option("access-mode", "");
  for (const char* key : keys) cfg::Config::set_option(key, "");
}

}  // namespace
}  // namespace vantor::server
