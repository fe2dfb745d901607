// test-label: client
// The health-check connection against a rendezvous server on 127.0.0.1, on a manual clock:
// what starts it, the silence that ends it (default and announced keep-alive), the server's
// empty heartbeat frame, and its handle.
#include "src/client/health_check.h"

#include <gtest/gtest.h>

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "libs/zqh_common/src/wire/handshake.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/manual_drive.h"
#include "tests/fixtures/test_rendezvous_server.h"

#include <boost/asio/ip/tcp.hpp>

#include <mutex>

namespace vantor::client {
namespace {

using namespace std::chrono_literals;
using testkit::TestRendezvousServer;

TEST(StartHealthCheck, NothingWithoutFeedbackServerOrToken) {
  boost::asio::io_context io;
  struct Case {
    int32_t feedback;
    const char *server, *token;
  } cases[] = {{0, "127.0.0.1:1", "t"}, {1, "", "t"}, {1, "127.0.0.1:1", ""}};
  for (const auto& c : cases) {
    EXPECT_FALSE(start_health_check(io.get_executor(), c.feedback, c.server, c.token)) << c.feedback << c.server;
  }
  EXPECT_EQ(io.poll(), 0u);  // nothing was spawned
}

// A server that records HealthCheck tokens and answers each with `reply`, if any.
struct HealthServer {
  std::mutex mutex;
  std::vector<std::string> tokens;
  std::optional<zqh::RendezvousMessage> reply;
  std::unique_ptr<TestRendezvousServer> server;
  testkit::TempConfigHome home;

  explicit HealthServer(std::optional<zqh::RendezvousMessage> answer) : reply(std::move(answer)) {
    TestRendezvousServer::Options options;
    options.on_frame = [this](zqh_common::Stream& stream, zqh_common::Bytes frame) -> zqh_common::Task<void> {
      zqh::RendezvousMessage message;
      if (base::parse_into(std::span<const uint8_t>(frame), message) || !message.has_hc()) co_return;
      {
        std::lock_guard lock(mutex);
        tokens.push_back(message.hc().token());
      }
      if (reply) co_await stream.send(*reply);
    };
    server = std::make_unique<TestRendezvousServer>(options);
    zqh_common::config::Config::set_option("key", server->key_base64());
  }
};

TEST(HealthCheckConnection, SilenceEndsItAfterOneAndAHalfKeepAlivePeriods) {
  struct Case {
    const char* name;
    std::optional<int32_t> keep_alive;  // announced by the server after the HealthCheck
    std::chrono::milliseconds ends_at;
  } cases[] = {
      {"default 60 s period", std::nullopt, 91s},
      {"keep_alive 30", 30, 46s},
      {"keep_alive 0 keeps the period", 0, 91s},
      {"negative keep_alive keeps the period", -5, 91s},
  };
  for (const auto& c : cases) {
    std::optional<zqh::RendezvousMessage> reply;
    if (c.keep_alive) {
      reply.emplace();
      reply->mutable_register_pk_response()->set_keep_alive(*c.keep_alive);
    }
    HealthServer s(reply);
    zqh_common::ManualClock clock;
    zqh_common::ScopedClock installed(clock);
    boost::asio::io_context io;
    auto stop = std::make_shared<StopSignal>(io.get_executor());
    auto driven = testing::drive_on_manual_clock(clock, health_check_connection(s.server->address(), "tok", stop),
                                                 1h, 150ms);
    ASSERT_FALSE(driven.value) << c.name;
    EXPECT_EQ(driven.value.error().message, "HC connection is timeout") << c.name;
    EXPECT_EQ(driven.elapsed, c.ends_at) << c.name;
    std::lock_guard lock(s.mutex);
    EXPECT_EQ(s.tokens, std::vector<std::string>{"tok"}) << c.name;
    EXPECT_EQ(s.server->secured_connections(), 1u) << c.name;
  }
}

// An empty frame from the server is a heartbeat: it is echoed as an empty frame and counts as
// something received, so the silence is measured from it.
TEST(HealthCheckConnection, EmptyFrameIsEchoedAndRefreshesTheSilence) {
  testkit::TempConfigHome home;
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock installed(clock);
  std::mutex mutex;
  std::vector<size_t> received;  // sizes of the frames after the HealthCheck
  bool hc = false;
  TestRendezvousServer::Options options;
  options.on_frame = [&](zqh_common::Stream& stream, zqh_common::Bytes frame) -> zqh_common::Task<void> {
    stream.set_keep_empty_frames(true);  // to see the echo
    zqh::RendezvousMessage message;
    if (!frame.empty() && !base::parse_into(std::span<const uint8_t>(frame), message) && message.has_hc()) {
      {
        std::lock_guard lock(mutex);
        hc = true;
      }
      // A short period keeps the test short: silence ends it after 3 s.
      zqh::RendezvousMessage period;
      period.mutable_register_pk_response()->set_keep_alive(2);
      co_await stream.send(period);
      co_await zqh_common::sleep_for(2s);
      co_await stream.send_raw({});
      co_return;
    }
    std::lock_guard lock(mutex);
    if (hc) received.push_back(frame.size());
  };
  TestRendezvousServer server(options);
  zqh_common::config::Config::set_option("key", server.key_base64());
  boost::asio::io_context io;
  auto stop = std::make_shared<StopSignal>(io.get_executor());
  auto driven =
      testing::drive_on_manual_clock(clock, health_check_connection(server.address(), "tok", stop), 1h, 150ms);
  ASSERT_FALSE(driven.value);
  EXPECT_EQ(driven.value.error().message, "HC connection is timeout");
  // Without the heartbeat it would end at 4 s: 3 s of silence after the period's announcement.
  EXPECT_EQ(driven.elapsed, 6s);
  std::lock_guard lock(mutex);
  EXPECT_EQ(received, std::vector<size_t>{0});
}

TEST(HealthCheckConnection, EndsQuietlyWhenTheHandleIsDropped) {
  HealthServer s(std::nullopt);
  boost::asio::io_context io;
  auto handle = start_health_check(io.get_executor(), 7, s.server->address(), "tok");
  ASSERT_TRUE(handle);
  for (int i = 0; i < 100; ++i) {
    io.run_for(20ms);
    std::lock_guard lock(s.mutex);
    if (!s.tokens.empty()) break;
  }
  {
    std::lock_guard lock(s.mutex);
    ASSERT_EQ(s.tokens.size(), 1u);
  }
  handle.reset();
  io.restart();
  // The task ends: the context runs out of work without any clock moving.
  io.run_for(2s);
  EXPECT_TRUE(io.stopped());
}

// Dropping the handle ends the connection while it is still being set up too: a server that
// takes the connection and never starts the key exchange held the session's runtime (and so
// the session's close) for the whole handshake time.
TEST(HealthCheckConnection, EndsWhenTheHandleIsDroppedBeforeTheServerAnswers) {
  testkit::TempConfigHome home;
  const std::string key = zqh_common::make_sign_key_pair().public_key;
  zqh_common::config::Config::set_option(
      "key", zqh_common::password_security::base64_encode(
                 std::span(reinterpret_cast<const uint8_t*>(key.data()), key.size())));
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  boost::asio::ip::tcp::socket silent(io);
  bool accepted = false;
  acceptor.async_accept(silent, [&](boost::system::error_code ec) { accepted = !ec; });
  auto handle =
      start_health_check(io.get_executor(), 7, "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()), "tok");
  ASSERT_TRUE(handle);
  for (int i = 0; i < 100 && !accepted; ++i) io.run_for(20ms);
  ASSERT_TRUE(accepted);
  handle.reset();
  io.restart();
  io.run_for(2s);
  EXPECT_TRUE(io.stopped()) << "the health check still waits for the server";
}

}  // namespace
}  // namespace vantor::client
