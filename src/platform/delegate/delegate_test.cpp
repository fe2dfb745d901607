// test-label: platform
// Links and re-open events handed to the UI process: the process's "_url" server runs on a real
// socket in a temporary runtime folder, and what reaches the UI's "main" stream is compared.
#include "src/platform/delegate/delegate.h"

#include "src/common/ipc_services.h"
#include "src/ipc/client.h"
#include "src/ipc/connection.h"
#include "src/server/url_server.h"
#include "src/ui_ffi/vantor_wire.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/run_task.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace vantor::platform::delegate {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The UI process's side: its "_url" server, and the links its main stream received.
class Delegate : public ::testing::Test {
 protected:
  void SetUp() override {
    ipc::install_ipc_services();
    std::filesystem::create_directories(home_.root() / "run");
    server::set_global_event_pusher([this](const std::string&, const std::string& event) {
      std::lock_guard lock(mutex_);
      links_.push_back(nlohmann::json::parse(event).at("url").get<std::string>());
      changed_.notify_all();
      return true;
    });
    asio::co_spawn(server_io_, server::run_ipc_url_server(), asio::detached);
    server_ = std::thread([this] { server_io_.run(); });
    // A hand-off that finds no server starts a new instance of this program: the server must
    // listen before any test calls in.
    ipc::Data probe;
    probe.value = ipc::Data::UrlLink{"probe"};
    for (int i = 0; i < 500; ++i) {
      if (auto conn = vantor::testing::run_task(client_io_, ipc::connect(1000, "_url"))) {
        ASSERT_TRUE(vantor::testing::run_task(client_io_, (*conn)->send(probe)));
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(wait_links(1), std::vector<std::string>{"probe"});
    std::lock_guard lock(mutex_);
    links_.clear();
  }
  void TearDown() override {
    server_io_.stop();
    server_.join();
    server::set_global_event_pusher(nullptr);
    common::set_ipc_services(nullptr);
  }

  // The links received once there are `n`, or when 10 s have passed.
  std::vector<std::string> wait_links(size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return links_.size() >= n; });
    return links_;
  }
  // The links received within `quiet`.
  std::vector<std::string> links_within(std::chrono::milliseconds quiet) {
    std::this_thread::sleep_for(quiet);
    std::lock_guard lock(mutex_);
    return links_;
  }

  testkit::TempConfigHome home_;
  testkit::LogCapture log_;

 private:
  asio::io_context server_io_;
  asio::io_context client_io_;
  std::thread server_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> links_;
};

TEST_F(Delegate, EachOpenedLinkIsHandedOffAndLoggedWithoutItsQuery) {
  const char* urls[] = {"vantor://connection/new/123?password=secret", "vantor://file-transfer/456",
                        "vantor://\xff\xfe/789"};
  handle_open_urls(urls, 3);
  auto links = wait_links(3);
  std::sort(links.begin(), links.end());  // the hand-offs run at once
  EXPECT_EQ(links, (std::vector<std::string>{"vantor://connection/new/123?password=secret",
                                             "vantor://file-transfer/456", "vantor://\uFFFD\uFFFD/789"}));
  std::vector<std::string> lines;  // in the order of the array
  for (const std::string& line : log_.lines()) {
    const auto at = line.find("URL received: ");
    if (at != std::string::npos) lines.push_back(line.substr(at, line.find_last_not_of("\r\n") + 1 - at));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"URL received: vantor://connection/new/123",
                                             "URL received: vantor://file-transfer/456",
                                             "URL received: vantor://\uFFFD\uFFFD/789"}));
  EXPECT_EQ(log_.count("secret"), 0u);
}

TEST_F(Delegate, NoLinksHandOffNothing) {
  handle_open_urls(nullptr, 0);
  EXPECT_TRUE(links_within(300ms).empty());
  EXPECT_EQ(log_.count("URL received: "), 0u);
}

TEST_F(Delegate, AReopenHandsAnEmptyLinkToTheUiAndAnswersFalse) {
  EXPECT_FALSE(service_should_handle_reopen());
  EXPECT_EQ(wait_links(1), std::vector<std::string>{""});
  EXPECT_EQ(log_.count("Invoking the main process"), 1u);
}

TEST_F(Delegate, AnIconClickHandsOffOnlyFromABackgroundProcess) {
  struct Case {
    const char* first_argument;
    bool hands_off;
  };
  for (const Case& c : {Case{"--server", true}, Case{"--tray", true}, Case{"--cm", true}, Case{"--service", false},
                        Case{"--whiteboard", false}, Case{"", false}, Case{"--server2", false}}) {
    EXPECT_EQ(reopen_hands_off(c.first_argument), c.hands_off) << c.first_argument;
  }
  // This test program is none of them: the click is only logged.
  handle_applicationShouldOpenUntitledFile();
  EXPECT_TRUE(links_within(300ms).empty());
  EXPECT_EQ(log_.count("icon clicked on finder"), 1u);
}

}  // namespace
}  // namespace vantor::platform::delegate
