#include "ui/desktop/screen/desktop_file_transfer_screen.h"

#include <QVBoxLayout>

#include "ui/desktop/pages/file_manager_tab_page.h"

namespace vantor::ui {

DesktopFileTransferScreen::DesktopFileTransferScreen(PlatformFfi& platform, QVariantMap params, QWidget* parent)
    : QWidget(parent) {
  setObjectName("file_transfer_screen");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  tabs_ = new FileManagerTabPage(platform, std::move(params), this);
  layout->addWidget(tabs_);
}

}  // namespace vantor::ui
