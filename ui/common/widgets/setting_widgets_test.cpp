// test-label: ui
// The shared setting controls on the stand-in core and the manual clock: the chooser's choices,
// the trackpad speed's field and slider with its one-second debounce, the edge thickness
// slider (and its picture in both themes), the custom image quality form and its options, the
// shortcut row, the voice call's input devices, and names for every control.
#include "ui/common/widgets/setting_widgets.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_screenshot.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "tests/fixtures/ui_testkit.h"
#include "tests/fixtures/ui_widget_walker.h"
#include "ui/common/audio_input.h"
#include "ui/common/theme.h"
#include "ui/desktop/pages/desktop_keyboard_shortcuts_page/desktop_keyboard_shortcuts_page.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

class SettingWidgetsTest : public ::testing::Test {
 protected:
  void SetUp() override { testkit::freshBridge(window); }
  void TearDown() override { fake::settle(); }
  void advance(int ms) { clock.advance(Millis(ms)); }
  // The user default options written so far, as "key=value".
  std::vector<std::string> writes() {
    fake::settle();
    std::vector<std::string> all;
    for (const fake::Call& call : fake::callsOf("wire_main_set_user_default_option"))
      all.push_back(call.args.at(0) + "=" + call.args.at(1));
    return all;
  }

  QApplication& app = testkit::qt_application();
  testkit::ManualUiClock clock;
  WindowContext window{0, AppType::kMain, {}, bridge::processSymbols(), &clock};
};

TEST_F(SettingWidgetsTest, ComboBoxReportsTheFirstKeyOfAChosenText) {
  struct Case {
    QString initialKey;
    QString choose;
    QStringList reported;
    QString shown;
  };
  const QStringList keys{"a", "b", "c"};
  const QStringList values{"Alpha", "Same", "Same"};
  for (const Case& c : std::vector<Case>{{"missing", "Alpha", {}, "Alpha"},  // the first text, chosen again
                                         {"missing", "Same", {"b"}, "Same"},
                                         {"c", "Same", {}, "Same"},          // the text shown already
                                         {"c", "Alpha", {"a"}, "Alpha"},
                                         {"b", QString(), {}, "Same"}}) {   // no choice
    SCOPED_TRACE((c.initialKey + " " + c.choose).toStdString());
    QStringList reported;
    ComboBox box(keys, values, c.initialKey, [&reported](const QString& key) { reported << key; });
    box.choose(c.choose);
    EXPECT_EQ(reported, c.reported);
    EXPECT_EQ(box.current(), c.shown);
    EXPECT_EQ(box.chooser()->currentText(), c.shown);
  }
  // The chooser's own choice goes the same way; a disabled one cannot be opened.
  QStringList reported;
  ComboBox box(keys, values, "a", [&reported](const QString& key) { reported << key; });
  EXPECT_EQ(box.chooser()->height(), 42);
  emit box.chooser()->activated(2);
  EXPECT_EQ(reported, QStringList{"b"});
  ComboBox off(keys, values, "a", {}, false);
  EXPECT_FALSE(off.chooser()->isEnabled());
}

TEST_F(SettingWidgetsTest, TrackpadSpeedFieldAndSlider) {
  struct Case {
    const char* action;  // "type", "submit", "slide"
    QString text;
    int value;
    int stored;     // the holder after the action
    QString field;  // the field after it
  };
  for (const Case& c : std::vector<Case>{{"type", "5", 0, 100, "5"},
                                         {"submit", "5", 0, 10, "10"},
                                         {"type", "1500", 0, 100, "1500"},
                                         {"submit", "1500", 0, 1000, "1000"},
                                         {"type", "250", 0, 250, "250"},
                                         {"type", "abc", 0, 100, "abc"},
                                         {"submit", "abc", 0, 100, "abc"},
                                         {"slide", "", 334, 330, "330"}}) {
    SCOPED_TRACE(std::string(c.action) + " " + c.text.toStdString());
    int speed = 100;
    std::vector<int> delivered;
    TrackpadSpeedControl control(window, speed, {.onDebouncer = [&delivered](int v) { delivered.push_back(v); }});
    EXPECT_EQ(control.field()->text(), "100");
    EXPECT_EQ(control.slider()->value(), 100);
    if (std::string(c.action) == "slide") {
      control.slider()->setValue(c.value);
    } else {
      control.field()->setText(c.text);
      if (std::string(c.action) == "type")
        control.typed(c.text);
      else
        control.submitted(c.text);
    }
    EXPECT_EQ(speed, c.stored);
    EXPECT_EQ(control.field()->text(), c.field);
    EXPECT_EQ(control.slider()->value(), c.stored);
    advance(1000);
    // Only what was applied (slid or submitted) reaches the debouncer; typing does not.
    const bool applied = std::string(c.action) != "type" && speed != 100;
    EXPECT_EQ(delivered, applied ? std::vector<int>{c.stored} : std::vector<int>{});
  }
}

TEST_F(SettingWidgetsTest, TrackpadSpeedDebouncesToTheLastValueAndHonoursCallbacks) {
  int speed = 100;
  std::vector<int> delivered;
  QStringList changed;
  TrackpadSpeedControl control(window, speed,
                               {.onDebouncer = [&delivered](int v) { delivered.push_back(v); },
                                .onTextChanged = [&changed](const QString& t) { changed << t; }});
  for (int value : {200, 300, 400}) {
    control.slider()->setValue(value);
    advance(500);
  }
  EXPECT_TRUE(delivered.empty());
  advance(500);
  EXPECT_EQ(delivered, std::vector<int>{400});
  EXPECT_EQ(changed, (QStringList{"200", "300", "400"}));
  // With a text-changed callback a submit is the caller's: nothing is applied.
  control.field()->setText("700");
  control.submitted("700");
  EXPECT_EQ(speed, 400);

  QStringList submitted;
  int other = 100;
  TrackpadSpeedControl taking(window, other, {.onTextSubmitted = [&submitted](const QString& t) { submitted << t; }});
  taking.submitted("5");
  EXPECT_EQ(submitted, QStringList{"5"});
  EXPECT_EQ(other, 100);
}

TEST_F(SettingWidgetsTest, EdgeThicknessSliderDescribesItsValue) {
  std::vector<double> changes;
  EdgeThicknessControl slider(window, 42.4, [&changes](double v) { changes.push_back(v); });
  EXPECT_EQ(slider.minimum(), 20);
  EXPECT_EQ(slider.maximum(), 150);
  EXPECT_EQ(slider.value(), 42);
  EXPECT_EQ(slider.accessibleDescription(), "42px");
  slider.setValue(151);
  EXPECT_EQ(slider.value(), 150);
  EXPECT_EQ(slider.accessibleDescription(), "150px");
  EXPECT_EQ(changes, std::vector<double>{150});
  EdgeThicknessControl fixed(window, 30, {});
  EXPECT_FALSE(fixed.isEnabled());
}

TEST_F(SettingWidgetsTest, CustomImageQualityStartsInRangeAndDebounces) {
  struct Case {
    double quality, fps;
    bool showMore;
    double shownQuality, shownFps;
    bool more;
    int sliderMax;
  };
  for (const Case& c : std::vector<Case>{{150, 0, true, 150, 30, true, 2000},
                                         {150, 60, false, 50, 60, false, 100},
                                         {5, 121, true, 50, 30, false, 100},
                                         {2001, 4, true, 50, 30, false, 100},
                                         {100, 120, true, 100, 120, false, 100}}) {
    SCOPED_TRACE(c.quality);
    CustomImageQualityControl control(window, {.quality = c.quality, .fps = c.fps, .setQuality = [](double) {},
                                               .setFps = [](double) {}, .showFps = true, .showMoreQuality = c.showMore});
    EXPECT_EQ(control.quality(), c.shownQuality);
    EXPECT_EQ(control.fps(), c.shownFps);
    EXPECT_EQ(control.moreQuality(), c.more);
    EXPECT_EQ(control.qualitySlider()->maximum(), c.sliderMax);
    EXPECT_EQ(control.moreBox() != nullptr, c.showMore);
    if (control.moreBox()) {
      EXPECT_EQ(control.moreBox()->isChecked(), c.more);
    }
    EXPECT_EQ(control.findChild<QLabel*>("fpsLabel")->text(), QString("%1 FPS").arg(c.shownFps));
  }

  std::vector<double> qualities;
  std::vector<double> rates;
  CustomImageQualityControl control(window, {.quality = 150, .fps = 30,
                                             .setQuality = [&qualities](double v) { qualities.push_back(v); },
                                             .setFps = [&rates](double v) { rates.push_back(v); }});
  EXPECT_EQ(control.findChild<QLabel*>("qualityLabel")->text(), "150% Bitrate");
  control.moreBox()->setChecked(false);
  EXPECT_EQ(control.quality(), 100);
  EXPECT_EQ(control.qualitySlider()->maximum(), 100);
  EXPECT_EQ(control.findChild<QLabel*>("qualityLabel")->text(), "100% Bitrate");
  control.qualitySlider()->setValue(63);  // onto the steps of 5
  control.fpsSlider()->setValue(44);
  advance(999);
  EXPECT_TRUE(qualities.empty());
  control.fpsSlider()->setValue(61);
  advance(1);
  EXPECT_EQ(qualities, std::vector<double>{65});
  EXPECT_TRUE(rates.empty());
  advance(999);
  EXPECT_EQ(rates, std::vector<double>{60});
  // A slider without its setter does not move.
  CustomImageQualityControl fixed(window, {.quality = 50, .fps = 30, .setQuality = {}, .setFps = [](double) {}});
  EXPECT_FALSE(fixed.qualitySlider()->isEnabled());
  EXPECT_TRUE(fixed.fpsSlider()->isEnabled());
}

TEST_F(SettingWidgetsTest, CustomImageQualitySettingReadsAndWritesTheUserDefaults) {
  EXPECT_EQ(optionNumberText(55), "55.0");
  EXPECT_EQ(optionNumberText(62.5), "62.5");
  EXPECT_EQ(optionNumberText(1000), "1000.0");
  struct Case {
    std::string quality, fps;
    bool fpsFixed;
    double shownQuality, shownFps;
  };
  for (const Case& c : std::vector<Case>{{"75.0", "45", false, 75, 45},
                                         {"high", "", true, 50, 30},
                                         {"300", "200", false, 300, 30}}) {
    SCOPED_TRACE(c.quality);
    fake::reset();
    fake::scriptSyncFor("wire_main_get_user_default_option", {"custom_image_quality"}, fake::syncText(c.quality));
    fake::scriptSyncFor("wire_main_get_user_default_option", {"custom-fps"}, fake::syncText(c.fps));
    fake::scriptSyncFor("wire_main_is_option_fixed", {"custom-fps"}, fake::syncBool(c.fpsFixed));
    std::unique_ptr<CustomImageQualityControl> form(customImageQualitySetting(window));
    EXPECT_EQ(form->quality(), c.shownQuality);
    EXPECT_EQ(form->fps(), c.shownFps);
    EXPECT_TRUE(form->qualitySlider()->isEnabled());
    EXPECT_EQ(form->fpsSlider()->isEnabled(), !c.fpsFixed);
    ASSERT_NE(form->moreBox(), nullptr);
    form->qualitySlider()->setValue(form->moreQuality() ? 550 : 55);
    advance(1000);
    EXPECT_EQ(writes(), std::vector<std::string>{std::string("custom_image_quality=") + (form->moreQuality() ? "550.0" : "55.0")});
  }
}

TEST_F(SettingWidgetsTest, ShortcutsRowOpensTheShortcutPage) {
  std::vector<std::unique_ptr<QWidget>> pushed;
  std::unique_ptr<QWidget> row(shortcutsConfigureRow(window, [&pushed](QWidget* page) { pushed.emplace_back(page); }));
  auto* button = qobject_cast<QPushButton*>(row.get());
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->accessibleName(), "Configure shortcuts...");
  button->click();
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_NE(qobject_cast<DesktopKeyboardShortcutsPage*>(pushed[0].get()), nullptr);
}

// The devices come from the core; "System Sound" leads where loopback works and stands for the
// core's default (the empty text), both in what is shown and what is stored.
TEST_F(SettingWidgetsTest, AudioInputListsTheCoresDevices) {
  struct Case {
    bool loopback;
    std::vector<std::string> inputs;
    std::string stored;  // the core's current device
    QStringList devices;
    QString current;
  };
  for (const Case& c : std::vector<Case>{{false, {}, "", {}, ""},
                                         {true, {}, "", {"System Sound"}, "System Sound"},
                                         {true, {"Mic"}, "Mic", {"System Sound", "Mic"}, "Mic"},
                                         {false, {"Mic", "Headset"}, "", {"Mic", "Headset"}, ""}}) {
    SCOPED_TRACE(c.devices.join(",").toStdString());
    fake::reset();
    fake::scriptSync("wire_main_audio_support_loopback", fake::syncBool(c.loopback));
    std::vector<fake::Value> names;
    for (const std::string& name : c.inputs) names.push_back({name});
    fake::scriptReplies("wire_main_get_sound_inputs", {fake::ok(fake::list(names))});
    fake::scriptReplies("wire_get_voice_call_input_device", {fake::ok({c.stored})});
    const AudioInputList list = fake::waitFor(AudioInput::load(window, false));
    EXPECT_EQ(list.devices, c.devices);
    EXPECT_EQ(list.current, c.current);

    int built = 0;
    std::function<void(const QString&)> choose;
    std::unique_ptr<QWidget> holder(AudioInput::build(
        window,
        [&](const QStringList& devices, const QString& current, std::function<void(const QString&)> set) -> QWidget* {
          ++built;
          EXPECT_EQ(devices, c.devices);
          EXPECT_EQ(current, c.current);
          choose = set;
          return new QLabel(current);
        },
        false));
    for (int turn = 0; turn < 20; ++turn) fake::settle();
    EXPECT_EQ(built, c.devices.isEmpty() ? 0 : 1);
    EXPECT_EQ(holder->findChildren<QLabel*>().size(), c.devices.isEmpty() ? 0 : 1);
    if (!choose) continue;
    for (const QString& device : c.devices) choose(device);
    fake::settle();
    std::vector<std::string> stored;
    for (const fake::Call& call : fake::callsOf("wire_set_voice_call_input_device")) {
      EXPECT_EQ(call.args.at(0), "false");
      stored.push_back(call.args.at(1));
    }
    std::vector<std::string> expected;
    for (const QString& device : c.devices) expected.push_back(device == "System Sound" ? "" : device.toStdString());
    EXPECT_EQ(stored, expected);
  }
}

TEST_F(SettingWidgetsTest, ControlsHaveNames) {
  QWidget page;
  auto* layout = new QVBoxLayout(&page);
  int speed = 100;
  layout->addWidget(new ComboBox({"a"}, {"Alpha"}, "a", {}));
  layout->addWidget(new TrackpadSpeedControl(window, speed, {}));
  layout->addWidget(new EdgeThicknessControl(window, 50, [](double) {}));
  layout->addWidget(new CustomImageQualityControl(window, {.setQuality = [](double) {}, .setFps = [](double) {}}));
  layout->addWidget(shortcutsConfigureRow(window, {}));
  page.show();
  EXPECT_EQ(testkit::unnamedInteractiveWidgets(&page), QStringList{});
}

class SettingScreenshotTest : public SettingWidgetsTest, public ::testing::WithParamInterface<const char*> {};

// The edge thickness slider in the theme: the thumb in the theme's primary colour prints the
// value in white.
TEST_P(SettingScreenshotTest, EdgeThicknessInBothThemes) {
  const bool dark = std::string(GetParam()) == "dark";
  MyTheme& theme = MyTheme::of(window);
  theme.setAppMode(dark ? ThemeMode::kDark : ThemeMode::kLight);
  QWidget frame;
  theme.setWindowWidget(&frame);
  frame.setAttribute(Qt::WA_StyledBackground);
  frame.resize(320, 60);
  auto* layout = new QVBoxLayout(&frame);
  auto* slider = new EdgeThicknessControl(window, 85, [](double) {});
  layout->addWidget(slider);
  frame.show();
  QApplication::processEvents();
  const QImage image = frame.grab().toImage();
  EXPECT_TRUE(testkit::saveScreenshot(image, QString("edge_thickness_%1").arg(GetParam())));
  const QColor accent = theme.theme().accent;
  const QRect box(slider->mapTo(&frame, QPoint(0, 0)), slider->size());
  // The thumb sits in the middle for 85 of 20..150.
  const int middle = box.left() + EdgeThicknessControl::kThumb.width() / 2 +
                     (box.width() - EdgeThicknessControl::kThumb.width()) / 2;
  int thumbPixels = 0;
  int white = 0;
  for (int x = middle - 26; x <= middle + 26; ++x) {
    for (int y = box.center().y() - 12; y <= box.center().y() + 12; ++y) {
      const QColor at = image.pixelColor(x, y);
      if (std::abs(at.red() - accent.red()) < 8 && std::abs(at.green() - accent.green()) < 8 &&
          std::abs(at.blue() - accent.blue()) < 8)
        ++thumbPixels;
      if (at.lightness() > 240) ++white;
    }
  }
  EXPECT_GT(thumbPixels, 52 * 24 / 2);
  EXPECT_GT(white, 10);
  // Not the background: the window colour of the theme around it.
  EXPECT_EQ(image.pixelColor(2, 2).lightness() < 128, dark);
}

INSTANTIATE_TEST_SUITE_P(Themes, SettingScreenshotTest, ::testing::Values("light", "dark"));

}  // namespace
}  // namespace vantor::ui
