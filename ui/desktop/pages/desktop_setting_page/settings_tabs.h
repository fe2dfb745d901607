// The pages of the settings tabs.
#pragma once

#include <QWidget>

#include "ui/desktop/pages/desktop_setting_page/desktop_setting_page.h"

namespace vantor::ui {

QWidget* buildSettingsTab(WindowContext& window, SettingsTabKey key, const SettingsHooks& hooks);

}  // namespace vantor::ui
