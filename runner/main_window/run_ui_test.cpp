// test-label: platform
// The core asks the application to end from a thread of its own (the removal of the service,
// the hand-over to an update): the application's event loop ends on the main thread, which
// then ends the process, instead of the process ending under the running windows.
#include "runner/main_window/run_ui.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "src/platform/linux/installation.h"

namespace vantor::runner {
namespace {

// Exit codes of the child: the loop ended by the request, or the stand-in timer fired.
constexpr int kLoopEnded = 42;
constexpr int kNeverAsked = 43;

[[noreturn]] void quit_from_another_thread() {
  int argc = 1;
  char name[] = "run_ui_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  route_quit_requests_to_event_loop();
  QTimer fallback;
  fallback.setSingleShot(true);
  QObject::connect(&fallback, &QTimer::timeout, [] { QCoreApplication::exit(1); });
  fallback.start(20000);
  std::thread asker;
  QTimer::singleShot(0, [&] { asker = std::thread([] { platform::install_environment().quit_application(); }); });
  const int code = QCoreApplication::exec();
  asker.join();
  std::_Exit(code == 0 ? kLoopEnded : kNeverAsked);
}

TEST(QuitRequest, EndsTheEventLoopOnTheMainThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(quit_from_another_thread(), ::testing::ExitedWithCode(kLoopEnded), "");
}

}  // namespace
}  // namespace vantor::runner
