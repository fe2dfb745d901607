// The General settings tab: the service switch, theme, language, hardware codec, the Wayland
// screen selection, other connection and window options, and the keyboard shortcuts of remote
// sessions. Every row reads its option each time the tab is drawn and writes it at once.
// GUI thread.
#pragma once

#include <memory>
#include <vector>

#include "ui/desktop/pages/desktop_setting_page/desktop_setting_page.h"
#include "ui/desktop/pages/desktop_setting_page/rebuilt_tab.h"
#include "ui/models/native_model/observable.h"
#include "ui/models/native_model/ui_clock.h"

class QLineEdit;
class QPushButton;

namespace vantor::ui {

// Whether the service is stopped, shared by the home page and the General tab under the tag
// "stop-service"; the first to need it reads the option.
struct ServiceStopped {
  Observable<bool> stopped{false};
  static std::shared_ptr<ServiceStopped> of(WindowContext& window);
};

class GeneralTab : public RebuiltTab {
  Q_OBJECT
 public:
  GeneralTab(WindowContext& window, SettingsHooks hooks, QWidget* parent = nullptr);
  ~GeneralTab() override;
  // Draws every card again (at the loop's next turn: a row may be the one asking).

 private:
  void build() override;
  QWidget* serviceCard();
  QWidget* themeCard();
  QWidget* languageCard();
  QWidget* hardwareCodecCard();
  QWidget* waylandCard();
  QWidget* otherCard();
  QWidget* relayFallbackRow(bool webrtc);
  QWidget* shortcutsCard();
  void reloadAllWindows();

  WindowContext& window_;
  SettingsHooks hooks_;
  std::shared_ptr<ServiceStopped> service_;
  Observable<bool> serviceButtonEnabled_{true};
  UiTimer servicePause_;
  std::vector<Subscription> subscriptions_;
};

}  // namespace vantor::ui
