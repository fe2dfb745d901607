// The Display settings tab: the defaults new remote sessions start with (view and scroll style,
// image quality, codec, trackpad speed and the on/off defaults) and this machine's privacy-mode
// implementation. Each choice is written at once and redraws the tab. GUI thread.
#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <QPointer>

#include <memory>
#include <utility>
#include <vector>

#include "ui/desktop/pages/desktop_setting_page/rebuilt_tab.h"

namespace vantor::ui {

class WindowContext;
class CustomImageQualityControl;
class TrackpadSpeedControl;

// The on/off defaults: label key and option key, in the tab's order.
struct OtherDefaultSetting {
  const char* label;
  const char* key;
};
extern const OtherDefaultSetting kOtherDefaultSettings[20];

bool getOtherDefaultSettingOption(WindowContext& window, const QString& key);
bool isOtherDefaultSettingReadOnly(WindowContext& window, const QString& key);
QCoro::Task<> setOtherDefaultSettingOption(WindowContext& window, QString key, bool on);

class DisplayTab : public RebuiltTab {
  Q_OBJECT
 public:
  explicit DisplayTab(WindowContext& window, QWidget* parent = nullptr);
  ~DisplayTab() override;

 private:
  void build() override;
  QWidget* radioCard(const QString& title, const QString& key,
                     const std::vector<std::pair<QString, QString>>& choices, QWidget* below = nullptr);
  QWidget* codecCard();
  QWidget* trackpadCard();
  QWidget* privacyModeCard();
  QWidget* otherCard();

  WindowContext& window_;
  int trackpadSpeed_ = 100;
  // The sliders of the last build: a move still waiting to be stored is stored, and shown, when
  // the tab is built again.
  QPointer<TrackpadSpeedControl> trackpad_;
  QPointer<CustomImageQualityControl> quality_;
  bool keepTrackpadSpeed_ = false;
};

}  // namespace vantor::ui
