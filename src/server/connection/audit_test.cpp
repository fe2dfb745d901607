// test-label: server
#include "src/server/connection/audit.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/config.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/http_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <vector>
#include <thread>

namespace vantor::server {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Response = zqh_common::Result<std::pair<uint16_t, std::string>>;

// Answers each post with the next scripted response, after `delay` on the process clock.
class ScriptedTransport : public AuditTransport {
 public:
  explicit ScriptedTransport(std::deque<Response> script, zqh_common::Clock::Duration delay = {})
      : script_(std::move(script)), delay_(delay) {}
  zqh_common::Task<Response> post(std::string, std::string) override {
    ++posts;
    if (delay_.count()) co_await zqh_common::sleep_for(delay_);
    auto r = script_.front();
    script_.pop_front();
    co_return r;
  }
  std::atomic<int> posts{0};

 private:
  std::deque<Response> script_;
  zqh_common::Clock::Duration delay_;
};

class AuditDelivery : public ::testing::Test {
 protected:
  // Posts one record, moving the manual clock until the post ends.
  zqh_common::Result<void> deliver(std::shared_ptr<ScriptedTransport> transport) {
    set_audit_transport(transport);
    auto result = deliver_to("http://127.0.0.1:9/api/audit/conn");
    set_audit_transport(nullptr);
    return result;
  }
  zqh_common::Result<void> deliver_to(const std::string& endpoint) {
    auto done = asio::co_spawn(io, post_audit(endpoint, {{"action", "new"}}), asio::use_future);
    std::thread runner([&] { io.run(); });
    // Time moves only to the next sleeper's deadline, so the elapsed times are exact.
    while (done.wait_for(1ms) != std::future_status::ready) {
      if (auto next = clock.next_deadline()) clock.advance(*next - clock.now());
    }
    runner.join();
    return done.get();
  }
  static Response status(uint16_t code, std::string body = {}) { return std::make_pair(code, std::move(body)); }

  zqh_common::ManualClock clock;
  zqh_common::ScopedClock installed{clock};
  asio::io_context io;
  testkit::LogCapture logs;
};

TEST_F(AuditDelivery, EmptySuccessIsDeliveredQuietly) {
  auto t = std::make_shared<ScriptedTransport>(std::deque<Response>{status(204)});
  EXPECT_TRUE(deliver(t));
  EXPECT_EQ(t->posts, 1);
  EXPECT_EQ(logs.count("Audit post"), 0u);
}

TEST_F(AuditDelivery, PostsToTheApiServerOverHttpAndRetriesAfterTooManyRequests) {
  std::mutex mutex;
  std::vector<std::string> received;
  testkit::LocalHttpServer api([&](const testkit::LocalHttpServer::Request& request) {
    std::lock_guard lock(mutex);
    received.push_back(std::string(request.target()) + " " + request.body());
    return testkit::LocalHttpServer::answer(received.size() == 1 ? 429 : 204, "");
  });
  testkit::TempConfigHome home;
  zqh_common::config::Config::set_option("api-server", api.url());
  const std::string endpoint = audit_endpoint("conn");
  ASSERT_EQ(endpoint, api.url() + "/api/audit/conn");
  EXPECT_TRUE(deliver_to(endpoint));
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], received[1]) << "the same record is posted again";
  EXPECT_EQ(received[0], "/api/audit/conn {\"action\":\"new\"}");
  EXPECT_EQ(logs.count("Audit post failed (attempt 1/3): status 429: "), 1u);
}

TEST_F(AuditDelivery, ServerErrorBodyIsRetriedThenDropped) {
  auto body = std::string(R"({"error":"quota"})");
  auto t = std::make_shared<ScriptedTransport>(std::deque<Response>{status(200, body), status(200, body), status(200, body)});
  auto r = deliver(t);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "server error: quota");
  EXPECT_EQ(t->posts, 3);
  EXPECT_EQ(logs.count("Audit post failed (attempt 1/3): server error: quota"), 1u);
  EXPECT_EQ(logs.count("Audit post dropped (attempt 3/3, 40s elapsed): server error: quota"), 1u)
      << "dropped after 10 s + 30 s of pauses";
}

TEST_F(AuditDelivery, Outcomes) {
  struct Case {
    std::string name;
    std::deque<Response> script;
    bool ok;
    int posts;
  };
  const Case cases[] = {
      {"404 is not retried", {status(404, "missing")}, false, 1},
      {"429 then success", {status(429), status(200, "  \n")}, true, 2},
      {"body without error member", {status(200, "{}"), status(200, "x"), status(503)}, false, 3},
      {"no answer is retried", {zqh_common::Error::other("refused"), status(204)}, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    io.restart();
    auto t = std::make_shared<ScriptedTransport>(c.script);
    EXPECT_EQ(bool(deliver(t)), c.ok);
    EXPECT_EQ(t->posts, c.posts);
  }
}

TEST_F(AuditDelivery, DeadlinePassingDuringThePauseDrops) {
  auto t = std::make_shared<ScriptedTransport>(std::deque<Response>{status(500), status(204)}, 115s);
  EXPECT_FALSE(deliver(t));
  EXPECT_EQ(t->posts, 1);
  EXPECT_EQ(logs.count("deadline passed during backoff"), 1u);
}

// A failing record is dropped after its own attempts; the records after it still go out, in
// order, and the loop ends at the connection's end marker.
TEST_F(AuditDelivery, PostLoopGoesOnAfterAFailedRecord) {
  auto t = std::make_shared<ScriptedTransport>(std::deque<Response>{status(404, "missing"), status(204), status(204)});
  set_audit_transport(t);
  auto queue = std::make_shared<AuditPostQueue>(io, 8);
  for (const char* action : {"new", "authed", "close"}) {
    ASSERT_TRUE(queue->try_send(boost::system::error_code{}, std::make_pair(std::string("http://127.0.0.1:9/a"),
                                                                            nlohmann::json{{"action", action}})));
  }
  ASSERT_TRUE(queue->try_send(boost::system::error_code{}, std::make_pair(std::string(), nlohmann::json())));
  auto done = asio::co_spawn(io, post_seq_loop(queue), asio::use_future);
  io.run();
  done.get();
  set_audit_transport(nullptr);
  EXPECT_EQ(t->posts, 3);
  EXPECT_EQ(logs.count("post_seq_loop exited"), 1u);
}

TEST(FileAuditRecord, KeepsTheTenLargestEntriesAndCountsThemAll) {
  std::vector<FileAuditEntry> entries;
  for (uint64_t i = 0; i < 12; ++i) entries.push_back({"f" + std::to_string(i), i % 3});
  auto record = file_audit_record("123456789", 0, "/home/u", entries, {{"note", 1}}, "10.1.2.3", "alice");
  EXPECT_EQ(record["peer_id"], "123456789");
  EXPECT_EQ(record["type"], 0);
  EXPECT_EQ(record["path"], "/home/u");
  EXPECT_EQ(record["is_file"], false);
  auto info = nlohmann::json::parse(record["info"].get<std::string>());
  EXPECT_EQ(info["note"], 1);
  EXPECT_EQ(info["ip"], "10.1.2.3");
  EXPECT_EQ(info["name"], "alice");
  EXPECT_EQ(info["num"], 12);
  ASSERT_EQ(info["files"].size(), 10u);
  // Largest first; equal sizes keep their order.
  EXPECT_EQ(info["files"][0], nlohmann::json::array({"f2", 2}));
  EXPECT_EQ(info["files"][1], nlohmann::json::array({"f5", 2}));
  EXPECT_EQ(info["files"][4], nlohmann::json::array({"f1", 1}));
  EXPECT_EQ(info["files"][8], nlohmann::json::array({"f0", 0}));
  EXPECT_EQ(info["files"][9], nlohmann::json::array({"f3", 0}));

  auto single = file_audit_record("1", 1, "/home/u/a.txt", {{"", 9}}, nlohmann::json::object(), "::1", "bob");
  EXPECT_EQ(single["is_file"], true);
}

}  // namespace
}  // namespace vantor::server
