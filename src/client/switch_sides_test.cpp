// test-label: client
// The switch-sides UUID of a session: when it lets an incoming-only installation connect, and
// how a confirmed one answers the peer's login challenge instead of a password login.
#include "src/client/connect.h"
#include "src/client/login.h"

#include <gtest/gtest.h>

#include "src/client/headless_sink.h"
#include "src/client/session.h"
#include "src/common/ipc_services.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/login_answer.h"
#include "tests/fixtures/run_task.h"

namespace vantor::client {
namespace {

// A well-formed UUID in its 36-character text form. Tests vary what the fake server confirms, or
// what the session carries, around this value.
constexpr const char* kUuid = "123e4567-e89b-12d3-a456-426614174000";

// The local server process: confirms exactly one (peer, uuid) pair and records the questions.
class FakeServerProcess final : public common::IpcServices {
 public:
  // Both must match for a confirmation. Tests change them between steps to turn the same UUID from
  // confirmed to refused.
  std::string confirmed_peer, confirmed_uuid;
  // The `accept` flag of each question in the order asked, which separates a mere check (false)
  // from a final acceptance (true).
  std::vector<bool> asked_accept;
  zqh_common::Task<std::map<std::string, std::string>> get_options_async() override {
    co_return std::map<std::string, std::string>{};
  }
  zqh_common::Task<zqh_common::Result<void>> send_url_scheme(std::string) override {
    co_return zqh_common::Result<void>{};
  }
  zqh_common::Task<bool> confirm_switch_sides_uuid(std::string peer, std::string uuid, bool accept) override {
    // Recorded before the comparison, so refused questions are counted too.
    asked_accept.push_back(accept);
    co_return peer == confirmed_peer && uuid == confirmed_uuid;
  }
};

// Installs the process-wide IPC services for a scope. Declare it after the fake it points to: it
// is then destroyed first and clears the pointer while the fake still exists.
struct Installed {
  explicit Installed(common::IpcServices* s) { common::set_ipc_services(s); }
  ~Installed() { common::set_ipc_services(nullptr); }
};

std::shared_ptr<Session> make_session(zqh::ConnType type, std::optional<std::string> uuid) {
  SessionConfig config;
  config.peer_id = "123456789";
  config.conn_type = type;
  config.switch_uuid = std::move(uuid);
  config.sink = std::make_shared<HeadlessSink>();
  return Session::create(std::move(config));
}

TEST(IncomingOnly, OnlyAConfirmedSwitchOfSidesConnects) {
  testkit::TempConfigHome home;
  FakeServerProcess server;
  Installed installed(&server);
  server.confirmed_peer = "123456789";
  server.confirmed_uuid = kUuid;
  struct Case {
    const char* name;
    zqh::ConnType type;
    std::optional<std::string> uuid;
    bool allowed;
  } cases[] = {
      {"confirmed", zqh::DEFAULT_CONN, kUuid, true},
      {"unconfirmed", zqh::DEFAULT_CONN, "00000000-e89b-12d3-a456-426614174000", false},
      {"no switch", zqh::DEFAULT_CONN, std::nullopt, false},
      {"not a uuid", zqh::DEFAULT_CONN, "not-a-uuid", false},
      {"file transfer", zqh::FILE_TRANSFER, kUuid, false},
  };
  for (const auto& c : cases) {
    // The server is shared by the rows, so the record is emptied to hold only this row's
    // questions.
    server.asked_accept.clear();
    auto session = make_session(c.type, c.uuid);
    EXPECT_EQ(testing::run_task(incoming_only_allows(*session)), c.allowed) << c.name;
    // The check before connecting may ask only with accept false, leaving the acceptance to the
    // login that follows. A row that asks nothing passes this loop as well.
    for (bool accept : server.asked_accept) EXPECT_FALSE(accept) << c.name;
  }
  // Nothing to confirm against: the local fallback refuses.
  common::set_ipc_services(nullptr);
  // The temporary session lives until the end of the full expression, so the reference given to
  // the task stays valid while run_task runs it.
  EXPECT_FALSE(testing::run_task(incoming_only_allows(*make_session(zqh::DEFAULT_CONN, kUuid))));
}

TEST(SwitchSidesLogin, ConfirmedUuidAnswersWithTheSwitchAndUnconfirmedLogsIn) {
  testkit::TempConfigHome home;
  FakeServerProcess server;
  Installed installed(&server);
  server.confirmed_peer = "123456789";
  server.confirmed_uuid = kUuid;

  auto confirmed = make_session(zqh::DEFAULT_CONN, kUuid);
  const zqh::Message switched = testing::answer_to_challenge(*confirmed);
  ASSERT_TRUE(switched.has_switch_sides_response());
  // The answer carries the UUID as its 16 raw bytes, not as the 36-character text. The string
  // copies them before the temporary parse result goes away.
  EXPECT_EQ(switched.switch_sides_response().uuid(), std::string(*reinterpret_cast<const char(*)[16]>(
                                                         parse_switch_uuid(kUuid)->data()), 16));
  // The login request nested in the answer has no password: the confirmed UUID takes its place.
  EXPECT_EQ(switched.switch_sides_response().lr().password(), "");
  EXPECT_EQ(server.asked_accept, std::vector<bool>{true});
  // A confirmed UUID is used up: switch_uuid is cleared and switch_back is set, so the session no
  // longer holds it for another answer.
  EXPECT_TRUE(confirmed->read([](const SessionLoginState& s) { return s.switch_back && !s.switch_uuid; }));

  // The same UUID no longer matches what the server confirms, so the challenge is answered with an
  // ordinary login request and switch_back stays unset.
  server.confirmed_uuid = "other";
  auto unconfirmed = make_session(zqh::DEFAULT_CONN, kUuid);
  const zqh::Message login = testing::answer_to_challenge(*unconfirmed);
  EXPECT_TRUE(login.has_login_request());
  EXPECT_FALSE(unconfirmed->read([](const SessionLoginState& s) { return s.switch_back; }));
}

TEST(SwitchSidesLogin, UuidText) {
  EXPECT_TRUE(parse_switch_uuid(kUuid));
  EXPECT_TRUE(parse_switch_uuid("123E4567-E89B-12D3-A456-426614174000"));
  // In turn: empty text, the right digits without dashes, the right length with a non-hex last
  // character, and 16 characters, which is the length of the raw form but not valid text.
  for (const char* bad : {"", "123e4567e89b12d3a456426614174000", "123e4567-e89b-12d3-a456-42661417400z",
                          "0123456789abcdef"}) {
    EXPECT_FALSE(parse_switch_uuid(bad)) << bad;
  }
}

}  // namespace
}  // namespace vantor::client
