// test-label: server
// The URL-scheme server on a real "_url" socket in a temporary runtime folder, on a manual
// clock: a link becomes the "main" stream's event, only the first message of a connection
// counts, other messages and a missing main stream are logged, and a silent client is dropped
// after one second of clock time so that the next one is served; a server left without
// descriptors for a while serves the next link once they are back, with one log line per shortage.
#include "src/server/url_server.h"

#include "libs/zqh_common/src/async/clock.h"
#include "src/ipc/connection.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/no_free_descriptors.h"
#include "tests/fixtures/run_task.h"
#include "tests/fixtures/sanitizer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace vantor::server {
namespace {

namespace asio = boost::asio;
using vantor::testing::run_task;
using namespace std::chrono_literals;

ipc::Data link(std::string url) {
  ipc::Data d;
  d.value = ipc::Data::UrlLink{std::move(url)};
  return d;
}

struct UrlServerFixture {
  testkit::TempConfigHome home;
  testkit::LogCapture logs;
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock use_clock{clock};
  asio::io_context server_io;
  std::thread server;
  asio::io_context client_io;

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, std::string>> pushed;
  bool main_exists = true;

  explicit UrlServerFixture(bool with_main = true) : main_exists(with_main) {
    std::filesystem::create_directories(home.root() / "run");
    set_global_event_pusher([this](const std::string& stream, const std::string& event) {
      std::lock_guard lock(mutex);
      if (!main_exists || stream != "main") return false;
      pushed.emplace_back(stream, event);
      changed.notify_all();
      return true;
    });
    asio::co_spawn(server_io, run_ipc_url_server(), asio::detached);
    server = std::thread([this] { server_io.run(); });
  }
  ~UrlServerFixture() {
    server_io.stop();
    server.join();
    set_global_event_pusher(nullptr);
  }

  // A connection to the server, once it listens.
  ipc::IpcConnectionPtr client() {
    for (int i = 0; i < 500; ++i) {
      if (auto conn = run_task(client_io, ipc::connect(1000, "_url"))) return std::move(*conn);
      std::this_thread::sleep_for(10ms);
    }
    ADD_FAILURE() << "the URL server does not listen";
    return nullptr;
  }
  void send(ipc::IpcConnection& conn, const ipc::Data& d) {
    auto sent = run_task(client_io, conn.send(d));
    ASSERT_TRUE(sent) << sent.error().message;
  }
  // Waits until the server has dropped the connection.
  void wait_closed(ipc::IpcConnection& conn) {
    for (;;) {
      auto next = run_task(client_io, conn.next());
      if (!next) return;
    }
  }
  bool wait_pushed(size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 10s, [&] { return pushed.size() >= n; });
  }
};

TEST(UrlServer, LinkBecomesTheMainStreamEventAndOnlyTheFirstMessageCounts) {
  UrlServerFixture f;
  auto conn = f.client();
  ASSERT_TRUE(conn);
  f.send(*conn, link("vantor://connection/new/123"));
  // The server may already have dropped the connection: then this send fails, as it may.
  (void)run_task(f.client_io, conn->send(link("vantor://second")));
  f.wait_closed(*conn);
  ASSERT_TRUE(f.wait_pushed(1));

  // The next connection is served as well.
  auto again = f.client();
  ASSERT_TRUE(again);
  f.send(*again, link(""));
  ASSERT_TRUE(f.wait_pushed(2));

  std::lock_guard lock(f.mutex);
  ASSERT_EQ(f.pushed.size(), 2u);
  EXPECT_EQ(f.pushed[0].first, "main");
  auto event = nlohmann::json::parse(f.pushed[0].second);
  EXPECT_EQ(event, (nlohmann::json{{"name", "on_url_scheme_received"}, {"url", "vantor://connection/new/123"}}));
  EXPECT_EQ(nlohmann::json::parse(f.pushed[1].second).at("url"), "");
}

TEST(UrlServer, RefusedMessagesAreLoggedAndPushNothing) {
  struct Case {
    const char* name;
    bool main_exists;
    ipc::Data message;
    const char* log;
  };
  ipc::Data close;
  close.value = ipc::Data::Close{};
  const Case cases[] = {
      {"no main stream", false, link("vantor://x"), "No main window app found!"},
      {"another message", true, close, "An unexpected data was sent to the ipc url server."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UrlServerFixture f(c.main_exists);
    auto conn = f.client();
    ASSERT_TRUE(conn);
    f.send(*conn, c.message);
    f.wait_closed(*conn);
    // The next connection is the mark that the first one was handled to its end.
    auto probe = f.client();
    ASSERT_TRUE(probe);
    probe.reset();
    for (int i = 0; i < 500 && f.logs.count(c.log) == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(f.logs.count(c.log), 1u);
    std::lock_guard lock(f.mutex);
    EXPECT_TRUE(f.pushed.empty());
  }
}

TEST(UrlServer, SilentClientIsDroppedAfterOneSecondAndTheNextIsServed) {
  UrlServerFixture f;
  auto silent = f.client();
  ASSERT_TRUE(silent);
  // The server reads the silent client under its one-second bound.
  for (int i = 0; i < 500 && f.clock.sleepers() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(f.clock.sleepers(), 1u);
  auto waiting = f.client();
  ASSERT_TRUE(waiting);
  f.send(*waiting, link("vantor://late"));

  f.clock.advance(999ms);
  std::this_thread::sleep_for(50ms);
  {
    std::lock_guard lock(f.mutex);
    EXPECT_TRUE(f.pushed.empty()) << "served before the silent client's second was over";
  }
  f.clock.advance(1ms);
  f.wait_closed(*silent);
  ASSERT_TRUE(f.wait_pushed(1));
  EXPECT_EQ(f.logs.count("deadline has elapsed"), 1u);
  std::lock_guard lock(f.mutex);
  EXPECT_EQ(nlohmann::json::parse(f.pushed[0].second).at("url"), "vantor://late");
}

// In a process of its own, on the real clock: twice a client waits in the queue while no
// descriptor is left, so the server's accepts fail every 100 ms. Exits 0 when the server still
// serves the next link after each shortage and logs only the first failure of each, 1 otherwise.
[[noreturn]] void url_server_out_of_descriptors() {
  testkit::TempConfigHome home;
  testkit::LogCapture logs;
  std::filesystem::create_directories(home.root() / "run");
  std::vector<std::string> pushed;
  set_global_event_pusher([&pushed](const std::string&, const std::string& event) {
    pushed.push_back(event);
    return true;
  });
  asio::io_context server_io(1), client_io(1);
  auto ended = asio::co_spawn(server_io, run_ipc_url_server(), asio::use_future);
  server_io.run_for(200ms);
  for (const char* after : {"vantor://after", "vantor://again"}) {
    auto queued = run_task(client_io, ipc::connect(1000, "_url"));
    if (!queued) _exit(2);
    testkit::NoFreeDescriptors none;
    if (!none.ok()) _exit(2);
    server_io.restart();
    server_io.run_for(500ms);
    none.restore();
    queued->reset();
    auto next = run_task(client_io, ipc::connect(1000, "_url"));
    if (next) (void)run_task(client_io, (*next)->send(link(after)));
    server_io.restart();
    const size_t served = pushed.size();
    for (int i = 0; i < 50 && pushed.size() == served; ++i) server_io.run_for(20ms);
  }
  const size_t logged = logs.count("Couldn't get url client");
  std::fprintf(stderr, "server ended: %d, links after the shortages pushed: %zu, failures logged: %zu\n",
               ended.wait_for(0s) == std::future_status::ready, pushed.size(), logged);
  _exit(pushed.size() == 2 && logged == 2 ? 0 : 1);
}

TEST(UrlServer, OutOfDescriptorsItWaitsLogsOnceAndServesTheNextLink) {
  if (testkit::kUnderSanitizer) GTEST_SKIP() << testkit::kNoFreeDescriptorsUnderSanitizer;
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a process of its own, no threads of earlier tests
  EXPECT_EXIT(url_server_out_of_descriptors(), ::testing::ExitedWithCode(0), "");
}

TEST(UrlServer, EventTextOfALinkThatIsNotUtf8IsEmpty) {
  EXPECT_EQ(url_scheme_event("a\xff"), "");
  EXPECT_EQ(nlohmann::json::parse(url_scheme_event("vantor://x")).size(), 2u);
}

}  // namespace
}  // namespace vantor::server
