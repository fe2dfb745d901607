// test-label: ui
// The toolbar's menu entries: choosing one re-sends the pointer position before its action runs,
// entries without an action are disabled, radio entries close the menu or keep it open, and a
// session that went away leaves the action to run alone.
#include "ui/desktop/widgets/remote_toolbar_menu_items.h"

#include <QActionGroup>
#include <QMenu>
#include <QRadioButton>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_session_fixture.h"
#include "ui/models/canvas_model.h"
#include "ui/models/ffi.h"
#include "ui/models/input_model.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

class ToolbarMenuItemsTest : public testkit::SessionOnFakeCore {
 protected:
  void SetUp() override {
    SessionOnFakeCore::SetUp();
    remote = startUiInputSession();
    menuHolder = std::make_unique<QMenu>();
    remote->ffiModel().pi().version = "1.5.3";
    remote->ffiModel().rect = QRectF(0, 0, 1920, 1080);
    // The local pointer rests over the image, where a move reaches the peer.
    remote->inputModel().lastPointerPos =
        QPointF(leftToEdge(windowState.get()) + 100, topToEdge(windowState.get()) + 100);
    fake::settle();
  }
  void TearDown() override {
    menuHolder.reset();
    remote.reset();
    SessionOnFakeCore::TearDown();
  }
  // What happened, in order: "mouse" for each pointer message sent, or the action's mark.
  std::vector<std::string> happened() {
    fake::settle();
    std::vector<std::string> out;
    const size_t sent = fake::callsOf("wire_session_send_mouse").size();
    for (; mouseSeen < sent; ++mouseSeen) out.push_back("mouse");
    return out;
  }

  std::shared_ptr<FFI> remote;
  std::unique_ptr<QMenu> menuHolder;
  size_t mouseSeen = 0;
};

TEST_F(ToolbarMenuItemsTest, ChoosingAnEntryResendsThePointerBeforeItsAction) {
  happened();
  std::vector<std::string> order;
  const auto mark = [&](std::string what) {
    for (std::string& seen : happened()) order.push_back(seen);
    order.push_back(std::move(what));
  };
  QAction* plain = addMenuButton(*menuHolder, remote, "Refresh", [&] { mark("plain"); });
  QAction* toggle = addCkbMenuButton(*menuHolder, remote, {.child = "Lock", .value = false, .onChanged = [&](auto value) {
                                                      mark(value.value_or(false) ? "ticked" : "cleared");
                                                    }});
  QActionGroup group(menuHolder.get());
  QAction* radio = addRdoMenuButton(*menuHolder, group, remote,
                                    {.child = "Best", .value = "best", .groupValue = "low",
                                     .onChanged = [&](auto value) { mark("radio " + value->toStdString()); }});
  plain->trigger();
  toggle->trigger();
  radio->trigger();
  EXPECT_EQ(order, (std::vector<std::string>{"mouse", "plain", "mouse", "ticked", "mouse", "radio best"}));
  EXPECT_TRUE(toggle->isChecked());
}

TEST_F(ToolbarMenuItemsTest, EntriesWithoutAnActionAreDisabled) {
  QActionGroup group(menuHolder.get());
  EXPECT_FALSE(addMenuButton(*menuHolder, remote, "Restart", {})->isEnabled());
  EXPECT_FALSE(addCkbMenuButton(*menuHolder, remote, {.child = "Lock"})->isEnabled());
  EXPECT_FALSE(addRdoMenuButton(*menuHolder, group, remote, {.child = "Best", .value = "best"})->isEnabled());
  EXPECT_FALSE(addRdoMenuButton(*menuHolder, group, remote, {.child = "Low", .value = "low"}, false)->isEnabled());
  EXPECT_TRUE(addMenuButton(*menuHolder, remote, {.divider = true})->isSeparator());
}

TEST_F(ToolbarMenuItemsTest, ARadioEntryThatKeepsTheMenuOpenMovesTheCheckAndSkipsTheDismiss) {
  QActionGroup group(menuHolder.get());
  std::vector<QString> chosen;
  const auto entry = [&](QString value) {
    return TRadioMenu<QString>{.child = value, .value = value, .groupValue = "a",
                               .onChanged = [&](std::optional<QString> v) { chosen.push_back(*v); }};
  };
  auto* first = static_cast<QWidgetAction*>(addRdoMenuButton(*menuHolder, group, remote, entry("a"), false));
  auto* second = static_cast<QWidgetAction*>(addRdoMenuButton(*menuHolder, group, remote, entry("b"), false));
  auto* firstButton = qobject_cast<QRadioButton*>(first->defaultWidget());
  auto* secondButton = qobject_cast<QRadioButton*>(second->defaultWidget());
  ASSERT_TRUE(firstButton && secondButton);
  EXPECT_TRUE(firstButton->isChecked());
  happened();
  secondButton->click();
  EXPECT_EQ(chosen, std::vector<QString>{"b"});
  EXPECT_TRUE(secondButton->isChecked());
  EXPECT_FALSE(firstButton->isChecked());
  EXPECT_TRUE(happened().empty());
}

TEST_F(ToolbarMenuItemsTest, AnEntryOfAClosedSessionStillRunsItsAction) {
  bool ran = false;
  QAction* plain = addMenuButton(*menuHolder, remote, "Refresh", [&] { ran = true; });
  remote.reset();
  plain->trigger();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace vantor::ui
