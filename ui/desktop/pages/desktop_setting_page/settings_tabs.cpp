#include "ui/desktop/pages/desktop_setting_page/settings_tabs.h"

#include <QScrollArea>

#include "ui/common/widgets/setting_rows.h"

#include "ui/desktop/pages/desktop_setting_page/account_about_tabs.h"
#include "ui/desktop/pages/desktop_setting_page/display_tab.h"
#include "ui/desktop/pages/desktop_setting_page/general_tab.h"
#include "ui/desktop/pages/desktop_setting_page/network_tab.h"
#include "ui/desktop/pages/desktop_setting_page/security_tab.h"

namespace vantor::ui {

// The tabs without rows of their own yet show an empty scrolling page.
QWidget* buildSettingsTab(WindowContext& window, SettingsTabKey key, const SettingsHooks& hooks) {
  if (key == SettingsTabKey::kGeneral) return new GeneralTab(window, hooks);
  if (key == SettingsTabKey::kDisplay) return new DisplayTab(window);
  if (key == SettingsTabKey::kSafety) return new SecurityTab(window, hooks);
  if (key == SettingsTabKey::kNetwork) return new NetworkTab(window, hooks.user);
  if (key == SettingsTabKey::kAccount) return new AccountTab(window, hooks);
  if (key == SettingsTabKey::kAbout) return buildAboutTab(window);
  auto* page = new QScrollArea;
  page->setObjectName("settingsTab." + settingsTabKeyName(key));
  settings::setTabContent(*page, new QWidget);
  return page;
}

}  // namespace vantor::ui
