// test-label: server
// The cursor, pointer and focus feeds against a private Xvfb screen with two monitors.
#include "src/server/input_service/cursor_services.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/wire/payloads.h"
#include "proto/message.pb.h"
#include "src/platform/linux/cursor.h"
#include "src/server/connection/input_worker.h"
#include "src/server/connection/session_registry.h"
#include "src/server/connection/session_services.h"
#include "src/server/input_service/input_service.h"
#include "tests/fixtures/fake_input_service.h"
#include "tests/fixtures/x_pointer.h"
#include "tests/fixtures/service_subscriber.h"
#include "tests/fixtures/xvfb.h"

namespace vantor::server {
namespace {

using namespace std::chrono_literals;

using Peer = testing::ServiceSubscriber;

std::vector<uint8_t> white_square(int side) { return std::vector<uint8_t>(side * side * 4, 0xFF); }

// Subscribes the peer and answers the id of the cursor it is sent first, 0 when none comes.
uint64_t subscribe_for_cursor_id(CursorService& service, Peer& peer) {
  service.on_subscribe(*peer.handle);
  auto first = peer.next();
  return first && first->has_cursor_data() ? first->cursor_data().id() : 0;
}

class PointerFeeds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb = new testkit::XvfbServer(1280, 480);
    ASSERT_TRUE(xvfb->running());
    ASSERT_TRUE(xvfb->add_two_monitors());
  }
  static void TearDownTestSuite() {
    delete xvfb;
    xvfb = nullptr;
  }
  void SetUp() override {
    env.emplace(xvfb->name());
    pointer.emplace(xvfb->name());
    ASSERT_TRUE(pointer->ok());
    pointer->warp(100, 100);
  }
  void TearDown() override {
    pointer.reset();
    env.reset();
  }

  static testkit::XvfbServer* xvfb;
  std::optional<testkit::DisplayEnv> env;
  std::optional<testkit::XPointer> pointer;
};
testkit::XvfbServer* PointerFeeds::xvfb = nullptr;

TEST(CursorPixels, PremultipliedArgbBecomesStraightRgba) {
  struct Case {
    unsigned long argb;
    std::vector<uint8_t> rgba;
  };
  for (const Case& c : {Case{0xFF102030, {0x10, 0x20, 0x30, 0xFF}},
                        Case{0x80404000, {0x80, 0x80, 0x00, 0x80}},  // half covered: colours doubled
                        Case{0x00000000, {0, 0, 0, 0}},
                        Case{0x10FFFFFF, {0xFF, 0xFF, 0xFF, 0x10}}}) {  // out-of-range colour clamps
    SCOPED_TRACE(c.argb);
    const unsigned long pixel[] = {c.argb};
    EXPECT_EQ(platform::straight_rgba(pixel), c.rgba);
  }
}

TEST_F(PointerFeeds, CursorGoesOutInFullOncePerConnectionThenAsItsId) {
  pointer->set_root_cursor(16, 2, 3);
  auto first_image = platform::get_cursor_data(0);
  ASSERT_TRUE(first_image) << first_image.error().message;
  EXPECT_EQ(first_image->width(), 16);
  EXPECT_EQ(first_image->hotx(), 2);
  EXPECT_EQ(first_image->hoty(), 3);
  const auto square = white_square(16);
  EXPECT_EQ(first_image->colors(), std::string(square.begin(), square.end()));
  const uint64_t first_id = zqh_common::cursor_id(16, 16, 2, 3, square);
  EXPECT_EQ(first_id, 215990837172537ull);  // this image's id, as peers compute it

  auto service = new_cursor_service();
  Peer a(1), b(2);
  service->on_subscribe(*a.handle);
  service->on_subscribe(*b.handle);
  for (Peer* p : {&a, &b}) {
    auto m = p->next();
    ASSERT_TRUE(m && m->has_cursor_data());
    EXPECT_EQ(m->cursor_data().id(), first_id);
  }

  pointer->set_root_cursor(8, 0, 0, 0x0F);
  uint64_t second_id = 0;
  for (Peer* p : {&a, &b}) {
    auto m = p->next();
    ASSERT_TRUE(m && m->has_cursor_data());
    EXPECT_EQ(m->cursor_data().width(), 8);
    second_id = m->cursor_data().id();
  }
  // The first shape again: both already have it, so only its id comes.
  pointer->set_root_cursor(16, 2, 3);
  for (Peer* p : {&a, &b}) {
    auto m = p->next();
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->has_cursor_data());
    EXPECT_EQ(m->cursor_id(), first_id);
  }
  // A latecomer gets the current shape in full at once.
  Peer late(3);
  service->on_subscribe(*late.handle);
  auto m = late.next();
  ASSERT_TRUE(m && m->has_cursor_data());
  EXPECT_EQ(m->cursor_data().id(), first_id);
  // A peer asking for a shape by id is answered from the cache.
  auto looked_up = session_services().lookup_cursor_data(second_id);
  ASSERT_TRUE(looked_up);
  EXPECT_EQ(looked_up->width(), 8);
  EXPECT_FALSE(session_services().lookup_cursor_data(12345));
  service->join();
}

// Any program on the display can set a cursor of any size; peers take at most 512 x 512.
TEST_F(PointerFeeds, ACursorLargerThanPeersTakeIsNotSent) {
  pointer->set_root_cursor(16, 2, 3);
  auto service = new_cursor_service();
  Peer a(1);
  service->on_subscribe(*a.handle);
  auto first = a.next();
  ASSERT_TRUE(first && first->has_cursor_data());

  pointer->set_root_cursor(1024, 0, 0);
  auto image = platform::get_cursor_data(0);
  EXPECT_FALSE(image) << "read as " << image->width() << "x" << image->height();
  const auto huge = a.next(1500ms);
  EXPECT_FALSE(huge && huge->has_cursor_data()) << "sent " << huge->cursor_data().width() << " wide";

  pointer->set_root_cursor(8, 1, 1, 0x0F);
  auto next = a.next();
  ASSERT_TRUE(next && next->has_cursor_data()) << "the service no longer sends cursors";
  EXPECT_EQ(next->cursor_data().width(), 8);
  service->join();
}

TEST_F(PointerFeeds, FullCacheStartsOverWithTheNewCursor) {
  auto big = std::make_shared<zqh::Message>();
  big->mutable_cursor_data()->set_id(42);
  big->mutable_cursor_data()->set_colors(std::string(input_service::kCursorCacheLimit, 'x'));
  input_service::cache_cursor_message(big);
  ASSERT_TRUE(input_service::get_cached_cursor_message(42));

  auto service = new_cursor_service();
  Peer a(1);
  service->on_subscribe(*a.handle);
  pointer->set_root_cursor(24, 1, 1, 0x3C);
  uint64_t id = 0;
  for (int i = 0; i < 3 && id == 0; ++i) {
    auto m = a.next();
    ASSERT_TRUE(m);
    if (m->has_cursor_data() && m->cursor_data().width() == 24) id = m->cursor_data().id();
  }
  ASSERT_NE(id, 0u);
  EXPECT_FALSE(input_service::get_cached_cursor_message(42));
  EXPECT_TRUE(input_service::get_cached_cursor_message(id));
  service->join();
}

TEST_F(PointerFeeds, LastUnsubscribeReleasesHeldKeysAndForgetsTheCursor) {
  testing::FakeInputInstalled input;
  pointer->set_root_cursor(16, 4, 4, 0xAA);
  auto service = new_cursor_service();
  Peer a(1);
  const uint64_t id = subscribe_for_cursor_id(*service, a);
  ASSERT_NE(id, 0u);

  const auto held = input_service::PendingKeyRelease::raw(38);
  input_service::record_key_state(held, true);
  service->on_unsubscribe(1);
  for (int i = 0; i < 200 && input.fake->released_held_keys().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(input.fake->released_held_keys(), std::vector<input_service::PendingKeyRelease>{held});
  EXPECT_FALSE(input_service::get_cached_cursor_message(id));

  // Nothing changed on screen, yet the next subscriber gets the cursor read afresh.
  Peer b(2);
  service->on_subscribe(*b.handle);
  auto again = b.next();
  ASSERT_TRUE(again && again->has_cursor_data());
  EXPECT_EQ(again->cursor_data().id(), id);
  service->join();
}

// Records each key as held or let go, as injection does, and applies no key until `let_keys_through`.
class HeldBackKeys : public testing::FakeInputService {
 public:
  void dispatch_key_event(const zqh::KeyEvent& event) override {
    keys_through_.wait();
    input_service::record_key_state(input_service::PendingKeyRelease::raw(event.chr()), event.down());
    FakeInputService::dispatch_key_event(event);
  }
  void let_keys_through() { open_.set_value(); }

 private:
  std::promise<void> open_;
  std::shared_future<void> keys_through_ = open_.get_future().share();
};

// The peer's last key press may still wait on its connection's input thread when the feed resets:
// it must not go down after the release and stay down.
TEST_F(PointerFeeds, ResetReleasesAKeyPressedBehindItInTheInputQueue) {
  auto input = std::make_shared<HeldBackKeys>();
  input_service::set_backend(input);
  pointer->set_root_cursor(16, 5, 5, 0xBB);
  auto service = new_cursor_service();
  Peer a(1);
  const uint64_t id = subscribe_for_cursor_id(*service, a);
  ASSERT_NE(id, 0u);

  auto tx = start_input_worker(1);
  zqh::KeyEvent down;
  down.set_mode(zqh::Map);
  down.set_chr(52);
  down.set_down(true);
  queue_key_input(tx, down, false);
  service->on_unsubscribe(1);
  for (int i = 0; i < 200 && input_service::get_cached_cursor_message(id); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(input_service::get_cached_cursor_message(id)) << "the feed was not reset";

  input->let_keys_through();
  const auto held = input_service::PendingKeyRelease::raw(52);
  for (int i = 0; i < 200 && input->released_held_keys().empty(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(input->released_held_keys(), std::vector<input_service::PendingKeyRelease>{held});
  { auto gone = std::move(tx); }
  service->join();
  input_service::fix_key_down_timeout(true);
  input_service::set_backend(nullptr);
}

TEST_F(PointerFeeds, MovesReachEveryoneButTheRecentMover) {
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock installed(clock);
  input_service::start_cursor_pos_polling();
  auto service = new_pos_service();
  Peer mover(1000), watcher(2);
  service->on_subscribe(*mover.handle);
  service->on_subscribe(*watcher.handle);
  // The first position is only remembered: move until the feed reports, then start clean.
  bool reporting = false;
  for (int i = 0; i < 50 && !reporting; ++i) {
    pointer->warp(200 + i, 150);
    reporting = watcher.next(100ms).has_value();
  }
  ASSERT_TRUE(reporting);
  while (watcher.next(100ms) || mover.next(0ms)) {
  }

  input_service::set_latest_input({clock.unix_millis(), 1000, 300, 200});
  pointer->warp(300, 200);
  auto seen = watcher.next();
  ASSERT_TRUE(seen && seen->has_cursor_position());
  EXPECT_EQ(seen->cursor_position().x(), 300);
  EXPECT_EQ(seen->cursor_position().y(), 200);
  EXPECT_FALSE(mover.next(200ms));

  clock.advance(300ms);  // the peer's own move is old now: it sees the next one
  pointer->warp(310, 220);
  for (Peer* p : {&mover, &watcher}) {
    auto m = p->next();
    ASSERT_TRUE(m && m->has_cursor_position());
    EXPECT_EQ(m->cursor_position().x(), 310);
  }
  service->join();
  // No remote-desktop connection here: the poller ends before this test's screen goes away.
  input_service::stop_cursor_pos_polling_if_idle();
  std::this_thread::sleep_for(100ms);
}

TEST(CursorPolling, StopsWithTheLastRemoteDesktopConnection) {
  input_service::start_cursor_pos_polling();
  {
    AuthedConnGuard remote(77, SessionScope::Remote, {});
    AuthedConnGuard files(78, SessionScope::FileTransfer, {});
    input_service::stop_cursor_pos_polling_if_idle();
    EXPECT_TRUE(input_service::cursor_pos_polling());
  }
  AuthedConnGuard files(79, SessionScope::FileTransfer, {});
  input_service::stop_cursor_pos_polling_if_idle();
  EXPECT_FALSE(input_service::cursor_pos_polling());
}

TEST_F(PointerFeeds, FocusOnTheSecondMonitorIsFollowedOnce) {
  auto displays = grabix::Display::all();
  ASSERT_TRUE(displays);
  grabix::get_display_infos(*displays);
  ASSERT_EQ(grabix::get_cached_displays().size(), 2u);
  auto service = new_window_focus_service();
  Peer a(1);
  service->on_subscribe(*a.handle);
  pointer->focus_new_window(800, 100, 200, 200);
  auto m = a.next();
  ASSERT_TRUE(m && m->has_misc());
  EXPECT_EQ(m->misc().follow_current_display(), 1);
  EXPECT_FALSE(a.next(300ms));
  service->join();
}

TEST(WindowFocus, OneMonitorSendsNothing) {
  testkit::XvfbServer xvfb(640, 480);
  ASSERT_TRUE(xvfb.running());
  testkit::DisplayEnv env(xvfb.name());
  auto displays = grabix::Display::all();
  ASSERT_TRUE(displays);
  grabix::get_display_infos(*displays);
  ASSERT_EQ(grabix::get_cached_displays().size(), 1u);
  auto service = new_window_focus_service();
  Peer a(1);
  service->on_subscribe(*a.handle);
  testkit::XPointer pointer(xvfb.name());
  pointer.focus_new_window(300, 100, 200, 200);
  EXPECT_FALSE(a.next(300ms));
  service->join();
}

}  // namespace
}  // namespace vantor::server
