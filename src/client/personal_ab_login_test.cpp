// test-label: client
// The password of last resort at login: the salted password that the signed-in account's
// legacy address book keeps for the peer, taken from the address-book cache only when that
// cache belongs to the account and nothing else gave a password.
#include "src/client/login.h"

#include <gtest/gtest.h>

#include "libs/zqh_common/src/config/account_cache.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/peer_profile.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "src/client/headless_sink.h"
#include "src/client/session.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/login_answer.h"

namespace vantor::client {
namespace {

namespace cfg = zqh_common::config;

constexpr const char* kPeer = "123456789";
constexpr const char* kSalted = "salted-in-the-book";

std::string b64(std::string_view text) {
  return zqh_common::password_security::base64_encode(
      std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}


TEST(PersonalAbLogin, TheBookOfTheSignedInAccountGivesThePassword) {
  const std::string hash = b64(kSalted);
  const std::string book_peer = std::string(R"({"id":")") + kPeer + R"(","hash":")" + hash + R"("})";
  struct Case {
    const char* name;
    std::string cache;
    std::string token;
    bool profile_password;
    bool from_book;
  } cases[] = {
      {"newer personal book", R"({"access_token":"tok","ab_entries":[{"name":"My address book","peers":[)" + book_peer + "]}]}",
       "tok", false, false},
      {"legacy book", R"({"access_token":"tok","ab_entries":[{"name":"Legacy address book","peers":[)" + book_peer +
                          "]}]}",
       "tok", false, true},
      {"another account's cache",
       R"({"access_token":"old","ab_entries":[{"name":"Legacy address book","peers":[)" + book_peer + "]}]}", "tok", false,
       false},
      {"nobody signed in", R"({"ab_entries":[{"name":"Legacy address book","peers":[)" + book_peer + "]}]}", "", false,
       false},
      {"only a shared book", R"({"access_token":"tok","ab_entries":[{"name":"Team","peers":[)" + book_peer + "]}]}",
       "tok", false, false},
      {"hash not Base64",
       std::string(R"({"access_token":"tok","ab_entries":[{"name":"Legacy address book","peers":[{"id":")") + kPeer +
           R"(","hash":"**"}]}]})",
       "tok", false, false},
      {"the profile's password first",
       R"({"access_token":"tok","ab_entries":[{"name":"Legacy address book","peers":[)" + book_peer + "]}]}", "tok", true,
       false},
  };
  for (const auto& c : cases) {
    testkit::TempConfigHome home;
    cfg::LocalConfig::set_option("access_token", c.token);
    cfg::Ab::store(c.cache);
    if (c.profile_password) {
      cfg::PeerProfile profile = cfg::PeerProfile::load(kPeer);
      profile.password = {'p', 'r', 'o'};
      cfg::PeerProfile::store(profile, kPeer);
    }
    SessionConfig config;
    config.peer_id = kPeer;
    config.sink = std::make_shared<HeadlessSink>();
    auto session = Session::create(std::move(config));
    const std::string sent = testing::answer_to_challenge(*session).login_request().password();
    if (c.from_book) {
      EXPECT_EQ(sent, login_password(kSalted, "challenge")) << c.name;
      EXPECT_TRUE(session->read([](const SessionLoginState& s) { return s.password_source.is_personal_ab(kSalted); }))
          << c.name;
    } else {
      EXPECT_NE(sent, login_password(kSalted, "challenge")) << c.name;
      EXPECT_FALSE(session->read([](const SessionLoginState& s) {
        return s.password_source.kind == PasswordSource::Kind::PersonalAb;
      })) << c.name;
    }
    if (c.profile_password) { EXPECT_EQ(sent, login_password("pro", "challenge")) << c.name; }
  }
}

}  // namespace
}  // namespace vantor::client
