// test-label: ui
// The Display Settings menu: its sections for a remote desktop and for other session kinds, the
// custom scale row under the "custom" view style, the scroll styles, the codec and privacy
// sections, and a menu that refills in place when the view style turns custom.
#include "ui/desktop/widgets/remote_toolbar_display_menu.h"

#include <QImage>
#include <QLocale>
#include <QMenu>
#include <QToolButton>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_screenshot.h"
#include "tests/fixtures/ui_session_fixture.h"
#include "ui/common/shared_state.h"
#include "ui/common/widgets/setting_widgets.h"
#include "ui/common/widgets/custom_scale_base.h"
#include "ui/desktop/widgets/remote_toolbar_menus.h"
#include "ui/models/ffi.h"
#include "ui/models/model.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

// Makes the fake core answer each listed key with the key itself, so the tests can compare menu
// texts with the keys they pass here. The reply is bound to the pair of key and system locale, and
// a key left out of the list gets no script from this function.
void echoTranslations(std::initializer_list<const char*> keys) {
  const std::string locale = QLocale::system().name().toStdString();
  for (const char* key : keys) fake::scriptSyncFor("wire_translate", {key, locale}, fake::list({{std::string(key)}, {true}}));
}

// A test scripts the core's answers with style(), calls open() to build the button and fill its
// menu, then inspects the rows through find() or the returned list. The pointers into the menu
// hold only until it is refilled or open() runs again.
class DisplayMenuTest : public testkit::SessionOnFakeCore {
 protected:
  void SetUp() override {
    SessionOnFakeCore::SetUp();
    // Scripted before any menu is built, since the expected lists below hold these keys as the
    // visible texts.
    echoTranslations({"Display Settings", "Scale original", "Scale adaptive", "Scale custom", "ScrollAuto", "Scrollbar",
                      "ScrollEdge", "Image Quality", "Good image quality", "Balanced", "Optimize reaction time",
                      "Custom", "Codec", "Auto", "Resolution", "Virtual display", "Plug out all", "Show remote cursor",
                      "Zoom cursor", "Show quality monitor", "Disable clipboard", "Lock after session end",
                      "Privacy mode"});
    remote = startUiInputSession();
    initSharedStates(context.registry(), "peer-1");
    fake::settle();
    // Peer facts are written straight into the model; a test adds the resolutions, features or
    // displays its own sections need.
    remote->ffiModel().pi().version = "1.5.3";
    remote->ffiModel().pi().platform = "Windows";
  }
  void TearDown() override {
    // The widgets go first, while their session still exists, then the session, and the base
    // fixture last.
    holder.reset();
    remote.reset();
    SessionOnFakeCore::TearDown();
  }
  // Sections wait for the core, and handling one answer can lead to another request, so a single
  // round may not be enough; eight is a fixed allowance.
  void settleLong() {
    for (int i = 0; i < 8; ++i) fake::settle();
  }
  // Scripts the three reads behind the style sections; the edge thickness is 100 throughout.
  // Several tests call it again before a step after which the menu may read these values anew.
  void style(const char* view, const char* scroll = "scrollauto") {
    fake::scriptReplies("wire_session_get_view_style", {fake::ok({std::string(view)})});
    fake::scriptReplies("wire_session_get_scroll_style", {fake::ok({std::string(scroll)})});
    fake::scriptReplies("wire_session_get_edge_scroll_edge_thickness", {fake::ok({int64_t{100}})});
  }
  // The open menu as texts: "-" a divider, "[X]" a submenu, a widget row by its text.
  QStringList open(std::shared_ptr<FFI> session = nullptr) {
    // Replacing the holder destroys the widgets of an earlier open(), so pointers taken from that
    // menu must not be used afterwards.
    holder = std::make_unique<QWidget>();
    ToolbarMenuContext menuContext{"peer-1", session ? session : remote, nullptr, [this](bool on) { fullscreen.push_back(on); }};
    button = qobject_cast<QToolButton*>(buildDisplayMenu(menuContext, holder.get()));
    EXPECT_TRUE(button);
    // EXPECT_TRUE does not stop the function, and the ASSERT macros cannot be used where a value
    // is returned, so this keeps a null button from being dereferenced; the caller then sees an
    // empty list.
    if (!button) return {};
    EXPECT_EQ(button->toolTip(), "Display Settings");
    // Emitting the signal fills the menu without showing it. Tests that need a visible menu call
    // popup() themselves.
    emit button->menu()->aboutToShow();
    settleLong();
    return layout(*button->menu());
  }
  static QStringList layout(QMenu& menu) {
    QStringList out;
    for (QAction* action : menu.actions()) {
      // Hidden actions are left out, so an expected list describes only the rows a user would see.
      if (!action->isVisible()) continue;
      if (action->isSeparator()) {
        out << "-";
      } else if (action->menu()) {
        out << "[" + action->menu()->title() + "]";
      } else {
        // Widget rows can be read this way because their builders also set the action's text,
        // which the row itself does not draw.
        out << action->text();
      }
    }
    return out;
  }
  // Finds the first top-level action with exactly this text, or null. A submenu is found by its
  // bare title, "Virtual display" and not "[Virtual display]", and rows inside submenus are not
  // searched.
  QAction* find(const QString& text) {
    for (QAction* action : button->menu()->actions())
      if (action->text() == text) return action;
    return nullptr;
  }

  std::shared_ptr<FFI> remote;
  std::unique_ptr<QWidget> holder;
  QToolButton* button = nullptr;
  std::vector<bool> fullscreen;
};

// The base case: no resolutions, privacy feature or virtual displays are set on the peer, and the
// expected list has no sections for them.
TEST_F(DisplayMenuTest, RemoteDesktopSectionsInOrder) {
  style("adaptive");
  EXPECT_EQ(open(), (QStringList{"Scale original", "Scale adaptive", "Scale custom", "-", "[Image Quality]", "-",
                                 "Show remote cursor", "Zoom cursor", "-", "Show quality monitor", "Disable clipboard",
                                 "Lock after session end"}));
  EXPECT_TRUE(find("Scale adaptive")->isChecked());
}

TEST_F(DisplayMenuTest, OtherSessionKindsGetFewerSections) {
  style("adaptive");
  remote->ffiModel().pi().features.privacyMode = true;
  // A second session for the same peer under its own id. The menu state keeps its session only
  // weakly, so this pointer has to stay alive while the menu is built.
  auto camera = FFI::create(ffi, QUuid::createUuid());
  StartOptions options;
  options.isViewCamera = true;
  camera->start("peer-1", options);
  fake::settle();
  camera->ffiModel().pi().platform = "Windows";
  // The peer offers two resolutions, yet the expected list has no "[Resolution]" row.
  camera->ffiModel().pi().resolutions = {{1920, 1080}, {1280, 720}};
  EXPECT_EQ(open(camera), (QStringList{"Scale original", "Scale adaptive", "Scale custom", "-", "[Image Quality]", "-",
                                       "Show quality monitor"}));
}

TEST_F(DisplayMenuTest, CustomStyleShowsTheScaleRowAndScrollStyles) {
  style("custom", "scrolledge");
  const QStringList got = open();
  // Only the first nine rows are compared; what follows them is left open here.
  ASSERT_GE(got.size(), 9);
  EXPECT_EQ(got.mid(0, 9), (QStringList{"Scale original", "Scale adaptive", "Scale custom", "custom scale", "-",
                                        "ScrollAuto", "Scrollbar", "ScrollEdge", "edge thickness"}));
  // The row's text is set apart from its widget, so the controls themselves are looked up as well.
  EXPECT_TRUE(button->menu()->findChild<CustomScaleControls*>());
  // Nothing overflows the view: the scroll styles cannot be chosen.
  EXPECT_FALSE(find("ScrollAuto")->isEnabled());
  // Once it does, the open menu is rebuilt with them enabled.
  button->menu()->popup(QPoint(0, 0));
  settleLong();
  // The rebuild reads the styles again, so the same answers are scripted once more before the
  // overflow flag sets it off.
  style("custom", "scrolledge");
  remote->canvasModel().imageOverflows().set(true);
  settleLong();
  // Looked up afresh, because the rebuild replaces the actions found earlier.
  ASSERT_TRUE(find("ScrollAuto"));
  EXPECT_TRUE(find("ScrollAuto")->isEnabled());
  EXPECT_TRUE(find("ScrollEdge")->isEnabled());
}

TEST_F(DisplayMenuTest, CodecResolutionVirtualDisplayAndPrivacySections) {
  style("original");
  fake::scriptReplies("wire_session_alternative_codecs", {fake::ok({std::string(R"({"vp8":true,"av1":false,"h264":false,"h265":false})")})});
  PeerInfo& pi = remote->ffiModel().pi();
  pi.features.privacyMode = true;
  pi.platformAdditions = {{"is_installed", true}, {"idd_impl", "amyuni_idd"}, {"amyuni_virtual_displays", 1}};
  Display display;
  display.width = 1920;
  display.height = 1080;
  pi.setDisplays({display});
  pi.currentDisplay = 0;
  pi.resolutions = {{1920, 1080}, {1280, 720}};
  // The model's rectangle, the display and the first resolution all agree on 1920 by 1080.
  remote->ffiModel().rect = QRectF(0, 0, 1920, 1080);
  const QStringList got = open();
  for (const char* section : {"[Image Quality]", "[Codec]", "[Resolution]", "[Virtual display]", "Privacy mode"})
    EXPECT_TRUE(got.contains(section)) << section;
  // indexOf gives -1 for a missing row, which would pass as "earlier", so these order checks rely
  // on the contains checks above.
  EXPECT_LT(got.indexOf("[Codec]"), got.indexOf("[Resolution]"));
  EXPECT_LT(got.indexOf("[Resolution]"), got.indexOf("[Virtual display]"));
  EXPECT_FALSE(got.contains("Zoom cursor")) << "the original view style";
  EXPECT_TRUE(find("Privacy mode")->isEnabled());

  remote->ffiModel().peerStates("peer-1").setViewOnly(true);
  // The view-only state is set between two openings; the privacy entry must still be present in
  // the new menu, but disabled.
  open();
  EXPECT_FALSE(find("Privacy mode")->isEnabled());
}

TEST_F(DisplayMenuTest, AmyuniVirtualDisplayButtonsFollowPrivacyModeWhileTheMenuIsOpen) {
  style("adaptive");
  PeerInfo& pi = remote->ffiModel().pi();
  pi.platformAdditions = {{"is_installed", true}, {"idd_impl", "amyuni_idd"}, {"amyuni_virtual_displays", 1}};
  ASSERT_TRUE(open().contains("[Virtual display]"));
  // The submenu and its controls are fetched once and used to the end, so the test also requires
  // that a privacy change updates them in place instead of rebuilding them.
  QMenu* virtualDisplays = find("Virtual display")->menu();
  auto* minus = virtualDisplays->findChild<QToolButton*>("virtual_display_minus");
  auto* plus = virtualDisplays->findChild<QToolButton*>("virtual_display_plus");
  ASSERT_TRUE(minus && plus);
  QAction* plugOut = nullptr;
  // find() looks only at the top level, so the submenu is searched by hand.
  for (QAction* action : virtualDisplays->actions())
    if (action->text() == "Plug out all") plugOut = action;
  ASSERT_TRUE(plugOut);
  const auto enabled = [&] {
    return std::vector<bool>{minus->isEnabled(), plus->isEnabled(), plugOut->isEnabled()};
  };
  EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true}));

  // The observable was registered by initSharedStates in SetUp; setting it stands for a change
  // that comes while the menu is open.
  std::shared_ptr<Observable<QString>> privacy = PrivacyModeState::find(context.registry(), "peer-1");
  ASSERT_TRUE(privacy);
  privacy->set("privacy_mode_impl_mag");
  // Checked without settling: the observers have to run inside set() itself.
  EXPECT_EQ(enabled(), (std::vector<bool>{false, false, false}));
  // A click on a disabled button does nothing in Qt; settling first gives a wrongly sent call time
  // to show up.
  plus->click();
  settleLong();
  EXPECT_TRUE(fake::callsOf("wire_session_toggle_virtual_display").empty());

  privacy->set("");
  EXPECT_EQ(enabled(), (std::vector<bool>{true, true, true}));
}

TEST_F(DisplayMenuTest, ChoosingAStyleOfTheLateBuiltSectionReachesTheCore) {
  // The section comes after the core's answer and is moved into its place in the menu.
  style("original");
  open();
  QAction* adaptive = find("Scale adaptive");
  ASSERT_TRUE(adaptive);
  // A closing entry runs its choice on the triggered signal. That connection has the action as its
  // context, so it survives the move from one menu to another; with the menu as context, this
  // trigger would reach nothing.
  adaptive->trigger();
  settleLong();
  const auto set = fake::callsOf("wire_session_set_view_style");
  // Exactly one call: a choice that was connected twice would show up here.
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].args.at(1), "adaptive");
}

TEST_F(DisplayMenuTest, TheEdgeThicknessSliderStoresEachStepAndADragOnceItsThumbIsLetGo) {
  style("custom", "scrolledge");
  open();
  auto* slider = button->menu()->findChild<EdgeThicknessControl*>("edge_thickness");
  ASSERT_TRUE(slider);
  EXPECT_TRUE(slider->isEnabled());
  // The start value is the thickness scripted by style().
  EXPECT_EQ(slider->value(), 100);
  // A key step is stored and reaches the canvas.
  style("custom", "scrolledge");
  // One single step takes the value from 100 to 101, with no thumb held down.
  slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  settleLong();
  auto set = fake::callsOf("wire_session_set_edge_scroll_edge_thickness");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].args.at(1), "101");
  EXPECT_EQ(remote->canvasModel().edgeScrollEdgeThickness(), 101);
  // A drag: nothing while the thumb is held, the last value once it is let go.
  slider = button->menu()->findChild<EdgeThicknessControl*>("edge_thickness");
  // Fetched again in case storing the step rebuilt the rows, which would leave the old pointer
  // dangling.
  ASSERT_TRUE(slider);
  slider->setSliderDown(true);
  for (int v : {110, 120, 130}) slider->setValue(v);
  settleLong();
  // The recorded calls add up over the test, so the one call here is still that of the key step.
  EXPECT_EQ(fake::callsOf("wire_session_set_edge_scroll_edge_thickness").size(), 1u);
  style("custom", "scrolledge");
  slider->setSliderDown(false);
  settleLong();
  set = fake::callsOf("wire_session_set_edge_scroll_edge_thickness");
  // Two calls in all, not four: 110 and 120 are never sent, and letting go sends 130.
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set[1].args.at(1), "130");
}

TEST_F(DisplayMenuTest, ChoosingCustomKeepsTheMenuOpenAndShowsTheScaleRow) {
  style("adaptive");
  open();
  // Really shown this time, since the test ends by checking that the menu is still visible.
  button->menu()->popup(QPoint(0, 0));
  settleLong();
  QAction* custom = find("Scale custom");
  ASSERT_TRUE(custom);
  auto* row = qobject_cast<QWidgetAction*>(custom);
  ASSERT_TRUE(row) << "a row that keeps the menu open";
  // Scripted before the click, because the refill it causes reads the view style again.
  style("custom");
  // findChild searches only below the widget, so when the row's widget is the radio button itself
  // it gives null and the widget is clicked directly. The button is clicked rather than the action
  // triggered, because a row that stays open runs its choice from the button's clicked signal.
  row->defaultWidget()->findChild<QAbstractButton*>() ? row->defaultWidget()->findChild<QAbstractButton*>()->click()
                                                       : qobject_cast<QAbstractButton*>(row->defaultWidget())->click();
  settleLong();
  const auto set = fake::callsOf("wire_session_set_view_style");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].args.at(1), "custom");
  EXPECT_TRUE(button->menu()->isVisible());
  EXPECT_TRUE(layout(*button->menu()).contains("custom scale"));
}

// A picture of the open menu for a look at its layout, left in the test's working directory.
TEST_F(DisplayMenuTest, ScreenshotOfTheOpenMenu) {
  style("custom", "scrolledge");
  open();
  button->menu()->popup(QPoint(0, 0));
  settleLong();
  const QImage shot = button->menu()->grab().toImage();
  ASSERT_FALSE(shot.isNull());
  // A loose check of the shape: a menu 400 pixels wide has to be more than 100 high.
  EXPECT_GT(shot.height(), shot.width() / 4) << "a menu of many rows";
  EXPECT_TRUE(testkit::saveScreenshot(shot, "display_menu"));
}

}  // namespace
}  // namespace vantor::ui
