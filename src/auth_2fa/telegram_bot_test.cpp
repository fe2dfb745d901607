// test-label: rendezvous
// Two-factor code delivery to a local stand-in of the bot API: the request the bot service
// expects, and failures logged with the host but never the token.
#include "src/auth_2fa/telegram_bot.h"

#include "libs/zqh_common/src/config/config.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/http_server.h"
#include "tests/fixtures/run_task.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>

namespace vantor::auth_2fa {
namespace {

namespace cfg = zqh_common::config;
using testkit::LocalHttpServer;

constexpr const char* kToken = "7012345678:AAH-secret_Token";

class BotDelivery : public ::testing::Test {
 protected:
  std::vector<std::string> send() {
    logs.clear();
    testing::run_task_to_end(send_2fa_code_to_telegram_bot(kToken, "-100200300", "Your code: 123 456"));
    return logs.lines();
  }

  testkit::TempConfigHome home;
  testkit::LogCapture logs;
};

TEST_F(BotDelivery, PostsTheMessageToTheBotsSendMessage) {
  std::mutex mutex;
  LocalHttpServer::Request received;
  LocalHttpServer bot([&](const LocalHttpServer::Request& request) {
    std::lock_guard lock(mutex);
    received = request;
    return LocalHttpServer::answer(200, R"({"ok":true})");
  });
  cfg::Config::set_option(kBotApiOption, bot.url() + "/");
  auto lines = send();
  EXPECT_TRUE(lines.empty()) << lines.front();
  std::lock_guard lock(mutex);
  EXPECT_EQ(received.method(), boost::beast::http::verb::post);
  EXPECT_EQ(received.target(), std::string("/bot") + kToken + "/sendMessage");
  EXPECT_EQ(nlohmann::json::parse(received.body()),
            (nlohmann::json{{"chat_id", "-100200300"}, {"text", "Your code: 123 456"}}));
  EXPECT_EQ(received[boost::beast::http::field::content_type], "application/json");
}

// The answer is not inspected: only a failed request is logged, with the host and without the
// token or the path that holds it.
TEST_F(BotDelivery, FailuresAreLoggedWithoutTheToken) {
  struct Case {
    const char* name;
    int status;  // 0: nobody listens
    bool logged;
  };
  const Case cases[] = {{"ok", 200, false}, {"refused by the bot service", 401, false}, {"server error", 502, true},
                        {"nobody listens", 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<LocalHttpServer> bot;
    std::string host;
    if (c.status) {
      bot.emplace([&](const LocalHttpServer::Request&) { return LocalHttpServer::answer(c.status, "{}"); });
      host = "127.0.0.1:" + std::to_string(bot->port());
    } else {
      host = "127.0.0.1:" + std::to_string(testkit::free_loopback_port());
    }
    cfg::Config::set_option(kBotApiOption, "http://" + host);
    auto lines = send();
    size_t failures = 0;
    for (const auto& line : lines) {
      EXPECT_EQ(line.find("AAH-secret"), std::string::npos) << line;
      EXPECT_EQ(line.find("sendMessage"), std::string::npos) << line;
      if (line.find("Failed to send 2fa code to telegram bot: ") == std::string::npos) continue;
      ++failures;
      EXPECT_NE(line.find("ERROR"), std::string::npos) << line;
      EXPECT_NE(line.find(host), std::string::npos) << line;
    }
    EXPECT_EQ(failures, c.logged ? 1u : 0u);
  }
}

}  // namespace
}  // namespace vantor::auth_2fa
