// test-label: api
// Two-factor setup, bot binding and trusted-device management through the exports, against a
// scripted "--server" process on the main IPC channel and a local HTTP server as the bot API:
// codes equal to oathtool's (one step of skew), the option cache keeps what the server process
// confirmed, a refused store answers false, bot replies and errors (never the token), and
// device ids checked before anything is sent.
#include "libs/zqh_common/src/config/config.h"
#include "src/auth_2fa/telegram_bot.h"
#include "src/auth_2fa/two_factor.h"
#include "src/ipc/client.h"
#include "src/ipc/data.h"
#include "src/ui_ffi/account_ops.h"
#include "src/ui_ffi/operations.h"
#include "src/ui_ffi/session_ops.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/http_server.h"
#include "tests/fixtures/ipc_server.h"
#include "tests/fixtures/port_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <mutex>

namespace vantor::ui_ffi {
namespace {

using ipc::Data;
using nlohmann::json;
using testkit::answer_with;
using testkit::IpcAnswer;
using testkit::IpcResponder;
using testkit::LocalHttpServer;
using testkit::PortCapture;
using zqh_common::config::Config;
using namespace testkit::wire_calls;

std::string error_of(const json& r) { return r.is_array() && r.size() > 2 && r[0] == 1 ? r[2].get<std::string>() : ""; }

template <class V>
Data make(V value) {
  Data d;
  d.value = std::move(value);
  return d;
}

// A "--server" process's option handling: answers reads with its map, takes writes (or
// refuses them all with `refusal`).
class ScriptedServerOptions {
 public:
  explicit ScriptedServerOptions(std::map<std::string, std::string> options, std::string refusal = "")
      : options_(std::move(options)), refusal_(std::move(refusal)), responder_([this](const Data& d) { return on(d); }) {}
  std::map<std::string, std::string> options() {
    std::lock_guard lock(mutex_);
    return options_;
  }

 private:
  IpcAnswer on(const Data& d) {
    std::lock_guard lock(mutex_);
    const auto* o = std::get_if<Data::Options>(&d.value);
    if (!o) return {};
    if (!o->value) return answer_with(make(Data::Options{options_}));
    if (!refusal_.empty()) return answer_with(make(Data::SecurityConfigError{refusal_}));
    options_ = *o->value;
    return answer_with(make(Data::Options{std::nullopt}));
  }
  std::mutex mutex_;
  std::map<std::string, std::string> options_;
  std::string refusal_;
  IpcResponder responder_;
};

std::string oathtool_code(const std::string& base32, const std::string& when) {
  const std::string command = "oathtool --totp -b -N '" + when + "' " + base32;
  std::unique_ptr<FILE, decltype(&::pclose)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::array<char, 64> buf{};
  std::string out;
  while (pipe && std::fgets(buf.data(), buf.size(), pipe.get())) out += buf.data();
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string secret_of(const std::string& url) {
  auto at = url.find("secret=") + 7;
  return url.substr(at, url.find('&', at) - at);
}

int64_t step_now() { return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() / 30; }

class TwoFactor : public ::testing::Test {
 protected:
  void SetUp() override {
    PortCapture::instance().clear();
    vantor_set_post_routine(&PortCapture::routine);
    replace_ui_options({});
  }
  json verify(const std::string& code) {
    return reply(port_++, [&](int64_t p) { wire_main_verify2fa(p, text(code)); });
  }
  std::string generate() { return reply(port_++, [](int64_t p) { wire_main_generate2fa(p); }).at(1); }
  // The answer to `code_at(offset)` where the step did not change between making and checking.
  json verify_at(const std::string& secret, const std::string& offset) {
    for (;;) {
      const int64_t before = step_now();
      json r = verify(oathtool_code(secret, offset));
      if (step_now() == before) return r;
    }
  }
  int64_t port_ = 16001;
  testkit::TempConfigHome home_;
};

TEST_F(TwoFactor, VerifiedSetupIsStoredAndCacheKeepsServerOptions) {
  EXPECT_EQ(verify("123456"), json::array({0, false})) << "nothing generated yet";

  const std::string url = generate();
  EXPECT_TRUE(url.starts_with("otpauth://totp/Vantor%20Connection:")) << url;
  EXPECT_NE(url.find("&issuer=Vantor%20Connection"), std::string::npos) << url;
  const std::string secret = secret_of(url);
  EXPECT_EQ(secret.size(), 32u) << "20 bytes in Base32";

  // The server process holds an option this process never had locally.
  ScriptedServerOptions server(std::map<std::string, std::string>{{"custom-rendezvous-server", "rs.example"}});
  replace_ui_options(server.options());
  EXPECT_EQ(verify_at(secret, "now - 60 sec"), json::array({0, false})) << "two steps old";
  EXPECT_FALSE(server.options().contains("2fa"));
  EXPECT_EQ(verify_at(secret, "now - 30 sec"), json::array({0, true})) << "previous step";

  const auto stored = server.options().at("2fa");
  const auto record = json::parse(stored);
  EXPECT_EQ(record.at("digits"), 6);
  EXPECT_EQ(record.at("name"), ipc::get_id());
  const auto bytes = record.at("secret").get<std::vector<uint8_t>>();
  EXPECT_TRUE(std::string(bytes.begin(), bytes.end()).starts_with("00")) << "the secret is stored encrypted";
  auto totp = auth_2fa::decode_totp_info(stored);
  ASSERT_TRUE(totp);
  EXPECT_EQ(totp->generate_current(), oathtool_code(secret, "now")) << "the stored secret is the one shown";

  const auto cache = ui_options_snapshot();
  EXPECT_EQ(cache, server.options()) << "the cache is what the server process confirmed";
  EXPECT_EQ(sync(wire_main_has_valid_2fa_sync()), json::array({true, true}));

  // The pending setup stays: the same secret verifies again.
  EXPECT_EQ(verify_at(secret, "now"), json::array({0, true}));
  auto again = json::parse(server.options().at("2fa"));
  EXPECT_EQ(again.at("created_at"), record.at("created_at")) << "the same record, sealed afresh";
  auto totp_again = auth_2fa::decode_totp_info(server.options().at("2fa"));
  ASSERT_TRUE(totp_again);
  EXPECT_EQ(totp_again->generate(std::chrono::system_clock::time_point{}), totp->generate(std::chrono::system_clock::time_point{}));
}

TEST_F(TwoFactor, RefusedStoreAnswersFalse) {
  testkit::LogCapture logs;
  const std::string secret = secret_of(generate());
  {
    ScriptedServerOptions server(std::map<std::string, std::string>{}, "Changing authentication settings is not allowed");
    EXPECT_EQ(verify_at(secret, "now"), json::array({0, false}));
    EXPECT_EQ(logs.count("2FA configuration update rejected: Changing authentication settings is not allowed"), 1u);
  }
  EXPECT_FALSE(ui_options_snapshot().contains("2fa"));
  EXPECT_EQ(sync(wire_main_has_valid_2fa_sync()), json::array({false, true}));
  // A newer setup replaces the pending one.
  const std::string newer = secret_of(generate());
  ASSERT_NE(newer, secret);
  ScriptedServerOptions server(std::map<std::string, std::string>{});
  EXPECT_EQ(verify_at(secret, "now"), json::array({0, false}));
  EXPECT_EQ(verify_at(newer, "now"), json::array({0, true}));
}

TEST_F(TwoFactor, BotRepliesAndErrors) {
  const std::string token = "123456:SECRET-token";
  std::string next_body;
  unsigned next_status = 200;
  std::vector<std::string> targets;
  std::mutex m;
  LocalHttpServer api([&](const LocalHttpServer::Request& r) {
    std::lock_guard lock(m);
    targets.push_back(std::string(r.target()));
    return LocalHttpServer::answer(next_status, next_body);
  });
  // The server process's options name the bot API, so that nothing leaves the machine.
  ScriptedServerOptions server(std::map<std::string, std::string>{{auth_2fa::kBotApiOption, api.url()}});
  Config::set_option(auth_2fa::kBotApiOption, api.url());
  testkit::LogCapture logs;

  struct Case {
    const char* name;
    unsigned status;
    const char* body;
    std::string answer;  // "*..." : starts with
    bool stored;
  } cases[] = {
      {"invalid token", 200, R"({"ok":false,"error_code":401,"description":"Unauthorized"})",
       "Telegram API error: Unauthorized (error_code: 401)", false},
      {"no description", 200, R"({"ok":false,"error_code":404})", "Telegram API error: Unknown error occurred (error_code: 404)",
       false},
      {"no message yet", 200, R"({"ok":true,"result":[]})", std::string(kBotActivationHint), false},
      {"not json", 200, "<html>", "*Invalid bot API reply", false},
      {"server error", 500, "{}", "*", false},
      {"text chat id", 200, R"({"ok":true,"result":[{"message":{"chat":{"id":"@chan"}}}]})", "", true},
      {"number chat id", 200, R"({"ok":true,"result":[{"message":{"chat":{"id":-1001234}}}]})", "", true},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(m);
      next_status = c.status;
      next_body = c.body;
    }
    const json r = reply(port_++, [&](int64_t p) { wire_main_verify_bot(p, text(token)); });
    ASSERT_EQ(r.at(0), 0) << c.name << ": " << r;
    const std::string answer = r.at(1);
    if (c.answer.starts_with("*")) {
      EXPECT_TRUE(answer.starts_with(c.answer.substr(1)) && !answer.empty()) << c.name << ": " << answer;
    } else {
      EXPECT_EQ(answer, c.answer) << c.name;
    }
    EXPECT_EQ(answer.find("SECRET"), std::string::npos) << c.name << ": " << answer;
    EXPECT_EQ(server.options().contains("bot"), c.stored) << c.name;
    if (c.stored) {
      auto bot = auth_2fa::get_telegram_bot();
      ASSERT_TRUE(bot && *bot) << c.name;
      EXPECT_EQ((*bot)->token_text, token);
      EXPECT_EQ((*bot)->chat_id, std::string(c.name) == "text chat id" ? "@chan" : "-1001234");
      EXPECT_EQ(server.options().at("bot").find("SECRET"), std::string::npos) << "the token is stored encrypted";
    }
  }
  EXPECT_EQ(targets.front(), "/bot" + token + "/getUpdates");
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
  EXPECT_EQ(sync(wire_main_has_valid_bot_sync()), json::array({true, true}));
}

TEST_F(TwoFactor, TrustedDeviceManagement) {
  const std::string id31 = json(std::vector<int>(31, 7)).dump();
  const std::string id32 = json(std::vector<int>(32, 7)).dump();
  ipc::Key32 key;
  key.fill(7);
  EXPECT_NE(error_of(reply(port_++, [](int64_t p) { wire_main_get_trusted_devices(p); })), "") << "no server process";

  std::vector<Data> asked;
  std::mutex m;
  IpcResponder host([&](const Data& d) {
    std::lock_guard lock(m);
    asked.push_back(d);
    const auto& request = std::get<Data::TrustedDeviceManagement>(d.value).value;
    ipc::TrustedDeviceResponse response;
    if (std::holds_alternative<ipc::TrustedDeviceRequest::List>(request.value)) {
      response.value = ipc::TrustedDeviceResponse::Devices{R"([{"id":"x"}])"};
    } else {
      response.value = ipc::TrustedDeviceResponse::Done{};
    }
    return answer_with(make(Data::TrustedDeviceResponse{response}));
  });
  struct Case {
    const char* name;
    std::function<void(int64_t)> call;
    json answer;
    std::optional<ipc::TrustedDeviceRequest::Value> sent;
  } cases[] = {
      {"list", [](int64_t p) { wire_main_get_trusted_devices(p); }, json::array({0, R"([{"id":"x"}])"}),
       ipc::TrustedDeviceRequest::List{}},
      {"remove", [&](int64_t p) { wire_main_remove_trusted_devices(p, text("[" + id32 + "]")); }, json::array({0, nullptr}),
       ipc::TrustedDeviceRequest::Remove{{key}}},
      {"renew", [&](int64_t p) { wire_main_renew_trusted_devices(p, text("[" + id32 + "," + id32 + "]")); },
       json::array({0, nullptr}), ipc::TrustedDeviceRequest::Renew{{key, key}}},
      {"clear", [](int64_t p) { wire_main_clear_trusted_devices(p); }, json::array({0, nullptr}),
       ipc::TrustedDeviceRequest::Clear{}},
      {"31-byte id", [&](int64_t p) { wire_main_remove_trusted_devices(p, text("[" + id31 + "]")); }, {}, {}},
      {"byte above 255", [&](int64_t p) { wire_main_renew_trusted_devices(p, text("[[256" + id31.substr(2) + "]")); }, {}, {}},
      {"not an array", [](int64_t p) { wire_main_remove_trusted_devices(p, text("{}")); }, {}, {}},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(m);
      asked.clear();
    }
    const json r = reply(port_++, c.call);
    std::lock_guard lock(m);
    if (!c.sent) {
      EXPECT_TRUE(error_of(r).starts_with("Invalid trusted-device id")) << c.name << ": " << r;
      EXPECT_TRUE(asked.empty()) << c.name << ": nothing is sent";
      continue;
    }
    if (c.answer.at(1).is_null()) {
      EXPECT_EQ(r.at(0), 0) << c.name << ": " << r;
    } else {
      EXPECT_EQ(r, c.answer) << c.name;
    }
    ASSERT_EQ(asked.size(), 1u) << c.name;
    EXPECT_TRUE(std::get<Data::TrustedDeviceManagement>(asked[0].value).value.value == *c.sent) << c.name;
  }
}

}  // namespace
}  // namespace vantor::ui_ffi
