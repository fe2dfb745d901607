// test-label: ui
// The option rules in both builds, the wrappers per scope against the stand-in core, the lists
// of one ",", the blocking rule on a manual clock, and translation of "Failed to" texts.
#include "ui/common/options.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <limits>

#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/common/shell_helpers.h"
#include "ui/models/state_model.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

using fake::syncText;
using fake::syncBool;

class OptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::testApp();
    fake::reset();
    ASSERT_TRUE(window.createBridge());
  }
  void TearDown() override { fake::settle(); }
  void customClient(bool on) { fake::scriptSync("wire_is_custom_client", syncBool(on)); }

  testkit::ManualUiClock clock;
  WindowContext window{0, AppType::kMain, {}, bridge::processSymbols(), &clock};
};

TEST(OptionRules, ReadingByKeyFamily) {
  struct Case {
    const char* key;
    const char* value;
    bool on;
  };
  const Case cases[] = {
      {"enable-file-transfer", "", true},  {"enable-file-transfer", "Y", true},
      {"enable-file-transfer", "x", true}, {"enable-file-transfer", "N", false},
      {"allow-auto-disconnect", "", false}, {"allow-auto-disconnect", "Y", true},
      {"allow-auto-disconnect", "N", false}, {"direct-server", "", false},
      {"direct-server", "N", false},        {"stop-service", "Y", true},
      {"force-always-relay", "x", false},   {"keep-awake-during-outgoing-sessions", "", true},
      {"keep-awake-during-outgoing-sessions", "N", false},
  };
  for (const Case& c : cases) EXPECT_EQ(option2bool(c.key, c.value), c.on) << c.key << "=" << c.value;
}

TEST(OptionRules, WritingInBothBuilds) {
  struct Case {
    const char* key;
    bool on;
    const char* ordinary;
    const char* custom;
  };
  const Case cases[] = {
      {"enable-file-transfer", true, "", "Y"},
      {"enable-file-transfer", false, "N", "N"},
      {"allow-auto-disconnect", false, "", "N"},
      {"allow-auto-disconnect", true, "Y", "Y"},
      {"enable-udp-punch", true, "Y", "Y"},
      {"enable-ipv6-punch", true, "Y", "Y"},
      {"enable-webrtc", false, "N", "N"},
      {"force-always-relay", true, "Y", "Y"},
      {"stop-service", false, "", "N"},
      {"keep-awake-during-outgoing-sessions", false, "N", "N"},
      {"keep-awake-during-outgoing-sessions", true, "Y", "Y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bool2option(c.key, c.on, false), c.ordinary) << c.key << " " << c.on;
    EXPECT_EQ(bool2option(c.key, c.on, true), c.custom) << c.key << " " << c.on;
  }
}

TEST_F(OptionsTest, DefaultsFollowTheBuildAskedOnce) {
  customClient(true);
  EXPECT_EQ(defaultOptionYes(window).value(), "Y");
  EXPECT_EQ(defaultOptionNo(window).value(), "N");
  EXPECT_EQ(defaultOptionTheme(window).value(), "system");
  EXPECT_EQ(defaultOptionLang(window).value(), "default");
  EXPECT_EQ(defaultOptionWhitelist(window).value(), ",");
  EXPECT_EQ(defaultOptionApproveMode(window).value(), "password-click");
  EXPECT_EQ(defaultOptionAccessMode(window).value(), "custom");
  EXPECT_EQ(fake::callsOf("wire_is_custom_client").size(), 1u);

  // Another window asks for itself.
  WindowContext other{1, AppType::kRemote, {}};
  ASSERT_TRUE(other.createBridge());
  customClient(false);
  EXPECT_EQ(defaultOptionTheme(other).value(), "");
  EXPECT_EQ(defaultOptionAccessMode(other).value(), "");
  EXPECT_EQ(fake::callsOf("wire_is_custom_client").size(), 2u);
}

TEST_F(OptionsTest, WrappersReadAndWriteEachScope) {
  customClient(false);
  fake::scriptRepliesFor("wire_main_get_option", {"allow-remote-restart"}, {fake::ok({std::string("")})});
  EXPECT_FALSE(fake::waitFor(mainGetBoolOption(window, "allow-remote-restart")).value());
  fake::scriptSyncFor("wire_main_get_option_sync", {"enable-audio"}, syncText(""));
  EXPECT_TRUE(mainGetBoolOptionSync(window, "enable-audio").value());
  fake::scriptSyncFor("wire_main_get_local_option", {"enable-confirm-closing-tabs"}, syncText("N"));
  EXPECT_FALSE(mainGetLocalBoolOptionSync(window, "enable-confirm-closing-tabs").value());
  fake::scriptSyncFor("wire_main_get_peer_option_sync", {"123", "allow-wayland-keyboard"}, syncText("Y"));
  EXPECT_TRUE(mainGetPeerBoolOptionSync(window, "123").value());

  ASSERT_TRUE(fake::waitFor(mainSetBoolOption(window, "enable-file-transfer", true)));
  ASSERT_TRUE(fake::waitFor(mainSetLocalBoolOption(window, "allow-auto-disconnect", true)));
  ASSERT_EQ(fake::callsOf("wire_main_set_option").size(), 1u);
  EXPECT_EQ(fake::callsOf("wire_main_set_option")[0].args, (std::vector<std::string>{"enable-file-transfer", ""}));
  EXPECT_EQ(fake::callsOf("wire_main_set_local_option")[0].args,
            (std::vector<std::string>{"allow-auto-disconnect", "Y"}));

  // The core's errors reach the caller.
  fake::scriptSync("wire_main_get_option_sync", fake::list({{std::string("broken")}, {false}}));
  EXPECT_EQ(mainGetBoolOptionSync(window, "enable-x").error().message, "broken");
}

TEST_F(OptionsTest, BuildFixedOptionsAndLists) {
  fake::scriptSyncFor("wire_main_get_buildin_option", {"disable-unlock-pin"}, syncText("Y"));
  fake::scriptSyncFor("wire_main_get_buildin_option", {"disable-change-id"}, syncText("y"));
  EXPECT_TRUE(isUnlockPinDisabled(window).value());
  EXPECT_FALSE(isChangeIdDisabled(window).value());
  EXPECT_FALSE(isChangePermanentPasswordDisabled(window).value());
  fake::scriptSyncFor("wire_main_is_option_fixed", {"theme"}, syncBool(true));
  EXPECT_TRUE(isOptionFixed(window, "theme").value());

  struct Case {
    std::string value;
    bool notEmpty;
  };
  for (const Case& c : {Case{"", false}, Case{",", false}, Case{"1.2.3.4", true}, Case{",,", true}}) {
    fake::scriptSyncFor("wire_main_get_option_sync", {"whitelist"}, syncText(c.value));
    fake::scriptSyncFor("wire_main_get_option_sync", {"id-whitelist"}, syncText(c.value));
    EXPECT_EQ(whitelistNotEmpty(window).value(), c.notEmpty) << c.value;
    EXPECT_EQ(idWhitelistNotEmpty(window).value(), c.notEmpty) << c.value;
  }
}

TEST_F(OptionsTest, CanBeBlockedByPermissionsOrAccessMode) {
  struct Case {
    std::string permissions;
    std::string accessMode;
    std::string allowModification;
    bool blocked;
  };
  const Case cases[] = {
      {"true", "view", "", false},
      {"false", "full", "Y", true},
      {"", "view", "Y", true},
      {"unknown", "full", "", false},
      {"", "custom", "Y", false},
      {"", "custom", "", true},
  };
  for (const Case& c : cases) {
    fake::scriptRepliesFor("wire_main_get_common", {"is-remote-modify-enabled-by-control-permissions"},
                           {fake::ok({c.permissions})});
    fake::scriptRepliesFor("wire_main_get_option", {"access-mode"}, {fake::ok({c.accessMode})});
    fake::scriptRepliesFor("wire_main_get_option", {"allow-remote-config-modification"},
                           {fake::ok({c.allowModification})});
    EXPECT_EQ(fake::waitFor(canBeBlocked(window)).value(), c.blocked) << c.permissions << " " << c.accessMode;
  }
}

TEST_F(OptionsTest, BlockedWhenRemoteInputCameLessThan120MsBefore) {
  struct Case {
    int64_t inputBefore;
    bool blocked;
  };
  for (const Case& c : {Case{100, true}, Case{119, true}, Case{120, false}, Case{5000, false}}) {
    Observable<bool> block(!c.blocked);
    const double lastInput = static_cast<double>(clock.unixMillis() - c.inputBefore);
    fake::scriptReplies("wire_main_get_mouse_time", {fake::ok({lastInput})});
    QCoro::Task<BridgeResult<bridge::Unit>> blocking = shouldBeBlocked(window, block);
    // The wait starts once the core answered the refresh.
    for (int turn = 0; turn < 1000 && clock.pendingTimers() == 0; ++turn) fake::settle();
    ASSERT_EQ(clock.pendingTimers(), 1u);
    // Nothing is decided before the 120-ms wait is over.
    EXPECT_TRUE(fake::callsOf("wire_main_get_mouse_time").empty());
    clock.advance(Millis(120));
    EXPECT_TRUE(fake::waitFor(std::move(blocking))) << c.inputBefore;
    EXPECT_EQ(block(), c.blocked) << c.inputBefore;
    EXPECT_EQ(fake::callsOf("wire_main_check_mouse_time").size(), 1u);
    fake::reset();
  }
}

TEST_F(OptionsTest, ACheckThatDoesNotAnswerTrueUnblocksAtOnce) {
  BlockCheck denying = []() -> QCoro::Task<BridgeResult<bool>> { co_return false; };
  BlockCheck failing = []() -> QCoro::Task<BridgeResult<bool>> {
    co_return bridge::BridgeError{"RESULT_ERROR", "x", {}};
  };
  for (const BlockCheck& check : {denying, failing}) {
    Observable<bool> block(true);
    EXPECT_TRUE(fake::waitFor(shouldBeBlocked(window, block, check)));
    EXPECT_FALSE(block());
    EXPECT_TRUE(fake::callsOf("wire_main_check_mouse_time").empty());
  }
}

// The flag belongs to a page, which goes before its window closes: the check the closing ends
// leaves the flag alone.
TEST_F(OptionsTest, ACheckEndedByTheWindowClosingLeavesTheFlagAlone) {
  fake::scriptRepliesFor("wire_main_get_common", {"is-remote-modify-enabled-by-control-permissions"}, {});
  Observable<bool> block(true);
  QCoro::Task<BridgeResult<bridge::Unit>> blocking =
      shouldBeBlocked(window, block, [this] { return canBeBlocked(window); });
  fake::settle();
  ASSERT_EQ(fake::callsOf("wire_main_get_common").size(), 1u);
  window.close();
  const BridgeResult<bridge::Unit> ended = fake::waitFor(std::move(blocking));
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().code, bridge::kClosedError);
  EXPECT_TRUE(block());
}

TEST_F(OptionsTest, FailedToTextsAreTranslatedPieceByPiece) {
  fake::scriptSyncFor("wire_translate", {"Failed to connect", QLocale::system().name().toStdString()},
                      syncText("Verbinden fehlgeschlagen"));
  BridgeResult<QString> split = translate(window, "Failed to connect: timeout: again");
  ASSERT_TRUE(split);
  EXPECT_EQ(split.value().split(": ").first(), "Verbinden fehlgeschlagen");
  std::vector<fake::Call> calls = fake::callsOf("wire_translate");
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].args[0], "timeout");
  EXPECT_EQ(calls[2].args[0], "again");

  EXPECT_TRUE(translate(window, "Connection: lost"));
  calls = fake::callsOf("wire_translate");
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[3].args[0], "Connection: lost");
}

TEST_F(OptionsTest, VersionsCompareAsNumbersAndTheNameIsKept) {
  fake::scriptSyncFor("wire_version_to_number", {"1.2.3"}, fake::list({{int64_t{1002003}}, {true}}));
  fake::scriptSyncFor("wire_version_to_number", {"1.3.0"}, fake::list({{int64_t{1003000}}, {true}}));
  EXPECT_EQ(versionCmp(window, "1.2.3", "1.3.0").value(), -997);
  EXPECT_EQ(versionCmp(window, "1.3.0", "1.3.0").value(), 0);
  // A peer's version is any text; the core's numbers for it may lie as far apart as 64 bits go.
  const int64_t lowest = std::numeric_limits<int64_t>::min() + 9;
  fake::scriptSyncFor("wire_version_to_number", {"1-9223372036854775807"}, fake::list({{lowest}, {true}}));
  EXPECT_LT(versionCmp(window, "1-9223372036854775807", "1.3.0").value(), 0);
  EXPECT_GT(versionCmp(window, "1.3.0", "1-9223372036854775807").value(), 0);

  fake::scriptSync("wire_main_get_app_name_sync", syncText(""));
  EXPECT_EQ(appName(window).value(), "");
  fake::scriptSync("wire_main_get_app_name_sync", syncText("Vantor"));
  EXPECT_EQ(appName(window).value(), "Vantor");
  fake::scriptSync("wire_main_get_app_name_sync", syncText("Other"));
  EXPECT_EQ(appName(window).value(), "Vantor");
  EXPECT_EQ(fake::callsOf("wire_main_get_app_name_sync").size(), 2u);
}

TEST_F(OptionsTest, TheInputSourceIsTheUisWhenItIsTheSecond) {
  EXPECT_FALSE(isInputSourceUi(window)) << "no state";
  window.registry().put(std::make_shared<StateGlobal>(0, nullptr, window.bridge()));
  fake::scriptSync("wire_main_get_input_source", syncText("Input source 1"));
  EXPECT_FALSE(isInputSourceUi(window));
  window.registry().put(std::make_shared<StateGlobal>(0, nullptr, window.bridge()));
  fake::scriptSync("wire_main_get_input_source", syncText("Input source 2"));
  EXPECT_TRUE(isInputSourceUi(window));
}

}  // namespace
}  // namespace vantor::ui
