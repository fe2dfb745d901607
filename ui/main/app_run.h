// The UI module's entry, called by the application executable inside its QApplication: shows
// the window of `arguments` (the main window, the connection manager or the install page) and
// runs the event loop until the application quits; answers the loop's exit code. `hostChannels`
// makes each window's channel to the executable.
#pragma once

#include <QStringList>

#include "ui/utils/platform_channel/host_channel.h"

__attribute__((visibility("default"))) int vantor_app_run(const QStringList& arguments,
                                                          vantor::ui::HostChannelFactory hostChannels);
