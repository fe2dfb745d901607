// test-label: ui
// Keys of the remote image against a real peer: "aB1" and Return, as Qt key events with their
// X11 keycodes through the image's key scope and the session's input model, arrive at a focused
// window on the peer's screen as those keysyms.
#include "ui/common/widgets/remote_input.h"
#include "ui/models/state_model.h"

#include <QApplication>

#include <algorithm>

// After the UI and Qt headers: the peer's fixture brings X11's macros.
#include "tests/fixtures/ui_input_e2e.h"
#include "tests/fixtures/x_input_recorder.h"

// Xlib's event names hide Qt's.
#undef KeyPress
#undef KeyRelease

namespace vantor::ui {
namespace {

class KeyboardInputTest : public testkit::InputOnPeerTest {
 protected:
  KeyboardInputTest() : InputOnPeerTest("Keyboard-Input-Secret-7") {}

  void key(RawKeyFocusScope& scope, int qtKey, quint32 keycode, const QString& text) {
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
      QKeyEvent event(type, qtKey, Qt::NoModifier, keycode, 0, 0, type == QEvent::KeyPress ? text : QString());
      QApplication::sendEvent(&scope, &event);
    }
  }
};

TEST_F(KeyboardInputTest, TypedKeysArriveAtThePeersFocusedWindow) {
  testkit::XInputRecorder recorder(peer.screen().name());
  ASSERT_TRUE(recorder.ok());
  std::shared_ptr<FFI> session = connect();
  ASSERT_TRUE(session);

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
  EXPECT_TRUE(testkit::waitOnLoop([&] { return typed().size() >= expected.size(); }));
  EXPECT_EQ(typed(), expected);
  session->inputModel().enterOrLeave(false);
  QCoro::waitFor(session->close(true));
}

}  // namespace
}  // namespace vantor::ui
