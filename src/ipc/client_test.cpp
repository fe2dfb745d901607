// test-label: ipc
// Client operations against a scripted responder on the main channel (what it answers, a
// wrong variant or name, a dropped connection), with no server at all, and against the real
// request handler: which answers are adopted into the local configuration, which count as no
// answer, and when a change is stored locally or reported as failed.
#include "src/ipc/client.h"

#include "libs/zqh_common/src/config/config.h"
#include "src/common/ipc_services.h"
#include "src/ipc/handle.h"
#include "src/server/connection/switch_sides.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/ipc_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <ostream>

namespace vantor::ipc {

void PrintTo(const Data& d, std::ostream* os) { *os << d.debug_string(); }

namespace {

namespace cfg = zqh_common::config;
using cfg::Config;

using testkit::answer_with;
using Answer = testkit::IpcAnswer;
using Responder = testkit::IpcResponder;
const Answer kDrop = testkit::kDropConnection;
Answer send(Data d) { return answer_with(std::move(d)); }

template <class V>
Data make(V value) {
  Data d;
  d.value = std::move(value);
  return d;
}

// The messages' texts in sorted order: tells on separate connections may be read in any order.
std::vector<std::string> texts(const std::vector<Data>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.serialize());
  std::sort(out.begin(), out.end());
  return out;
}

Data config_answer(std::string name, std::optional<std::string> value) {
  return make(Data::Config{{std::move(name), std::move(value)}});
}

TEST(IpcClient, GetConfigTakesOnlyTheAnswerForItsName) {
  testkit::TempConfigHome home;
  struct Case {
    std::string name;
    Answer answer;
    std::optional<std::string> value;  // expected when it succeeds
    std::optional<std::string> error;  // expected error text
  };
  for (const auto& c : std::vector<Case>{
           {"value", send(config_answer("k", "v")), "v", {}},
           {"empty value", send(config_answer("k", "")), "", {}},
           {"no value", send(config_answer("k", std::nullopt)), std::nullopt, {}},
           {"other name", send(config_answer("kk", "v")), std::nullopt, {}},
           {"other variant first", send(make(Data::Theme{"v"})), std::nullopt, {}},
           {"dropped", kDrop, std::nullopt, "reset by the peer"},
       }) {
    Responder r([&](const Data&) { return c.answer; });
    auto got = get_config("k");
    if (c.error) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message, *c.error) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message;
      EXPECT_EQ(*got, c.value) << c.name;
    }
    EXPECT_EQ(r.received(), std::vector<Data>{config_answer("k", std::nullopt)}) << c.name;
  }
  // No server: the connect error.
  EXPECT_FALSE(get_config("k"));
}

TEST(IpcClient, GetIdAdoptsTheServersIdAndSalt) {
  testkit::TempConfigHome home;
  const std::string local = Config::get_id();
  struct Case {
    std::string name;
    std::string remote_id;
    bool adopted;
  };
  for (const auto& c : std::vector<Case>{
           {"empty id", "", false},
           {"same id", local, true},
           {"other id", "987654321", true},
       }) {
    Config::set_id(local);
    Config::set_salt("localsalt");
    Config::set_key_confirmed(true);
    Responder r([&](const Data& d) {
      const auto& name = std::get<0>(std::get<Data::Config>(d.value).value);
      return send(config_answer(name, name == "id" ? c.remote_id : "remotesalt"));
    });
    EXPECT_EQ(get_id(), c.adopted ? c.remote_id : local) << c.name;
    EXPECT_EQ(Config::get_salt(), c.adopted ? "remotesalt" : "localsalt") << c.name;
    // Only a different id costs the key confirmation.
    EXPECT_EQ(Config::get_key_confirmed(), c.name != "other id") << c.name;
    EXPECT_EQ(Config::get_id(), c.adopted ? c.remote_id : local) << c.name;
  }
  // No server: the local id.
  Config::set_id(local);
  EXPECT_EQ(get_id(), local);
}

TEST(IpcClient, ReadingOperationsAdoptAnAnswerOrFallBack) {
  testkit::TempConfigHome home;
  Config::set_options({{"local", "Y"}});
  const Socks5Server local_proxy{"socks5://local:1080", "me", "pw"};
  Config::set_socks(local_proxy);
  {
    // An empty map is an answer too; it replaces the local options.
    Responder r([](const Data&) { return send(make(Data::Options{StringMap{}})); });
    EXPECT_EQ(get_options(), StringMap{});
    EXPECT_EQ(Config::get_option("local"), "");
  }
  Config::set_options({{"local", "Y"}});
  {
    Responder r([](const Data&) { return send(make(Data::Options{std::nullopt})); });
    EXPECT_EQ(get_options().at("local"), "Y");
  }
  EXPECT_EQ(get_options().at("local"), "Y");  // no server

  {
    // A proxy answer without a record clears the local setting.
    Responder r([](const Data&) { return send(make(Data::Socks{std::nullopt})); });
    EXPECT_EQ(get_socks(), std::nullopt);
    EXPECT_EQ(Config::get_socks(), std::nullopt);
  }
  Config::set_socks(local_proxy);
  {
    Responder r([](const Data&) { return send(make(Data::Theme{"x"})); });
    EXPECT_EQ(get_socks(), local_proxy);
    EXPECT_EQ(get_socks_ws(), (SocksWsPair{local_proxy, ""}));
  }
  {
    const Socks5Server remote{"socks5://remote:1080", "", ""};
    Responder r([&](const Data&) { return send(make(Data::SocksWs{SocksWsPair{remote, "Y"}})); });
    EXPECT_EQ(get_socks_ws(), (SocksWsPair{remote, "Y"}));
    EXPECT_EQ(Config::get_socks(), remote);
    EXPECT_EQ(Config::get_option("allow-websocket"), "Y");
  }
}

TEST(IpcClient, SetOptionsStoresOrFailsByItsOutcome) {
  testkit::TempConfigHome home;
  const std::string unavailable = "The host is unavailable; authentication settings were not changed";
  const std::string unconfirmed = "The host did not confirm the configuration update";
  struct Case {
    std::string name;
    std::optional<Answer> answer;  // nothing: no server
    std::optional<std::string> strict_error;
    std::optional<std::string> loose_error;
  };
  for (const auto& c : std::vector<Case>{
           {"confirmed", send(make(Data::Options{std::nullopt})), {}, {}},
           {"refused", send(make(Data::SecurityConfigError{"grants out of sync"})), "grants out of sync",
            "grants out of sync"},
           {"dropped", kDrop, "reset by the peer", {}},
           {"a map is no confirmation", send(make(Data::Options{StringMap{}})), unconfirmed, {}},
           {"other variant", send(make(Data::Theme{"x"})), unconfirmed, {}},
           {"no server", std::nullopt, unavailable, {}},
       }) {
    for (bool strict : {true, false}) {
      const std::string what = c.name + (strict ? " strict" : " not strict");
      Config::set_options({});
      // A change of "2fa" changes the trusted-device policy: the write must be confirmed.
      const StringMap wanted = strict ? StringMap{{"2fa", "set"}} : StringMap{{"theme", "dark"}};
      std::optional<Responder> r;
      if (c.answer) r.emplace([&](const Data&) { return *c.answer; });
      auto result = set_options(wanted);
      const auto& error = strict ? c.strict_error : c.loose_error;
      if (error) {
        ASSERT_FALSE(result) << what;
        EXPECT_EQ(result.error().message, *error) << what;
        EXPECT_TRUE(Config::get_options().empty()) << what;
      } else {
        EXPECT_TRUE(result) << what << ": " << result.error().message;
        EXPECT_EQ(Config::get_option(wanted.begin()->first), wanted.begin()->second) << what;
      }
      if (r) { EXPECT_EQ(r->received(), std::vector<Data>{make(Data::Options{wanted})}) << what; }
    }
  }
}

TEST(IpcClient, SetOptionEditsTheServersMap) {
  testkit::TempConfigHome home;
  Responder r([](const Data& d) {
    if (std::get<Data::Options>(d.value).value) return send(make(Data::Options{std::nullopt}));
    return send(make(Data::Options{StringMap{{"a", "1"}, {"b", "2"}}}));
  });
  set_option("b", "");
  set_option("a", "3");
  auto got = r.received();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1], make(Data::Options{StringMap{{"a", "1"}}}));
  EXPECT_EQ(got[3], make(Data::Options{StringMap{{"a", "3"}, {"b", "2"}}}));
}

TEST(IpcClient, SetSocksStoresFirstAndAlwaysSends) {
  testkit::TempConfigHome home;
  const Socks5Server proxy{"socks5://p:1080", "u", "pw"};
  {
    Responder r([](const Data&) { return Answer{}; });
    EXPECT_TRUE(set_socks(proxy));
    EXPECT_EQ(Config::get_socks(), proxy);
    // An empty proxy text clears the local setting but still travels.
    const Socks5Server cleared{"", "u", ""};
    EXPECT_TRUE(set_socks(cleared));
    EXPECT_EQ(Config::get_socks(), std::nullopt);
    EXPECT_EQ(texts(r.received(2)), texts({make(Data::Socks{proxy}), make(Data::Socks{cleared})}));
  }
  // No server: the local change is made and the call fails.
  EXPECT_FALSE(set_socks(proxy));
  EXPECT_EQ(Config::get_socks(), proxy);
}

TEST(IpcClient, NotificationsSendOneMessageAndReadNone) {
  testkit::TempConfigHome home;
  {
    Responder r([](const Data&) { return Answer{}; });
    EXPECT_TRUE(set_config("unlock-pin", "1234"));
    EXPECT_TRUE(test_rendezvous_server());
    EXPECT_TRUE(notify_deployed());
    EXPECT_TRUE(set_controlling_session_count(3));
    EXPECT_EQ(texts(r.received(4)), texts({config_answer("unlock-pin", "1234"), make(Data::TestRendezvousServer{}),
                                           make(Data::Deployed{}), make(Data::ControllingSessionCount{3})}));
  }
  EXPECT_FALSE(notify_deployed());
  // With no UI process running the link cannot be handed over.
  EXPECT_FALSE(send_url_scheme("vantor://connect/123"));
}

TEST(IpcClient, CommonServicesReachTheRealHandler) {
  testkit::TempConfigHome home;
  testkit::IpcServerThread server("", handle);
  install_ipc_services();
  auto& services = common::ipc_services();
  boost::asio::io_context io;

  EXPECT_EQ(vantor::testing::run_task(io, services.get_config_async("qv-update-now", 1000)), "ok");
  EXPECT_EQ(vantor::testing::run_task(io, services.get_nat_type_async(1000)), 0);
  set_option("theme", "dark");
  EXPECT_EQ(vantor::testing::run_task(io, services.get_options_async()).at("theme"), "dark");

  // A switch-sides token a peer sent is confirmed, then taken once.
  auto token = server::new_switch_token();
  ASSERT_TRUE(server::record_incoming_switch_token("peer", token));
  const std::string text = server::token_text(token);
  EXPECT_TRUE(vantor::testing::run_task(io, services.confirm_switch_sides_uuid("peer", text, false)));
  EXPECT_TRUE(vantor::testing::run_task(io, services.confirm_switch_sides_uuid("peer", text, true)));
  EXPECT_FALSE(vantor::testing::run_task(io, services.confirm_switch_sides_uuid("peer", text, true)));
  server::clear_switch_tokens_for_tests();
  common::set_ipc_services(nullptr);
}

}  // namespace
}  // namespace vantor::ipc
