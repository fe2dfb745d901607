// test-label: platform
// Trapping the errors of one X connection on a private Xvfb, while other connections of the
// process (a capturer's, a second thread's) keep their errors and their own handler.

#include "libs/grabix/src/x11/connection.h"
#include "tests/fixtures/xvfb.h"

// Before Xlib, whose macros (Bool, None) clash with its names.
#include <gtest/gtest.h>

#include "src/platform/linux/x_errors.h"

#include <X11/Xlib.h>

#include <map>

namespace vantor::platform {
namespace {

// A request the server refuses: the attributes of a window that does not exist.
void refused_request(::Display* d) {
  XWindowAttributes attrs;
  XGetWindowAttributes(d, 0x7fffff, &attrs);
}

// The errors that reached the handler in place before the trap, by connection.
std::map<::Display*, int> outside_errors;
int outside_handler(::Display* d, XErrorEvent* e) {
  outside_errors[d] = e->error_code;
  return 0;
}
int later_handler(::Display*, XErrorEvent*) { return 0; }

class TrapXErrors : public ::testing::Test {
 protected:
  // The process's handler, before any trap was ever set.
  static void SetUpTestSuite() { XSetErrorHandler(outside_handler); }
  void SetUp() override {
    ASSERT_TRUE(xvfb_.running());
    trapped_ = grabix::open_connection(xvfb_.name().c_str());
    other_ = grabix::open_connection(xvfb_.name().c_str());
    ASSERT_TRUE(trapped_ && other_);
    outside_errors.clear();
  }
  void TearDown() override {
    grabix::close_connection(trapped_);
    grabix::close_connection(other_);
  }

  testkit::XvfbServer xvfb_{320, 240};
  ::Display* trapped_ = nullptr;
  ::Display* other_ = nullptr;
};

TEST_F(TrapXErrors, OnlyTheTrappedConnectionsErrorsAreTaken) {
  EXPECT_EQ(trap_x_errors(trapped_, [&] { refused_request(trapped_); }), BadWindow);
  EXPECT_TRUE(outside_errors.empty());

  // Another connection's error while the trap is set is that connection's, not the trap's.
  EXPECT_EQ(trap_x_errors(trapped_, [&] {
              refused_request(other_);
              XSync(other_, False);
            }),
            0);
  EXPECT_EQ(outside_errors[other_], BadWindow);

  // And after the trap, errors go where they went before it.
  outside_errors.clear();
  refused_request(trapped_);
  XSync(trapped_, False);
  EXPECT_EQ(outside_errors[trapped_], BadWindow);
}

TEST_F(TrapXErrors, AHandlerInstalledMeanwhileStaysInstalled) {
  // Another thread installs its handler while the trap is set (the capturer does so on its
  // first frame): ending the trap must not throw it away.
  const XErrorHandler before = XSetErrorHandler(later_handler);
  XSetErrorHandler(before);
  trap_x_errors(trapped_, [] { XSetErrorHandler(later_handler); });
  const XErrorHandler after = XSetErrorHandler(before);
  EXPECT_EQ(after, &later_handler);
}

}  // namespace
}  // namespace vantor::platform
