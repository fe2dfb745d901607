// test-label: ui
// The stored shortcut configuration as the UI's matcher reads it, and `onTriggered`: handlers,
// refreshers that replace themselves, missing handlers and closed sessions.
#include "ui/models/shortcut_model.h"

#include <gtest/gtest.h>

#include "tests/fixtures/ui_session_fixture.h"
#include "ui/models/ffi.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

fake::Value syncText(const std::string& text) { return fake::list({{text}, {true}}); }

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
