// The page of one settings tab.
#pragma once

#include <QWidget>

#include "ui/desktop/pages/desktop_setting_page/desktop_setting_page.h"

namespace vantor::ui {

QWidget* buildSettingsTab(WindowContext& window, SettingsTabKey key);

}  // namespace vantor::ui
