// test-label: rendezvous
// Online states asked of the test rendezvous server on loopback, on its query port (P-1).
#include "src/client/peer_online.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/config.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/loopback.h"
#include "tests/fixtures/run_task.h"
#include "tests/fixtures/test_rendezvous_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

namespace vantor::client {
namespace {

using namespace std::chrono_literals;
using testkit::TestRendezvousServer;
using Ids = std::vector<std::string>;

struct Answer {
  Ids onlines, offlines;
  bool operator==(const Answer&) const = default;
};

// Answers delivered on any thread.
class Answers {
 public:
  OnlinesResult sink() {
    return [this](const Ids& on, const Ids& off) {
      std::lock_guard lock(mutex_);
      got_.push_back({on, off});
      cv_.notify_all();
    };
  }
  std::vector<Answer> wait_for(size_t n) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, 10s, [&] { return got_.size() >= n; });
    return got_;
  }
  std::vector<Answer> all() {
    std::lock_guard lock(mutex_);
    return got_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Answer> got_;
};

class OnlineQuery : public ::testing::Test {
 protected:
  void SetUp() override { zqh_common::config::Config::set_id("111222333"); }

  std::vector<Answer> ask(const std::string& server, const Ids& ids) {
    Answers answers;
    testing::run_task(query_online_states(server, ids, answers.sink()));
    return answers.all();
  }
  static Ids ten_ids() { return {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9"}; }

  testkit::TempConfigHome home;
  TestRendezvousServer server{TestRendezvousServer::Options{.mode = TestRendezvousServer::Mode::Rendezvous}};
};

TEST(OnlineQueryAddress, PortBelowTheServers) {
  struct Case {
    std::string server, address, error;
  };
  const Case cases[] = {
      {"host:21116", "host:21115", ""},
      {"10.0.0.1:1", "10.0.0.1:0", ""},
      {"host:65535", "host:65534", ""},
      {"[::1]:21116", "[::1]:21115", ""},
      {"[2001:db8::5]:30000", "[2001:db8::5]:29999", ""},
      {"host:0", "", "Invalid server address: host:0"},
      {"host", "", "Invalid server address: host"},
      {"a:1:2", "", "Invalid server address: a:1:2"},
      {"2001:db8::5", "", "Invalid server address: 2001:db8::5"},
      {"[::1]", "", "Invalid server address: [::1]"},
      {"host:abc", "", "invalid port number: abc"},
      {"host:", "", "invalid port number: "},
      {"host:-1", "", "invalid port number: -1"},
      {"host:65536", "", "invalid port number: 65536"},
      {"host:21116 ", "", "invalid port number: 21116 "},
  };
  for (const auto& c : cases) {
    auto got = online_query_address(c.server);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.server << ": " << got.error().message;
      EXPECT_EQ(*got, c.address) << c.server;
    } else {
      ASSERT_FALSE(got) << c.server;
      EXPECT_EQ(got.error().message, c.error);
    }
  }
}

TEST_F(OnlineQuery, IdsSplitInRequestOrder) {
  for (const char* id : {"p0", "p2", "p9"}) server.set_online(id, true);
  EXPECT_EQ(ask(server.address(), ten_ids()),
            (std::vector<Answer>{{{"p0", "p2", "p9"}, {"p1", "p3", "p4", "p5", "p6", "p7", "p8"}}}));
  auto request = server.wait_for([](const auto& e) { return e.received && e.message.has_online_request(); }, 1s);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->local_port, server.nat_port());
  EXPECT_EQ(request->message.online_request().id(), "111222333");
  EXPECT_EQ(Ids(request->message.online_request().peers().begin(), request->message.online_request().peers().end()),
            ten_ids());
  EXPECT_EQ(ask(server.address(), {}), (std::vector<Answer>{{}})) << "an empty list is still asked and answered";
}

// What the server's reply is replaced with decides what is delivered.
TEST_F(OnlineQuery, AnswerRules) {
  auto states = [](std::string bytes) {
    zqh::RendezvousMessage m;
    m.mutable_online_response()->set_states(std::move(bytes));
    return m;
  };
  zqh::RendezvousMessage foreign;
  foreign.mutable_test_nat_response()->set_port(5);
  struct Case {
    const char* name;
    Ids ids;
    std::optional<zqh::RendezvousMessage> reply;  // nothing: the reply is dropped
    std::vector<Answer> delivered;
    std::string log;
  };
  const Case cases[] = {
      {"bit table", ten_ids(), states("\xa0\x40"), {{{"p0", "p2", "p9"}, {"p1", "p3", "p4", "p5", "p6", "p7", "p8"}}}, ""},
      {"extra bytes ignored", {"a", "b"}, states("\x40\xff\xff"), {{{"b"}, {"a"}}}, ""},
      {"short", {"a", "b", "c", "d", "e", "f", "g", "h", "i"}, states("\xff"), {},
       "query onlines, Invalid online response: expected at least 2 state bytes, got 1"},
      {"foreign, then none", {"a"}, foreign, {}, "query onlines, Online stream receives None"},
      {"none", {"a"}, std::nullopt, {}, "query onlines, Online stream receives None"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.set_hook([&](const TestRendezvousServer::Event& e) {
      TestRendezvousServer::Verdict v;
      if (e.received || !e.message.has_online_response()) return v;
      if (c.reply) v.replace = *c.reply;
      v.drop = !c.reply;
      return v;
    });
    testkit::LogCapture log;
    server.clear_events();
    zqh_common::ManualClock clock;
    zqh_common::ScopedClock use(clock);
    Answers answers;
    auto done = std::async(std::launch::async, [&] { testing::run_task(query_online_states(server.address(), c.ids, answers.sink())); });
    // Once the server has answered, a read still waiting waits for nothing: let it time out.
    while (done.wait_for(5ms) != std::future_status::ready) {
      if (c.delivered.empty() && !server.events().empty() && !server.events().back().received) clock.advance(3001ms);
    }
    EXPECT_EQ(answers.all(), c.delivered);
    if (!c.log.empty()) {
      EXPECT_EQ(log.count(c.log), 1u);
    }
  }
}

TEST_F(OnlineQuery, UnreachableServerReportsEveryIdOffline) {
  const uint16_t closed_port = vantor::testing::refusing_endpoint(boost::asio::ip::address_v4::loopback()).port();
  struct Case {
    std::string server, log;
  };
  const Case cases[] = {
      {"127.0.0.1:" + std::to_string(closed_port), "Failed to create peers online stream, "},
      {"[::1]", "Failed to create peers online stream, Invalid server address: [::1]"},
  };
  for (const auto& c : cases) {
    testkit::LogCapture log;
    EXPECT_EQ(ask(c.server, {"a", "b"}), (std::vector<Answer>{{{}, {"a", "b"}}})) << c.server;
    EXPECT_EQ(log.count(c.log), 1u) << c.server;
  }
}

// One list waits while a query runs; the next is dropped. A second thread takes over the slot
// and the first one ends.
TEST_F(OnlineQuery, QueryThreadKeepsOneListWaiting) {
  EXPECT_EQ(query_onlines({"x"}).error().message, "No tx_query_onlines");
  std::promise<void> picked, gate;
  auto gate_open = gate.get_future().share();
  int picks = 0;
  const std::string address = server.address();
  ServerPicker picker = [&, gate_open, address]() -> zqh_common::Task<std::string> {
    if (picks++ == 0) {
      picked.set_value();
      gate_open.wait();
    }
    co_return address;
  };
  Answers answers;
  std::thread first([&] { run_query_onlines(picker, answers.sink()); });
  while (!query_onlines({"a"})) std::this_thread::sleep_for(1ms);
  picked.get_future().wait();
  ASSERT_TRUE(query_onlines({"b"}));
  ASSERT_TRUE(query_onlines({"c"})) << "dropped without an error";
  gate.set_value();
  answers.wait_for(2);
  ASSERT_TRUE(query_onlines({"e"}));
  std::vector<Ids> asked;
  for (const auto& a : answers.wait_for(3)) asked.push_back(a.offlines);
  EXPECT_EQ(asked, (std::vector<Ids>{{"a"}, {"b"}, {"e"}}));

  Answers later;
  std::thread([address, sink = later.sink()] {
    run_query_onlines([address]() -> zqh_common::Task<std::string> { co_return address; }, sink);
  }).detach();
  first.join();
  while (!query_onlines({"f"})) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(later.wait_for(1).at(0).offlines, Ids{"f"});
}

}  // namespace
}  // namespace vantor::client
