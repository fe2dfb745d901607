// test-label: input tsan
#include "src/client/local_key_state.h"

#include "libs/keyjet/src/x11/keyjet.h"
#include "tests/fixtures/xvfb.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vantor::client {
namespace {

using keyjet::Key;

TEST(LocalKeyState, ReadsKeysAndLocksThroughTheSharedInjector) {
  testkit::XvfbServer xvfb(640, 480);
  ASSERT_TRUE(xvfb.running()) << "Xvfb did not start";
  testkit::DisplayEnv env(xvfb.name());

  EXPECT_FALSE(local_key_state(Key::NumLock));
  EXPECT_FALSE(local_key_state(Key::Control));
  EXPECT_FALSE(local_key_state(Key::CapsLock));
  // Num Lock is the server's lock, like Caps Lock: with it off the keypad moves the cursor.
  ASSERT_TRUE(xvfb.run({"xdotool", "key", "Num_Lock"}));
  EXPECT_TRUE(local_key_state(Key::NumLock));
  ASSERT_TRUE(xvfb.run({"xdotool", "key", "Num_Lock"}));
  EXPECT_FALSE(local_key_state(Key::NumLock));

  ASSERT_TRUE(xvfb.run({"xdotool", "keydown", "Control_L", "key", "Caps_Lock"}));
  // Several threads at once: each gets its answer through the one injector.
  std::vector<std::thread> threads;
  std::vector<char> answers(8);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back([&, i] { answers[i] = local_key_state(i % 2 ? Key::Control : Key::CapsLock); });
  }
  for (auto& t : threads) t.join();
  for (char a : answers) EXPECT_TRUE(a);
  EXPECT_FALSE(local_key_state(Key::RightControl));

  ASSERT_TRUE(xvfb.run({"xdotool", "keyup", "Control_L", "key", "Caps_Lock"}));
  EXPECT_FALSE(local_key_state(Key::Control));
  EXPECT_FALSE(local_key_state(Key::CapsLock));
}

}  // namespace
}  // namespace vantor::client
