// test-label: server
// The terminal fields of a connection: the one-time terminal login check and the terminal
// actions, against a fake terminal service.

#include "src/server/connection/terminal_link.h"
#include "src/server/login_failure_check/terminal_login.h"

#include <gtest/gtest.h>

#include <system_error>

namespace vantor::server {
namespace {

namespace lfc = login_failure_check;

struct FakeTerminal : TerminalService {
  zqh_common::Result<std::optional<zqh::TerminalResponse>> handle_action(const zqh::TerminalAction& action) override {
    actions.push_back(action.union_case());
    if (action.has_close()) return zqh_common::Error::other("no such terminal");
    if (action.has_data()) return std::optional<zqh::TerminalResponse>();
    zqh::TerminalResponse r;
    r.mutable_opened()->set_terminal_id(action.open().terminal_id());
    r.mutable_opened()->set_success(true);
    return std::optional<zqh::TerminalResponse>(r);
  }
  void subscribe(const ConnHandle& handle) override { subscribers.push_back(handle.id()); }
  void join() override { ++joined; }
  std::vector<zqh::TerminalAction::UnionCase> actions;
  std::vector<ConnId> subscribers;
  int joined = 0;
};

class TerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = terminal_services();
    terminal_services().create_service = [this](const std::string& id, bool persistent, bool user_mode,
                                                const TerminalOwner& owner)
        -> zqh_common::Result<std::shared_ptr<TerminalService>> {
      created.push_back({id, persistent, user_mode, owner});
      return std::shared_ptr<TerminalService>(fake);
    };
  }
  void TearDown() override { terminal_services() = saved_; }
  struct Created {
    std::string id;
    bool persistent, user_mode;
    TerminalOwner owner;
  };
  std::shared_ptr<FakeTerminal> fake = std::make_shared<FakeTerminal>();
  std::vector<Created> created;

 private:
  TerminalServices saved_;
};

zqh::TerminalAction open_action(int32_t id) {
  zqh::TerminalAction a;
  a.mutable_open()->set_terminal_id(id);
  return a;
}

TEST_F(TerminalTest, LoginCheckRunsOnceAndRefusesAUserModeService) {
  struct Case {
    const char* name;
    bool is_terminal;
    std::optional<bool> mode;
    bool refused, token;
  };
  const Case cases[] = {
      {"not a terminal session", false, true, false, false},
      {"no such service", true, std::nullopt, false, true},
      {"system-mode service", true, false, false, true},
      {"user-mode service", true, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    terminal_services().get_mode_flag = [&](const std::string& id) {
      asked.push_back(id);
      return c.mode;
    };
    TerminalSession session;
    session.service_id = "ts_named";
    auto refusal = lfc::check_terminal_login(session, c.is_terminal, 4, "10.0.0.9");
    EXPECT_EQ(refusal.has_value(), c.refused);
    if (refusal) {
      EXPECT_EQ(*refusal, "Terminal service user mismatch detected.");
    }
    EXPECT_EQ(session.user_token_set, c.token);
    EXPECT_EQ(asked, c.is_terminal ? std::vector<std::string>{"ts_named"} : std::vector<std::string>{});
    // A second run lets the login go on without asking again.
    EXPECT_FALSE(lfc::check_terminal_login(session, c.is_terminal, 4, "10.0.0.9"));
    EXPECT_EQ(asked.size(), c.is_terminal ? 1u : 0u);
  }
}

TEST_F(TerminalTest, RequestedServiceIdsMustBePlainNames) {
  const std::pair<std::string, bool> cases[] = {
      {"ts_6f1c2a9e-0b7d-4c1e-9a57-3f3e1d2c4b5a", true}, {"", true}, {"../../etc", false},
      {"-rf", false}, {"a/b", false}, {std::string(129, 'a'), false},
  };
  for (const auto& [id, kept] : cases) {
    TerminalSession session;
    zqh::LoginRequest login;
    login.mutable_terminal()->set_service_id(id);
    session.request(login);
    EXPECT_EQ(session.service_id, kept ? id : std::string()) << id;
  }
}

TEST_F(TerminalTest, TheServiceBelongsToTheLoginsPeerAndElevation) {
  struct Case {
    const char* name;
    std::optional<std::string> os_user;
    bool elevated;
  };
  const Case cases[] = {
      {"no operating-system login", std::nullopt, false},
      {"an empty account name", "", false},
      {"an account named", "root", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    created.clear();
    zqh::LoginRequest login;
    login.set_my_id("123456789");
    login.mutable_terminal()->set_service_id("ts_owned");
    if (c.os_user) login.mutable_os_login()->set_username(*c.os_user);
    TerminalSession session;
    session.request(login);
    session.user_token_set = true;
    session.open(ConnHandle(3, std::nullopt, std::nullopt));
    ASSERT_EQ(created.size(), 1u);
    EXPECT_EQ(created[0].owner, (TerminalOwner{"123456789", c.elevated}));
  }
}

TEST_F(TerminalTest, ActionsWithoutTheUserTokenAreRefusedAndSendNothing) {
  TerminalSession session;
  auto answer = session.handle_action(open_action(1));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "Terminal user token is not set.");
  EXPECT_TRUE(created.empty());
  session.open(ConnHandle(3, std::nullopt, std::nullopt));
  EXPECT_TRUE(created.empty()) << "no service opens without the token";
}

TEST_F(TerminalTest, ActionsReachTheServiceAndItsErrorsTheTerminal) {
  TerminalSession session;
  session.user_token_set = true;
  session.persistent = true;
  session.open(ConnHandle(3, std::nullopt, std::nullopt));
  ASSERT_EQ(created.size(), 1u);
  EXPECT_TRUE(created[0].id.starts_with("ts_")) << created[0].id;
  EXPECT_TRUE(created[0].persistent);
  EXPECT_EQ(fake->subscribers, std::vector<ConnId>{3});

  auto opened = session.handle_action(open_action(2));
  ASSERT_TRUE(opened && *opened);
  EXPECT_TRUE((*opened)->terminal_response().opened().success());

  zqh::TerminalAction data;
  data.mutable_data()->set_terminal_id(2);
  auto quiet = session.handle_action(data);
  ASSERT_TRUE(quiet);
  EXPECT_FALSE(*quiet) << "nothing to send";

  zqh::TerminalAction close;
  close.mutable_close()->set_terminal_id(2);
  auto failed = session.handle_action(close);
  ASSERT_TRUE(failed && *failed);
  EXPECT_EQ((*failed)->terminal_response().error().message(), "Failed to handle action: no such terminal");
  EXPECT_EQ((*failed)->terminal_response().error().terminal_id(), 2);
  EXPECT_EQ(created.size(), 1u) << "the service is reused";

  session.release();
  session.release();
  EXPECT_EQ(fake->joined, 1);
}

TEST_F(TerminalTest, AServiceWhoseWorkerCannotStartIsAnErrorForThePeerUntilItCan) {
  bool out_of_threads = true;
  terminal_services().create_service = [&](const std::string& id, bool persistent, bool user_mode,
                                           const TerminalOwner& owner)
      -> zqh_common::Result<std::shared_ptr<TerminalService>> {
    created.push_back({id, persistent, user_mode, owner});
    if (out_of_threads) throw std::system_error(EAGAIN, std::generic_category(), "thread");
    return std::shared_ptr<TerminalService>(fake);
  };
  TerminalSession session;
  session.user_token_set = true;
  EXPECT_NO_THROW(session.open(ConnHandle(3, std::nullopt, std::nullopt)));

  std::optional<zqh_common::Result<std::optional<zqh::Message>>> failed;
  EXPECT_NO_THROW(failed = session.handle_action(open_action(2)));
  ASSERT_TRUE(failed && *failed && **failed) << "the peer hears of the failure";
  EXPECT_EQ((**failed)->terminal_response().error().message(),
            "Failed to handle action: thread: Resource temporarily unavailable");
  EXPECT_TRUE(fake->actions.empty());

  out_of_threads = false;
  auto opened = session.handle_action(open_action(2));
  ASSERT_TRUE(opened && *opened);
  EXPECT_TRUE((*opened)->terminal_response().opened().success());
  EXPECT_EQ(fake->subscribers, std::vector<ConnId>{3}) << "the output of a service made late reaches the peer";
  ASSERT_EQ(created.size(), 3u);
  EXPECT_EQ(created[2].id, created[0].id) << "every try names the same service";
}

}  // namespace
}  // namespace vantor::server
