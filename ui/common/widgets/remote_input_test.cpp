// test-label: ui
// The image's key scope offscreen: Qt key events with their X11 keycodes reach the core as USB
// HID usages, auto-repeats as presses, and no window shortcut or Tab focus move takes a key.
#include "ui/common/widgets/remote_input.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_fake_keyboard_state.h"
#include "tests/fixtures/ui_session_fixture.h"
#include "tests/fixtures/ui_testkit_shell.h"
#include "ui/models/ffi.h"
#include "ui/models/state_model.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

class RemoteInputTest : public testkit::SessionOnFakeCore {
 protected:
  void SetUp() override {
    SessionOnFakeCore::SetUp();
    testkit::FakeKeyboardState::in(context);
    remote = startUiInputSession();
    window = std::make_unique<QWidget>();
  }
  void TearDown() override {
    window.reset();
    remote.reset();
    SessionOnFakeCore::TearDown();
  }
  // Usage and down of each key sent.
  static std::vector<std::pair<std::string, std::string>> sent() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const fake::Call& call : fake::callsOf("wire_session_handle_ui_key_event"))
      out.emplace_back(call.args[2], call.args[4]);
    return out;
  }
  void send(QEvent::Type type, int key, quint32 keycode, bool autoRepeat = false, const QString& text = {}) {
    QKeyEvent event(type, key, Qt::NoModifier, keycode, 0, 0, text, autoRepeat);
    QApplication::sendEvent(QApplication::focusWidget(), &event);
  }

  std::shared_ptr<FFI> remote;
  std::unique_ptr<QWidget> window;
};

TEST_F(RemoteInputTest, KeysGoToTheModelAndNoWindowShortcutOrFocusMoveTakesThem) {
  new QLineEdit(window.get());  // where Tab would move the focus
  auto* scope = new RawKeyFocusScope(remote->inputModel(), new QWidget, nullptr, window.get());
  scope->move(0, 40);
  int shortcutFired = 0;
  auto* action = new QAction(window.get());
  action->setShortcut(QKeySequence(Qt::Key_A));
  QObject::connect(action, &QAction::triggered, [&] { ++shortcutFired; });
  window->addAction(action);
  window->show();
  QApplication::setActiveWindow(window.get());
  ASSERT_TRUE(testkit::waitUntil([&] { return scope->hasFocus(); })) << "the scope takes the focus when shown";

  send(QEvent::KeyPress, Qt::Key_A, 38, false, "a");
  send(QEvent::KeyRelease, Qt::Key_A, 38, true);  // the release half of an auto-repeat: still held
  send(QEvent::KeyPress, Qt::Key_A, 38, true, "a");
  send(QEvent::KeyRelease, Qt::Key_A, 38);
  send(QEvent::KeyPress, Qt::Key_Tab, 23);
  send(QEvent::KeyPress, Qt::Key_Shift, 62);
  EXPECT_EQ(sent(), (std::vector<std::pair<std::string, std::string>>{
                        {"4", "true"}, {"4", "true"}, {"4", "false"}, {"43", "true"}, {"229", "true"}}));
  EXPECT_TRUE(remote->inputModel().shift);
  EXPECT_TRUE(scope->hasFocus()) << "Tab stays with the scope";
  // A shortcut override goes to the scope, so the window's shortcut never fires.
  QKeyEvent override(QEvent::ShortcutOverride, Qt::Key_A, Qt::NoModifier);
  QApplication::sendEvent(scope, &override);
  EXPECT_TRUE(override.isAccepted());
  EXPECT_EQ(shortcutFired, 0);
}

}  // namespace
}  // namespace vantor::ui
