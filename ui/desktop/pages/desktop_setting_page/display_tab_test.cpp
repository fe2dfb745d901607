// test-label: ui
// The Display settings tab on the stand-in core: radio groups that write their default and
// redraw, the thickness and custom quality controls under their choice, the codec and
// privacy-mode lists from the core's answers, and the on/off defaults' writing rule.
#include "ui/desktop/pages/desktop_setting_page/display_tab.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QPointer>
#include <QRadioButton>
#include <QSlider>

#include <algorithm>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_window_fixture.h"
#include "ui/common/widgets/setting_rows.h"
#include "ui/common/widgets/setting_widgets.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/platform_model/platform_ffi.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

class DisplayTabTest : public testkit::WindowOnFakeCore {
 protected:
  void TearDown() override {
    tab.reset();
    WindowOnFakeCore::TearDown();
  }
  void open() {
    tab = std::make_unique<DisplayTab>(context);
    settle();
  }
  static void stored(const std::string& key, const std::string& value) {
    fake::scriptSyncFor("wire_main_get_user_default_option", {key}, fake::syncText(value));
  }
  // The values of a group's radios, the chosen one marked with "*".
  QStringList group(const QString& key) const {
    QStringList values;
    QWidget* card = tab->findChild<QWidget*>(key);
    if (!card) return values;
    for (settings::Radio* radio : card->findChildren<settings::Radio*>())
      values << radio->objectName() + (radio->radio()->isChecked() ? "*" : "");
    return values;
  }
  std::vector<std::vector<std::string>> defaultWrites() const {
    std::vector<std::vector<std::string>> out;
    for (const fake::Call& call : fake::callsOf("wire_main_set_user_default_option")) out.push_back(call.args);
    return out;
  }

  std::unique_ptr<DisplayTab> tab;
};

TEST_F(DisplayTabTest, ChoicesWriteTheirDefaultAndTheControlsUnderThemFollow) {
  stored("view_style", "shrink");
  stored("scroll_style", "scrolledge");
  stored("image_quality", "custom");
  stored("custom_image_quality", "abc");
  open();
  EXPECT_EQ(group("view_style"), (QStringList{"original", "adaptive"})) << "an unknown style chooses none";
  EXPECT_EQ(group("scroll_style"), (QStringList{"scrollauto", "scrollbar", "scrolledge*"}));
  auto* thickness = tab->findChild<EdgeThicknessControl*>();
  ASSERT_TRUE(thickness);
  EXPECT_EQ(thickness->value(), 100) << "no stored thickness";
  EXPECT_TRUE(tab->findChild<CustomImageQualityControl*>());

  tab->findChild<QWidget*>("scroll_style")->findChild<settings::Radio*>("scrollauto")->radio()->click();
  stored("scroll_style", "scrollauto");
  settle();
  EXPECT_EQ(defaultWrites(), (std::vector<std::vector<std::string>>{{"scroll_style", "scrollauto"}}));
  EXPECT_EQ(group("scroll_style"), (QStringList{"scrollauto*", "scrollbar", "scrolledge"}));
  EXPECT_FALSE(tab->findChild<EdgeThicknessControl*>()) << "the thickness goes with its style";
}

TEST_F(DisplayTabTest, AStoredThicknessThatIsNoNumberShowsTheDefault) {
  stored("scroll_style", "scrolledge");
  struct Case {
    const char* stored;
    int shown;
  };
  for (const Case& c : {Case{"42", 42}, Case{"abc", 100}, Case{"nan", 100}, Case{"inf", 100}, Case{"-inf", 100}}) {
    stored("edge-scroll-edge-thickness", c.stored);
    open();
    auto* thickness = tab->findChild<EdgeThicknessControl*>();
    ASSERT_TRUE(thickness) << c.stored;
    EXPECT_EQ(thickness->value(), c.shown) << c.stored;
  }
}

TEST_F(DisplayTabTest, ADraggedThicknessIsStoredOnceWhenLetGo) {
  stored("scroll_style", "scrolledge");
  stored("edge-scroll-edge-thickness", "50");
  open();
  QPointer<EdgeThicknessControl> thickness = tab->findChild<EdgeThicknessControl*>();
  ASSERT_TRUE(thickness);
  thickness->setSliderDown(true);
  for (int position : {60, 70, 80}) {
    thickness->setSliderPosition(position);
    settle();
    ASSERT_TRUE(thickness) << "the slider being dragged stays";
  }
  EXPECT_TRUE(defaultWrites().empty());
  stored("edge-scroll-edge-thickness", "80");
  thickness->setSliderDown(false);
  settle();
  EXPECT_EQ(defaultWrites(), (std::vector<std::vector<std::string>>{{"edge-scroll-edge-thickness", "80"}}));
  ASSERT_TRUE(tab->findChild<EdgeThicknessControl*>());
  EXPECT_EQ(tab->findChild<EdgeThicknessControl*>()->value(), 80);

  // A key moves it one step and stores at once.
  tab->findChild<EdgeThicknessControl*>()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  settle();
  EXPECT_EQ(defaultWrites().back(), (std::vector<std::string>{"edge-scroll-edge-thickness", "81"}));
}

// A slider's value waits a second before it is stored; a redraw of the tab or its closing in
// that second stores it at once, and a redraw shows it.
TEST_F(DisplayTabTest, ASpeedOrQualityMovedJustBeforeARedrawOrTheCloseIsStored) {
  using namespace std::chrono_literals;
  stored("image_quality", "custom");
  stored("custom_image_quality", "50");
  stored("custom-fps", "30");
  stored("trackpad-speed", "100");
  open();
  auto* speed = tab->findChild<QSlider*>("trackpadSpeedSlider");
  ASSERT_TRUE(speed);
  speed->setValue(300);
  tab->findChild<CustomImageQualityControl*>()->qualitySlider()->setValue(80);
  clock.advance(500ms);
  // Another default ticked in that second redraws the tab.
  tab->findChild<QWidget*>("disable_audio")->findChild<QCheckBox*>()->click();
  settle();
  std::vector<std::vector<std::string>> writes = defaultWrites();
  EXPECT_NE(std::find(writes.begin(), writes.end(), std::vector<std::string>{"trackpad-speed", "300"}), writes.end());
  EXPECT_NE(std::find(writes.begin(), writes.end(), std::vector<std::string>{"custom_image_quality", "80.0"}),
            writes.end());
  ASSERT_TRUE(tab->findChild<QSlider*>("trackpadSpeedSlider"));
  EXPECT_EQ(tab->findChild<QSlider*>("trackpadSpeedSlider")->value(), 300) << "the redrawn slider shows the move";
  ASSERT_TRUE(tab->findChild<CustomImageQualityControl*>());
  EXPECT_EQ(tab->findChild<CustomImageQualityControl*>()->quality(), 80);

  const size_t before = writes.size();
  tab->findChild<QSlider*>("trackpadSpeedSlider")->setValue(450);
  tab->findChild<CustomImageQualityControl*>()->fpsSlider()->setValue(60);
  tab.reset();
  settle();
  writes = defaultWrites();
  writes.erase(writes.begin(), writes.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_NE(std::find(writes.begin(), writes.end(), std::vector<std::string>{"trackpad-speed", "450"}), writes.end());
  EXPECT_NE(std::find(writes.begin(), writes.end(), std::vector<std::string>{"custom-fps", "60.0"}), writes.end());
  clock.advance(2s);
  settle();
  EXPECT_EQ(defaultWrites().size(), before + writes.size()) << "nothing is stored twice";
}

TEST_F(DisplayTabTest, TheCodecAndPrivacyModeListsFollowTheCore) {
  struct Case {
    const char* hardware;
    QStringList codecs;
  };
  for (const Case& c : {Case{R"({"h264":true,"h265":false})", {"auto", "vp8", "vp9", "av1", "h264"}},
                        Case{R"({"h265":true})", {"auto", "vp8", "vp9", "av1", "h265"}},
                        Case{"not json", {"auto", "vp8", "vp9", "av1"}}}) {
    fake::scriptSync("wire_main_supported_hwdecodings", fake::syncText(c.hardware));
    open();
    EXPECT_EQ(group("codec-preference"), c.codecs) << c.hardware;
  }

  fake::scriptSync("wire_main_supported_privacy_mode_impls", fake::syncText(R"([["privacy_mode_impl_mag","Mag"]])"));
  open();
  EXPECT_EQ(tab->findChild<settings::Radio*>("privacy_mode_impl_mag"), nullptr) << "one implementation: no card";
  fake::scriptSync("wire_main_supported_privacy_mode_impls",
                   fake::syncText(R"([["impl_a","A"],["impl_b","B"]])"));
  fake::scriptSync("wire_main_default_privacy_mode_impl", fake::syncText("impl_b"));
  open();
  ASSERT_TRUE(tab->findChild<settings::Radio*>("impl_b"));
  EXPECT_TRUE(tab->findChild<settings::Radio*>("impl_b")->radio()->isChecked());
  tab->findChild<settings::Radio*>("impl_a")->radio()->click();
  settle();
  ASSERT_EQ(fake::callsOf("wire_main_set_option").size(), 1u);
  EXPECT_EQ(fake::callsOf("wire_main_set_option")[0].args, (std::vector<std::string>{"privacy-mode-impl-key", "impl_a"}));
}

TEST_F(DisplayTabTest, TheOnOffDefaultsWriteByTheirRule) {
  struct Case {
    const char* key;
    bool customClient;
    const char* before;
    const char* written;
  };
  for (const Case& c : {Case{"enable-file-copy-paste", false, "Y", "N"}, Case{"disable_audio", false, "Y", ""},
                        Case{"disable_audio", true, "Y", "N"}, Case{"view_only", false, "", "Y"}}) {
    SCOPED_TRACE(std::string(c.key) + (c.customClient ? " custom" : ""));
    fake::reset();
    WindowContext window{8, AppType::kMain, {}, bridge::processSymbols(), &clock};
    PlatformFfi core{window, DeviceInfo{"desk-1", "guid-1", "/tmp"}};
    fake::waitFor(core.init());
    fake::scriptSync("wire_is_custom_client", fake::syncBool(c.customClient));
    stored(c.key, c.before);
    fake::waitFor(setOtherDefaultSettingOption(window, c.key, std::string(c.before) != "Y"));
    EXPECT_EQ(defaultWrites(), (std::vector<std::vector<std::string>>{{c.key, c.written}}));
  }
  fake::reset();
  fake::waitFor(ffi.init());
  fake::scriptSync("wire_is_disable_settings", fake::syncBool(true));
  fake::scriptSyncFor("wire_main_get_local_option", {"allow-terminal-clipboard-write"}, fake::syncText("Y"));
  open();
  QWidget* terminal = tab->findChild<QWidget*>("allow-terminal-clipboard-write");
  ASSERT_TRUE(terminal);
  EXPECT_TRUE(terminal->findChild<QCheckBox*>()->isChecked());
  EXPECT_FALSE(terminal->findChild<QCheckBox*>()->isEnabled()) << "settings disabled";
  QCheckBox* mute = tab->findChild<QWidget*>("disable_audio")->findChild<QCheckBox*>();
  EXPECT_TRUE(mute->isEnabled());
  mute->click();
  settle();
  EXPECT_EQ(defaultWrites(), (std::vector<std::vector<std::string>>{{"disable_audio", "Y"}}));
}

}  // namespace
}  // namespace vantor::ui
