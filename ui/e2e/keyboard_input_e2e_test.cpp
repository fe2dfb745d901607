// test-label: ui
// Keys of the remote image against a real peer: "aB1" and Return, as Qt key events with their
// X11 keycodes through the image's key scope and the session's input model, arrive at a focused
// window on the peer's screen as those keysyms.
// Before the peer's fixture, whose X11 headers define names the bridge uses.
#include "ui/common/session_prompts.h"
#include "ui/common/widgets/remote_input.h"
#include "ui/models/ffi.h"
#include "ui/models/platform_model/platform_ffi.h"
#include "ui/models/state_model.h"

#include <QAbstractButton>
#include <QApplication>
#include <QWidget>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "tests/fixtures/config_home.h"
#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_e2e.h"
#include "tests/fixtures/ui_peer.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "tests/fixtures/x_input_recorder.h"

// Xlib's event names hide Qt's.
#undef KeyPress
#undef KeyRelease

namespace vantor::ui {
namespace {

constexpr const char* kPassword = "Keyboard-Input-Secret-7";

bool waitUntil(const std::function<bool()>& done) { return testkit::runLoopUntil(done, 90); }

class KeyboardInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::qt_application();
    ASSERT_TRUE(peer.failure().empty()) << peer.failure();
    peer.painter().fill(0, 0, 1280, 720, 0x404040);
    ASSERT_TRUE(testkit::setUpRemoteWindow(context, platform, overlay));
  }

  QAbstractButton* continueButton() { return testkit::shownButton(*overlay, "Continue"); }
  void key(RawKeyFocusScope& scope, int qtKey, quint32 keycode, const QString& text) {
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
      QKeyEvent event(type, qtKey, Qt::NoModifier, keycode, 0, 0, type == QEvent::KeyPress ? text : QString());
      QApplication::sendEvent(&scope, &event);
    }
  }

  testkit::UiPeer peer{{VANTOR_PROGRAM, VANTOR_CONFIG_TOOL, kPassword, 1280, 720, false}};
  testkit::TempConfigHome home;  // the controlling side's
  WindowContext context{1, AppType::kRemote, {}};
  PlatformFfi platform{context, DeviceInfo{"e2e-desk", "e2e-guid", QString()}};
  std::unique_ptr<QWidget> overlay;  // made once the application is
};

TEST_F(KeyboardInputTest, TypedKeysArriveAtThePeersFocusedWindow) {
  testkit::XInputRecorder recorder(peer.screen().name());
  ASSERT_TRUE(recorder.ok());
  std::shared_ptr<FFI> session = FFI::create(platform);
  StartOptions options;
  options.password = kPassword;
  session->start(QString::fromStdString(peer.address()), options);
  ASSERT_TRUE(waitUntil([&] { return continueButton() != nullptr; })) << "no insecure-connection box";
  continueButton()->click();
  ASSERT_TRUE(waitUntil([&] { return !session->imageModel().image().isNull(); })) << "no first image";

  auto state = context.registry().put(std::make_shared<StateGlobal>(0, [](bool) {}, context.bridge()));
  QCoro::waitFor(state->setInputSource(session->sessionId(), "Input source 2"));
  ASSERT_EQ(state->getInputSource(), "Input source 2");

  RawKeyFocusScope scope(session->inputModel(), new QWidget);
  session->inputModel().enterOrLeave(true);
  key(scope, Qt::Key_A, 38, "a");
  QKeyEvent shiftDown(QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier, 50, 0, 0);
  QApplication::sendEvent(&scope, &shiftDown);
  key(scope, Qt::Key_B, 56, "B");
  QKeyEvent shiftUp(QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier, 50, 0, 0);
  QApplication::sendEvent(&scope, &shiftUp);
  key(scope, Qt::Key_1, 10, "1");
  key(scope, Qt::Key_Return, 36, "\r");

  auto typed = [&] {
    std::vector<unsigned long> keysyms = recorder.pressed_keysyms();
    std::erase_if(keysyms, [](unsigned long keysym) { return keysym == 0xffe1 || keysym == 0xffe2; });  // Shift
    return keysyms;
  };
  const std::vector<unsigned long> expected{'a', 'B', '1', 0xff0d};
  EXPECT_TRUE(waitUntil([&] { return typed().size() >= expected.size(); }));
  EXPECT_EQ(typed(), expected);
  session->inputModel().enterOrLeave(false);
  QCoro::waitFor(session->close(true));
}

}  // namespace
}  // namespace vantor::ui
