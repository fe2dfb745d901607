// The Security settings tab: the permissions an incoming session gets, how sessions are accepted
// and which passwords count, the device's ID, direct IP access, the address whitelists,
// automatic disconnection and the unlock PIN. Every row but the PIN is a server option, written
// at once and shown as read back. An installed application shows the tab locked until the user
// unlocks it. The password and ID cards follow the window's `ServerModel`. GUI thread.
#pragma once

#include <memory>

#include "ui/desktop/pages/desktop_setting_page/desktop_setting_page.h"
#include "ui/desktop/pages/desktop_setting_page/rebuilt_tab.h"

class QVBoxLayout;

namespace vantor::ui {

class ServerModel;
class WindowContext;

// The "access-mode" value as the tab groups it: anything but "full" and "view" is custom.
enum class AccessMode { kCustom, kFull, kView };
AccessMode accessModeOf(const QString& stored);

// A port or a timeout as the fields take it: 0 to 65535 without leading zeros.
bool isPortNumberText(const QString& text);

class SecurityTab : public RebuiltTab {
  Q_OBJECT
 public:
  SecurityTab(WindowContext& window, SettingsHooks hooks = {}, QWidget* parent = nullptr);
  ~SecurityTab() override;
  bool locked() const { return locked_; }
  // Draws the whole tab again (at the loop's next turn), reading every option anew.

 private:
  void build() override;
  void rebuildModelCards();
  void fillModelCards();
  QWidget* permissionsCard();
  QWidget* passwordCard();
  QWidget* idCard();
  QWidget* securityCard();
  QWidget* valueRow(const QString& checkKey, const QString& label, const QString& valueKey, const QString& hint,
                    const QString& tip = {});
  void chooseVerificationMethod(const QString& label);

  WindowContext& window_;
  SettingsHooks hooks_;
  ServerModel& model_;
  bool locked_ = false;
  bool modelCardsQueued_ = false;
  QVBoxLayout* passwordHolder_ = nullptr;
  QVBoxLayout* idHolder_ = nullptr;
};

}  // namespace vantor::ui
