// test-label: input tsan
#include "src/keyboard/api.h"
#include "src/keyboard/grab.h"
#include "src/keyboard/mapping.h"
#include "src/keyboard/shortcuts.h"

#include "libs/zqh_common/src/config/local_config.h"
#include "tests/fixtures/fake_keyboard_session.h"

#include <gtest/gtest.h>

#include <thread>

namespace vantor::keyboard {
namespace {

using keytap::ListenerKey;

using testing::key;

// The user interface's keys for one session and the grab's keys for another run at once, with a
// shortcut firing on the first and the bindings reloaded meanwhile. The key records are shared by
// both paths by design, so only the keys each path owns are checked afterwards.
TEST(KeyboardConcurrency, UserInterfaceAndGrabPathsAtOnce) {
  testing::KeyboardRecordsReset reset;
  zqh_common::config::LocalConfig::set_option(
      "keyboard-shortcuts", R"({"enabled":true,"bindings":)" + default_keyboard_shortcuts_json() + "}");
  reload_keyboard_shortcuts();
  auto ui = std::make_shared<testing::FakeKeyboardSession>(SessionId{0, 1}, "Windows", "map");
  auto grabbed = std::make_shared<testing::FakeKeyboardSession>(SessionId{0, 2}, "Mac OS", "translate");
  add_session(ui);
  add_session(grabbed);
  tap_input_source_active() = true;
  wire_session_enter_or_leave(grabbed->id(), true);

  constexpr int kRounds = 300;
  std::thread ui_thread([&] {
    for (int i = 0; i < kRounds; ++i) {
      for (auto k : {ListenerKey::ControlLeft, ListenerKey::Alt, ListenerKey::ShiftLeft, ListenerKey::KeyP,
                     ListenerKey::KeyA}) {
        process_session_key_event(ui->keyboard_mode(), key(k, true), kCapsLockBit, *ui);
      }
      for (auto k : {ListenerKey::KeyA, ListenerKey::KeyP, ListenerKey::ShiftLeft, ListenerKey::Alt,
                     ListenerKey::ControlLeft}) {
        process_session_key_event(ui->keyboard_mode(), key(k, false), 0, *ui);
      }
    }
  });
  std::thread tap_thread([&] {
    for (int i = 0; i < kRounds; ++i) {
      for (auto k : {ListenerKey::ShiftRight, ListenerKey::KeyZ, ListenerKey::Kp1}) tap_grab_callback(key(k, true));
      for (auto k : {ListenerKey::Kp1, ListenerKey::KeyZ, ListenerKey::ShiftRight}) tap_grab_callback(key(k, false));
    }
  });
  std::thread reload_thread([] {
    for (int i = 0; i < 50; ++i) reload_keyboard_shortcuts();
  });
  ui_thread.join();
  tap_thread.join();
  reload_thread.join();

  for (auto k : {ListenerKey::KeyA, ListenerKey::KeyZ, ListenerKey::Kp1, ListenerKey::ControlLeft, ListenerKey::Alt}) {
    EXPECT_FALSE(held_keys().contains(k)) << keytap::to_string(k);
  }
  EXPECT_FALSE(ui->sent().empty());
  EXPECT_FALSE(grabbed->sent().empty());
  EXPECT_FALSE(ui->pushed().empty());
}

}  // namespace
}  // namespace vantor::keyboard
