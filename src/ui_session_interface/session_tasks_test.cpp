// test-label: session
// The session's background tasks: a port forward's listener run to its end (closed, or unable
// to bind and telling the user), and connection notes posted to a local API stand-in.
#include "src/ui_session_interface/session_tasks.h"

#include "src/client/headless_sink.h"
#include "src/client/session.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/http_server.h"
#include "tests/fixtures/run_task.h"

#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <regex>

namespace vantor::ui_session_interface {
namespace {

namespace asio = boost::asio;
using testkit::LocalHttpServer;

class PortForwardTask : public ::testing::Test {
 protected:
  // The task for a forward on `port`, with `requests` already queued.
  void run_forward(uint16_t port, std::vector<client::LoopRequest> requests) {
    port_forward::ListenerParams params;
    params.session = session;
    params.local_port = port;
    params.remote_host = "127.0.0.1";
    params.remote_port = 22;
    params.requests = std::make_shared<client::RequestQueue>(io.get_executor());
    for (auto& r : requests) params.requests->push(std::move(r));
    params.relays = std::make_shared<zqh_common::TaskScope>(io.get_executor());
    testing::run_task(io, run_port_forward_task(std::move(params)));
  }

  testkit::TempConfigHome home;
  asio::io_context io;
  std::shared_ptr<client::HeadlessSink> sink = std::make_shared<client::HeadlessSink>();
  std::shared_ptr<client::Session> session = [this] {
    client::SessionConfig config;
    config.sink = sink;
    return client::Session::create(std::move(config));
  }();
};

TEST_F(PortForwardTask, ClosedListenerEndsQuietly) {
  run_forward(0, {client::request::Close{}});
  EXPECT_TRUE(sink->boxes().empty());
}

TEST_F(PortForwardTask, BindFailureReachesTheUserAndEndsTheTask) {
  asio::ip::tcp::acceptor taken(io, {asio::ip::address_v4::loopback(), 0});
  const uint16_t port = taken.local_endpoint().port();
  run_forward(port, {});
  auto boxes = sink->boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].type, "error");
  EXPECT_EQ(boxes[0].text.rfind("Failed to listen on " + std::to_string(port) + ": ", 0), 0u) << boxes[0].text;
}

class NoteTask : public ::testing::Test {
 protected:
  testkit::TempConfigHome home;
  testkit::LogCapture logs;
};

TEST_F(NoteTask, NoteIsPostedWithTheCallersHeader) {
  std::mutex mutex;
  LocalHttpServer::Request received;
  LocalHttpServer api([&](const LocalHttpServer::Request& request) {
    std::lock_guard lock(mutex);
    received = request;
    return LocalHttpServer::answer(200, "");
  });
  const uint64_t session_id = 18'446'744'073'709'551'615u;
  testing::run_task_to_end(send_note_task(api.url() + "/api/note", "Authorization: Bearer tok-1", "peer-42", session_id,
                                   "Fixed the \"printer\" \xe2\x9c\x93"));
  std::lock_guard lock(mutex);
  EXPECT_EQ(received.target(), "/api/note");
  EXPECT_EQ(received[boost::beast::http::field::authorization], "Bearer tok-1");
  auto body = nlohmann::json::parse(received.body());
  EXPECT_EQ(body, (nlohmann::json{{"id", "peer-42"}, {"session_id", session_id}, {"note", "Fixed the \"printer\" \xe2\x9c\x93"}}));
  EXPECT_NE(received.body().find("\"session_id\":18446744073709551615"), std::string::npos)
      << "an unsigned 64-bit number, not a text or a signed one: " << received.body();
  EXPECT_EQ(logs.count("vantor::ui_session_interface"), 0u);
}

// A failed note is dropped with one debug line: the error, then where it was dropped.
TEST_F(NoteTask, FailedNoteIsLoggedAndDropped) {
  LocalHttpServer api([](const LocalHttpServer::Request&) { return LocalHttpServer::answer(503, ""); });
  testing::run_task_to_end(send_note_task(api.url() + "/api/note", "Authorization: Bearer tok-1", "peer-42", 7, "n"));
  std::vector<std::string> dropped;
  for (const auto& line : logs.lines())
    if (line.find(", vantor::ui_session_interface:") != std::string::npos) dropped.push_back(line);
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_TRUE(std::regex_search(dropped[0], std::regex(" DEBUG .*failed with status 503, vantor::ui_session_interface:"
                                                       "src/ui_session_interface/session_tasks\\.cpp:\\d+:\\d+\\s*$")))
      << dropped[0];
  EXPECT_EQ(logs.count("tok-1"), 0u);
}

}  // namespace
}  // namespace vantor::ui_session_interface
