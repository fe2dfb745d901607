// test-label: api
// Session input through the exports: key events built from names and flags, the Control/Meta
// swap of outgoing keys, touch messages, the codec answer, and what a live session hands a
// scripted controlled side on 127.0.0.1 (keys, text, touch, elevation, media keys, a switch of
// sides, an OS session, the codec preference, a resolution, chat lines in the order sent, the
// display switched to last, lock-screen and Ctrl+Alt+Del in their place among the keys, option
// switches in the order made) and hears back (a terminal answer); and the port forwards kept in
// the peer profile, once per local port; a print answer without a temporary folder; the reversed
// wheel setting turning wheel, trackpad and pan movements.
#include "libs/keytap/src/key_codes.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/peer_profile.h"
#include "src/keyboard/records.h"
#include "src/keyboard/shortcuts.h"
#include "src/ui_ffi/input_ops.h"
#include "src/ui_ffi/operations.h"
#include "src/ui_session_interface/registry.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/fake_keyboard_session.h"
#include "tests/fixtures/held_workers.h"
#include "tests/fixtures/ipc_server.h"
#include "tests/fixtures/port_capture.h"
#include "tests/fixtures/scripted_controlled_side.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>

namespace vantor::ui_ffi {
namespace {

using nlohmann::json;
using testkit::PortCapture;
using testkit::ScriptedControlledSide;
using namespace testkit::wire_calls;
using namespace std::chrono_literals;

TEST(NamedKeyEvent, FlagsBecomePressDownAndOrderedModifiers) {
  struct Case {
    const char* name;
    core_main::NamedKey key;
    bool down, press, alt, ctrl, shift, command;
    const char* want;
  } cases[] = {
      {"press wins over down", U'a', true, true, false, false, false, false, "press: true chr: 97"},
      {"down", U'a', true, false, false, false, false, false, "down: true chr: 97"},
      {"neither is a key up", U'a', false, false, false, false, false, false, "chr: 97"},
      {"all four modifiers in order", U'a', true, false, true, true, true, true,
       "down: true chr: 97 modifiers: Alt modifiers: Shift modifiers: Control modifiers: Meta"},
      {"a key is not its own modifier", zqh::RShift, true, false, false, false, true, false, "down: true control_key: RShift"},
      {"left and right alike", zqh::Control, true, false, true, true, false, false,
       "down: true control_key: Control modifiers: Alt"},
      {"RWin is Meta's own", zqh::RWin, true, false, false, false, false, true, "down: true control_key: RWin"},
      {"other modifiers stay", zqh::RAlt, false, true, true, true, true, true,
       "press: true control_key: RAlt modifiers: Shift modifiers: Control modifiers: Meta"},
  };
  for (const auto& c : cases) {
    auto e = named_key_event(c.key, c.down, c.press, c.alt, c.ctrl, c.shift, c.command);
    EXPECT_EQ(e.mode(), zqh::Legacy) << c.name;
    EXPECT_EQ(e.ShortDebugString(), c.want) << c.name;
  }
}

TEST(ControlMetaSwap, ControlKeysModifiersAndKeyCodesOfThePeer) {
  using keytap::ListenerKey;
  const auto mac = [](ListenerKey::Variant v) { return *keytap::listener_key_to_mac_keycode(ListenerKey(v)); };
  const auto win = [](ListenerKey::Variant v) { return *keytap::listener_key_to_win_scancode(ListenerKey(v)); };
  const auto lin = [](ListenerKey::Variant v) { return *keytap::listener_key_to_xorg_keycode(ListenerKey(v)); };
  auto chr_event = [](uint32_t chr, zqh::KeyboardMode mode) {
    zqh::KeyEvent e;
    e.set_chr(chr);
    e.set_mode(mode);
    return e;
  };
  auto control_event = [](zqh::ControlKey key, std::vector<int> modifiers) {
    zqh::KeyEvent e;
    e.set_control_key(key);
    for (int m : modifiers) e.add_modifiers(static_cast<zqh::ControlKey>(m));
    return e;
  };
  struct Case {
    const char* name;
    zqh::KeyEvent event;
    const char* platform;
    zqh::KeyEvent want;
  } cases[] = {
      {"control key and modifiers", control_event(zqh::Control, {zqh::Meta, zqh::RControl, zqh::RWin, zqh::Shift}),
       "Linux", control_event(zqh::Meta, {zqh::Control, zqh::Control, zqh::Meta, zqh::Shift})},
      {"RWin key", control_event(zqh::RWin, {}), "Linux", control_event(zqh::Meta, {})},
      {"value outside the table", control_event(zqh::Alt, {999}), "Linux", control_event(zqh::Alt, {zqh::Unknown})},
      {"mac right control", chr_event(mac(ListenerKey::ControlRight), zqh::Map), "Mac OS",
       chr_event(mac(ListenerKey::MetaLeft), zqh::Map)},
      {"mac command", chr_event(mac(ListenerKey::MetaRight), zqh::Translate), " mac os ",
       chr_event(mac(ListenerKey::ControlLeft), zqh::Translate)},
      {"windows left control", chr_event(win(ListenerKey::ControlLeft), zqh::Map), "Windows",
       chr_event(win(ListenerKey::MetaLeft), zqh::Map)},
      {"linux command", chr_event(lin(ListenerKey::MetaLeft), zqh::Map), "Linux",
       chr_event(lin(ListenerKey::ControlLeft), zqh::Map)},
      {"other platforms use linux codes", chr_event(lin(ListenerKey::ControlRight), zqh::Map), "Android",
       chr_event(lin(ListenerKey::MetaLeft), zqh::Map)},
      {"other keys stay", chr_event(lin(ListenerKey::KeyA), zqh::Map), "Linux", chr_event(lin(ListenerKey::KeyA), zqh::Map)},
      // In legacy mode `chr` is a character: 'i' is 105, the Linux code of the right Control key.
      {"legacy characters stay", chr_event(lin(ListenerKey::ControlRight), zqh::Legacy), "Linux",
       chr_event(lin(ListenerKey::ControlRight), zqh::Legacy)},
  };
  for (auto& c : cases) {
    swap_control_meta(c.event, c.platform);
    EXPECT_EQ(c.event.ShortDebugString(), c.want.ShortDebugString()) << c.name;
  }
}

TEST(TouchMessage, GesturesCoordinatesAndModifiers) {
  testkit::LogCapture logs;
  struct Case {
    const char* msg;
    bool reverse;
    const char* want;  // nullptr: dropped
  } cases[] = {
      {R"({"k":"touch","v":{"t":"scale","v":3}})", false, "touch_event { scale_update { scale: 3 } }"},
      {R"({"k":"touch","v":{"t":"scale","v":1.5}})", false, nullptr},
      {R"({"k":"touch","v":{"t":"scale","v":9223372036854775808}})", false, nullptr},
      {R"({"k":"touch","v":{"t":"scale","v":4294967297}})", false, "touch_event { scale_update { scale: 1 } }"},
      {R"({"k":"touch","v":{"t":"pan_start","v":{"x":1,"y":2}}})", true, "touch_event { pan_start { x: 1 y: 2 } }"},
      {R"({"k":"touch","v":{"t":"pan_update","v":{"x":3,"y":-2}},"ctrl":true})", false,
       "touch_event { pan_update { x: 3 y: -2 } }"},
      {R"({"k":"touch","v":{"t":"pan_update","v":{"x":3,"y":-2}}})", true, "touch_event { pan_update { x: -3 y: 2 } }"},
      {R"({"k":"touch","v":{"t":"pan_end","v":{"x":5,"y":6}}})", true, "touch_event { pan_end { x: 5 y: 6 } }"},
      {R"({"k":"touch","v":{"t":"pan_end","v":{"x":5}}})", false, nullptr},
      {R"({"k":"touch","v":{"t":"pan_end","v":{"x":5,"y":"6"}}})", false, nullptr},
      {R"({"k":"mouse","v":{"t":"scale","v":3}})", false, nullptr},
      {R"({"k":"touch"})", false, nullptr},
      {R"([1,2])", false, nullptr},
      {R"(not json)", false, nullptr},
  };
  for (const auto& c : cases) {
    auto got = parse_touch_message(c.msg, c.reverse);
    ASSERT_EQ(got.has_value(), c.want != nullptr) << c.msg;
    if (got) { EXPECT_EQ(got->event.ShortDebugString(), c.want) << c.msg; }
  }
  EXPECT_EQ(logs.count("unknown touch pan event"), 0u);

  // Modifiers count by presence, whatever their value.
  auto m = parse_touch_message(R"({"k":"touch","v":{"t":"scale","v":1},"alt":false,"command":null})", false);
  ASSERT_TRUE(m);
  EXPECT_EQ(std::tie(m->alt, m->ctrl, m->shift, m->command), std::make_tuple(true, false, false, true));

  EXPECT_FALSE(parse_touch_message(R"({"k":"touch","v":{"t":"rotate","v":1}})", false));
  EXPECT_EQ(logs.count("unknown touch pan event: rotate"), 1u);
}

TEST(AlternativeCodecs, BothSidesMustHaveTheCodec) {
  zqh::SupportedDecoding decoding;
  decoding.set_ability_vp8(1);
  decoding.set_ability_av1(1);
  decoding.set_ability_h264(0);  // marked as not decodable
  decoding.set_ability_h265(1);
  decoding.set_ability_vp9(1);
  zqh::SupportedEncoding encoding;
  encoding.set_vp8(true);
  encoding.set_av1(false);
  encoding.set_h264(true);
  encoding.set_h265(true);
  EXPECT_EQ(json::parse(alternative_codecs_text(decoding, encoding)),
            json({{"vp8", true}, {"av1", false}, {"h264", false}, {"h265", true}}));
}

bool is_input(const zqh::Message& msg) {
  return msg.has_key_event() || msg.has_pointer_device_event() || msg.has_mouse_event() || msg.has_os_login() ||
         (msg.has_misc() && msg.misc().has_elevation_request());
}

// A controlled side that keeps the messages it receives that `keep` names, in order: by
// default the input messages (keys, touch, mouse and elevation requests).
class InputPeer {
 public:
  using Keep = std::function<bool(const zqh::Message&)>;
  explicit InputPeer(const std::string& platform, Keep keep = is_input)
      : keep_(std::move(keep)),
        side_(info(platform), [this](std::shared_ptr<ScriptedControlledSide::Stream> s, zqh::LoginRequest) {
          return serve(std::move(s));
        }) {}
  std::string address() const { return side_.address(); }
  std::optional<zqh::Message> message(size_t n, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return messages_.size() >= n; })) return std::nullopt;
    return messages_[n - 1];
  }
  // The first `count` kept messages as text; fewer when no more come in time.
  std::vector<std::string> heard(size_t count) {
    std::vector<std::string> out;
    while (out.size() < count) {
      auto got = message(out.size() + 1);
      if (!got) break;
      out.push_back(got->ShortDebugString());
    }
    return out;
  }

 private:
  static zqh::PeerInfo info(const std::string& platform) {
    zqh::PeerInfo info;
    info.set_platform(platform);
    info.set_version("1.5.3");
    info.add_displays()->set_width(800);
    return info;
  }
  zqh_common::Task<void> serve(std::shared_ptr<ScriptedControlledSide::Stream> stream) {
    for (;;) {
      auto msg = co_await ScriptedControlledSide::next_message(*stream);
      if (!msg) co_return;
      if (msg->has_terminal_action() && msg->terminal_action().has_open()) {
        zqh::Message answer;
        auto* opened = answer.mutable_terminal_response()->mutable_opened();
        opened->set_terminal_id(msg->terminal_action().open().terminal_id());
        opened->set_success(true);
        opened->set_pid(4242);
        co_await stream->send(answer);
        continue;
      }
      if (!keep_(*msg)) continue;
      {
        std::lock_guard lock(mutex_);
        messages_.push_back(*msg);
      }
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<zqh::Message> messages_;
  Keep keep_;
  ScriptedControlledSide side_;
};

bool named(const json& e, const char* name) { return e.is_object() && e["name"] == name; }

bool has_event(const std::vector<json>& posts, const std::function<bool(const json&)>& pred) {
  for (auto& p : posts) {
    if (p[0] != 0 || !p[1].is_array() || p[1][0] != 0 || !p[1][1].is_string()) continue;
    const std::string t = p[1][1];
    if (t != "close" && pred(json::parse(t))) return true;
  }
  return false;
}
bool stream_has(int64_t port, const std::function<bool(const json&)>& pred) {
  return PortCapture::instance().wait(port, 20s, [&](const std::vector<json>& posts) { return has_event(posts, pred); });
}

// A desktop view of `peer`, logged in (past the insecure-connection question).
void open_view(uint8_t view, const std::string& peer, int64_t port) {
  PortCapture::instance().clear();
  vantor_set_post_routine(&PortCapture::routine);
  ASSERT_EQ(testkit::wire_calls::sync(wire_session_add_sync(uuid_list(view), text(peer), false, false, false, false,
                                                            false, text(""), false, text("any"), false, nullptr,
                                                            text(""))),
            json::array({"", true}));
  wire_session_start(port, uuid_list(view), text(peer));
  ASSERT_TRUE(stream_has(port, [](const json& e) {
    return named(e, "peer_info") || (named(e, "msgbox") && e["type"].get<std::string>().starts_with("insecure"));
  }));
  if (!has_event(PortCapture::instance().posts(port), [](const json& e) { return named(e, "peer_info"); })) {
    testkit::wire_calls::sync(wire_session_set_common(uuid_list(view), text("continue-insecure-connection"), text("Y")));
    ASSERT_TRUE(stream_has(port, [](const json& e) { return named(e, "peer_info"); }));
  }
}

struct Step {
  const char* name;
  std::function<void(int64_t)> call;  // nothing: only what earlier steps sent is heard
  const char* want;                   // nullptr: the peer hears nothing of it
};

// Runs the steps; after a silent one, a lock-screen key must be the next thing the peer hears.
void run_steps(uint8_t v, InputPeer& peer, const std::vector<Step>& steps, size_t& heard) {
  const char* kMarker = "key_event { down: true control_key: LockScreen }";
  for (const auto& s : steps) {
    if (s.call) { ASSERT_EQ(call(s.call), kDone) << s.name; }
    if (!s.want) { ASSERT_EQ(call([&](int64_t p) { wire_session_lock_screen(p, uuid_list(v)); }), kDone); }
    auto got = peer.message(++heard);
    ASSERT_TRUE(got) << s.name;
    EXPECT_EQ(got->ShortDebugString(), s.want ? s.want : kMarker) << s.name;
  }
}

TEST(LiveInput, KeysTextTouchAndElevationReachThePeer) {
  testkit::TempConfigHome home;
  InputPeer peer("Linux");
  constexpr uint8_t v = 0x51;
  ASSERT_NO_FATAL_FAILURE(open_view(v, peer.address(), 39101));
  auto key = [&](const char* name, bool down, bool press, bool alt, bool ctrl, bool shift, bool command) {
    return [=](int64_t p) { wire_session_input_key(p, uuid_list(v), text(name), down, press, alt, ctrl, shift, command); };
  };
  const std::vector<Step> steps = {
      {"VK_PLUS is the equals sign", key("VK_PLUS", true, false, false, false, false, false),
       "key_event { down: true chr: 61 }"},
      {"VK_ENTER", key("VK_ENTER", false, true, false, false, false, false), "key_event { press: true control_key: Return }"},
      {"VK_RETURN the same", key("VK_RETURN", false, true, false, false, false, false),
       "key_event { press: true control_key: Return }"},
      {"one letter", key("\xc3\xa9", true, false, false, false, false, false), "key_event { down: true chr: 233 }"},
      {"lower-case name", key("vk_a", true, false, false, false, false, false), nullptr},
      {"RShift with shift", key("RShift", true, false, false, false, true, false),
       "key_event { down: true control_key: RShift }"},
      {"all four modifiers", key("VK_A", true, false, true, true, true, true),
       "key_event { down: true chr: 97 modifiers: Alt modifiers: Shift modifiers: Control modifiers: Meta }"},
      {"typed text", [&](int64_t p) { wire_session_input_string(p, uuid_list(v), text("hi there")); },
       R"(key_event { seq: "hi there" })"},
      {"ctrl+alt+del to a Linux peer", [&](int64_t p) { wire_session_ctrl_alt_del(p, uuid_list(v)); },
       "key_event { press: true control_key: Delete modifiers: Alt modifiers: Control }"},
      {"touch", [&](int64_t p) {
         wire_session_send_pointer(p, uuid_list(v), text(R"({"k":"touch","v":{"t":"pan_update","v":{"x":3,"y":-2}},"ctrl":true})"));
       },
       "pointer_device_event { touch_event { pan_update { x: 3 y: -2 } } modifiers: Control }"},
      {"float scale", [&](int64_t p) {
         wire_session_send_pointer(p, uuid_list(v), text(R"({"k":"touch","v":{"t":"scale","v":1.5}})"));
       },
       nullptr},
      {"media key", [&](int64_t p) { wire_session_handle_ui_key_event(p, uuid_list(v), text("ui_key"), 128, 0, true); },
       "key_event { down: true control_key: VolumeUp }"},
      {"raw media key up", [&](int64_t p) {
         wire_session_handle_ui_raw_key_event(p, uuid_list(v), text("ui_key"), 127, 0, 0, false);
       },
       "key_event { control_key: VolumeMute }"},
      {"negative raw code", [&](int64_t p) { wire_session_handle_ui_raw_key_event(p, uuid_list(v), text("x"), -1, 38, 0, true); },
       nullptr},
      {"elevate", [&](int64_t p) { wire_session_elevate_direct(p, uuid_list(v)); },
       "misc { elevation_request { direct: true } }"},
      {"elevate with logon",
       [&](int64_t p) { wire_session_elevate_with_logon(p, uuid_list(v), text("admin"), text("s3cret")); },
       R"(misc { elevation_request { logon { username: "admin" password: "s3cret" } } })"},
  };
  size_t heard = 0;
  ASSERT_NO_FATAL_FAILURE(run_steps(v, peer, steps, heard));

  // A Control key held on this keyboard counts for the mouse: a left press with Control is
  // followed by its release for a peer that is not a Mac.
  keyboard::modifier_key_states().set(keytap::ListenerKey(keytap::ListenerKey::ControlRight), true);
  const std::vector<Step> mouse = {
      {"left press, control held", [&](int64_t p) {
         wire_session_send_mouse(p, uuid_list(v), text(R"({"type":"down","buttons":"left","x":"5","y":"6"})"));
       },
       "mouse_event { mask: 9 x: 5 y: 6 modifiers: Control }"},
      {"its release", nullptr, "mouse_event { mask: 10 x: 5 y: 6 modifiers: Control }"},
  };
  run_steps(v, peer, mouse, heard);
  keyboard::modifier_key_states().clear();
  if (HasFatalFailure()) return;

  // With "allow_swap_key" on, keys swap Control and Meta, typed text does not.
  ASSERT_EQ(call([&](int64_t p) { wire_session_toggle_option(p, uuid_list(v), text("allow_swap_key")); }), kDone);
  const uint32_t control_left = *keytap::listener_key_to_xorg_keycode(keytap::ListenerKey(keytap::ListenerKey::ControlLeft));
  const uint32_t meta_left = *keytap::listener_key_to_xorg_keycode(keytap::ListenerKey(keytap::ListenerKey::MetaLeft));
  const std::string swapped_raw = "key_event { down: true chr: " + std::to_string(meta_left) + " mode: Map }";
  const std::vector<Step> swapped = {
      {"named key", key("VK_CONTROL", true, false, false, false, false, true),
       "key_event { down: true control_key: Meta modifiers: Control }"},
      {"typed text", [&](int64_t p) { wire_session_input_string(p, uuid_list(v), text("^c")); }, R"(key_event { seq: "^c" })"},
      {"left control by its code, map mode", [&](int64_t p) {
         wire_session_handle_ui_raw_key_event(p, uuid_list(v), text(""), static_cast<int32_t>(control_left),
                                              static_cast<int32_t>(control_left), 0, true);
       },
       swapped_raw.c_str()},
  };
  ASSERT_NO_FATAL_FAILURE(run_steps(v, peer, swapped, heard));
  EXPECT_EQ(call([&](int64_t p) { wire_session_close(p, uuid_list(v)); }), kDone);
}

// A shortcut's key is kept from the peer until it is released; switching to view only while it
// is held forgets it, since the release may never come, and its next press reaches the peer.
TEST(LiveInput, ViewOnlyForgetsAShortcutKeyStillHeld) {
  testkit::TempConfigHome home;
  zqh_common::config::LocalConfig::set_option(
      "keyboard-shortcuts", R"({"enabled":true,"bindings":)" + keyboard::default_keyboard_shortcuts_json() + "}");
  keyboard::reload_keyboard_shortcuts();
  InputPeer peer("Linux");
  constexpr uint8_t v = 0x53;
  ASSERT_NO_FATAL_FAILURE(open_view(v, peer.address(), 39103));
  (void)keyboard::held_keys().take_all();  // nothing held from earlier tests is released meanwhile
  using keytap::ListenerKey;
  const auto key_c = static_cast<int32_t>(*keytap::listener_key_to_xorg_keycode(ListenerKey(ListenerKey::KeyC)));
  auto raw_c = [&](bool down) {
    return [=](int64_t p) { wire_session_handle_ui_raw_key_event(p, uuid_list(v), text(""), key_c, key_c, 0, down); };
  };
  for (auto held : {ListenerKey::ControlLeft, ListenerKey::Alt, ListenerKey::ShiftLeft}) {
    keyboard::modifier_key_states().set(ListenerKey(held), true);
  }
  size_t heard = 0;
  ASSERT_NO_FATAL_FAILURE(run_steps(v, peer, {{"the chat shortcut", raw_c(true), nullptr}}, heard));
  keyboard::modifier_key_states().clear();
  ASSERT_EQ(call([&](int64_t p) { wire_session_toggle_option(p, uuid_list(v), text("view-only")); }), kDone);
  const std::string press = "key_event { down: true chr: " + std::to_string(key_c) + " mode: Map }";
  run_steps(v, peer, {{"the key pressed again", raw_c(true), press.c_str()}}, heard);
  zqh_common::config::LocalConfig::set_option("keyboard-shortcuts", "");
  keyboard::reload_keyboard_shortcuts();
  EXPECT_EQ(call([&](int64_t p) { wire_session_close(p, uuid_list(v)); }), kDone);
}

// With the keyboard grab the user interface sees no key, so its mouse messages name no modifier:
// a Control held through the grab still counts for the click, which the peer gets with Control.
TEST(LiveInput, ControlHeldThroughTheGrabCountsForAClick) {
  testkit::TempConfigHome home;
  InputPeer peer("Linux");
  constexpr uint8_t v = 0x55;
  ASSERT_NO_FATAL_FAILURE(open_view(v, peer.address(), 39105));
  keyboard::tap_input_source_active() = true;
  ASSERT_EQ(testkit::wire_calls::sync(wire_session_enter_or_leave(uuid_list(v), true)), json::array({nullptr, true}));
  using keytap::ListenerKey;
  const auto control = ListenerKey(ListenerKey::ControlLeft);
  const std::string code = std::to_string(*keytap::listener_key_to_xorg_keycode(control));
  const std::string press = "key_event { down: true chr: " + code + " mode: Map }";
  const std::string release = "key_event { chr: " + code + " mode: Map }";
  EXPECT_FALSE(keyboard::tap_grab_callback(testing::key(control, true))) << "the grab keeps the press";
  const std::vector<Step> steps = {
      {"control down through the grab", nullptr, press.c_str()},
      {"left press", [&](int64_t p) {
         wire_session_send_mouse(p, uuid_list(v), text(R"({"type":"down","buttons":"left","x":"5","y":"6"})"));
       },
       "mouse_event { mask: 9 x: 5 y: 6 modifiers: Control }"},
      {"its release", nullptr, "mouse_event { mask: 10 x: 5 y: 6 modifiers: Control }"},
  };
  size_t heard = 0;
  run_steps(v, peer, steps, heard);
  EXPECT_TRUE(keyboard::tap_grab_callback(testing::key(control, false)));
  run_steps(v, peer, {{"control up through the grab", nullptr, release.c_str()}}, heard);
  testkit::wire_calls::sync(wire_session_enter_or_leave(uuid_list(v), false));
  keyboard::tap_input_source_active() = false;
  EXPECT_EQ(call([&](int64_t p) { wire_session_close(p, uuid_list(v)); }), kDone);
}

TEST(LiveInput, CtrlAltDelToAWindowsPeerIsOneKey) {
  testkit::TempConfigHome home;
  InputPeer peer("Windows");
  constexpr uint8_t v = 0x52;
  ASSERT_NO_FATAL_FAILURE(open_view(v, peer.address(), 39102));
  size_t heard = 0;
  ASSERT_NO_FATAL_FAILURE(run_steps(v, peer,
                                    {{"ctrl+alt+del", [&](int64_t p) { wire_session_ctrl_alt_del(p, uuid_list(v)); },
                                      "key_event { down: true control_key: CtrlAltDel }"}},
                                    heard));
  // A terminal answer of the peer reaches the view with its numbers and booleans.
  ASSERT_EQ(call([&](int64_t p) { wire_session_open_terminal(p, uuid_list(v), 3, 24, 80); }), kDone);
  EXPECT_TRUE(stream_has(39102, [](const json& e) {
    return named(e, "terminal_response") && e == json{{"name", "terminal_response"}, {"type", "opened"},
                                                      {"terminal_id", 3}, {"success", true}, {"message", ""},
                                                      {"pid", 4242}, {"service_id", ""},
                                                      {"replay_terminal_output", false}};
  }));
  // The codecs answer is a JSON object of the four codecs.
  const json codecs = call([&](int64_t p) { wire_session_alternative_codecs(p, uuid_list(v)); });
  ASSERT_EQ(codecs[0], 0);
  const json answer = json::parse(codecs[1].get<std::string>());
  for (const char* k : {"vp8", "av1", "h264", "h265"}) EXPECT_TRUE(answer[k].is_boolean()) << k;
  EXPECT_FALSE(answer.contains("vp9"));
  EXPECT_EQ(call([&](int64_t p) { wire_session_close(p, uuid_list(v)); }), kDone);
}

// The view setting "reverse mouse wheel" turns wheel, trackpad and touch-pan movements the other
// way; clicks and moves keep their coordinates.
TEST(LiveInput, AReversedWheelSendsWheelTrackpadAndPanTheOtherWay) {
  testkit::TempConfigHome home;
  InputPeer peer("Linux");
  constexpr uint8_t v = 0x54;
  ASSERT_NO_FATAL_FAILURE(open_view(v, peer.address(), 39104));
  ASSERT_EQ(call([&](int64_t p) { wire_session_set_reverse_mouse_wheel(p, uuid_list(v), text("Y")); }), kDone);
  auto mouse = [&](const char* msg) { return [=](int64_t p) { wire_session_send_mouse(p, uuid_list(v), text(msg)); }; };
  const std::vector<Step> steps = {
      {"wheel", mouse(R"({"type":"wheel","buttons":"wheel","y":"-3"})"), "mouse_event { mask: 35 y: 3 }"},
      {"trackpad", mouse(R"({"type":"trackpad","x":"2","y":"-7"})"), "mouse_event { mask: 4 x: -2 y: 7 }"},
      {"the lowest wheel value", mouse(R"({"type":"wheel","y":"-2147483648"})"), "mouse_event { mask: 3 y: -2147483648 }"},
      {"a move keeps its place", mouse(R"({"x":"5","y":"6"})"), "mouse_event { x: 5 y: 6 }"},
      {"touch pan", [&](int64_t p) {
         wire_session_send_pointer(p, uuid_list(v), text(R"({"k":"touch","v":{"t":"pan_update","v":{"x":3,"y":-2}}})"));
       },
       "pointer_device_event { touch_event { pan_update { x: -3 y: 2 } } }"},
  };
  size_t heard = 0;
  ASSERT_NO_FATAL_FAILURE(run_steps(v, peer, steps, heard));
  EXPECT_EQ(call([&](int64_t p) { wire_session_close(p, uuid_list(v)); }), kDone);
}

// With automatic OS login on, a Mac or Windows peer gets the password as an `OSLogin` after
// a wake-up click; any other peer gets it typed, then Return.
TEST(LiveInput, AutomaticOsLoginFollowsThePeerPlatform) {
  struct Case {
    const char* platform;
    std::vector<std::string> want;  // after the wake-up click's mouse events
  } cases[] = {
      {"Windows", {R"(os_login { password: "pw" })"}},
      {"Mac OS", {R"(os_login { password: "pw" })"}},
      {"Linux", {R"(key_event { press: true seq: "pw" })", "key_event { press: true control_key: Return }"}},
  };
  uint8_t v = 0x60;
  for (const auto& c : cases) {
    testkit::TempConfigHome home;
    InputPeer peer(c.platform);
    auto profile = zqh_common::config::PeerProfile::load(peer.address());
    profile.options["auto-login"] = "Y";
    profile.options["os-password"] = "pw";
    profile.lock_after_session_end = true;
    zqh_common::config::PeerProfile::store(profile, peer.address());
    ++v;
    ASSERT_NO_FATAL_FAILURE(open_view(v, peer.address(), 39200 + v));
    std::vector<std::string> got;
    for (size_t n = 1; got.size() < c.want.size(); ++n) {
      auto m = peer.message(n);
      ASSERT_TRUE(m) << c.platform;
      if (!m->has_mouse_event()) got.push_back(m->ShortDebugString());
    }
    EXPECT_EQ(got, c.want) << c.platform;
    EXPECT_EQ(call([&](int64_t p) { wire_session_close(p, uuid_list(v)); }), kDone);
  }
}

// A resolution the user chose for a display of the peer is asked for again: at login for the
// current display, and with every switch to a display.
TEST(LiveSession, ARememberedCustomResolutionIsAskedForAtLoginAndOnASwitch) {
  testkit::TempConfigHome home;
  InputPeer peer("Linux", [](const zqh::Message& m) {
    return m.has_misc() && (m.misc().has_change_display_resolution() || m.misc().has_change_resolution() ||
                            m.misc().has_switch_display());
  });
  auto profile = zqh_common::config::PeerProfile::load(peer.address());
  profile.custom_resolutions["0"] = {1280, 720};
  profile.custom_resolutions["1"] = {640, 480};
  zqh_common::config::PeerProfile::store(profile, peer.address());
  constexpr uint8_t v = 0x57;
  ASSERT_NO_FATAL_FAILURE(open_view(v, peer.address(), 39140));
  auto asked = peer.message(1);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->ShortDebugString(),
            "misc { change_display_resolution { resolution { width: 1280 height: 720 } } }");
  EXPECT_FALSE(peer.message(2, 300ms)) << "only the current display's";

  const auto switch_to = [&](int32_t display) {
    wire_int_32_list* list = new_int_32_list_0(1);
    list->ptr[0] = display;
    return call([&](int64_t p) { wire_session_switch_display(p, true, uuid_list(v), list); });
  };
  ASSERT_EQ(switch_to(1), kDone);
  ASSERT_EQ(switch_to(2), kDone);
  EXPECT_EQ(peer.heard(3), (std::vector<std::string>{
                               asked->ShortDebugString(),
                               "misc { switch_display { display: 1 width: 640 height: 480 } }",
                               "misc { switch_display { display: 2 } }",
                           }));
  EXPECT_EQ(call([&](int64_t p) { wire_session_close(p, uuid_list(v)); }), kDone);
}

// Switching sides asks the local server process for a token and hands the peer its 16
// bytes; a chosen OS session, the codec preference and a resolution request reach the peer
// as the messages it knows. A bad answer, no server process and a bad session id send nothing.
TEST(LiveSession, SwitchSidesOsSessionCodecAndResolutionReachThePeer) {
  testkit::TempConfigHome home;
  InputPeer peer("Windows", [](const zqh::Message& m) {
    const bool misc = m.has_misc() && (m.misc().has_selected_sid() || m.misc().has_switch_sides_request() ||
                                       m.misc().has_change_display_resolution() || m.misc().has_option());
    return misc || is_input(m);
  });
  constexpr uint8_t v = 0x58;
  ASSERT_NO_FATAL_FAILURE(open_view(v, peer.address(), 39150));
  auto ref = ui_session_interface::get_session_by_session_id(*wire::SessionId::decode(uuid_list(v)));
  ASSERT_TRUE(ref);
  const std::string codecs =
      ref->session->read([](const client::SessionLoginState& s) { return s.supported_decodings_message(); })
          .ShortDebugString();
  const std::string token = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  zqh::Message switch_request;
  const uint8_t token_bytes[] = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                 0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
  switch_request.mutable_misc()->mutable_switch_sides_request()->set_uuid(token_bytes, sizeof token_bytes);
  const std::string switch_text = switch_request.ShortDebugString();
  std::string answer;  // what the server process answers a switch-sides request with
  std::vector<std::string> asked_for;
  std::mutex asked_mutex;
  std::optional<testkit::IpcResponder> server;
  server.emplace([&](const ipc::Data& d) {
    auto* r = std::get_if<ipc::Data::SwitchSidesRequest>(&d.value);
    if (!r) return testkit::IpcAnswer{};
    std::lock_guard lock(asked_mutex);
    asked_for.push_back(r->value);
    ipc::Data reply;
    reply.value = ipc::Data::SwitchSidesRequest{answer};
    return testkit::answer_with(reply);
  });
  auto switch_sides = [&](int64_t p) { wire_session_switch_sides(p, uuid_list(v)); };
  size_t heard = 0;
  run_steps(v, peer,
            {{"codec preference", [&](int64_t p) { wire_session_change_prefer_codec(p, uuid_list(v)); },
              codecs.c_str()},
             {"chosen OS session", [&](int64_t p) { wire_session_send_selected_session_id(p, uuid_list(v), text("2")); },
              "misc { selected_sid: 2 }"},
             {"an OS session id that is no number",
              [&](int64_t p) { wire_session_send_selected_session_id(p, uuid_list(v), text("two")); }, nullptr},
             {"resolution of one display",
              [&](int64_t p) { wire_session_change_resolution(p, uuid_list(v), 1, 1024, 768); },
              "misc { change_display_resolution { display: 1 resolution { width: 1024 height: 768 } } }"},
             {"switch sides", [&](int64_t p) {
                answer = token;
                switch_sides(p);
              }, switch_text.c_str()},
             {"an answer that is no UUID", [&](int64_t p) {
                answer = "not-a-uuid";
                switch_sides(p);
              }, nullptr}},
            heard);
  {
    std::lock_guard lock(asked_mutex);
    EXPECT_EQ(asked_for, (std::vector<std::string>{peer.address(), peer.address()}));
  }
  server.reset();
  testkit::LogCapture logs;
  run_steps(v, peer, {{"no server process", switch_sides, nullptr}}, heard);
  EXPECT_EQ(logs.count("server not started (will try to start): "), 1u);
  EXPECT_EQ(call([&](int64_t p) { wire_session_close(p, uuid_list(v)); }), kDone);
}

// The chat window does not wait for one line's answer before it sends the next: the peer still
// reads the lines in the order they were sent, also when slow calls held every worker while the
// lines were queued and then let go of them together.
TEST(LiveSession, ChatLinesReachThePeerInTheOrderTheyWereSent) {
  testkit::TempConfigHome home;
  InputPeer peer("Linux", [](const zqh::Message& m) { return m.has_misc() && m.misc().has_chat_message(); });
  constexpr uint8_t v = 0x59;
  ASSERT_NO_FATAL_FAILURE(open_view(v, peer.address(), 39160));
  constexpr int kRounds = 20, kLinesPerRound = 8;
  std::vector<std::string> sent;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(testkit::call_while_workers_held(kLinesPerRound, [&](int64_t port, int line) {
      sent.push_back("line " + std::to_string(round) + "." + std::to_string(line));
      wire_session_send_chat(port, uuid_list(v), text(sent.back()));
    }));
  }
  std::vector<std::string> heard;
  for (size_t n = 1; n <= sent.size(); ++n) {
    auto got = peer.message(n);
    ASSERT_TRUE(got) << "only " << heard.size() << " lines arrived";
    heard.push_back(got->misc().chat_message().text());
  }
  EXPECT_EQ(heard, sent);
  EXPECT_EQ(call([&](int64_t p) { wire_session_close(p, uuid_list(v)); }), kDone);
}

// Switching between two displays (a monitor button, its shortcut) does not wait for the answer:
// the peer is left showing the display chosen last, also when slow calls held every worker while
// the switches were queued.
TEST(LiveSession, ThePeerShowsTheDisplaySwitchedToLast) {
  testkit::TempConfigHome home;
  InputPeer peer("Linux", [](const zqh::Message& m) { return m.has_misc() && m.misc().has_switch_display(); });
  constexpr uint8_t v = 0x5a;
  ASSERT_NO_FATAL_FAILURE(open_view(v, peer.address(), 39170));
  const auto one_display = [](int32_t display) {
    wire_int_32_list* list = new_int_32_list_0(1);
    list->ptr[0] = display;
    return list;
  };
  constexpr int kRounds = 20, kSwitchesPerRound = 8;
  size_t heard = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const int32_t last = round % 2;
    ASSERT_TRUE(testkit::call_while_workers_held(kSwitchesPerRound, [&](int64_t port, int n) {
      const int left = kSwitchesPerRound - 1 - n;  // the last call, left 0, switches to `last`
      wire_session_switch_display(port, true, uuid_list(v), one_display(left % 2 == 0 ? last : 1 - last));
    }));
    heard += kSwitchesPerRound;
    auto got = peer.message(heard);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->misc().switch_display().display(), last);
  }
  EXPECT_EQ(call([&](int64_t p) { wire_session_close(p, uuid_list(v)); }), kDone);
}

// Keys typed before a lock-screen or Ctrl+Alt+Del reach the peer before it and keys typed after
// it after it, also when slow calls held every worker while they were queued.
TEST(LiveSession, LockScreenAndCtrlAltDelKeepTheirPlaceAmongTheKeys) {
  testkit::TempConfigHome home;
  InputPeer peer("Linux", [](const zqh::Message& m) { return m.has_key_event(); });
  constexpr uint8_t v = 0x5b;
  ASSERT_NO_FATAL_FAILURE(open_view(v, peer.address(), 39180));
  constexpr int kRounds = 20, kCallsPerRound = 8;
  std::vector<std::string> sent;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(testkit::call_while_workers_held(kCallsPerRound, [&](int64_t port, int n) {
      if (n % 4 == 1) {
        sent.push_back("key_event { down: true control_key: LockScreen }");
        wire_session_lock_screen(port, uuid_list(v));
      } else if (n % 4 == 3) {
        sent.push_back("key_event { press: true control_key: Delete modifiers: Alt modifiers: Control }");
        wire_session_ctrl_alt_del(port, uuid_list(v));
      } else {
        sent.push_back("key_event { down: true chr: " + std::to_string('a' + n) + " }");
        wire_session_input_key(port, uuid_list(v), text(std::string(1, static_cast<char>('a' + n))), true, false,
                               false, false, false, false);
      }
    }));
  }
  EXPECT_EQ(peer.heard(sent.size()), sent);
  EXPECT_EQ(call([&](int64_t p) { wire_session_close(p, uuid_list(v)); }), kDone);
}

// Blocking and unblocking the peer's input and switching whether its terminals persist do not
// wait for the answer: the peer is told in the order they were made, so it is left as the window
// shows it, also when slow calls held every worker while the switches were queued.
TEST(LiveSession, OptionSwitchesReachThePeerInTheOrderTheyWereMade) {
  testkit::TempConfigHome home;
  InputPeer peer("Linux", [](const zqh::Message& m) {
    using O = zqh::OptionMessage;
    return m.has_misc() && m.misc().has_option() &&
           (m.misc().option().block_input() != O::NotSet || m.misc().option().terminal_persistent() != O::NotSet);
  });
  constexpr uint8_t v = 0x5c;
  ASSERT_NO_FATAL_FAILURE(open_view(v, peer.address(), 39190));
  constexpr int kRounds = 20, kSwitchesPerRound = 8;
  std::vector<std::string> sent;
  bool persistent = false;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(testkit::call_while_workers_held(kSwitchesPerRound, [&](int64_t port, int n) {
      std::string name = "terminal-persistent";
      if (n % 2 == 0) {
        name = n % 4 == 0 ? "block-input" : "unblock-input";
        sent.push_back(std::string("misc { option { block_input: ") + (n % 4 == 0 ? "Yes" : "No") + " } }");
      } else {
        persistent = !persistent;
        sent.push_back(std::string("misc { option { terminal_persistent: ") + (persistent ? "Yes" : "No") + " } }");
      }
      wire_session_toggle_option(port, uuid_list(v), text(name));
    }));
  }
  EXPECT_EQ(peer.heard(sent.size()), sent);
  EXPECT_EQ(call([&](int64_t p) { wire_session_close(p, uuid_list(v)); }), kDone);
}

// A shortcut released its modifiers on the peer and keeps them as held by the user; once the
// view is closed their releases never come, so the close forgets them: the next view's keys
// neither fire the shortcut again nor lose their modifier presses.
TEST(ClosedView, ForgetsTheModifiersKeptForItsShortcut) {
  using keytap::ListenerKey;
  using vantor::testing::key;
  vantor::testing::KeyboardRecordsReset reset;
  zqh_common::config::LocalConfig::set_option(
      "keyboard-shortcuts", R"({"enabled":true,"bindings":)" + keyboard::default_keyboard_shortcuts_json() + "}");
  keyboard::reload_keyboard_shortcuts();
  PortCapture::instance().clear();
  vantor_set_post_routine(&PortCapture::routine);
  constexpr uint8_t v = 0x5e;
  ui_session_interface::SessionId view;
  view.bytes.fill(v);
  auto closing = std::make_shared<vantor::testing::FakeKeyboardSession>(keyboard_id(view), "Linux", "map");
  auto next = std::make_shared<vantor::testing::FakeKeyboardSession>(keyboard::SessionId{0, 1}, "Linux", "map");
  keyboard::add_session(closing);
  keyboard::add_session(next);
  for (auto k : {ListenerKey::ControlLeft, ListenerKey::Alt, ListenerKey::ShiftLeft, ListenerKey::Return}) {
    keyboard::process_session_key_event("map", key(k, true), 0, *closing);
  }
  keyboard::process_session_key_event("map", key(ListenerKey::Return, false), 0, *closing);
  ASSERT_EQ(closing->pushed().size(), 1u) << "the full-screen shortcut fired";

  EXPECT_EQ(call([&](int64_t p) { wire_session_close(p, uuid_list(v)); }), kDone);
  for (auto k : {ListenerKey::ControlLeft, ListenerKey::Alt, ListenerKey::ShiftLeft}) {
    EXPECT_FALSE(keyboard::modifier_key_states().is_down(k)) << keytap::to_string(k);
    EXPECT_FALSE(keyboard::held_keys().contains(k)) << keytap::to_string(k);
  }
  keyboard::process_session_key_event("map", key(ListenerKey::Return, true), 0, *next);
  keyboard::process_session_key_event("map", key(ListenerKey::ControlLeft, true), 0, *next);
  EXPECT_TRUE(next->pushed().empty());
  EXPECT_EQ(next->sent().size(), 2u);
}

// A view closed while one of its key operations is under way (found its session, not yet
// registered with the keyboard) stays forgotten: the keyboard keeps no closed session alive and
// hands it no key of the grab.
TEST(ClosedView, StaysForgottenWhenItClosesDuringAKeyOperation) {
  vantor::testing::KeyboardRecordsReset reset;
  PortCapture::instance().clear();
  vantor_set_post_routine(&PortCapture::routine);
  struct Case {
    const char* name;
    std::function<void(uint8_t)> run;
  } cases[] = {
      {"UI key", [](uint8_t v) {
         EXPECT_EQ(call([&](int64_t p) { wire_session_handle_ui_key_event(p, uuid_list(v), text("a"), 4, 0, true); }),
                   kDone);
       }},
      {"raw key", [](uint8_t v) {
         EXPECT_EQ(call([&](int64_t p) { wire_session_handle_ui_raw_key_event(p, uuid_list(v), text(""), 38, 38, 0, true); }),
                   kDone);
       }},
      {"entering the view", [](uint8_t v) {
         EXPECT_EQ(testkit::wire_calls::sync(wire_session_enter_or_leave(uuid_list(v), true)), json::array({nullptr, true}));
       }},
  };
  const auto add_view = [](uint8_t v) {
    return testkit::wire_calls::sync(wire_session_add_sync(uuid_list(v), text("closing-peer"), false, false, false,
                                                           false, false, text(""), false, text(""), false, nullptr,
                                                           text(""))) == json::array({"", true});
  };
  uint8_t v = 0x70;
  for (const auto& c : cases) {
    ++v;
    ASSERT_TRUE(add_view(v)) << c.name;
    ui_session_interface::SessionId view;
    view.bytes.fill(v);
    std::atomic<int> closes{0};
    set_keyboard_view_registration_hook([&] {
      if (closes++ == 0) ops::session_close(view);
    });
    c.run(v);
    set_keyboard_view_registration_hook({});
    ASSERT_EQ(closes.load(), 1) << c.name;
    EXPECT_FALSE(ui_session_interface::get_session_by_session_id(view)) << c.name;
    EXPECT_EQ(keyboard::session_by_id(keyboard_id(view)), nullptr) << c.name;
  }

  // A view left open is registered by its first key and forgotten by its close.
  ++v;
  ASSERT_TRUE(add_view(v));
  ui_session_interface::SessionId open;
  open.bytes.fill(v);
  cases[1].run(v);
  EXPECT_NE(keyboard::session_by_id(keyboard_id(open)), nullptr);
  EXPECT_EQ(call([&](int64_t p) { wire_session_close(p, uuid_list(v)); }), kDone);
  EXPECT_EQ(keyboard::session_by_id(keyboard_id(open)), nullptr);
}

// Two windows (views) of one connection, as when two displays are shown apart, with the
// default keyboard shortcuts on and the user holding Control, Alt and Shift.
class TwoWindows : public ::testing::Test {
 protected:
  static constexpr uint8_t first = 0x66, second = 0x67;
  static constexpr std::array<keytap::ListenerKey::Variant, 3> held{
      keytap::ListenerKey::ControlLeft, keytap::ListenerKey::Alt, keytap::ListenerKey::ShiftLeft};

  void SetUp() override {
    zqh_common::config::LocalConfig::set_option(
        "keyboard-shortcuts", R"({"enabled":true,"bindings":)" + keyboard::default_keyboard_shortcuts_json() + "}");
    keyboard::reload_keyboard_shortcuts();
    PortCapture::instance().clear();
    vantor_set_post_routine(&PortCapture::routine);
    for (uint8_t v : {first, second}) {
      ASSERT_EQ(testkit::wire_calls::sync(wire_session_add_sync(uuid_list(v), text("two-windows-peer"), false, false,
                                                                false, false, false, text(""), false, text(""), false,
                                                                nullptr, text(""))),
                json::array({"", true}));
    }
    for (auto key : held) keyboard::modifier_key_states().set(keytap::ListenerKey(key), true);
  }
  void TearDown() override {
    keyboard::modifier_key_states().clear();
    zqh_common::config::LocalConfig::set_option("keyboard-shortcuts", "");
    keyboard::reload_keyboard_shortcuts();
    for (uint8_t v : {first, second}) EXPECT_EQ(call([&](int64_t p) { wire_session_close(p, uuid_list(v)); }), kDone);
  }
  // Return pressed in the window `v`: with the modifiers held, the full-screen shortcut.
  void press_enter_in(uint8_t v) {
    const auto enter =
        static_cast<int32_t>(*keytap::listener_key_to_xorg_keycode(keytap::ListenerKey(keytap::ListenerKey::Return)));
    ASSERT_EQ(call([&](int64_t p) { wire_session_handle_ui_raw_key_event(p, uuid_list(v), text(""), enter, enter, 0, true); }),
              kDone);
  }

  testkit::TempConfigHome home;
  vantor::testing::KeyboardRecordsReset reset;
};

// The shortcut pressed in one of the windows runs there, not in both.
TEST_F(TwoWindows, AShortcutRunsInTheWindowWhoseKeysPressedIt) {
  auto ref = ui_session_interface::get_session_by_session_id(*wire::SessionId::decode(uuid_list(first)));
  ASSERT_TRUE(ref);
  ASSERT_EQ(ref->sink->view_count(), 2u);
  ref->sink->write_views([](ui_session_interface::ViewMap& views) {
    for (auto& [id, view] : views) view.stream = PortSink{9300 + id.bytes[0]};
  });
  press_enter_in(second);
  const auto fullscreen = [](const json& e) {
    return named(e, "shortcut_triggered") && e["action"] == "toggle_fullscreen";
  };
  EXPECT_TRUE(stream_has(9300 + second, fullscreen)) << "the window whose keys pressed it";
  EXPECT_FALSE(has_event(PortCapture::instance().posts(9300 + first), fullscreen)) << "the other window";
}

// A shortcut released its modifiers on the peer of the window it fired in; the user, still
// holding them, goes on in another window. They are kept for that window's peer now (pressed
// there again before its next key, let go there with their releases), and nothing is left for
// the first window to press on its peer later.
TEST_F(TwoWindows, TheModifiersKeptForAShortcutGoWithTheCurrentWindow) {
  using keytap::ListenerKey;
  ASSERT_EQ(call([&](int64_t p) { wire_set_cur_session_id(p, uuid_list(first)); }), kDone);
  for (auto key : held) keyboard::held_keys().put(ListenerKey(key), vantor::testing::key(key, true));
  press_enter_in(first);
  ASSERT_EQ(call([&](int64_t p) { wire_set_cur_session_id(p, uuid_list(second)); }), kDone);
  ui_session_interface::SessionId a, b;
  a.bytes.fill(first);
  b.bytes.fill(second);
  for (auto key : held) {
    EXPECT_TRUE(keyboard::take_modifier_to_restore(keyboard_id(b), ListenerKey(key))) << keytap::to_string(key);
    EXPECT_FALSE(keyboard::take_modifier_to_restore(keyboard_id(a), ListenerKey(key))) << keytap::to_string(key);
  }
}

TEST(PortForwards, AreStoredInThePeerProfileOncePerLocalPort) {
  testkit::TempConfigHome home;
  PortCapture::instance().clear();
  vantor_set_post_routine(&PortCapture::routine);
  using zqh_common::config::PeerProfile;
  using Forwards = std::vector<zqh_common::config::PortForward>;
  constexpr uint8_t v = 0x5e;
  const std::string peer = "forward-peer";
  ASSERT_EQ(testkit::wire_calls::sync(wire_session_add_sync(uuid_list(v), text(peer), false, false, true, false, false,
                                                            text(""), false, text(""), false, nullptr, text(""))),
            json::array({"", true}));
  auto add = [&](int32_t local, const char* host, int32_t remote) {
    return call([&](int64_t p) { wire_session_add_port_forward(p, uuid_list(v), local, text(host), remote); });
  };
  auto remove = [&](int32_t local) {
    return call([&](int64_t p) { wire_session_remove_port_forward(p, uuid_list(v), local); });
  };
  struct Step {
    const char* name;
    std::function<json()> call;
    Forwards want;
  } steps[] = {
      {"added", [&] { return add(8080, "10.0.0.1", 80); }, {{8080, "10.0.0.1", 80}}},
      {"another port", [&] { return add(2222, "10.0.0.2", 22); }, {{8080, "10.0.0.1", 80}, {2222, "10.0.0.2", 22}}},
      {"the same local port keeps its first entry", [&] { return add(8080, "10.0.0.9", 81); },
       {{8080, "10.0.0.1", 80}, {2222, "10.0.0.2", 22}}},
      {"removed", [&] { return remove(8080); }, {{2222, "10.0.0.2", 22}}},
      {"a port that is not listed", [&] { return remove(9999); }, {{2222, "10.0.0.2", 22}}},
      {"local port 0", [&] { return add(0, "10.0.0.3", 80); }, {{2222, "10.0.0.2", 22}}},
      {"negative local port", [&] { return add(-8080, "10.0.0.3", 80); }, {{2222, "10.0.0.2", 22}}},
      {"local port above 65535", [&] { return add(65536, "10.0.0.3", 80); }, {{2222, "10.0.0.2", 22}}},
      {"remote port 0", [&] { return add(8081, "10.0.0.3", 0); }, {{2222, "10.0.0.2", 22}}},
      {"remote port above 65535", [&] { return add(8082, "10.0.0.3", 70000); }, {{2222, "10.0.0.2", 22}}},
      {"the highest ports", [&] { return add(65535, "10.0.0.4", 65535); },
       {{2222, "10.0.0.2", 22}, {65535, "10.0.0.4", 65535}}},
  };
  for (auto& s : steps) {
    EXPECT_EQ(s.call(), kDone) << s.name;
    EXPECT_EQ(PeerProfile::load(peer).port_forwards, s.want) << s.name;
  }
  EXPECT_EQ(call([](int64_t p) { wire_session_add_port_forward(p, uuid_list(0x5d), 7070, text("h"), 70); }), kDone);
  EXPECT_EQ(PeerProfile::load(peer).port_forwards, (Forwards{{2222, "10.0.0.2", 22}, {65535, "10.0.0.4", 65535}}))
      << "an unknown session stores nothing";
  reply(40100, [&](int64_t p) { wire_session_close(p, uuid_list(v)); });
}

ui_session_interface::SessionId id_of(uint8_t n) {
  ui_session_interface::SessionId id;
  id.bytes.fill(n);
  return id;
}

TEST(PrinterResponse, ATemporaryFolderThatDoesNotExistStillRecordsThePrinter) {
  testkit::TempConfigHome home;
  PortCapture::instance().clear();
  vantor_set_post_routine(&PortCapture::routine);
  constexpr uint8_t v = 0x5c;
  ASSERT_EQ(testkit::wire_calls::sync(wire_session_add_sync(uuid_list(v), text("printer-peer"), false, false, false,
                                                            false, false, text(""), false, text(""), false, nullptr,
                                                            text(""))),
            json::array({"", true}));
  const char* old = std::getenv("TMPDIR");
  const std::string kept = old ? old : "";
  ::setenv("TMPDIR", (home.root() / "no-such-folder").c_str(), 1);
  EXPECT_EQ(call([](int64_t p) { wire_session_printer_response(p, uuid_list(v), 7, text("job-7"), text("Office")); }),
            kDone);
  old ? ::setenv("TMPDIR", kept.c_str(), 1) : ::unsetenv("TMPDIR");
  auto ref = ui_session_interface::get_session_by_session_id(id_of(v));
  ASSERT_TRUE(ref);
  {
    std::shared_lock lock(ref->session->printer_mutex);
    EXPECT_EQ(ref->session->printer_names[7], "Office");
  }
  reply(40101, [&](int64_t p) { wire_session_close(p, uuid_list(v)); });
}

TEST(UnknownSession, InputOperationsCompleteAndDoNothing) {
  PortCapture::instance().clear();
  vantor_set_post_routine(&PortCapture::routine);
  constexpr uint8_t v = 0x5f;
  EXPECT_EQ(call([&](int64_t p) { wire_session_handle_ui_key_event(p, uuid_list(v), text("a"), 4, 0, true); }), kDone);
  EXPECT_EQ(call([&](int64_t p) { wire_session_handle_ui_raw_key_event(p, uuid_list(v), text("a"), 38, 38, 0, true); }),
            kDone);
  EXPECT_EQ(call([&](int64_t p) { wire_session_send_pointer(p, uuid_list(v), text(R"({"k":"touch","v":{"t":"scale","v":2}})")); }),
            kDone);
  EXPECT_EQ(call([&](int64_t p) { wire_session_elevate_direct(p, uuid_list(v)); }), kDone);
  EXPECT_EQ(call([&](int64_t p) { wire_session_elevate_with_logon(p, uuid_list(v), text("u"), text("p")); }), kDone);
  EXPECT_EQ(call([&](int64_t p) { wire_session_new_rdp(p, uuid_list(v)); }), kDone);
  EXPECT_EQ(call([&](int64_t p) { wire_session_alternative_codecs(p, uuid_list(v)); }), json::array({0, ""}));
  EXPECT_EQ(call([&](int64_t p) { wire_session_switch_sides(p, uuid_list(v)); }), kDone);
  EXPECT_EQ(call([&](int64_t p) { wire_session_send_selected_session_id(p, uuid_list(v), text("1")); }), kDone);
  EXPECT_EQ(call([&](int64_t p) { wire_session_change_prefer_codec(p, uuid_list(v)); }), kDone);
  EXPECT_EQ(testkit::wire_calls::sync(wire_session_enter_or_leave(uuid_list(v), true)), json::array({nullptr, true}));

  // Of the terminal operations only opening tells the log about the missing session.
  testkit::LogCapture logs;
  EXPECT_EQ(call([&](int64_t p) { wire_session_open_terminal(p, uuid_list(v), 1, 24, 80); }), kDone);
  EXPECT_EQ(call([&](int64_t p) { wire_session_send_terminal_input(p, uuid_list(v), 1, text("ls\n")); }), kDone);
  EXPECT_EQ(call([&](int64_t p) { wire_session_resize_terminal(p, uuid_list(v), 1, 30, 90); }), kDone);
  EXPECT_EQ(call([&](int64_t p) { wire_session_close_terminal(p, uuid_list(v), 1); }), kDone);
  EXPECT_EQ(logs.count("[ui_ffi] Session not found for session_id: " + id_of(v).to_text()), 1u);
  EXPECT_EQ(logs.count("Session not found"), 1u);
}

}  // namespace
}  // namespace vantor::ui_ffi
