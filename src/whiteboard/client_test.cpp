// test-label: server tsan
// The server process's whiteboard forwarding against a stand-in whiteboard that listens on
// "_whiteboard" in this process, on a manual clock: the rate limit of moves, the flush of a
// held move after more than 300 ms, clicks at the last shown position, the waiting for a
// console user, Clear and the stop.
#include "src/whiteboard/client.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/ipc/server.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/eventually.h"
#include "tests/fixtures/hold_at_log_line.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace vantor::whiteboard {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Pair = std::tuple<std::string, ipc::CustomEvent>;

ipc::CustomEvent move(float x, float y) {
  ipc::CustomEvent e;
  e.value = ipc::CustomEvent::Cursor{ipc::Cursor{x, y, 0xffff0000u, 0, "peer"}};
  return e;
}
ipc::CustomEvent click(float x, float y) {
  ipc::CustomEvent e;
  e.value = ipc::CustomEvent::Cursor{ipc::Cursor{x, y, 0xffff0000u, 1, "peer"}};
  return e;
}
ipc::CustomEvent clear() {
  ipc::CustomEvent e;
  e.value = ipc::CustomEvent::Clear{};
  return e;
}
ipc::CustomEvent exit_event() {
  ipc::CustomEvent e;
  e.value = ipc::CustomEvent::Exit{};
  return e;
}

// Waits (real time, bounded) for `cond`.
// Waits for `cond`, bounded generously in real time: under a loaded machine a step that takes a
using vantor::testkit::eventually;
using vantor::testkit::HoldAtLogLine;

// Listens on "_whiteboard" and records every whiteboard pair it receives.
class StandInWhiteboard {
 public:
  StandInWhiteboard() {
    asio::co_spawn(io_, serve(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~StandInWhiteboard() {
    io_.stop();
    thread_.join();
  }
  std::vector<Pair> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  bool wait_received(size_t n) {
    return eventually([&] { return received().size() >= n; });
  }
  int connections() const { return connections_; }
  bool closed() const { return closed_; }
  bool listening() const { return listening_; }
  // While paused nothing is read: the sender's socket fills up and its sends wait.
  void pause_reading(bool on) { paused_ = on; }
  // Ends the connection once `n` pairs have arrived in all, as a whiteboard that ends or
  // crashes does, and listens on.
  void close_after(size_t n) { close_at_ = n; }

 private:
  zqh_common::Task<void> serve() {
    auto listener = co_await ipc::bind_listener("_whiteboard");
    if (!listener) {
      ADD_FAILURE() << listener.error().message;
      co_return;
    }
    listening_ = true;
    for (;;) {
      auto [ec, socket] = co_await (*listener)->async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      ++connections_;
      ipc::IpcConnection conn(std::move(socket), ipc::kFrameLimit);
      for (;;) {
        while (paused_) {
          asio::steady_timer pause(io_, 5ms);
          co_await pause.async_wait(asio::use_awaitable);
        }
        auto next = co_await conn.next();
        if (!next) break;
        if (!*next) continue;
        if (auto* wb = std::get_if<ipc::Data::Whiteboard>(&(*next)->value)) {
          std::lock_guard lock(mutex_);
          received_.push_back(wb->value);
          if (received_.size() >= close_at_) {
            close_at_ = SIZE_MAX;
            break;
          }
        }
      }
      closed_ = true;
    }
  }

  asio::io_context io_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Pair> received_;
  std::atomic<int> connections_{0};
  std::atomic<bool> closed_{false};
  std::atomic<bool> listening_{false};
  std::atomic<bool> paused_{false};
  std::atomic<size_t> close_at_{SIZE_MAX};
};

struct ClientFixture {
  testkit::TempConfigHome home;
  testkit::LogCapture logs;
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock use_clock{clock};
  std::atomic<int> launches{0};
  std::atomic<bool> console_user{true};
  std::unique_ptr<StandInWhiteboard> whiteboard;

  ClientFixture() {
    std::filesystem::create_directories(home.root() / "run");
    Platform p;
    p.console_owner = [this] { return console_user ? std::string("1000") : std::string("0"); };
    p.runs_as_root = [] { return false; };
    p.run_me = [this](const std::vector<std::string>&) -> zqh_common::Result<pid_t> {
      ++launches;
      return zqh_common::Error::other("no program here");
    };
    set_platform(p);
    set_enabled(true);
    whiteboard = std::make_unique<StandInWhiteboard>();
    EXPECT_TRUE(eventually([&] { return whiteboard->listening(); }));
  }
  ~ClientFixture() {
    // Leave no client loop behind for the next test.
    remove_client_entry("1-cursor");
    wait_stopped();
    whiteboard.reset();
    set_platform(default_platform());
  }

  void start(const std::string& key) {
    start_client(key);
    ASSERT_TRUE(eventually([] { return is_client_running(); }));
  }
  // One tick of the flush timer, taken by the client loop before anything queued later.
  void tick() {
    clock.advance(300ms);
    // The timer sleeps again once it has ticked.
    ASSERT_TRUE(eventually([&] {
      auto next = clock.next_deadline();
      return next && *next > clock.now();
    }));
  }
  // A marker that goes out at once: everything sent before it has arrived when it does. What
  // was sent before may still be on its way when the marker is sent, so the marker is looked
  // for by its key, not taken to be the next pair to arrive.
  std::vector<Pair> sent_before_marker(const std::string& key) {
    const size_t before = whiteboard->received().size();
    forward_event(key, clear());
    const Pair marker(key, clear());
    std::vector<Pair> all;
    EXPECT_TRUE(eventually([&] {
      all = whiteboard->received();
      return std::find(all.begin() + before, all.end(), marker) != all.end();
    })) << "the marker did not arrive";
    all.erase(std::find(all.begin() + before, all.end(), marker), all.end());
    return all;
  }
  void wait_stopped() {
    // A stop holds the sender slot for 300 ms of clock time.
    EXPECT_TRUE(eventually([&] {
      if (clock.blocked_threads() > 0) clock.advance(300ms);
      return stops_running() == 0 && !is_client_running() && client_threads_running() == 0;
    }));
  }
};

TEST(WhiteboardClient, OfFourQuickMovesOnlyTheFourthGoesAndTheOthersNever) {
  ClientFixture f;
  f.start("1-cursor");
  forward_event("7-cursor", move(1, 1));  // never started: dropped
  for (int i = 1; i <= 4; ++i) forward_event("1-cursor", move(10.0f * i, 5));
  f.tick();
  f.tick();
  auto sent = f.sent_before_marker("1-cursor");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], Pair("1-cursor", move(40, 5)));
  EXPECT_EQ(f.launches, 0) << "the listening whiteboard is used";
}

TEST(WhiteboardClient, HeldMoveIsFlushedAtTheFirstTickAfterMoreThan300ms) {
  ClientFixture f;
  f.start("1-cursor");
  for (int i = 1; i <= 3; ++i) forward_event("1-cursor", move(10.0f * i, 5));
  // The first tick comes 300 ms after the moves: not more than 300 ms, so nothing goes.
  f.tick();
  EXPECT_TRUE(f.sent_before_marker("1-cursor").empty());
  f.tick();
  auto sent = f.sent_before_marker("1-cursor");
  ASSERT_EQ(sent.size(), 2u);  // the first marker, then the held third move
  EXPECT_EQ(sent[1], Pair("1-cursor", move(30, 5)));
}

TEST(WhiteboardClient, ClickGoesAtOnceWhereThePointerWasLastShown) {
  ClientFixture f;
  f.start("1-cursor");
  // A held move goes before the click, which is drawn at that move.
  forward_event("1-cursor", move(11, 12));
  forward_event("1-cursor", click(500, 500));
  ASSERT_TRUE(f.whiteboard->wait_received(2));
  auto sent = f.whiteboard->received();
  EXPECT_EQ(sent[0], Pair("1-cursor", move(11, 12)));
  EXPECT_EQ(sent[1], Pair("1-cursor", click(11, 12)));

  // A move that only the flush sent is where the next click is drawn too.
  forward_event("1-cursor", move(70, 80));
  f.tick();
  f.tick();
  forward_event("1-cursor", click(0, 0));
  ASSERT_TRUE(f.whiteboard->wait_received(4));
  sent = f.whiteboard->received();
  EXPECT_EQ(sent[2], Pair("1-cursor", move(70, 80)));
  EXPECT_EQ(sent[3], Pair("1-cursor", click(70, 80)));
}

// One peer turns its pointer on while the loop runs for others, and another turns its pointer
// off at that moment: the second one's mark is still cleared.
TEST(WhiteboardClient, AKeyRemovedWhileAStartFindsTheLoopRunningIsCleared) {
  ClientFixture f;
  f.start("1-cursor");
  f.start("2-cursor");
  ASSERT_TRUE(eventually([&] { return f.logs.count("Whiteboard already started") == 1; }));
  auto hold = std::make_shared<HoldAtLogLine>("Whiteboard already started");
  zqh_common::log::add_sink(hold);
  start_client("3-cursor");
  const bool held = hold->wait_held();
  if (held) remove_client_entry("2-cursor");
  hold->release();
  zqh_common::log::remove_sink(hold);
  ASSERT_TRUE(held) << "the start logged nothing";

  auto sent = f.sent_before_marker("1-cursor");
  EXPECT_TRUE(std::find(sent.begin(), sent.end(), Pair("2-cursor", clear())) != sent.end())
      << "the Clear was dropped: the mark stays on the screen";
  remove_client_entry("3-cursor");
}

TEST(WhiteboardClient, RemovingKeysClearsThemAndTheLastOneStopsTheWhiteboard) {
  ClientFixture f;
  f.start("1-cursor");
  f.start("2-cursor");
  ASSERT_TRUE(eventually([&] { return f.logs.count("Whiteboard already started") == 1; }));
  EXPECT_EQ(f.whiteboard->connections(), 1);

  remove_client_entry("5-cursor");  // not present, others remain: Clear only
  remove_client_entry("2-cursor");
  ASSERT_TRUE(f.whiteboard->wait_received(2));
  EXPECT_EQ(f.whiteboard->received()[0], Pair("5-cursor", clear()));
  EXPECT_EQ(f.whiteboard->received()[1], Pair("2-cursor", clear()));
  EXPECT_TRUE(is_client_running());

  remove_client_entry("1-cursor");
  ASSERT_TRUE(f.whiteboard->wait_received(4));
  EXPECT_EQ(f.whiteboard->received()[2], Pair("1-cursor", clear()));
  EXPECT_EQ(f.whiteboard->received()[3], Pair("", exit_event()));
  EXPECT_TRUE(eventually([&] { return f.whiteboard->closed(); }));
  f.wait_stopped();
  EXPECT_FALSE(is_client_running());

  // A later start connects anew.
  f.start("1-cursor");
  EXPECT_TRUE(eventually([&] { return f.whiteboard->connections() == 2; }));
}

TEST(WhiteboardClient, AStartRightAfterAStopKeepsItsConnectionWhenTheStoppedLoopEndsAfterIt) {
  ClientFixture f;
  f.start("1-cursor");
  // The loop is still sending a backlog of clicks when the stop comes.
  f.whiteboard->pause_reading(true);
  for (int i = 0; i < 20000; ++i) forward_event("1-cursor", click(1, 1));
  remove_client_entry("1-cursor");
  // The stop holds the slot for its pause before the peer asks again.
  ASSERT_TRUE(eventually([&] { return f.clock.blocked_threads() > 0; }));
  start_client("1-cursor");
  // The stop lets go of the slot and the new start connects while the old loop still sends.
  ASSERT_TRUE(eventually([&] {
    if (f.clock.blocked_threads() > 0) f.clock.advance(300ms);
    return stops_running() == 0 && is_client_running();
  }));
  f.whiteboard->pause_reading(false);
  ASSERT_TRUE(eventually([&] { return f.whiteboard->closed(); }));
  ASSERT_TRUE(eventually([] { return client_threads_running() <= 1; }));
  EXPECT_TRUE(is_client_running()) << "the old loop's end took the new loop's sender";
  EXPECT_EQ(client_threads_running(), 1u);
}

// A whiteboard that stops reading (hung, or stopped) leaves the loop in the middle of a send.
// The stop still ends the loop and its thread, and a later start runs a new one.
TEST(WhiteboardClient, AStopEndsALoopStuckSendingToAWhiteboardThatStoppedReading) {
  ClientFixture f;
  f.start("1-cursor");
  f.whiteboard->pause_reading(true);
  for (int i = 0; i < 20000; ++i) forward_event("1-cursor", click(1, 1));
  remove_client_entry("1-cursor");
  EXPECT_TRUE(eventually([&] {
    if (f.clock.blocked_threads() > 0) f.clock.advance(300ms);
    return stops_running() == 0 && client_threads_running() == 0;
  })) << "the loop still waits on its send";
  EXPECT_FALSE(is_client_running());
  // The stand-in serves one connection at a time: the old one must end first.
  f.whiteboard->pause_reading(false);
  ASSERT_TRUE(eventually([&] { return f.whiteboard->closed(); }));
  f.start("1-cursor");
  EXPECT_TRUE(eventually([&] { return f.whiteboard->connections() == 2; }));
}

// The whiteboard ends under a running loop (it crashed, say): the loop gives the connection up,
// so that the next start brings a whiteboard up again instead of finding one "already started".
TEST(WhiteboardClient, AWhiteboardThatGoesEndsTheLoopAndTheNextStartConnectsAnew) {
  ClientFixture f;
  f.start("1-cursor");
  f.whiteboard->close_after(1);
  forward_event("1-cursor", click(1, 1));
  ASSERT_TRUE(eventually([&] { return f.whiteboard->closed(); }));
  // The sends into the closed connection fail; the loop ends on the first that does.
  EXPECT_TRUE(eventually([&] {
    forward_event("1-cursor", click(2, 2));
    return !is_client_running() && client_threads_running() == 0;
  })) << "the loop went on sending to a whiteboard that is gone";

  f.start("2-cursor");
  // The loop runs once its side has connected; the stand-in counts the connection when it
  // accepts it, on its own thread.
  EXPECT_TRUE(eventually([&] { return f.whiteboard->connections() == 2; }));
  EXPECT_EQ(f.logs.count("Whiteboard already started"), 0u);
  forward_event("2-cursor", click(3, 3));
  ASSERT_TRUE(f.whiteboard->wait_received(2));
  EXPECT_EQ(f.whiteboard->received().back(), Pair("2-cursor", click(0, 0)));
  remove_client_entry("2-cursor");
}

TEST(WhiteboardClient, StartWaitsForAConsoleUserWithoutHoldingPointerEventsUp) {
  ClientFixture f;
  f.console_user = false;
  start_client("1-cursor");
  ASSERT_TRUE(eventually([&] { return f.clock.next_deadline().has_value(); }));
  forward_event("1-cursor", click(1, 1));  // returns at once, dropped
  for (int i = 0; i < 3; ++i) {
    f.clock.advance(1s);
    // Asked again: sleeping for the next second.
    ASSERT_TRUE(eventually([&] { return f.clock.next_deadline().has_value(); }));
  }
  EXPECT_FALSE(is_client_running());
  EXPECT_EQ(f.whiteboard->connections(), 0);
  f.console_user = true;
  ASSERT_TRUE(eventually([&] {
    if (f.clock.next_deadline()) f.clock.advance(1s);
    return is_client_running();
  }));
  EXPECT_TRUE(f.sent_before_marker("1-cursor").empty());
}

TEST(WhiteboardClient, TogglesWhileAStartWaitsQueueAtMostOneStartAndOneStopAndEndAsLastAsked) {
  for (const bool last_shown : {true, false}) {
    SCOPED_TRACE(last_shown ? "last asked to show" : "last asked to hide");
    ClientFixture f;
    // The start holds the sender slot while nobody is logged in at the console.
    f.console_user = false;
    start_client("1-cursor");
    ASSERT_TRUE(eventually([&] { return f.clock.next_deadline().has_value(); }));
    for (int i = 0; i < 50; ++i) {
      remove_client_entry("1-cursor");
      start_client("1-cursor");
    }
    if (!last_shown) remove_client_entry("1-cursor");
    EXPECT_LE(client_threads_running(), 2u);
    EXPECT_LE(stops_running(), 1u);

    f.console_user = true;
    ASSERT_TRUE(eventually([&] {
      if (f.clock.next_deadline() || f.clock.blocked_threads() > 0) f.clock.advance(300ms);
      if (stops_running() != 0) return false;
      return last_shown ? is_client_running() && client_threads_running() == 1
                        : !is_client_running() && client_threads_running() == 0;
    }));
    EXPECT_EQ(f.whiteboard->connections(), 1);
    if (last_shown) {
      f.sent_before_marker("1-cursor");
    } else {
      ASSERT_TRUE(eventually([&] { return f.whiteboard->closed(); }));
      EXPECT_EQ(std::get<1>(f.whiteboard->received().back()), exit_event());
    }
  }
}

TEST(WhiteboardClient, StartFailsWhenTheProgramCannotBeStarted) {
  ClientFixture f;
  f.whiteboard.reset();  // nothing listens
  start_client("1-cursor");
  ASSERT_TRUE(eventually([&] { return f.launches == 1; }));
  ASSERT_TRUE(eventually([&] { return f.logs.count("no program here") == 1; }));
  EXPECT_FALSE(is_client_running());
}

}  // namespace
}  // namespace vantor::whiteboard
