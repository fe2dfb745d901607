// test-label: server
// The connection's input thread: order of application, presses as down and up, the end of the
// queue, and the marks it sets for injected events.

#include "src/server/connection/input_worker.h"

#include "tests/fixtures/config_home.h"
#include "tests/fixtures/fake_input_service.h"

#include <gtest/gtest.h>

#include <thread>

namespace vantor::server {
namespace {

using testing::FakeInputInstalled;

zqh::KeyEvent chr_key(uint32_t chr, bool down = false) {
  zqh::KeyEvent key;
  key.set_chr(chr);
  key.set_down(down);
  key.set_mode(zqh::Map);
  return key;
}

TEST(InputWorker, PressesBecomeDownUpPairsInQueueOrder) {
  FakeInputInstalled input;
  input_service::injected_event_marks().mouse = 0;
  input_service::injected_event_marks().keyboard = 0;
  auto tx = start_input_worker(1);
  for (uint32_t i = 0; i < 10; ++i) queue_key_input(tx, chr_key(100 + i), true);
  ASSERT_TRUE(input.fake->wait_for(20));
  auto applied = input.fake->applied();
  ASSERT_EQ(applied.size(), 20u);
  for (uint32_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(applied[2 * i].key && applied[2 * i + 1].key);
    EXPECT_EQ(applied[2 * i].key->chr(), 100 + i);
    EXPECT_TRUE(applied[2 * i].key->down());
    EXPECT_EQ(applied[2 * i + 1].key->chr(), 100 + i);
    EXPECT_FALSE(applied[2 * i + 1].key->down());
  }
  EXPECT_EQ(input.fake->resets, 1);
  EXPECT_EQ(input_service::injected_event_marks().mouse, 100);
  EXPECT_EQ(input_service::injected_event_marks().keyboard, 100);
}

// Text is not a key: a whole stroke of it is typed once, not once for the down and again for the up.
TEST(InputWorker, PressedTextIsAppliedOnce) {
  FakeInputInstalled input;
  auto tx = start_input_worker(3);
  zqh::KeyEvent text;
  text.set_mode(zqh::Legacy);
  text.set_press(true);
  text.set_seq("secret");
  queue_key_input(tx, text, true);
  zqh::KeyEvent character = text;
  character.set_unicode(U'\u00E9');
  queue_key_input(tx, character, true);
  queue_key_input(tx, chr_key(38), true);
  ASSERT_TRUE(input.fake->wait_for(4));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto applied = input.fake->applied();
  ASSERT_EQ(applied.size(), 4u);
  ASSERT_TRUE(applied[0].key && applied[1].key && applied[2].key && applied[3].key);
  EXPECT_EQ(applied[0].key->seq(), "secret");
  EXPECT_EQ(applied[1].key->unicode(), 0xE9u);
  EXPECT_EQ(applied[2].key->chr(), 38u);
  EXPECT_TRUE(applied[2].key->down());
  EXPECT_FALSE(applied[3].key->down());
}

TEST(InputWorker, ItemsWithoutPressAreAppliedOnceAsTheyAre) {
  FakeInputInstalled input;
  auto tx = start_input_worker(7);
  queue_key_input(tx, chr_key(56, true), false);
  queue_key_input(tx, chr_key(56, false), false);
  zqh::MouseEvent mouse;
  mouse.set_mask(9);
  mouse.set_x(5);
  queue_mouse_input(tx, mouse, 7, "peer", 0xff112233, false, true);
  tx.send(input_item::BlockInput{});
  tx.send(input_item::UnblockInput{});
  zqh::PointerDeviceEvent pointer;
  pointer.mutable_touch_event()->mutable_pan_start()->set_x(3);
  queue_pointer_input(tx, pointer, 7);
  ASSERT_TRUE(input.fake->wait_for(4));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto applied = input.fake->applied();
  ASSERT_EQ(applied.size(), 4u) << "block and unblock requests inject nothing";
  ASSERT_TRUE(applied[0].key);
  EXPECT_TRUE(applied[0].key->down()) << "a key-down without the press flag is only a key-down";
  ASSERT_TRUE(applied[1].key);
  EXPECT_FALSE(applied[1].key->down());
  ASSERT_TRUE(applied[2].mouse);
  EXPECT_EQ(applied[2].mouse->event.x(), 5);
  EXPECT_EQ(applied[2].mouse->conn, 7);
  EXPECT_EQ(applied[2].mouse->text, "peer");
  EXPECT_EQ(applied[2].mouse->colour, 0xff112233u);
  EXPECT_FALSE(applied[2].mouse->inject);
  EXPECT_TRUE(applied[2].mouse->overlay);
  ASSERT_TRUE(applied[3].pointer);
  EXPECT_EQ(applied[3].pointer->touch_event().pan_start().x(), 3);
}

TEST(InputWorker, ClosingTheQueueAppliesWhatIsQueuedThenExits) {
  FakeInputInstalled input;
  input.fake->key_delay = std::chrono::milliseconds(12);
  testkit::LogCapture logs;
  auto [tx, rx] = make_channel<InputItem>();
  for (uint32_t i = 0; i < 5; ++i) queue_key_input(tx, chr_key(i), true);
  { auto drop = std::move(tx); }
  std::thread worker([rx = std::move(rx)]() mutable { input_worker(std::move(rx)); });
  worker.join();
  EXPECT_EQ(input.fake->applied().size(), 10u);
  // At least: the detached workers of earlier cases in this program may log their own exit now.
  EXPECT_GE(logs.count("Input thread exited"), 1u);
}

// A connection that is still open but has nothing queued does not hold back a release of held keys.
TEST(InputWorker, ReleaseOfHeldKeysWaitsForNoIdleThread) {
  FakeInputInstalled input;
  auto tx = start_input_worker(9);
  queue_key_input(tx, chr_key(61), true);
  ASSERT_TRUE(input.fake->wait_for(2));
  const auto held = input_service::PendingKeyRelease::raw(61);
  input_service::record_key_state(held, true);
  release_held_keys_behind_queued_input();
  for (int i = 0; i < 200 && input.fake->released_held_keys().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(input.fake->released_held_keys(), std::vector<input_service::PendingKeyRelease>{held});
}

TEST(InputWorker, ItemsForAnEndedThreadAreDroppedSilently) {
  FakeInputInstalled input;
  auto [tx, rx] = make_channel<InputItem>();
  { auto gone = std::move(rx); }
  queue_key_input(tx, chr_key(1), true);
  queue_pointer_input(tx, zqh::PointerDeviceEvent{}, 1);
  EXPECT_TRUE(input.fake->applied().empty());
}

}  // namespace
}  // namespace vantor::server
