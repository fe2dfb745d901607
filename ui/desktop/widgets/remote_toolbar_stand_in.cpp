// Until the toolbar lands: an empty widget that keeps what the page lent it.
#include "ui/desktop/widgets/remote_toolbar.h"

namespace vantor::ui {

RemoteToolbar::RemoteToolbar(RemoteToolbarArgs args, QWidget* parent) : QWidget(parent), args_(std::move(args)) {}

}  // namespace vantor::ui
