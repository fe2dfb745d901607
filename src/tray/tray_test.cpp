// test-label: platform
// The tray's menu, tooltip and image, and its event loop on a private X display with a tray
// host: the icon is clicked and its entries picked as a user would.
#include "src/tray/tray.h"

#include "libs/zqh_common/src/config/options.h"
#include "src/tray/tray_desktop.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <gtest/gtest.h>
// After gtest and Qt: Xlib's macros (None, Bool) clash with their names.
#include <X11/Xlib.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace vantor::tray {
namespace {

using namespace std::chrono_literals;
namespace cfg = zqh_common::config;

// LANGUAGE for the lifetime of the guard.
class LanguageEnv {
 public:
  explicit LanguageEnv(const std::string& language) { setenv("LANGUAGE", language.c_str(), 1); }
  ~LanguageEnv() { unsetenv("LANGUAGE"); }
};

TEST(TrayMenu, EntriesAndTooltipFollowTheBuildAndTheLanguage) {
  testkit::TempConfigHome home;
  struct Case {
    const char* name;
    const char* hide_stop_service;
    const char* language;
    std::vector<std::pair<MenuItem, std::string>> entries;
    std::string tooltip;
  };
  const Case cases[] = {
      {"both entries", "", "en_US", {{MenuItem::Open, "Open"}, {MenuItem::StopService, "Stop service"}},
       "Vantor Service is running"},
      {"stop hidden", "Y", "en_US", {{MenuItem::Open, "Open"}}, "Vantor Service is running"},
      {"only Y hides", "N", "en_US", {{MenuItem::Open, "Open"}, {MenuItem::StopService, "Stop service"}},
       "Vantor Service is running"},
      {"Persian", "", "fa_IR", {{MenuItem::Open, "باز کردن"}, {MenuItem::StopService, "توقف سرویس"}},
       "Vantor سرویس در حال اجرا است"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cfg::BUILTIN_SETTINGS.set("hide-stop-service", c.hide_stop_service);
    LanguageEnv language(c.language);
    std::vector<std::pair<MenuItem, std::string>> entries;
    for (const auto& e : menu_entries()) entries.emplace_back(e.item, e.label);
    EXPECT_EQ(entries, c.entries);
    EXPECT_EQ(tooltip(), c.tooltip);
  }
}

TEST(TrayIcon, TheTreesImageWhenItDecodesElseTheBuiltInOne) {
  // The installed tree's layout: the programs at its top, the image under share/vantor.
  testkit::TempDir tree;
  const auto bin = tree.path();
  const auto icon_file = tree.path() / "share" / "vantor" / "icon.png";
  std::filesystem::create_directories(icon_file.parent_path());
  struct Case {
    const char* name;
    std::function<void()> prepare;
    int size;
  };
  const Case cases[] = {
      {"no file", [] {}, 60},
      {"an image", [&] { ASSERT_TRUE(QImage(16, 16, QImage::Format_RGB32).save(QString::fromStdString(icon_file), "PNG")); },
       16},
      {"not an image", [&] { std::ofstream(icon_file) << "not a picture"; }, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(icon_file);
    c.prepare();
    const auto image = icon_image(bin);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize(c.size, c.size));
    EXPECT_EQ(image->format(), QImage::Format_RGBA8888);
  }
  // The built-in image has transparent corners.
  std::filesystem::remove(icon_file);
  EXPECT_EQ(qAlpha(icon_image(bin)->pixel(0, 0)), 0);
}

// The loop on this (the main) thread, driven from a second one; `drive` gets the desktop and
// returns the exit code it expects. A driver that gives up ends the loop with 99.
class TrayOnDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!desktop_.ready()) GTEST_SKIP() << "Xvfb or trayer is missing";
  }
  std::optional<int> run_with(const std::function<void()>& drive) {
    testkit::DisplayEnv display(desktop_.display());
    std::thread driver([&] {
      drive();
      QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(99); },
                                Qt::QueuedConnection);
    });
    const auto code = run_tray_loop();
    driver.join();
    return code;
  }
  // Waits for the loop's application object.
  static void wait_loop() {
    for (int i = 0; i < 200 && !QCoreApplication::instance(); ++i) std::this_thread::sleep_for(20ms);
  }

  testkit::TempConfigHome home_;
  testing::TrayDesktop desktop_;
};

TEST_F(TrayOnDesktop, StopServiceWithNothingInstalledEndsTheLoopWithZero) {
  const auto code = run_with([&] {
    wait_loop();
    const auto icon = desktop_.wait_icon("vantor", 20s);
    ASSERT_TRUE(icon) << "the tray host shows no icon";
    ASSERT_TRUE(desktop_.pick_menu_entry("vantor", *icon, 2));
    // The loop ends on its own; the fallback below would come too late for it.
    for (int i = 0; i < 200 && QCoreApplication::instance(); ++i) std::this_thread::sleep_for(20ms);
  });
  EXPECT_EQ(code, 0);
}

TEST_F(TrayOnDesktop, HiddenTrayShowsNoIconAndKeepsRunning) {
  cfg::BUILTIN_SETTINGS.set("hide-tray", "Y");
  const auto code = run_with([&] {
    wait_loop();
    EXPECT_FALSE(desktop_.wait_icon("vantor", 2s));
  });
  // Only the driver ended it.
  EXPECT_EQ(code, 99);
}

int own_error_handler(Display*, XErrorEvent*) { return 0; }
int own_io_error_handler(Display*) { return 0; }

TEST_F(TrayOnDesktop, TheToolkitLeavesXlibsHandlersAsTheyWere) {
  testkit::DisplayEnv display(desktop_.display());
  const XErrorHandler error_before = XSetErrorHandler(own_error_handler);
  const XIOErrorHandler io_before = XSetIOErrorHandler(own_io_error_handler);
  auto loop = TrayLoop::prepare();
  ASSERT_TRUE(loop);
  EXPECT_EQ(XSetErrorHandler(error_before), &own_error_handler);
  EXPECT_EQ(XSetIOErrorHandler(io_before), &own_io_error_handler);
}

// The tray runs on X without touching the environment that the server's threads read and that
// the shells of its terminals inherit.
TEST_F(TrayOnDesktop, TheToolkitRunsOnXWithoutChangingTheEnvironment) {
  testkit::DisplayEnv display(desktop_.display());
  const char* previous = std::getenv("QT_QPA_PLATFORM");
  const std::string saved = previous ? previous : "";
  unsetenv("QT_QPA_PLATFORM");
  {
    auto loop = TrayLoop::prepare();
    ASSERT_TRUE(loop);
    EXPECT_EQ(QGuiApplication::platformName(), "xcb");
    EXPECT_EQ(std::getenv("QT_QPA_PLATFORM"), nullptr);
  }
  if (previous) setenv("QT_QPA_PLATFORM", saved.c_str(), 1);
}

TEST(TrayWithoutDisplay, ReturnsAtOnce) {
  testkit::TempConfigHome home;
  const char* previous = std::getenv("DISPLAY");
  const std::string saved = previous ? previous : "";
  unsetenv("DISPLAY");
  EXPECT_EQ(run_tray_loop(), std::nullopt);
  if (previous) setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace vantor::tray
