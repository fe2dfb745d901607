#include "runner/main_window/run_ui.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

#include "libs/grabix/src/x11/connection.h"
#include "libs/zqh_common/src/lib/log.h"
#include "runner/host_channel/runner_host_channel.h"
#include "runner/main_window/fullscreen_work_areas.h"
#include "runner/relative_mouse/relative_mouse.h"
#include "src/audio_device/record_probe.h"
#include "src/platform/linux/installation.h"
#include "ui/main/app_run.h"

namespace vantor::runner {
namespace {

// Whether the toolkit's own "-platform" or "-display" option picks where the windows go.
bool platformChosenOn(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "-display") == 0) return true;
  }
  return false;
}

// Whether the X server that $DISPLAY names takes a connection.
bool displayOpens() {
  _XDisplay* display = grabix::open_connection();
  if (!display) return false;
  grabix::close_connection(display);
  return true;
}

}  // namespace

void route_quit_requests_to_event_loop() {
  platform::install_environment().quit_application = [] {
    if (auto* app = QCoreApplication::instance()) {
      // As "terminate" does: quit() would first ask the windows to close, and they may refuse.
      QMetaObject::invokeMethod(app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }
  };
}

int run_ui(int argc, char** argv) {
  // The toolkit would abort without a display (telling the user to reinstall); say why instead.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !platformChosenOn(argc, argv)) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
      std::fprintf(stderr, "Vantor: no display to show the window on (DISPLAY is not set)\n");
      return 1;
    }
    if (!displayOpens()) {
      std::fprintf(stderr, "Vantor: cannot open the display %s to show the window on\n", qgetenv("DISPLAY").constData());
      return 1;
    }
  }
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  // Ending the process from the thread that asks would tear down what the windows still use.
  route_quit_requests_to_event_loop();
  zqh_common::log::target("vantor::runner")->info("[Vantor] starting the user interface");
  FullscreenWorkAreas work_areas;
  RelativeMouseState relative_mouse;
  HostServices services{relative_mouse, work_areas, audio_device::can_record_from_default_source};
  const int code = vantor_app_run(QApplication::arguments().mid(1), RunnerHostChannel::factory(services));
  zqh_common::log::target("vantor::runner")->info("[Vantor] the user interface ended with {}", code);
  return code;
}

}  // namespace vantor::runner
