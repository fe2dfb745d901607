// test-label: ui
// The image's key scope offscreen: Qt key events with their X11 keycodes reach the core as USB
// HID usages, auto-repeats as presses, and no window shortcut or Tab focus move takes a key.
#include "ui/common/widgets/remote_input.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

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
  void send(QEvent::Type type, int key, quint32 keycode, bool autoRepeat = false, const QString& text = {},
            quint64 time = 0) {
    QKeyEvent event(type, key, Qt::NoModifier, keycode, 0, 0, text, autoRepeat);
    event.setTimestamp(time);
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

// The X server repeats a held key either as release and press pairs that Qt marks as auto-repeats
// or, with detectable repeat, as presses alone. Either way the core gets presses and one release,
// and the later presses are repeats: left Shift's release slot keeps the time stamp of its first.
TEST_F(RemoteInputTest, AHeldKeysLaterPressesAreRepeatsHoweverTheServerRepeatsIt) {
  struct Arrival {
    QEvent::Type type;
    bool autoRepeat;
    quint64 time;
  };
  struct Case {
    const char* name;
    std::vector<Arrival> held;
  };
  const std::vector<Case> cases = {
      {"release and press pairs",
       {{QEvent::KeyPress, false, 100},
        {QEvent::KeyRelease, true, 600},
        {QEvent::KeyPress, true, 600},
        {QEvent::KeyRelease, true, 630},
        {QEvent::KeyPress, true, 630}}},
      {"presses only", {{QEvent::KeyPress, false, 100}, {QEvent::KeyPress, false, 600}, {QEvent::KeyPress, false, 630}}},
  };
  auto* elsewhere = new QLineEdit(window.get());
  auto* scope = new RawKeyFocusScope(remote->inputModel(), new QWidget, nullptr, window.get());
  window->show();
  QApplication::setActiveWindow(window.get());
  ASSERT_TRUE(testkit::waitUntil([&] { return scope->hasFocus(); }));
  const std::optional<KeyEvent>& leftShift = remote->inputModel().toReleaseKeys[0];
  using Sent = std::vector<std::pair<std::string, std::string>>;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = sent().size();
    for (const Arrival& arrival : c.held) send(arrival.type, Qt::Key_Shift, 50, arrival.autoRepeat, {}, arrival.time);
    ASSERT_TRUE(leftShift.has_value());
    EXPECT_EQ(leftShift->timestamp, 100u);
    send(QEvent::KeyRelease, Qt::Key_Shift, 50, false, {}, 700);
    const Sent all = sent();
    EXPECT_EQ(Sent(all.begin() + before, all.end()),
              (Sent{{"225", "true"}, {"225", "true"}, {"225", "true"}, {"225", "false"}}));
  }
  // The focus leaves while the key is down, so its release goes elsewhere: back here, its next
  // press is a first one.
  send(QEvent::KeyPress, Qt::Key_Shift, 50, false, {}, 800);
  elsewhere->setFocus();
  scope->setFocus();
  ASSERT_TRUE(scope->hasFocus());
  send(QEvent::KeyPress, Qt::Key_Shift, 50, false, {}, 900);
  ASSERT_TRUE(leftShift.has_value());
  EXPECT_EQ(leftShift->timestamp, 900u);
}

}  // namespace
}  // namespace vantor::ui
