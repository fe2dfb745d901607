#include "ui/desktop/pages/desktop_setting_page/settings_tabs.h"

#include <QScrollArea>

namespace vantor::ui {

// The tabs' rows come with their own modules; until then each tab is an empty scrolling page.
QWidget* buildSettingsTab(WindowContext&, SettingsTabKey key) {
  auto* page = new QScrollArea;
  page->setObjectName("settingsTab." + settingsTabKeyName(key));
  page->setFrameShape(QFrame::NoFrame);
  page->setWidgetResizable(true);
  page->setWidget(new QWidget);
  return page;
}

}  // namespace vantor::ui
