// test-label: ui
// Links and argument lists: every row of the link rules, the reading of argument lists, and
// the handler's confirmation before anything opens.
#include "ui/common/uri_link.h"

#include <gtest/gtest.h>

#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "ui/common/formatter/id_formatter.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

std::optional<QStringList> argsOf(const QString& link) {
  std::optional<ParsedLink> parsed = parseLink(link);
  if (!parsed) return std::nullopt;
  return urlLinkToCmdArgs(*parsed);
}

TEST(UriLinkTest, LinksBecomeArgumentLists) {
  struct Case {
    const char* link;
    std::optional<QStringList> args;
  };
  const std::vector<Case> cases = {
      {"vantor://123456789", QStringList{"--connect", "123456789"}},
      {"vantor://123456789/", QStringList{"--connect", "123456789"}},
      {"vantor://123456789/r", QStringList{"--connect", "123456789/r"}},
      {"vantor://123456789/r@example.org", QStringList{"--connect", "123456789/r@example.org"}},
      {"vantor://123456789/other", std::nullopt},
      {"vantor://connection/new/123456789?password=pw&relay=0",
       QStringList{"--connect", "123456789", "--password", "pw", "--relay"}},
      {"vantor://connect/123456789?KEY=abc&Request-Approval=true&password=pw",
       QStringList{"--connect", "123456789?key=abc", "--request-approval"}},
      {"vantor://file-transfer/42?switch_uuid=u1", QStringList{"--file-transfer", "42", "--switch_uuid", "u1"}},
      {"vantor://terminal-admin/42", QStringList{"--terminal-admin", "42"}},
      {"vantor://rdp/4%202", QStringList{"--rdp", "4 2"}},
      {"vantor://", QStringList{}},
      {"vantor:///", QStringList{}},
      {"vantor://ab", std::nullopt},
      {"vantor://file-transfer", std::nullopt},
      {"vantor://file-transfer/", std::nullopt},
      {"vantor://config/abc", std::nullopt},
      {"vantor://password/abc", std::nullopt},
      {"not a link", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(argsOf(c.link), c.args) << c.link;
  EXPECT_EQ(uriLinkTypeName(UriLinkType::portForward), "UriLinkType.portForward");
}

TEST(UriLinkTest, ArgumentListsNameKindIdAndValues) {
  struct Case {
    QStringList args;
    std::optional<UriLinkType> kind;
    QString id;
    std::optional<QString> password;
    bool relay;
    QString loginMethod;
    bool admin;
  };
  const std::vector<Case> cases = {
      {{"--connect", "1", "--password", "pw"}, UriLinkType::remoteDesktop, "1", "pw", false, "", false},
      {{"--password", "pw", "--request-approval", "--play", "1"}, UriLinkType::remoteDesktop, "1", {}, false,
       "request-approval", false},
      {{"--request-approval", "--password", "pw", "--connect", "1"}, UriLinkType::remoteDesktop, "1", {}, false,
       "request-approval", false},
      {{"--connect", "1", "--view-camera", "2", "--relay"}, UriLinkType::viewCamera, "2", {}, true, "", false},
      {{"--terminal-admin", "7"}, UriLinkType::terminal, "7", {}, false, "", true},
      {{"--port-forward", "7", "stray"}, UriLinkType::portForward, "7", {}, false, "", false},
      {{"--rdp", "7"}, UriLinkType::rdp, "7", {}, false, "", false},
      {{"--password", "pw"}, std::nullopt, "", {}, false, "", false},
      {{"--connect"}, std::nullopt, "", {}, false, "", false},
      {{"--connect", ""}, std::nullopt, "", {}, false, "", false},
  };
  for (const Case& c : cases) {
    const std::optional<LinkRequest> request = readLinkArgs(c.args);
    const std::string what = c.args.join(' ').toStdString();
    ASSERT_EQ(request.has_value(), c.kind.has_value()) << what;
    if (!request) continue;
    EXPECT_EQ(request->kind, *c.kind) << what;
    EXPECT_EQ(request->id, c.id) << what;
    EXPECT_EQ(request->password, c.password) << what;
    EXPECT_EQ(request->forceRelay, c.relay) << what;
    EXPECT_EQ(request->loginMethod, c.loginMethod) << what;
    EXPECT_EQ(request->terminalAdmin, c.admin) << what;
  }
}

TEST(UriLinkTest, FormatIdGroupsDigitsAndKeepsTheRelaySuffix) {
  const std::vector<std::pair<QString, QString>> cases = {
      {"123", "123"},           {"1234", "1 234"},       {"123456", "123 456"},
      {"1234567890", "1 234 567 890"}, {"12 34 56 789", "123 456 789"}, {"123456789/r", "123 456 789/r"},
      {"1234\\r", "1 234\\r"},  {"abc def", "abc def"},  {"12a4567", "12a4567"},
  };
  for (const auto& [id, shown] : cases) EXPECT_EQ(formatID(id), shown) << id.toStdString();
}

class LinkHandlerTest : public ::testing::Test {
 protected:
  LinkHandlerTest() {
    testkit::qt_application();
    LinkHandler::Hooks hooks;
    hooks.uriPrefix = [] { return QStringLiteral("vantor://"); };
    hooks.mainWindowOnTop = [this]() -> QCoro::Task<> {
      ++onTop;
      co_return;
    };
    hooks.confirm = [this](LinkRequest request) -> QCoro::Task<bool> {
      asked.push_back(request);
      co_return accept;
    };
    hooks.setTerminalAdmin = [this] { ++terminalAdmin; };
    hooks.closeAllWindows = [this]() -> QCoro::Task<> {
      ++closedAll;
      co_return;
    };
    handler.emplace(&owner, opener, hooks);
  }
  void drain() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  QObject owner;
  testkit::RecordingOpener opener;
  std::optional<LinkHandler> handler;
  std::vector<LinkRequest> asked;
  bool accept = true;
  int onTop = 0;
  int terminalAdmin = 0;
  int closedAll = 0;
};

TEST_F(LinkHandlerTest, OpensOnlyAfterTheUserConfirms) {
  ASSERT_TRUE(handler->handleUriLink({}, std::nullopt, QString("vantor://connect/42?password=pw&relay")));
  EXPECT_TRUE(opener.opened.empty()) << "the opening waits for the current task to end";
  drain();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].id, "42");
  EXPECT_EQ(linkConfirmationText(asked[0], [](const QString& key) { return "tr(" + key + ")"; }),
            "tr(Remote Desktop): 42");
  ASSERT_EQ(opener.opened.size(), 1u);
  EXPECT_EQ(opener.opened[0].first, "remote");
  EXPECT_EQ(opener.opened[0].second.password, QString("pw"));
  EXPECT_TRUE(opener.opened[0].second.forceRelay);

  accept = false;
  ASSERT_TRUE(handler->handleUriLink({"--terminal-admin", "7", "--password", "pw"}));
  drain();
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(opener.opened.size(), 1u) << "a declined link opens nothing";
  EXPECT_EQ(terminalAdmin, 0) << "nor does its terminal-administrator switch act";

  accept = true;
  ASSERT_TRUE(handler->handleUriLink({"--terminal-admin", "7"}));
  drain();
  EXPECT_EQ(terminalAdmin, 1);
  EXPECT_EQ(linkConfirmationText(asked.back(), nullptr), "Terminal: 7");
  ASSERT_EQ(opener.opened.size(), 2u);
  EXPECT_EQ(opener.opened[1].first, "terminal");
}

TEST_F(LinkHandlerTest, KindsReachTheirOpeners) {
  const std::vector<std::pair<QStringList, std::string>> cases = {
      {{"--file-transfer", "1"}, "file"}, {{"--view-camera", "1"}, "camera"},
      {{"--port-forward", "1"}, "forward"}, {{"--rdp", "1"}, "forward"}, {{"--play", "1"}, "remote"},
  };
  for (const auto& [args, kind] : cases) {
    opener.opened.clear();
    ASSERT_TRUE(handler->handleUriLink(args));
    drain();
    ASSERT_EQ(opener.opened.size(), 1u) << args.join(' ').toStdString();
    EXPECT_EQ(opener.opened[0].first, kind);
    EXPECT_EQ(opener.opened[0].second.isRDP, args[0] == "--rdp");
    EXPECT_FALSE(opener.opened[0].second.connToken.has_value());
  }
}

TEST_F(LinkHandlerTest, BareLinksRaiseTheMainWindowAndOthersAreRefused) {
  EXPECT_TRUE(handler->handleUriLink({}, std::nullopt, QString("vantor://")));
  EXPECT_EQ(onTop, 1);
  EXPECT_TRUE(handler->handleUriLink({"vantor:///"}));
  EXPECT_EQ(onTop, 2);
  EXPECT_FALSE(handler->handleUriLink({}, std::nullopt, QString("vantor://ab")));
  EXPECT_FALSE(handler->handleUriLink({}, std::nullopt, QString("vantor://file-transfer")));
  EXPECT_FALSE(handler->handleUriLink({"--password", "x"}));
  EXPECT_FALSE(handler->handleUriLink());
  drain();
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(opener.opened.empty());
}

TEST_F(LinkHandlerTest, LinksHandedToTheRunningUi) {
  fake::waitFor(handler->onUrlSchemeReceived({{"url", " vantor://connect/42 "}}));
  drain();
  ASSERT_EQ(opener.opened.size(), 1u);
  EXPECT_EQ(opener.opened[0].second.id, "42");
  EXPECT_EQ(onTop, 0);
  fake::waitFor(handler->onUrlSchemeReceived({{"url", "vantor://ab"}}));
  EXPECT_EQ(onTop, 1) << "a link it does not take brings the main window forward";
  fake::waitFor(handler->onUrlSchemeReceived({{"url", "close"}}));
  EXPECT_EQ(closedAll, 1);
  fake::waitFor(handler->onUrlSchemeReceived({{"url", "show"}}));
  EXPECT_EQ(onTop, 2);
  drain();
  EXPECT_EQ(opener.opened.size(), 1u);
}

}  // namespace
}  // namespace vantor::ui
