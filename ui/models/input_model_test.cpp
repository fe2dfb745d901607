// test-label: ui
// The session's key path on the stand-in core: what reaches `sessionHandleUiKeyEvent` (repeats,
// both Shift keys, other input sources, view-only and camera sessions, usages off the keyboard
// page, lock modes), the releases replayed when the image is left, and the local shortcuts of a
// view-only session with the modifiers brought back to the peer afterwards.
#include "ui/models/input_model.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/fixtures/ui_fake_keyboard_state.h"
#include "tests/fixtures/ui_session_fixture.h"
#include "ui/models/ffi.h"
#include "ui/models/state_model.h"
#include "ui/native/hid_keys.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

using fake::syncText;

KeyEvent down(uint32_t usage, int logical, QString character = {}) {
  return {KeyEventKind::down, usage, logical, std::move(character), 1000};
}
KeyEvent repeat(uint32_t usage, int logical, QString character = {}) {
  return {KeyEventKind::repeat, usage, logical, std::move(character), 1001};
}
KeyEvent up(uint32_t usage, int logical) { return {KeyEventKind::up, usage, logical, {}, 1002}; }

constexpr uint32_t kA = 0x70004, kC = 0x70006, kK = 0x7000E, kV = 0x70019;

class InputModelTest : public testkit::SessionOnFakeCore {
 protected:
  void SetUp() override {
    SessionOnFakeCore::SetUp();
    useInputSource("Input source 2");
    fake::scriptSync("wire_main_get_local_option", syncText(""));
    remote = FFI::create(ffi, session);
    remote->start("peer-1", {});
    remote->ffiModel().pi().version = "1.5.3";
  }
  void TearDown() override {
    remote.reset();
    SessionOnFakeCore::TearDown();
  }

  void useInputSource(const std::string& source) {
    fake::scriptSync("wire_main_get_input_source", syncText(source));
    context.registry().put(std::make_shared<StateGlobal>(0, nullptr, context.bridge()));
  }
  void setViewOnly(bool on) { remote->ffiModel().peerStates("peer-1").setViewOnly(on); }
  void bind(const QJsonArray& bindings, bool enabled = true, bool passThrough = false) {
    const QJsonObject option{{"enabled", enabled}, {"pass_through", passThrough}, {"bindings", bindings}};
    fake::scriptSync("wire_main_get_local_option",
                     syncText(QJsonDocument(option).toJson(QJsonDocument::Compact).toStdString()));
  }
  // Each key sent to the core: character, usage, lock modes, down.
  std::vector<std::vector<std::string>> sent() const {
    std::vector<std::vector<std::string>> out;
    for (const fake::Call& call : fake::callsOf("wire_session_handle_ui_key_event"))
      out.push_back({call.args.begin() + 1, call.args.end()});
    return out;
  }
  std::vector<QString> actions() {
    std::vector<QString> out;
    for (const StandInCall& call : StandInLog::of(context).callsOf("action")) out.push_back(call.args.value(0).toString());
    return out;
  }
  // Every action the session's shortcut model runs is recorded as "action" in the stand-in log.
  void handleActions(const QStringList& ids) {
    for (const QString& id : ids) {
      remote->shortcutModel().registerAction(id, [this, id]() -> QCoro::Task<> {
        StandInLog::of(context).record("action", {id});
        co_return;
      });
    }
  }

  testkit::FakeKeyboardState& keyboard = testkit::FakeKeyboardState::in(context);
  std::shared_ptr<FFI> remote;
  InputModel& input() { return remote->inputModel(); }
};

TEST_F(InputModelTest, KeyPath) {
  using Sent = std::vector<std::vector<std::string>>;
  // A repeat is a press that changes no flag.
  input().handleKeyEvent(down(kA, Qt::Key_A, "a"));
  input().handleKeyEvent(repeat(kA, Qt::Key_A, "a"));
  input().handleKeyEvent(up(kA, Qt::Key_A));
  EXPECT_EQ(sent(), (Sent{{"a", "4", "0", "true"}, {"a", "4", "0", "true"}, {"", "4", "0", "false"}}));
  EXPECT_FALSE(input().shift || input().ctrl || input().alt || input().command);

  // Releasing right Shift clears the flag while left Shift is still down.
  fake::reset();
  input().handleKeyEvent(down(kHidLeftShift, Qt::Key_Shift));
  input().handleKeyEvent(down(kHidRightShift, Qt::Key_Shift));
  EXPECT_TRUE(input().shift);
  input().handleKeyEvent(repeat(kHidRightShift, Qt::Key_Shift));
  input().handleKeyEvent(up(kHidRightShift, Qt::Key_Shift));
  EXPECT_FALSE(input().shift);
  EXPECT_TRUE(input().toReleaseKeys[0].has_value()) << "left Shift is still held";
  EXPECT_FALSE(input().toReleaseKeys[1].has_value());
  EXPECT_EQ(sent(), (Sent{{"", "225", "0", "true"}, {"", "229", "0", "true"}, {"", "229", "0", "true"},
                          {"", "229", "0", "false"}}));
  input().handleKeyEvent(up(kHidLeftShift, Qt::Key_Shift));

  // Usages off the keyboard page keep their low 16 bits; the lock states ride along.
  fake::reset();
  keyboard.locks = {true, false, true};
  input().handleKeyEvent(down(0x0C00B5, Qt::Key_MediaNext));
  keyboard.locks = {true, true, false};
  input().handleKeyEvent(up(0x0C00B5, Qt::Key_MediaNext));
  EXPECT_EQ(sent(), (Sent{{"", "181", "10", "true"}, {"", "181", "6", "false"}}));
}

TEST_F(InputModelTest, NothingReachesTheCoreOutsideTheUisInputSourceOrInViewOnlyAndCameraSessions) {
  useInputSource("Input source 1");
  input().handleKeyEvent(down(kHidLeftControl, Qt::Key_Control));
  input().handleKeyEvent(down(kA, Qt::Key_A, "a"));
  EXPECT_FALSE(input().ctrl) << "flags stay";
  EXPECT_FALSE(input().toReleaseKeys[2].has_value());
  input().enterOrLeave(true);
  input().enterOrLeave(false);
  std::vector<std::vector<std::string>> told;
  for (const fake::Call& call : fake::callsOf("wire_session_enter_or_leave")) told.push_back(call.args);
  const std::string id = remote->sessionId().toString(QUuid::WithoutBraces).toStdString();
  EXPECT_EQ(told, (std::vector<std::vector<std::string>>{{id, "true"}, {id, "false"}}));
  EXPECT_EQ(fake::callsOf("wire_set_cur_session_id").size(), 1u) << "entering only";

  useInputSource("Input source 2");
  setViewOnly(true);
  input().handleKeyEvent(down(kA, Qt::Key_A, "a"));
  input().handleKeyEvent(up(kA, Qt::Key_A));
  setViewOnly(false);
  EXPECT_TRUE(sent().empty());

  auto camera = FFI::create(ffi);
  StartOptions options;
  options.isViewCamera = true;
  camera->start("peer-2", options);
  camera->inputModel().handleKeyEvent(down(kA, Qt::Key_A, "a"));
  EXPECT_TRUE(sent().empty());
  input().enterOrLeave(true);
  EXPECT_EQ(fake::callsOf("wire_session_enter_or_leave").size(), 2u) << "not told with the UI's input source";
}

TEST_F(InputModelTest, LeavingTheImageReleasesTheHeldModifiersOnce) {
  using Sent = std::vector<std::vector<std::string>>;
  input().handleKeyEvent(down(kHidLeftMeta, Qt::Key_Meta));
  input().handleKeyEvent(down(kHidRightAlt, Qt::Key_AltGr));
  input().handleKeyEvent(up(kHidRightAlt, Qt::Key_AltGr));
  // A plain key still held when the keyboard leaves is released too; one let go is not.
  input().handleKeyEvent(down(kC, Qt::Key_C, "c"));
  input().handleKeyEvent(up(kC, Qt::Key_C));
  input().handleKeyEvent(down(kA, Qt::Key_A, "a"));
  input().handleKeyEvent(repeat(kA, Qt::Key_A, "a"));
  EXPECT_TRUE(input().command);
  fake::reset();
  input().enterOrLeave(false);
  EXPECT_EQ(sent(), (Sent{{"", "227", "0", "false"}, {"", "4", "0", "false"}}))
      << "left Meta and A only; right Alt and C were released";
  EXPECT_FALSE(input().command);
  EXPECT_FALSE(input().toReleaseKeys[6].has_value());
  EXPECT_FALSE(input().pointerInImage);
  input().enterOrLeave(true);
  EXPECT_EQ(sent().size(), 2u) << "entering presses nothing";
  EXPECT_TRUE(input().pointerInImage);
  EXPECT_EQ(fake::callsOf("wire_set_cur_session_id").size(), 1u);
  input().handleKeyEvent(down(kA, Qt::Key_A, "a"));
  input().enterOrLeave(true);
  EXPECT_EQ(sent().size(), 3u) << "entering again lets a held key be";

  // Super keys share one slot; a closing session forgets the flags and replays nothing.
  input().handleKeyEvent(down(kHidLeftMeta, Qt::Key_Super_L));
  EXPECT_TRUE(input().toReleaseKeys[8].has_value());
  input().handleKeyEvent(down(kHidLeftShift, Qt::Key_Shift));
  fake::waitFor(remote->close());
  EXPECT_FALSE(input().command || input().shift);
  EXPECT_EQ(sent().size(), 5u);
}

TEST_F(InputModelTest, ViewOnlyShortcutsFireLocallyAndTheirModifiersComeBackBeforeTheNextKey) {
  using Sent = std::vector<std::vector<std::string>>;
  handleActions({"toggle_view_only", "close_tab", "switch_tab_next"});
  const QJsonArray bindings{
      QJsonObject{{"action", "toggle_view_only"}, {"key", "v"}, {"mods", QJsonArray{"shift", "primary"}}},
      QJsonObject{{"action", "close_tab"}, {"key", "k"}, {"mods", QJsonArray{"ctrl", "shift"}}},
      QJsonObject{{"action", "switch_tab_next"}, {"key", "a"}, {"mods", QJsonArray{}}}};
  bind(bindings);
  setViewOnly(true);

  // Control+Shift+V: fires on the press; its repeat and release are used up.
  keyboard.pressed = {kHidLeftControl, kHidLeftShift, kV};
  input().handleKeyEvent(down(kV, Qt::Key_V, "V"));
  EXPECT_EQ(actions(), std::vector<QString>{"toggle_view_only"});
  input().handleKeyEvent(repeat(kV, Qt::Key_V, "V"));
  setViewOnly(false);
  keyboard.pressed = {kHidLeftControl, kHidLeftShift};
  input().handleKeyEvent(up(kV, Qt::Key_V));
  EXPECT_TRUE(sent().empty()) << "the release of a key that fired is used up, also after view-only";

  // The user lets go of Shift (sent), holds Control and presses C: Control first, then C.
  keyboard.pressed = {kHidLeftControl};
  input().handleKeyEvent(up(kHidLeftShift, Qt::Key_Shift));
  EXPECT_TRUE(input().ctrl) << "flags follow the held keys once view-only ended";
  keyboard.pressed = {kHidLeftControl, kC};
  input().handleKeyEvent(down(kC, Qt::Key_C, "c"));
  EXPECT_EQ(sent(), (Sent{{"", "225", "0", "false"}, {"", "224", "0", "true"}, {"c", "6", "0", "true"}}));
  input().handleKeyEvent(down(kA, Qt::Key_A, "a"));
  EXPECT_EQ(sent().size(), 4u) << "brought back once";
  // Control is held at the peer again: leaving the image releases it (and the keys still down).
  input().enterOrLeave(false);
  const Sent all = sent();
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(Sent(all.begin() + 4, all.end()),
            (Sent{{"", "224", "0", "false"}, {"", "6", "0", "false"}, {"", "4", "0", "false"}}));
  EXPECT_FALSE(input().ctrl);

  // Super ("ctrl" here) + Shift + K, a release action: runs on the release; with Control
  // held as well it does not match; a binding without modifiers never matches locally.
  fake::reset();
  bind(bindings);
  setViewOnly(true);
  keyboard.pressed = {kHidLeftMeta, kHidLeftShift, kHidLeftControl};
  input().handleKeyEvent(down(kK, Qt::Key_K, "K"));
  input().handleKeyEvent(up(kK, Qt::Key_K));
  keyboard.pressed = {};
  input().handleKeyEvent(down(kA, Qt::Key_A, "a"));
  input().handleKeyEvent(up(kA, Qt::Key_A));
  EXPECT_EQ(actions(), std::vector<QString>{"toggle_view_only"});
  keyboard.pressed = {kHidLeftMeta, kHidLeftShift};
  input().handleKeyEvent(down(kK, Qt::Key_K, "K"));
  EXPECT_EQ(actions(), std::vector<QString>{"toggle_view_only"}) << "waits for the release";
  input().handleKeyEvent(up(kK, Qt::Key_K));
  EXPECT_EQ(actions(), (std::vector<QString>{"toggle_view_only", "close_tab"}));
  EXPECT_TRUE(sent().empty());
}

TEST_F(InputModelTest, TheRelativeMouseExitChordGivesThePointerBackInAViewOnlySession) {
  constexpr uint32_t kG = 0x7000A;
  input().relativeMouseMode->set(true);
  // View-only came on while the pointer was held (another window of the peer, a shortcut).
  setViewOnly(true);
  keyboard.pressed = {kHidLeftControl};
  input().handleKeyEvent(down(kHidLeftControl, Qt::Key_Control));
  keyboard.pressed = {kHidLeftControl, kG};
  input().handleKeyEvent(down(kG, Qt::Key_G, "\a"));
  EXPECT_FALSE(input().relativeMouseMode->value()) << "Control+G leaves relative mouse mode";
  input().handleKeyEvent(up(kG, Qt::Key_G));
  EXPECT_TRUE(sent().empty()) << "nothing reaches the peer of a view-only session";
}

TEST_F(InputModelTest, NothingMatchesLocallyWhenShortcutsAreOffPassedThroughOrInACameraView) {
  handleActions({"toggle_view_only"});
  const QJsonArray bindings{
      QJsonObject{{"action", "toggle_view_only"}, {"key", "v"}, {"mods", QJsonArray{"primary"}}}};
  keyboard.pressed = {kHidLeftControl, kV};
  struct Case {
    const char* what;
    bool enabled, passThrough;
  };
  for (const Case& c : {Case{"off", false, false}, Case{"pass-through", true, true}}) {
    bind(bindings, c.enabled, c.passThrough);
    EXPECT_FALSE(input().matchUiShortcut(kV, false, true, false, false)) << c.what;
  }
  bind(bindings);
  EXPECT_EQ(input().matchUiShortcut(kV, false, true, false, false), "toggle_view_only");
  EXPECT_FALSE(input().matchUiShortcut(0x70029, false, true, false, false)) << "Escape has no name";

  auto camera = FFI::create(ffi);
  StartOptions options;
  options.isViewCamera = true;
  camera->start("peer-2", options);
  EXPECT_FALSE(camera->inputModel().matchUiShortcut(kV, false, true, false, false));
}

TEST_F(InputModelTest, AClearBetweenPressAndReleaseDropsTheReleaseActionButSwallowsTheRelease) {
  handleActions({"switch_tab_next"});
  bind({QJsonObject{{"action", "switch_tab_next"}, {"key", "tab"}, {"mods", QJsonArray{"primary"}}}});
  setViewOnly(true);
  keyboard.pressed = {kHidLeftControl};
  input().handleKeyEvent(down(0x7002B, Qt::Key_Tab));
  fake::waitFor(remote->close());
  setViewOnly(false);
  remote->start("peer-1", {});
  input().handleKeyEvent(up(0x7002B, Qt::Key_Tab));
  EXPECT_TRUE(actions().empty());
  EXPECT_TRUE(sent().empty());
}

}  // namespace
}  // namespace vantor::ui
