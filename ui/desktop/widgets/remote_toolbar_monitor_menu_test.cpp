// test-label: ui
// The toolbar's display choice on the stand-in core, offscreen: the cycler's label, tooltip and
// steps, when the builders show anything (displays, privacy mode, the local options), the monitor
// buttons inline and in the "Select Monitor" menu (one per display, all displays with several UI
// sessions, the current one marked, upright when docked at a side), choosing a display in this
// view or in its own window, and the layout miniature of scaled displays.
#include "ui/desktop/widgets/remote_toolbar_monitor_menu.h"

#include <QBoxLayout>
#include <QMenu>
#include <QToolButton>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_display_session.h"
#include "tests/fixtures/ui_shortcut_option.h"
#include "tests/fixtures/ui_testkit_shell.h"
#include "ui/desktop/widgets/remote_toolbar_menus.h"
#include "ui_multi_window/multi_window_host.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

fake::Value syncText(const std::string& text) { return fake::list({{text}, {true}}); }

class MonitorMenuTest : public testkit::DisplaySessionOnFakeCore {
 protected:
  std::shared_ptr<FFI> start(int count, int current, bool multiUi = false) {
    std::shared_ptr<FFI> remote = startDisplaySession(count, current, multiUi);
    menuContext = ToolbarMenuContext{"peer-1", remote, nullptr, nullptr};
    return remote;
  }
  static void allowCycler(bool main, bool minimized) {
    fake::scriptSyncFor("wire_main_get_local_option", {"allow-monitor-switch-main-toolbar"}, syncText(main ? "Y" : ""));
    fake::scriptSyncFor("wire_main_get_local_option", {"allow-monitor-switch-min-toolbar"}, syncText(minimized ? "Y" : ""));
  }
  static void showInline(bool on) {
    fake::scriptSyncFor("wire_main_get_user_default_option", {"show_monitors_toolbar"}, syncText(on ? "Y" : "N"));
  }
  // The monitor buttons under `root`, in layout order.
  static std::vector<QToolButton*> monitorButtons(QWidget* root) {
    std::vector<QToolButton*> out;
    for (QToolButton* button : root->findChildren<QToolButton*>()) {
      if (button->property("displayIndex").isValid()) out.push_back(button);
    }
    return out;
  }
  static std::vector<int> indexes(const std::vector<QToolButton*>& buttons) {
    std::vector<int> out;
    for (QToolButton* button : buttons) out.push_back(button->property("displayIndex").toInt());
    return out;
  }
  static std::vector<int> marked(const std::vector<QToolButton*>& buttons) {
    std::vector<int> out;
    for (QToolButton* button : buttons) {
      if (button->property("current").toBool()) out.push_back(button->property("displayIndex").toInt());
    }
    return out;
  }
  void press(QToolButton* button) {
    button->click();
    for (int round = 0; round < 2; ++round) fake::settle();
  }
  // Opens the "Select Monitor" menu as the toolbar does and gives its monitor row.
  static QWidget* openMenuRow(QWidget* built) {
    auto* button = qobject_cast<QToolButton*>(built);
    if (!button || !button->menu()) return nullptr;
    Q_EMIT button->menu()->aboutToShow();
    for (QAction* action : button->menu()->actions()) {
      if (auto* row = qobject_cast<QWidgetAction*>(action)) return row->defaultWidget();
    }
    return nullptr;
  }

  ToolbarMenuContext menuContext;
  QWidget* parent() {
    if (!owner) owner = std::make_unique<QWidget>();
    return owner.get();
  }
  std::unique_ptr<QWidget> owner;
};

TEST_F(MonitorMenuTest, TheCyclerLabelsAndStepsThroughTheDisplays) {
  struct Case {
    int current;
    const char* label;
    const char* next;
  };
  const Case cases[] = {{-1, "*", "[0]"}, {2, "3", "[0]"}, {0, "1", "[1]"}};
  std::shared_ptr<FFI> remote = start(3, 0, true);
  for (const Case& c : cases) {
    fake::reset();
    testkit::setPeerDisplays(context, *remote, 3, c.current, true);
    const MonitorCycle cycle(remote);
    EXPECT_EQ(cycle.label(), c.label);
    EXPECT_EQ(cycle.tooltip(), QString("Switch display (%1/3)").arg(c.label));
    cycle.next();
    fake::settle();
    EXPECT_EQ(switchedDisplays(), std::vector<std::string>{c.next}) << c.current;
  }
  fake::reset();
  testkit::setPeerDisplays(context, *remote, 1, 0, true);
  MonitorCycle(remote).next();
  fake::settle();
  EXPECT_TRUE(switchedDisplays().empty()) << "one display";
}

TEST_F(MonitorMenuTest, BuildersShowNothingWithoutAChoice) {
  allowCycler(true, true);
  std::shared_ptr<FFI> remote = start(1, 0);
  EXPECT_EQ(buildMonitorMenu(menuContext, parent()), nullptr);
  EXPECT_EQ(buildMainMonitorSwitchButton(menuContext, parent()), nullptr);
  EXPECT_EQ(buildMinimizedMonitorSwitchButton(menuContext, parent()), nullptr);

  testkit::setPeerDisplays(context, *remote, 2, 0, false);
  setPrivacyMode("privacy_mode_impl_virtual_display");
  EXPECT_EQ(buildMonitorMenu(menuContext, parent()), nullptr);
  EXPECT_EQ(buildMainMonitorSwitchButton(menuContext, parent()), nullptr);
  // A privacy mode that allows switching.
  remote->ffiModel().pi().platform = "Mac OS";
  EXPECT_NE(buildMonitorMenu(menuContext, parent()), nullptr);
  EXPECT_NE(buildMainMonitorSwitchButton(menuContext, parent()), nullptr);
}

TEST_F(MonitorMenuTest, TheCyclersNeedTheirLocalOptions) {
  struct Case {
    bool main, minimized;
    bool mainShown, minimizedShown;
  };
  const Case cases[] = {{false, false, false, false}, {true, false, true, false}, {false, true, false, false},
                        {true, true, true, true}};
  std::shared_ptr<FFI> remote = start(2, 1);
  for (const Case& c : cases) {
    allowCycler(c.main, c.minimized);
    QWidget* mainButton = buildMainMonitorSwitchButton(menuContext, parent());
    QWidget* minimizedButton = buildMinimizedMonitorSwitchButton(menuContext, parent());
    EXPECT_EQ(mainButton != nullptr, c.mainShown) << c.main << c.minimized;
    EXPECT_EQ(minimizedButton != nullptr, c.minimizedShown) << c.main << c.minimized;
    if (mainButton) {
      auto* button = qobject_cast<QToolButton*>(mainButton);
      EXPECT_EQ(button->text(), "2");
      EXPECT_EQ(button->toolTip(), "Switch display (2/2)");
    }
  }
  // Pressing steps on; the label follows the shown display.
  auto* button = qobject_cast<QToolButton*>(buildMainMonitorSwitchButton(menuContext, parent()));
  press(button);
  EXPECT_EQ(switchedDisplays(), std::vector<std::string>{"[0]"});
  EXPECT_EQ(button->text(), "1");
}

TEST_F(MonitorMenuTest, InlineButtonsOnePerDisplayThenAll) {
  showInline(true);
  std::shared_ptr<FFI> remote = start(3, 1, true);
  QWidget* row = buildMonitorMenu(menuContext, parent());
  ASSERT_NE(row, nullptr);
  std::vector<QToolButton*> buttons = monitorButtons(row);
  EXPECT_EQ(indexes(buttons), (std::vector<int>{0, 1, 2, -1}));
  EXPECT_EQ(marked(buttons), std::vector<int>{1});
  EXPECT_TRUE(buttons[0]->toolTip().isEmpty()) << "no tooltips on the toolbar";

  press(buttons[1]);
  EXPECT_TRUE(switchedDisplays().empty()) << "the shown display again";
  press(buttons[2]);
  EXPECT_EQ(switchedDisplays(), std::vector<std::string>{"[2]"});
  EXPECT_EQ(marked(buttons), std::vector<int>{2});
  press(buttons[3]);
  EXPECT_EQ(switchedDisplays().back(), "[0, 1, 2]");
  EXPECT_EQ(marked(buttons), std::vector<int>{-1});

  // One UI session only: no all-displays button.
  testkit::setPeerDisplays(context, *remote, 2, 0, false);
  EXPECT_EQ(indexes(monitorButtons(buildMonitorMenu(menuContext, parent()))), (std::vector<int>{0, 1}));
}

TEST_F(MonitorMenuTest, DockedAtASideTheButtonsRunTopToBottom) {
  showInline(true);
  start(2, 0);
  const std::pair<ToolbarEdge, QBoxLayout::Direction> cases[] = {
      {ToolbarEdge::top, QBoxLayout::LeftToRight},
      {ToolbarEdge::bottom, QBoxLayout::LeftToRight},
      {ToolbarEdge::left, QBoxLayout::TopToBottom},
      {ToolbarEdge::right, QBoxLayout::TopToBottom},
  };
  for (const auto& [edge, direction] : cases) {
    QWidget* row = buildMonitorMenuAt(menuContext, edge, parent());
    auto* layout = qobject_cast<QBoxLayout*>(row->layout());
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->direction(), direction) << static_cast<int>(edge);
  }
}

TEST_F(MonitorMenuTest, TheSelectMonitorMenuHoldsTheButtonsAndTheWindowsChoice) {
  showInline(false);
  fake::scriptSync("wire_session_get_displays_as_individual_windows", syncText("N"));
  std::shared_ptr<FFI> remote = start(2, 0, true);
  QWidget* built = buildMonitorMenu(menuContext, parent());
  ASSERT_NE(built, nullptr);
  EXPECT_EQ(built->toolTip(), "Select Monitor");
  QWidget* row = openMenuRow(built);
  ASSERT_NE(row, nullptr);
  std::vector<QToolButton*> buttons = monitorButtons(row);
  EXPECT_EQ(indexes(buttons), (std::vector<int>{0, 1, -1}));
  EXPECT_EQ(buttons[1]->toolTip(), "#{2} monitor");
  EXPECT_EQ(buttons[2]->toolTip(), "All monitors");

  QMenu* menu = qobject_cast<QToolButton*>(built)->menu();
  menu->adjustSize();
  menu->ensurePolished();
  EXPECT_GT(testkit::saveScreenshot(*menu, "monitor_menu").height(), 0);
  QAction* individual = nullptr;
  for (QAction* action : menu->actions()) {
    if (action->text() == "Show displays as individual windows") individual = action;
  }
  ASSERT_NE(individual, nullptr);
  EXPECT_FALSE(individual->isChecked());
  individual->trigger();
  fake::settle();
  const std::vector<fake::Call> stored = fake::callsOf("wire_session_set_displays_as_individual_windows");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].args.at(1), "Y");

  // Chosen in the menu, display 2 shows in this view.
  press(buttons[1]);
  EXPECT_EQ(switchedDisplays(), std::vector<std::string>{"[1]"});

  // One UI session only: neither the all-displays button nor the windows choice.
  testkit::setPeerDisplays(context, *remote, 2, 0, false);
  Q_EMIT menu->aboutToShow();
  EXPECT_EQ(indexes(monitorButtons(menu)), (std::vector<int>{0, 1}));
  for (QAction* action : menu->actions()) EXPECT_NE(action->text(), "Show displays as individual windows");
}

TEST_F(MonitorMenuTest, WithIndividualWindowsADisplayOpensInItsOwnWindow) {
  MultiWindowHost host{[](MultiWindowContext&) {}};
  QWidget mainWidget;
  MultiWindowContext& main = host.adoptMainWindow(&mainWidget, {});
  std::vector<QString> asked;
  main.channel().setMethodHandler([&](MethodCall call) -> QCoro::Task<QVariant> {
    asked.push_back(call.method);
    co_return QVariant();
  });
  context.setWindowHost(&host);
  showInline(true);
  fake::scriptSync("wire_session_get_displays_as_individual_windows", syncText("Y"));
  start(2, 0, true);
  std::vector<QToolButton*> buttons = monitorButtons(buildMonitorMenu(menuContext, parent()));
  press(buttons[1]);
  EXPECT_TRUE(switchedDisplays().empty());
  testkit::waitUntil([&] { return !asked.empty(); });
  EXPECT_EQ(asked, std::vector<QString>{"open_monitor_session"});
  context.setWindowHost(nullptr);
}

TEST_F(MonitorMenuTest, TheMiniatureDrawsScaledDisplaysAtTheirLogicalSize) {
  std::shared_ptr<FFI> remote = start(2, 0);
  PeerInfo& pi = remote->ffiModel().pi();
  QList<Display> displays = pi.displays;
  displays[1].width = 3840;
  displays[1].height = 2160;
  displays[1].scale = 2.0;
  pi.setDisplays(displays);
  const MonitorMiniature layout = monitorMiniatureLayout(pi);
  ASSERT_EQ(layout.boxes.size(), 2u);
  EXPECT_DOUBLE_EQ(layout.size.height(), 32.0);
  EXPECT_DOUBLE_EQ(layout.boxes[0].rect.height(), 24.0);
  EXPECT_EQ(layout.boxes[1].rect.size(), layout.boxes[0].rect.size()) << "half its pixels";
  EXPECT_DOUBLE_EQ(layout.boxes[0].rect.left(), 4.0);
  EXPECT_DOUBLE_EQ(layout.boxes[1].rect.left(), layout.boxes[0].rect.right());
  EXPECT_DOUBLE_EQ(layout.size.width(), layout.boxes[1].rect.right() + 4.0);
  EXPECT_FALSE(monitorMiniaturePixmap(pi, 0, Qt::blue).isNull());

  pi.setDisplays({});
  EXPECT_TRUE(monitorMiniatureLayout(pi).boxes.empty());
  EXPECT_TRUE(monitorMiniaturePixmap(pi, 0, Qt::blue).isNull());
}

}  // namespace
}  // namespace vantor::ui
