/*
 * Runs the interface: buttons get their names first, then the shell is built from its options and
 * started, and the shell and its starting task stay in scope until the event loop ends.
 */
#include <QApplication>

#include "ui/common/widgets/accessible_names.h"
#include "ui/main/app_run.h"
#include "ui/main/ui_shell.h"

int vantor_app_run(const QStringList& arguments, vantor::ui::HostChannelFactory hostChannels) {
  using namespace vantor::ui;
  nameIconOnlyButtons(*QCoreApplication::instance());
  UiShell::Options options;
  options.hostChannels = std::move(hostChannels);
  options.desktop = DesktopBrightness::portal();
  options.device = DeviceInfo::fromSystem();
  options.remoteDesktopTabs = true;
  UiShell shell(std::move(options));
  QCoro::Task<> starting = shell.start(arguments);
  return QApplication::exec();
}
