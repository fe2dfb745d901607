// test-label: ui
// The stored shortcut configuration as the UI's matcher reads it, the switches that rewrite it
// (defaults seeded once, malformed bindings dropped, other members kept), the action table as
// this platform offers it, and `onTriggered`: handlers, refreshers that replace themselves,
// missing handlers and closed sessions.
#include "ui/models/shortcut_model.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_session_fixture.h"
#include "tests/fixtures/ui_shortcut_option.h"
#include "ui/common/widgets/keyboard_shortcuts/shortcut_actions.h"
#include "ui/models/ffi.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

using fake::syncText;

using ShortcutModelTest = testkit::SessionOnFakeCore;

TEST_F(ShortcutModelTest, TheOptionParsesIntoWellFormedBindings) {
  struct Case {
    const char* text;
    bool enabled;
    int bindings;
    int active;
  };
  const Case cases[] = {
      {"", false, 0, 0},
      {"not json", false, 0, 0},
      {"[1]", false, 0, 0},
      {R"({"enabled":"true","bindings":[]})", false, 0, 0},
      {R"({"enabled":true,"pass_through":true,"bindings":[
         {"action":"refresh","key":"r","mods":["primary"],"extra":1},
         {"action":"refresh","key":"r","mods":["meta"]},
         {"action":"refresh","key":5,"mods":[]},
         {"action":"refresh","key":"r"},
         {"action":"toggle_recording","key":"t","mods":["shift"]},
         {"action":"reset_canvas","key":"c","mods":[]},
         {"action":"not_in_table","key":"n","mods":["alt"]}]})",
       true, 4, 2},
  };
  for (const Case& c : cases) {
    fake::scriptSync("wire_main_get_local_option", syncText(c.text));
    const ShortcutConfig full = ShortcutModel::config(context);
    const ShortcutConfig active = ShortcutModel::config(context, true);
    EXPECT_EQ(full.enabled, c.enabled) << c.text;
    EXPECT_EQ(full.bindings.size(), c.bindings) << c.text;
    EXPECT_EQ(active.bindings.size(), c.active) << c.text;
  }
  const ShortcutConfig last = ShortcutModel::config(context);
  EXPECT_TRUE(last.passThrough);
  EXPECT_EQ(last.bindings.front().value("extra"), 1) << "members are kept";
  EXPECT_EQ(ShortcutModel::config(context, true).bindings.back().value("action"), "not_in_table");
}

QJsonObject objectOf(const QString& text) { return QJsonDocument::fromJson(text.toUtf8()).object(); }

QStringList actionsOf(const QJsonObject& stored) {
  QStringList actions;
  for (const QJsonValue& binding : stored.value("bindings").toArray()) actions << binding["action"].toString();
  return actions;
}

TEST_F(ShortcutModelTest, TurningShortcutsOnSeedsTheDefaultsOnceAndEveryWriteAsksForAReload) {
  fake::scriptSync("wire_main_get_default_keyboard_shortcuts",
                   syncText(R"([{"action":"switch_display_next","mods":["primary","alt"],"key":"arrow_right"},
                    {"action":"send_ctrl_alt_del","mods":["primary","alt"],"key":"delete"},
                    {"action":"toggle_recording","mods":["primary"],"key":"r"},
                    {"action":"reset_canvas","mods":["primary"],"key":"c"},
                    {"action":"refresh","mods":["bogus"],"key":"r"},
                    {"action":"close_tab","mods":["primary"],"key":"w"}])"));
  testkit::scriptShortcutOption(R"({"theme":"dark"})");
  EXPECT_TRUE(fake::waitFor(ShortcutModel::setEnabled(context, true)));
  QJsonObject stored = objectOf(testkit::storeLastShortcutOptionWrite());
  EXPECT_EQ(actionsOf(stored), (QStringList{"switch_display_next", "close_tab"}));
  EXPECT_EQ(stored.value("theme"), "dark") << "other members survive";
  EXPECT_TRUE(ShortcutModel::isEnabled(context));
  EXPECT_FALSE(ShortcutModel::isPassThrough(context));

  // Off and on again keeps what is stored, even an emptied list.
  testkit::scriptShortcutOption(R"({"enabled":true,"bindings":[]})");
  EXPECT_TRUE(fake::waitFor(ShortcutModel::setEnabled(context, false)));
  EXPECT_EQ(testkit::storeLastShortcutOptionWrite(), R"({"bindings":[],"enabled":false})");
  EXPECT_TRUE(fake::waitFor(ShortcutModel::setEnabled(context, true)));
  EXPECT_EQ(testkit::lastShortcutOptionWrite(), R"({"bindings":[],"enabled":true})");

  // Malformed bindings go with the next write; pass-through leaves the bindings as stored.
  const QString malformed =
      R"({"bindings":[{"action":"refresh","key":"r","mods":["ctrl"]},{"action":"refresh","key":1,"mods":[]}],"x":[1]})";
  testkit::scriptShortcutOption(malformed);
  EXPECT_TRUE(fake::waitFor(ShortcutModel::setPassThrough(context, true)));
  stored = objectOf(testkit::lastShortcutOptionWrite());
  EXPECT_EQ(stored.value("bindings").toArray().size(), 2);
  EXPECT_EQ(stored.value("pass_through"), true);
  EXPECT_TRUE(fake::waitFor(ShortcutModel::setEnabled(context, true)));
  stored = objectOf(testkit::storeLastShortcutOptionWrite());
  EXPECT_EQ(stored.value("bindings").toArray().size(), 1);
  EXPECT_EQ(stored.value("x"), QJsonArray({1}));

  // Unreadable text is replaced by the next write.
  testkit::scriptShortcutOption("{oops");
  EXPECT_TRUE(fake::waitFor(ShortcutModel::setPassThrough(context, false)));
  EXPECT_EQ(testkit::lastShortcutOptionWrite(), R"({"pass_through":false})");
  EXPECT_EQ(fake::callsOf("wire_main_reload_keyboard_shortcuts").size(),
            fake::callsOf("wire_main_set_local_option").size());
}

TEST_F(ShortcutModelTest, ThePlatformOffersEveryTableActionButRecordingAndCanvasReset) {
  const std::vector<KeyboardShortcutActionEntry> all = allActionEntries(kKeyboardShortcutActionGroups());
  ASSERT_EQ(all.size(), 55u);
  EXPECT_EQ(all.front().actionId, "switch_display_next");
  EXPECT_EQ(all.back().actionId, "switch_tab_prev");

  const std::vector<KeyboardShortcutActionGroup> offered =
      filterKeyboardShortcutActionGroupsForPlatform(ShortcutModel::currentPlatformCapabilities());
  ASSERT_EQ(offered.size(), 6u);
  EXPECT_EQ(offered[1].label, "Control Actions");
  EXPECT_EQ(offered[1].children.size(), 8u);
  EXPECT_EQ(allActionEntries(offered).size(), 53u);
  const auto* display = &offered[2].children;
  EXPECT_EQ(std::get<KeyboardShortcutActionSubgroup>(display->front()).label, "View Mode");
  EXPECT_EQ(std::get<KeyboardShortcutActionSubgroup>(display->back()).label, "Privacy mode");

  // Excluding a subgroup's only entry drops the subgroup; a group's only entries the group.
  const std::vector<KeyboardShortcutActionGroup> fewer = filterKeyboardShortcutActionGroupsForPlatform(
      {{"plug_out_all_virtual_displays", "toggle_chat", "toggle_voice_call"}});
  ASSERT_EQ(fewer.size(), 5u);
  EXPECT_EQ(fewer[2].children.size(), offered[2].children.size() - 1);
  EXPECT_EQ(fewer[4].label, "Other");
  const ShortcutConfig config = ShortcutConfig::parse(
      R"({"bindings":[{"action":"toggle_chat","key":"c","mods":["alt"]},{"action":"refresh","key":"r","mods":["alt"]}]})");
  EXPECT_EQ(config.forPlatform({{"toggle_chat"}}).bindings.size(), 1);
}

TEST_F(ShortcutModelTest, TriggeredActionsRunAfterTheirRefresherWhileTheSessionIsOpen) {
  std::shared_ptr<FFI> remote = FFI::create(ffi, session);
  remote->start("peer-1", {});
  ShortcutModel& model = remote->shortcutModel();
  std::vector<QString> ran;
  model.registerAction("refresh", [&ran]() -> QCoro::Task<> {
    ran.push_back("refresh");
    co_return;
  });
  model.onTriggered("refresh");
  model.onTriggered("no_handler");
  EXPECT_EQ(ran, std::vector<QString>{"refresh"});

  // A refresher that re-registers its family keeps its handler; one that clears the model stops it.
  auto refresher = std::make_shared<const std::function<QCoro::Task<>()>>([&ran]() -> QCoro::Task<> {
    ran.push_back("refreshed");
    co_return;
  });
  model.registerRefresher({"refresh"}, refresher);
  model.onTriggered("refresh");
  EXPECT_EQ(ran, (std::vector<QString>{"refresh", "refreshed", "refresh"}));
  auto clearing = std::make_shared<const std::function<QCoro::Task<>()>>([&model]() -> QCoro::Task<> {
    model.clear();
    co_return;
  });
  model.registerRefresher({"refresh"}, clearing);
  model.registerAction("refresh", [&ran]() -> QCoro::Task<> {
    ran.push_back("after clear");
    co_return;
  });
  model.onTriggered("refresh");
  EXPECT_EQ(ran.size(), 3u);

  // Nothing registers or runs once the session is closed.
  fake::waitFor(remote->close());
  model.registerAction("refresh", [&ran]() -> QCoro::Task<> {
    ran.push_back("closed");
    co_return;
  });
  model.onTriggered("refresh");
  EXPECT_EQ(ran.size(), 3u);
}

}  // namespace
}  // namespace vantor::ui
