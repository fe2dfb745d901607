// test-label: server
// The whiteboard process's IPC thread: on a manual clock, out of file descriptors, an accept that
// fails is retried after a pause instead of at once, and the waiting client is served as soon
// as a descriptor is free again; a connection that ends before the overlay takes events, or a
// channel that cannot be served, still ends the overlay once it takes events.
#include "src/whiteboard/server.h"

#include "src/whiteboard/overlay_model.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/paths.h"
#include "src/ipc/connection.h"
#include "src/ipc/server.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/run_task.h"
#include "tests/fixtures/eventually.h"
#include "tests/fixtures/no_free_descriptors.h"
#include "tests/fixtures/sanitizer.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace vantor::whiteboard {
namespace {

using namespace std::chrono_literals;

using vantor::testkit::eventually;

// Records what is posted and shows it on one 1000 x 1000 monitor, as the overlay would.
class RecordingProxy final : public EventProxy {
 public:
  bool post(std::string key, ipc::CustomEvent event) override {
    std::lock_guard lock(mutex_);
    model_.apply(key, event, zqh_common::clock().now());
    posted_.emplace_back(std::move(key), std::move(event));
    return true;
  }
  std::map<std::string, CursorMark> marks() {
    std::lock_guard lock(mutex_);
    return model_.marks();
  }
  template <class Variant>
  size_t count() {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (auto& [key, event] : posted_) n += std::holds_alternative<Variant>(event.value) ? 1 : 0;
    return n;
  }
  template <class Variant>
  bool has() {
    return count<Variant>() > 0;
  }
  bool has_cursor() { return has<ipc::CustomEvent::Cursor>(); }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, ipc::CustomEvent>> posted_;
  OverlayModel model_{{MonitorArea{0, 0, 1000, 1000}}};
};

TEST(WhiteboardIpc, AcceptsFailingForWantOfDescriptorsArePacedAndTheClientIsServedLater) {
  if (testkit::kUnderSanitizer) GTEST_SKIP() << testkit::kNoFreeDescriptorsUnderSanitizer;
  testkit::TempConfigHome home;
  testkit::LogCapture logs;
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock use_clock(clock);
  auto proxy = std::make_shared<RecordingProxy>();
  set_event_proxy(proxy);
  IpcStop stop;
  start_ipc_thread(stop);
  const std::string path = zqh_common::config::ipc_path("_whiteboard");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(path + ".pid"); }));

  // Everything the test needs is made before the descriptors run out.
  boost::asio::io_context io;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);

  testkit::NoFreeDescriptors limit;
  ASSERT_TRUE(limit.ok());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  ASSERT_TRUE(eventually([&] { return logs.count("Couldn't get whiteboard client") > 0; }));
  // The clock stands still: a paced loop tries no second time.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(logs.count("Couldn't get whiteboard client"), 1u);

  limit.restore();
  clock.advance(100ms);
  ASSERT_TRUE(eventually([&] { return logs.count("Got new connection") == 1; }));
  ipc::LocalSocket socket(io);
  socket.assign(boost::asio::local::stream_protocol(), fd);
  ipc::IpcConnection conn(std::move(socket), ipc::kFrameLimit);
  ipc::Data data;
  ipc::CustomEvent move;
  move.value = ipc::CustomEvent::Cursor{ipc::Cursor{10, 20, 0xff00ff00u, 0, "peer"}};
  data.value = ipc::Data::Whiteboard{{"1-cursor", move}};
  ASSERT_TRUE(vantor::testing::run_task(io, conn.send(data)));
  EXPECT_TRUE(eventually([&] { return proxy->has_cursor(); }));

  stop.signal();
  EXPECT_TRUE(stop.wait_ended(30000));
  set_event_proxy(nullptr);
}

ipc::Data whiteboard_data(ipc::CustomEvent event) {
  ipc::Data data;
  data.value = ipc::Data::Whiteboard{{"", std::move(event)}};
  return data;
}

// The server may connect (and stop again) while the overlay still creates its windows: the end
// of that connection is kept for the overlay, which would otherwise wait for ever on a
// connection that is gone.
TEST(WhiteboardIpc, AConnectionThatEndsBeforeTheOverlayTakesEventsEndsItOnceItDoes) {
  for (const bool sends_exit : {true, false}) {
    SCOPED_TRACE(sends_exit ? "the server sends Exit" : "the connection closes");
    testkit::TempConfigHome home;
    testkit::LogCapture logs;
    set_event_proxy(nullptr);
    IpcStop stop;
    start_ipc_thread(stop);
    const std::string path = zqh_common::config::ipc_path("_whiteboard");
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(path + ".pid"); }));
    {
      boost::asio::io_context io;
      auto conn = vantor::testing::run_task(io, ipc::connect(1000, "_whiteboard"));
      ASSERT_TRUE(conn) << conn.error().message;
      ipc::CustomEvent move;
      move.value = ipc::CustomEvent::Cursor{ipc::Cursor{10, 20, 0xff00ff00u, 0, "peer"}};
      ASSERT_TRUE(vantor::testing::run_task(io, (*conn)->send(whiteboard_data(move))));
      if (sends_exit) {
        ipc::CustomEvent exit;
        exit.value = ipc::CustomEvent::Exit{};
        ASSERT_TRUE(vantor::testing::run_task(io, (*conn)->send(whiteboard_data(exit))));
      }
    }
    ASSERT_TRUE(eventually([&] { return logs.count("whiteboard ipc connection closed") == 1; }));

    auto proxy = std::make_shared<RecordingProxy>();
    set_event_proxy(proxy);
    EXPECT_TRUE(proxy->has<ipc::CustomEvent::Exit>()) << "the overlay would wait for ever";
    EXPECT_FALSE(proxy->has_cursor()) << "events before the overlay takes them are dropped";

    stop.signal();
    EXPECT_TRUE(stop.wait_ended(30000));
    set_event_proxy(nullptr);
  }
}

// A whiteboard's IPC thread serving the channel into a recording overlay, in a configuration home
// of its own; it stops when this goes.
struct ServingWhiteboard {
  ServingWhiteboard() {
    set_event_proxy(proxy);
    start_ipc_thread(stop);
  }
  ~ServingWhiteboard() {
    stop.signal();
    EXPECT_TRUE(stop.wait_ended(30000));
    set_event_proxy(nullptr);
  }
  bool serving() const {
    const std::string path = zqh_common::config::ipc_path("_whiteboard");
    return eventually([&] { return std::filesystem::exists(path + ".pid"); });
  }

  testkit::TempConfigHome home;
  testkit::LogCapture logs;
  std::shared_ptr<RecordingProxy> proxy = std::make_shared<RecordingProxy>();
  IpcStop stop;
};

ipc::CustomEvent move_to(float x, float y) {
  ipc::CustomEvent move;
  move.value = ipc::CustomEvent::Cursor{ipc::Cursor{x, y, 0xff00ff00u, 0, "peer"}};
  return move;
}

// A second whiteboard (started by a server that did not reach this one in time, say) probes the
// channel before it gives up: the probe connects and goes without a word, and the whiteboard
// that serves the channel must not take that for the end of its server.
TEST(WhiteboardIpc, AProbeOfTheChannelLeavesTheServingWhiteboardRunning) {
  for (const bool drawn_before : {false, true}) {
    SCOPED_TRACE(drawn_before ? "the server has drawn already" : "the server has not drawn yet");
    ServingWhiteboard wb;
    ASSERT_TRUE(wb.serving());
    auto& proxy = wb.proxy;
    auto& logs = wb.logs;
    boost::asio::io_context io;
    auto server = vantor::testing::run_task(io, ipc::connect(1000, "_whiteboard"));
    ASSERT_TRUE(server) << server.error().message;
    if (drawn_before) {
      ASSERT_TRUE(vantor::testing::run_task(io, (*server)->send(whiteboard_data(move_to(10, 20)))));
      ASSERT_TRUE(eventually([&] { return proxy->count<ipc::CustomEvent::Cursor>() == 1; }));
    }

    auto second = vantor::testing::run_task(io, ipc::bind_listener("_whiteboard"));
    EXPECT_FALSE(second) << "a second whiteboard took the channel of a serving one";
    ASSERT_TRUE(eventually([&] { return logs.count("whiteboard ipc connection closed") >= 1; }));
    ASSERT_TRUE(vantor::testing::run_task(io, (*server)->send(whiteboard_data(move_to(30, 40)))));
    EXPECT_TRUE(eventually([&] { return proxy->count<ipc::CustomEvent::Cursor>() == (drawn_before ? 2u : 1u); }));
    EXPECT_FALSE(proxy->has<ipc::CustomEvent::Exit>()) << "the probe ended the whiteboard";

  }
}

ipc::Data keyed(std::string key, ipc::CustomEvent event) {
  ipc::Data data;
  data.value = ipc::Data::Whiteboard{{std::move(key), std::move(event)}};
  return data;
}

// Two server processes (a root one and the console user's own, say) draw on one whiteboard, and
// their keys, made of connection ids, may be the same. Each server's pointer stays its own; the
// end of one server's connection takes only its own marks away, and the whiteboard ends with the
// last of them.
TEST(WhiteboardIpc, TwoServersOnOneWhiteboardKeepTheirMarksAndItEndsWithTheLast) {
  for (const bool sends_exit : {true, false}) {
    SCOPED_TRACE(sends_exit ? "the first server sends Exit" : "the first server's connection closes");
    ServingWhiteboard wb;
    ASSERT_TRUE(wb.serving());
    auto& proxy = wb.proxy;
    boost::asio::io_context io;
    auto first = vantor::testing::run_task(io, ipc::connect(1000, "_whiteboard"));
    auto second = vantor::testing::run_task(io, ipc::connect(1000, "_whiteboard"));
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(vantor::testing::run_task(io, (*first)->send(keyed("1-cursor", move_to(10, 20)))));
    ASSERT_TRUE(vantor::testing::run_task(io, (*second)->send(keyed("1-cursor", move_to(300, 400)))));
    ASSERT_TRUE(eventually([&] { return proxy->count<ipc::CustomEvent::Cursor>() == 2; }));
    EXPECT_EQ(proxy->marks().size(), 2u) << "one server's pointer took the other's place";

    if (sends_exit) {
      ipc::CustomEvent exit;
      exit.value = ipc::CustomEvent::Exit{};
      ASSERT_TRUE(vantor::testing::run_task(io, (*first)->send(keyed("", exit))));
    } else {
      (*first)->close();
    }
    ASSERT_TRUE(eventually([&] {
      return proxy->has<ipc::CustomEvent::Clear>() || proxy->has<ipc::CustomEvent::Exit>();
    }));
    EXPECT_FALSE(proxy->has<ipc::CustomEvent::Exit>()) << "one server's stop ended the other's whiteboard";
    const auto left = proxy->marks();
    ASSERT_EQ(left.size(), 1u) << "the stopped server's mark stays, or the other's went";
    EXPECT_EQ(left.begin()->second.x, 300);

    (*second)->close();
    EXPECT_TRUE(eventually([&] { return proxy->has<ipc::CustomEvent::Exit>(); }));
  }
}

// Another whiteboard serves the channel: this one can never be reached, not even by a stop.
TEST(WhiteboardIpc, AnOverlayWhoseChannelCannotBeServedEnds) {
  testkit::TempConfigHome home;
  testkit::LogCapture logs;
  set_event_proxy(nullptr);
  boost::asio::io_context io;
  auto other = vantor::testing::run_task(io, ipc::bind_listener("_whiteboard"));
  ASSERT_TRUE(other) << other.error().message;
  // The new one's probe finds it listening (the kernel takes the connection into its backlog).
  IpcStop stop;
  start_ipc_thread(stop);
  EXPECT_TRUE(stop.wait_ended(30000));
  EXPECT_EQ(logs.count("Failed to start whiteboard ipc server"), 1u);

  auto proxy = std::make_shared<RecordingProxy>();
  set_event_proxy(proxy);
  EXPECT_TRUE(proxy->has<ipc::CustomEvent::Exit>()) << "the overlay would stay for ever";
  set_event_proxy(nullptr);
}

}  // namespace
}  // namespace vantor::whiteboard
