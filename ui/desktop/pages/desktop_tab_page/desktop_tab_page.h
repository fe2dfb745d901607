// The main window's page: a tab bar with the permanent "Home" tab and a "Settings" tab opened
// on demand, and a settings button at the bar's end (absent when the build accepts connections
// only or the core disables settings). The page registers its tab controller as the window's
// shared one, so other code of the main window finds it. In a build that accepts connections
// only, the window takes the home size on "Home" (fixed) and the settings size elsewhere
// (resizable). GUI thread.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>

#include "ui/models/native_model/observable.h"

namespace vantor::ui {

class DesktopTab;
class DesktopTabController;
class StateGlobal;
class WindowContext;

// The pages the tabs hold, made when their tab opens.
struct MainWindowPages {
  std::function<QWidget*()> home;
  std::function<QWidget*(QString section)> settings;
};

class DesktopTabPage : public QWidget {
 public:
  DesktopTabPage(WindowContext& window, StateGlobal& state, MainWindowPages pages, QWidget* parent = nullptr);

  // Opens the settings tab at `section`, or selects the open one (which keeps its section).
  // Logs and does nothing in a window without a page.
  static void onAddSetting(WindowContext& window, const QString& initialPage = "general");

  // Whether the window's first (home) tab is selected; false in a window without the page.
  static bool isInHomePage(WindowContext& window);

  DesktopTab* tabBar() const { return tabBar_; }
  // Null when the bar has none.
  QWidget* settingsButton() const { return settingsButton_; }

 private:
  std::shared_ptr<DesktopTabController> controller_;
  DesktopTab* tabBar_;
  QWidget* settingsButton_ = nullptr;
  Subscription themeChanged_;
};

}  // namespace vantor::ui
