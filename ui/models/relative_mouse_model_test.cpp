// test-label: ui
// Relative mouse mode of a session on the stand-in core with a fake host channel and the manual
// clock: enabling through the host (superseded requests, gates and their toasts), the debounced
// toggle, the Ctrl+G chord, the emulated lock (sub-pixel sums, the 10,000 px clamp, the 16 ms
// flush, warps near the edge), buttons, native deltas, the switch-offs and the per-peer state.
#include "ui/models/relative_mouse_model.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLocale>
#include <QWidget>

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/fixtures/ui_context_window.h"
#include "tests/fixtures/ui_session_fixture.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/ffi.h"
#include "ui/models/state_model.h"
#include "ui/native/hid_keys.h"
#include "ui_multi_window/multi_window_host.h"
#include "ui_multi_window/window_controller.h"

// Sits in the global namespace, where QJsonObject lives, so that googletest finds it by
// argument-dependent lookup and prints a failed comparison as JSON.
inline void PrintTo(const QJsonObject& object, std::ostream* out) {
  *out << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;
using testkit::FakeHostChannel;
using namespace std::chrono_literals;

using fake::syncText;

// Takes both the usage and the logical key, because the exit chord is recognised by the logical
// key while its repeats and release are matched by the physical one.
KeyEvent key(KeyEventKind kind, uint32_t usage, int logical) { return {kind, usage, logical, {}, 1000}; }
constexpr uint32_t kG = 0x7000A;

// Runs a real session object on the fake core, with the host channel, the overlay for toasts and
// the clock under the test's control. `turnOn` goes through the host and gives the native mode;
// `turnOnEmulated` sets the flag directly and gives the emulated lock. Tests then read what was
// sent, shown and warped from the recorded calls.
class RelativeMouseTest : public testkit::SessionOnFakeCore {
 protected:
  void SetUp() override {
    SessionOnFakeCore::SetUp();
    fake::scriptSync("wire_main_get_input_source", syncText("Input source 2"));
    fake::scriptSync("wire_main_get_local_option", syncText(""));
    // The model compares versions through the core, so the numbers around the 1.4.5 limit have to
    // be scripted.
    fake::scriptVersionNumbers({"1.4.4", "1.4.5", "1.5.3"});
    // Each translation is the key with "T:" in front, so a toast's text shows both which key was
    // used and that it went through the translation.
    for (const char* tip : {"rel-mouse-not-ready-tip", "rel-mouse-not-supported-peer-tip", "rel-mouse-lock-failed-tip",
                            "rel-mouse-exit-{Ctrl+G}-tip", "rel-mouse-permission-lost-tip"})
      fake::scriptSyncFor("wire_translate", {tip, QLocale::system().name().toStdString()}, syncText(std::string("T:") + tip));
    state = context.registry().put(std::make_shared<StateGlobal>(0, nullptr, context.bridge()));
    // Registered under the base type, since that is the type the model looks up in the window's
    // registry.
    context.registry().put<HostChannel>(host);
    // The answer must be a bool: the model takes a reply of another type as a refusal.
    host->answer("enableNativeRelativeMouseMode", QVariant(true));
    host->answer("disableNativeRelativeMouseMode", QVariant(true));
    overlay = std::make_unique<QWidget>();
    overlay->resize(800, 600);
    OverlayDialogManager::of(context).setOverlayState(overlay.get());
    remote = FFI::create(ffi, session);
    remote->start("peer-1", {});
    // Above the 1.4.5 limit, so the version gate is open unless a test changes it.
    remote->ffiModel().pi().version = "1.5.3";
  }
  void TearDown() override {
    // The session goes before the core and the window context it works on are taken down by the
    // base fixture.
    remote.reset();
    SessionOnFakeCore::TearDown();
    overlay.reset();
  }

  InputModel& input() { return remote->inputModel(); }
  bool on() { return input().relativeMouseMode->value(); }
  // Switched on through the host, as the toolbar does.
  void turnOn() {
    // Without a size the request is refused with the not-ready toast.
    input().updateImageWidgetSize({800, 600});
    ASSERT_TRUE(input().setRelativeMouseMode(true));
    // The enable sleeps for 0 ms, so it resumes only when the manual clock is advanced, even by
    // nothing.
    clock.advance(0ms);
    // A fatal assertion in a helper leaves only the helper; the calling test goes on.
    ASSERT_TRUE(on());
  }
  // The emulated lock: on without the host's native mode, in a window of 800 by 600 at (100, 50).
  void turnOnEmulated() {
    windowId = testkit::placeContextWindow(windows, context, QRectF(100, 50, 800, 600));
    // Setting the flag directly leaves the window without a native owner, which is what makes
    // moves take the emulated path.
    input().relativeMouseMode->set(true);
    input().updateImageWidgetSize({800, 600});
    // Warps succeed by default; the test of failing warps scripts its own reply over this one.
    fake::scriptSync("wire_main_set_cursor_position", fake::list({{true}, {true}}));
  }
  void flush() {
    // Exactly the model's flush interval. Settling afterwards lets the send be answered, and the
    // edge check runs only after that answer.
    clock.advance(16ms);
    fake::settle();
  }
  // Each mouse message sent, decoded.
  std::vector<QJsonObject> sent() const {
    std::vector<QJsonObject> out;
    // Argument 0 is the session id and argument 1 the JSON text.
    for (const fake::Call& call : fake::callsOf("wire_session_send_mouse"))
      out.push_back(QJsonDocument::fromJson(QByteArray::fromStdString(call.args.at(1))).object());
    return out;
  }
  // Lists the labels present in the overlay, so toasts shown earlier in a test are counted as
  // well.
  std::vector<QString> toasts() const {
    std::vector<QString> out;
    for (QLabel* label : overlay->findChildren<QLabel*>()) out.push_back(label->text());
    return out;
  }
  std::vector<std::vector<std::string>> warps() const {
    std::vector<std::vector<std::string>> out;
    for (const fake::Call& call : fake::callsOf("wire_main_set_cursor_position")) out.push_back(call.args);
    return out;
  }

  std::shared_ptr<FakeHostChannel> host = std::make_shared<FakeHostChannel>();
  std::shared_ptr<StateGlobal> state;
  std::unique_ptr<QWidget> overlay;
  MultiWindowHost windows{[](MultiWindowContext&) {}};
  int64_t windowId = 0;
  std::shared_ptr<FFI> remote;
};

// Compared as whole objects, so an unexpected extra field, such as a held modifier, makes a test
// fail.
const QJsonObject kEnableMarker{{"relative_mouse_mode", "1"}, {"type", "move_relative"}, {"x", "0"}, {"y", "0"}};
const QJsonObject kDisableMarker{{"relative_mouse_mode", "0"}};
QJsonObject move(const char* x, const char* y) { return {{"type", "move_relative"}, {"x", x}, {"y", y}}; }

// Two requests are made in one loop turn, numbered 1 and 2. When the clock advances, the first
// sees the counter at 2 and returns before it reaches the host, so one host call and one marker
// remain.
TEST_F(RelativeMouseTest, EnablingGoesThroughTheHostAndOnlyTheLatestRequestCompletes) {
  input().updateImageWidgetSize({800, 600});
  ASSERT_TRUE(input().setRelativeMouseMode(true));
  ASSERT_TRUE(input().setRelativeMouseMode(true));
  EXPECT_FALSE(on()) << "the host has not answered yet";
  clock.advance(0ms);
  EXPECT_TRUE(on());
  EXPECT_EQ(host->callsOf("enableNativeRelativeMouseMode").size(), 1u) << "the superseded request never asks the host";
  EXPECT_EQ(sent(), std::vector<QJsonObject>{kEnableMarker}) << "the superseded request is dropped";
  EXPECT_EQ(toasts(), std::vector<QString>{"T:rel-mouse-exit-{Ctrl+G}-tip"});
  EXPECT_EQ(state->relativeMouseModeState()().value("peer-1"), true);

  // Native deltas go out one message each; malformed ones are dropped.
  host->deliver("onMouseDelta", QVariantMap{{"dx", 20}, {"dy", -10}});
  // Text in place of a number, and below a missing "dy": the handler drops the whole delta rather
  // than sending half of it.
  host->deliver("onMouseDelta", QVariantMap{{"dx", "1"}, {"dy", 2}});
  host->deliver("onMouseDelta", QVariantMap{{"dx", 3}});
  EXPECT_EQ(sent().back(), move("20", "-10"));
  EXPECT_EQ(sent().size(), 2u);
  // The move is consumed although nothing is sent, because the host's deltas already carry the
  // movement.
  EXPECT_TRUE(input().handleRelativeMouseMove({5, 5})) << "native mode swallows pointer moves";
  EXPECT_EQ(sent().size(), 2u);

  ASSERT_TRUE(input().setRelativeMouseMode(false));
  EXPECT_FALSE(on());
  EXPECT_EQ(sent().back(), kDisableMarker);
  EXPECT_EQ(host->callsOf("disableNativeRelativeMouseMode").size(), 1u);
  // The default of true makes a missing entry fail here: a switch-off keeps the peer's entry and
  // sets it to false.
  EXPECT_EQ(state->relativeMouseModeState()().value("peer-1", true), false);
  host->deliver("onMouseDelta", QVariantMap{{"dx", 1}, {"dy", 1}});
  // The three messages are the enable marker, the one valid delta and the disable marker.
  EXPECT_EQ(sent().size(), 3u) << "no owner after the disable";

  // A disable while an enable awaits its turn cancels it: the pointer is not taken after the
  // user let it go.
  ASSERT_TRUE(input().setRelativeMouseMode(true));
  // Nothing is on yet, but the call still advances the request number, so the waiting enable gives
  // up when it resumes.
  input().setRelativeMouseMode(false);
  clock.advance(0ms);
  EXPECT_FALSE(on());
  EXPECT_EQ(host->callsOf("enableNativeRelativeMouseMode").size(), 1u);
  EXPECT_EQ(sent().back(), kDisableMarker);
  // A later enable still goes through.
  ASSERT_TRUE(input().setRelativeMouseMode(true));
  clock.advance(0ms);
  EXPECT_TRUE(on());

  input().disposeRelativeMouseMode();
  EXPECT_FALSE(on());
  // Closing the session removes the peer's entry, where a plain switch-off leaves it at false.
  EXPECT_FALSE(state->relativeMouseModeState()().contains("peer-1"));
  // One call from the first switch-off and one from the close. The disable that cancelled a
  // waiting enable made none, since the model did not own the native mode then.
  EXPECT_EQ(host->callsOf("disableNativeRelativeMouseMode").size(), 2u);
}

// The check for a closed session has to come before the host is asked; a check after it would
// leave the pointer held with no session to release it.
TEST_F(RelativeMouseTest, AnEnableAnsweredAfterTheSessionClosedLeavesTheModeOff) {
  input().updateImageWidgetSize({800, 600});
  ASSERT_TRUE(input().setRelativeMouseMode(true));
  input().disposeRelativeMouseMode();
  clock.advance(0ms);
  EXPECT_FALSE(on());
  EXPECT_TRUE(host->callsOf("enableNativeRelativeMouseMode").empty());
}

// Follows the pointer flag and the warps through enter, blur, focus and leave, first with the
// emulated lock and then with the native mode. Only an entry into the image in the emulated lock
// may warp.
TEST_F(RelativeMouseTest, FocusEnterAndLeaveTheImage) {
  turnOnEmulated();
  // The lock centre: the pointer region's corner in the window plus half the image.
  input().updatePointerRegionTopLeftGlobal({40, 50}, {10, 10});
  input().updateImageWidgetSize({400, 300});
  input().enterOrLeave(true);
  EXPECT_TRUE(input().pointerInImage);
  // Corner (30, 40) plus half of 400 by 300 is (230, 190) in the window; the window at (100, 50)
  // makes it (330, 240) on screen.
  ASSERT_EQ(warps(), (std::vector<std::vector<std::string>>{{"330", "240"}}));
  input().onWindowBlur();
  EXPECT_FALSE(input().pointerInImage);
  input().onWindowFocus();
  EXPECT_FALSE(input().pointerInImage);
  EXPECT_EQ(warps().size(), 1u) << "focus recomputes the centre without a warp";
  EXPECT_TRUE(on());
  input().enterOrLeave(false);
  EXPECT_FALSE(input().pointerInImage);
  EXPECT_TRUE(on());

  // With the native mode the host holds the pointer: no warps.
  input().setRelativeMouseMode(false);
  // Lets the sends of the switch-off finish before the mode is turned on again through the host.
  fake::settle();
  turnOn();
  input().enterOrLeave(true);
  input().onWindowFocus();
  EXPECT_FALSE(input().pointerInImage);
  // Still the single warp from the emulated part: entry and focus in native mode added none.
  EXPECT_EQ(warps().size(), 1u);
  EXPECT_TRUE(on());
}

// A new image size alone does not move the screen centre, so the display change must have it
// computed again before the next warp.
TEST_F(RelativeMouseTest, ADisplayChangeRecomputesTheLockCentre) {
  turnOnEmulated();
  input().updatePointerRegionTopLeftGlobal({40, 50}, {10, 10});
  input().updateImageWidgetSize({400, 300});
  EXPECT_TRUE(input().handleRelativeMouseMove({200, 150}));
  ASSERT_EQ(warps(), (std::vector<std::vector<std::string>>{{"330", "240"}}));
  // The image area grows with the peer's new display; the pointer leaving it is warped back to
  // the centre of the new area.
  input().updateImageWidgetSize({600, 400});
  remote->ffiModel().pi().platform = "Linux";
  remote->ffiModel().pi().displays = {Display{.x = 0, .y = 0, .width = 2560, .height = 1440}};
  remote->ffiModel().pi().currentDisplay = 0;
  fake::waitFor(remote->ffiModel().updateCurDisplay(session));
  // Far past the lower edge, and different from the last position: the edge check follows only a
  // move that was sent, so a zero delta would not cause a warp.
  input().handleRelativeMouseMove({200, 5000});
  flush();
  // Corner (30, 40) plus half of 600 by 400 is (330, 240) in the window, which at (100, 50) gives
  // (430, 290).
  EXPECT_EQ(warps().back(), (std::vector<std::string>{"430", "290"}));
}

// Goes through the gates in the order the model asks them: image size first, then the peer's
// version, then the host channel. A refused request must not reach the host.
TEST_F(RelativeMouseTest, GatesRefuseWithTheirToasts) {
  EXPECT_FALSE(input().setRelativeMouseMode(true));
  EXPECT_EQ(toasts(), std::vector<QString>{"T:rel-mouse-not-ready-tip"});
  input().updateImageWidgetSize({800, 600});
  struct Case {
    QString version;
    QString platform;
    bool accepted;
  };
  // The empty version is a peer whose version is not known, and it counts as too old.
  for (const Case& c : {Case{"", "Windows", false}, Case{"1.4.4", "Windows", false}, Case{"1.4.5", "Windows", true},
                        Case{"1.5.3", "Linux", true}}) {
    remote->ffiModel().pi().version = c.version;
    remote->ffiModel().pi().platform = c.platform;
    EXPECT_EQ(input().isRelativeMouseModeSupported(), c.accepted) << c.version.toStdString();
  }
  remote->ffiModel().pi().version = "1.4.4";
  EXPECT_FALSE(input().setRelativeMouseMode(true));
  EXPECT_EQ(toasts().size(), 2u);
  EXPECT_TRUE(host->calls.empty());

  // Without the runner's channel the mode stays off.
  remote->ffiModel().pi().version = "1.5.3";
  // Must happen before a request gets as far as the host, because the window looks the channel up
  // once and keeps the result.
  context.registry().remove<HostChannel>();
  // The request passes the gates and is accepted; that the mode cannot start shows only on the
  // next loop turn.
  EXPECT_TRUE(input().setRelativeMouseMode(true));
  clock.advance(0ms);
  EXPECT_FALSE(on());
}

// Two sessions share the window's registry and so its native owner. The second one's request is
// accepted but ends without a host call, and succeeds once the first has let go.
TEST_F(RelativeMouseTest, NativeModeHasOneOwnerPerWindow) {
  turnOn();
  std::shared_ptr<FFI> other = FFI::create(ffi, QUuid::createUuid());
  other->start("peer-2", {});
  other->ffiModel().pi().version = "1.5.3";
  other->inputModel().updateImageWidgetSize({800, 600});
  EXPECT_TRUE(other->inputModel().setRelativeMouseMode(true));
  clock.advance(0ms);
  EXPECT_FALSE(other->inputModel().relativeMouseMode->value()) << "the first session holds the native mode";
  EXPECT_EQ(host->callsOf("enableNativeRelativeMouseMode").size(), 1u);

  // The switch-off clears the owner at once, so the other session can ask without the clock moving
  // in between.
  input().setRelativeMouseMode(false);
  EXPECT_TRUE(other->inputModel().setRelativeMouseMode(true));
  clock.advance(0ms);
  EXPECT_TRUE(other->inputModel().relativeMouseMode->value());
  other->inputModel().disposeRelativeMouseMode();
}

// The ignored toggle at 100 ms must not restart the interval. If it did, the one at 150 ms would
// come only 50 ms later and be ignored as well.
TEST_F(RelativeMouseTest, TogglesWithin150MsAreIgnored) {
  input().updateImageWidgetSize({800, 600});
  input().toggleRelativeMouseMode();
  clock.advance(0ms);
  EXPECT_TRUE(on());
  clock.advance(100ms);
  input().toggleRelativeMouseMode();
  EXPECT_TRUE(on()) << "100 ms after the last toggle";
  clock.advance(50ms);
  input().toggleRelativeMouseMode();
  EXPECT_FALSE(on()) << "150 ms after the last accepted toggle";
}

// Counts the key events that reach the peer. G alone and Super+G are ordinary input and leave the
// mode on; with Control held, G ends the mode and stays local.
TEST_F(RelativeMouseTest, CtrlGLeavesAndSwallowsTheNextKeyUp) {
  turnOn();
  auto keys = [] { return fake::callsOf("wire_session_handle_ui_key_event").size(); };
  const size_t before = keys();
  input().handleKeyEvent(key(KeyEventKind::down, kG, Qt::Key_G));
  EXPECT_TRUE(on()) << "G alone";
  input().handleKeyEvent(key(KeyEventKind::down, kHidLeftMeta, Qt::Key_Meta));
  input().handleKeyEvent(key(KeyEventKind::down, kG, Qt::Key_G));
  EXPECT_TRUE(on()) << "Super+G";
  input().handleKeyEvent(key(KeyEventKind::up, kHidLeftMeta, Qt::Key_Meta));
  // G down, Super down, G down and Super up.
  EXPECT_EQ(keys(), before + 4);

  input().handleKeyEvent(key(KeyEventKind::down, kHidLeftControl, Qt::Key_Control));
  input().handleKeyEvent(key(KeyEventKind::down, kG, Qt::Key_G));
  EXPECT_FALSE(on());
  // Control is still held when the chord ends the mode, so the marker carries it like other mouse
  // messages do.
  EXPECT_EQ(sent().back(), (QJsonObject{{"relative_mouse_mode", "0"}, {"ctrl", "true"}}));
  input().handleKeyEvent(key(KeyEventKind::up, kG, Qt::Key_G));
  EXPECT_EQ(keys(), before + 5) << "only Control reached the peer";
  input().handleKeyEvent(key(KeyEventKind::up, kHidLeftControl, Qt::Key_Control));
  EXPECT_EQ(keys(), before + 6);
}

// Control is let go before G, the order in which swallowing simply the next key-up would go wrong:
// the peer would miss Control's release and keep it pressed.
TEST_F(RelativeMouseTest, OnlyTheChordsOwnKeyIsKeptFromThePeer) {
  turnOn();
  auto keys = [] { return fake::callsOf("wire_session_handle_ui_key_event"); };
  const size_t before = keys().size();
  input().handleKeyEvent(key(KeyEventKind::down, kHidLeftControl, Qt::Key_Control));
  input().handleKeyEvent(key(KeyEventKind::down, kG, Qt::Key_G));
  ASSERT_FALSE(on());
  input().handleKeyEvent(key(KeyEventKind::up, kHidLeftControl, Qt::Key_Control));
  ASSERT_EQ(keys().size(), before + 2) << "the peer saw Control go down, so it sees it go up";
  // The peer gets the low 16 bits of the usage.
  EXPECT_EQ(keys().back().args.at(2), std::to_string(kHidLeftControl & 0xFFFF));
  EXPECT_EQ(keys().back().args.at(4), "false");
  EXPECT_FALSE(input().ctrl);
  // A repeat is swallowed but the key stays remembered; only its release forgets it.
  input().handleKeyEvent(key(KeyEventKind::repeat, kG, Qt::Key_G));
  input().handleKeyEvent(key(KeyEventKind::up, kG, Qt::Key_G));
  EXPECT_EQ(keys().size(), before + 2) << "G's press never reached the peer, nor do its repeats and release";
  // The mode is off and the release has cleared the remembered key, so this press is ordinary
  // input.
  input().handleKeyEvent(key(KeyEventKind::down, kG, Qt::Key_G));
  EXPECT_EQ(keys().size(), before + 3) << "a later G goes to the peer";
}

// The mode can also be ended by an event from the core. That path releases both sides of each
// modifier at the peer, whichever of them the session thought was held, and clears its own flag.
TEST_F(RelativeMouseTest, TheCoresExitChordReleasesEveryModifier) {
  input().exitRelativeMouseModeWithKeyRelease();
  EXPECT_TRUE(fake::callsOf("wire_session_input_key").empty()) << "off: nothing";
  turnOn();
  // Marks Control as held, so that the check below can see it cleared.
  input().ctrl = true;
  FfiModel::Dispatcher dispatch = remote->ffiModel().startEventListener(session, "peer-1");
  fake::waitFor(dispatch({{"name", "exit_relative_mouse_mode"}}));
  std::vector<std::string> names;
  for (const fake::Call& call : fake::callsOf("wire_session_input_key")) {
    names.push_back(call.args.at(1));
    // After the session and the key name come six arguments, all "false" for a plain release.
    EXPECT_EQ(std::vector<std::string>(call.args.begin() + 2, call.args.end()),
              std::vector<std::string>(6, "false"));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Control_L", "Control_R", "Alt_L", "Alt_R", "Shift_L", "Shift_R",
                                             "Meta_L", "Meta_R"}));
  EXPECT_FALSE(input().ctrl);
  EXPECT_FALSE(on());
}

// Follows fractions, the clamp and the flush through one run of moves, so each step starts from
// the remainder the previous one left.
TEST_F(RelativeMouseTest, EmulatedMovesGatherWholePixelsAndFlushEvery16Ms) {
  turnOnEmulated();
  EXPECT_TRUE(input().handleRelativeMouseMove({400, 300}));
  // The pointer region's corner is not known here, so the frame's middle is used: 100 + 400 and 50
  // + 300.
  ASSERT_EQ(warps(), (std::vector<std::vector<std::string>>{{"500", "350"}})) << "the frame's centre";
  EXPECT_TRUE(input().pointerInImage);
  input().handleRelativeMouseMove({400.6, 300});
  // Two steps of 0.6 sum to 1.2: one pixel goes out and 0.2 stays for later.
  input().handleRelativeMouseMove({401.2, 300});
  EXPECT_TRUE(sent().empty()) << "waits for the flush";
  flush();
  EXPECT_EQ(sent(), std::vector<QJsonObject>{move("1", "0")});
  // At (401.2, 300) the pointer is well inside the 60 pixel border of an 800 by 600 image.
  EXPECT_EQ(warps().size(), 1u) << "away from the edges";

  // One jump of 25,000 px: 10,000 now, the surplus with later movements; the pointer far past
  // the edge is warped back, and its first position there only re-bases.
  input().handleRelativeMouseMove({401.2, 25300});
  flush();
  EXPECT_EQ(sent().back(), move("0", "10000"));
  EXPECT_EQ(warps().size(), 2u);
  // The first position after the warp yields no delta; otherwise the way back would be sent as a
  // move of -25,000.
  input().handleRelativeMouseMove({400, 300});
  // Half a pixel lets the surplus out: 15,000.5 gives another 10,000 and leaves 5,000.5.
  input().handleRelativeMouseMove({400, 300.5});
  flush();
  EXPECT_EQ(sent().back(), move("0", "10000"));
  input().handleRelativeMouseMove({400, 301});
  flush();
  // The last half pixel makes 5,001, so the 25,001 pixels moved have all been sent.
  EXPECT_EQ(sent().back(), move("0", "5001"));
  EXPECT_EQ(sent().size(), 4u);
  // The flush does not keep a timer running once nothing is pending.
  EXPECT_EQ(clock.pendingTimers(), 0u);

  // Modifiers held are stamped on the message.
  input().shift = true;
  input().handleRelativeMouseMove({400, 303});
  flush();
  EXPECT_EQ(sent().back(), (QJsonObject{{"type", "move_relative"}, {"x", "0"}, {"y", "2"}, {"shift", "true"}}));
}

// A tenth of 80 is 8, raised to 20; a tenth of 1500 is 150, cut to 100; a tenth of 400 lies
// between the limits and stays 40.
TEST_F(RelativeMouseTest, EdgeThresholds) {
  EXPECT_EQ(RelativeMouseModel::edgeThreshold({150, 80}), 20);
  EXPECT_EQ(RelativeMouseModel::edgeThreshold({2000, 1500}), 100);
  EXPECT_EQ(RelativeMouseModel::edgeThreshold({600, 400}), 40);
}

TEST_F(RelativeMouseTest, WarpsFailThreeTimesThenTheModeEnds) {
  turnOnEmulated();
  // Replaces the success scripted by `turnOnEmulated`, so each warp is answered with false.
  fake::scriptSync("wire_main_set_cursor_position", fake::list({{false}, {true}}));
  input().handleRelativeMouseMove({400, 300});
  // The first attempt runs within the move itself; only the retries wait for the clock.
  EXPECT_EQ(warps().size(), 1u);
  clock.advance(100ms);
  EXPECT_EQ(warps().size(), 2u);
  clock.advance(100ms);
  EXPECT_EQ(warps().size(), 3u);
  // The mode ends right at the third failure, without another wait.
  EXPECT_FALSE(on());
  EXPECT_EQ(sent().back(), kDisableMarker);
  EXPECT_EQ(toasts(), std::vector<QString>{"T:rel-mouse-lock-failed-tip"});
}

TEST_F(RelativeMouseTest, ButtonsAreSentByName) {
  turnOnEmulated();
  struct Case {
    QVariantMap event;
    // Empty when the event must send nothing.
    std::optional<QJsonObject> message;
  };
  // Single bits from 1 to 16 have a name. The refused cases are two buttons at once, a bit beyond
  // the range, a type that is neither press nor release, and a number given as text.
  const std::vector<Case> cases{
      {{{"type", "mousedown"}, {"buttons", 1}}, QJsonObject{{"type", "down"}, {"buttons", "left"}}},
      {{{"type", "mouseup"}, {"buttons", 2}}, QJsonObject{{"type", "up"}, {"buttons", "right"}}},
      {{{"type", "mousedown"}, {"buttons", 4}}, QJsonObject{{"type", "down"}, {"buttons", "wheel"}}},
      {{{"type", "mouseup"}, {"buttons", 8}}, QJsonObject{{"type", "up"}, {"buttons", "back"}}},
      {{{"type", "mousedown"}, {"buttons", 16}}, QJsonObject{{"type", "down"}, {"buttons", "forward"}}},
      {{{"type", "mousedown"}, {"buttons", 3}}, std::nullopt},
      {{{"type", "mousedown"}, {"buttons", 32}}, std::nullopt},
      {{{"type", "mousemove"}, {"buttons", 1}}, std::nullopt},
      {{{"type", "mousedown"}, {"buttons", "1"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    const size_t before = sent().size();
    fake::waitFor(input().sendRelativeMouseButton(c.event));
    if (c.message) {
      ASSERT_EQ(sent().size(), before + 1);
      EXPECT_EQ(sent().back(), *c.message);
    } else {
      EXPECT_EQ(sent().size(), before) << c.event.value("buttons").toString().toStdString();
    }
  }
}

// The events carry the mask of buttons held, with 1 for left and 2 for right, and the press or
// release is read from the bit that changed: 2 to 3 is left down, 3 to 2 is left up, and 2 to 0 is
// right up.
TEST_F(RelativeMouseTest, AButtonPressedOrReleasedWhileAnotherIsHeldReachesThePeer) {
  turnOnEmulated();
  const auto event = [](int buttons) { return ImagePointerEvent{PointerKind::mouse, buttons, {400, 300}, {400, 300}}; };
  const size_t before = sent().size();
  // Right held, left clicked twice, right let go: a button change during a drag comes as a move.
  input().onPointDownImage(event(2));
  for (int buttons : {3, 2, 3, 2}) input().onPointMoveImage(event(buttons));
  input().onPointUpImage(event(0));
  fake::settle();
  std::vector<QJsonObject> buttons;
  for (size_t i = before; i < sent().size(); ++i) {
    // Markers and relative moves may lie in between; only button messages matter here.
    if (sent()[i].contains("buttons")) buttons.push_back(sent()[i]);
  }
  const auto button = [](const char* type, const char* name) { return QJsonObject{{"type", type}, {"buttons", name}}; };
  EXPECT_EQ(buttons, (std::vector<QJsonObject>{button("down", "right"), button("down", "left"), button("up", "left"),
                                               button("down", "left"), button("up", "left"), button("up", "right")}));
  EXPECT_TRUE(on());
}

// Collects the ways the mode ends without the user asking: no usable window, a failed send, an
// error box, a reconnect and a lost keyboard permission.
TEST_F(RelativeMouseTest, SwitchOffs) {
  // The lock centre cannot be computed: no window id.
  input().updateImageWidgetSize({800, 600});
  // No window has been placed yet, so the first move finds no window id and cannot compute a lock
  // centre.
  input().relativeMouseMode->set(true);
  input().handleRelativeMouseMove({1, 1});
  EXPECT_FALSE(on());
  EXPECT_EQ(sent().back(), kDisableMarker);

  // A failed move switches off; a failed marker does not switch off again.
  turnOnEmulated();
  // Each send now fails, the disable marker of the resulting switch-off included; that second
  // failure must not start the cleanup again.
  fake::scriptReplies("wire_session_send_mouse", {fake::error("net", "down")});
  input().handleRelativeMouseMove({400, 300});
  // The first move only sets the base; this one gives a delta of 20, whose failed flush ends the
  // mode.
  input().handleRelativeMouseMove({420, 300});
  clock.advance(16ms);
  fake::settle();
  EXPECT_FALSE(on());

  // An error box, a reconnect and the loss of the keyboard permission.
  FfiModel::Dispatcher dispatch = remote->ffiModel().startEventListener(session, "peer-1");
  // Sends still fail at this point, yet the mode comes on: a lost enable marker does not end it.
  turnOn();
  fake::waitFor(dispatch({{"name", "msgbox"}, {"type", "error"}, {"title", "Connection Error"}, {"text", "lost"},
                          {"link", ""}, {"hasRetry", "false"}}));
  EXPECT_FALSE(on());
  // Sends succeed again from here, so the markers below are checked on a working connection.
  fake::scriptReplies("wire_session_send_mouse", {fake::ok(fake::Value{})});
  turnOn();
  remote->ffiModel().reconnect(session, false);
  EXPECT_FALSE(on());
  EXPECT_EQ(sent().back(), kDisableMarker);
  turnOn();
  const size_t before = toasts().size();
  fake::waitFor(dispatch({{"name", "permission"}, {"keyboard", "false"}}));
  EXPECT_FALSE(on());
  // The marker bypasses the permission gate; without that the peer would never learn that the mode
  // ended.
  EXPECT_EQ(sent().back(), kDisableMarker) << "sent without the keyboard permission";
  ASSERT_EQ(toasts().size(), before + 1);
  EXPECT_EQ(toasts().back(), "T:rel-mouse-permission-lost-tip");
  EXPECT_FALSE(input().setRelativeMouseMode(true));
}

// A view-only session sends the peer no input: the mode ends when the peer's option turns
// view-only on, an enable still waiting for the host does not complete, and neither the toolbar
// nor the session shortcut can switch it on until view-only ends.
TEST_F(RelativeMouseTest, AViewOnlySessionSendsNoRelativeInput) {
  fake::scriptVersionNumbers({"1.2.0"});
  FfiModel::Dispatcher dispatch = remote->ffiModel().startEventListener(session, "peer-1");
  const auto viewOnly = [&](const char* on) {
    fake::waitFor(dispatch({{"name", "sync_peer_option"}, {"k", "view-only"}, {"v", on}}));
  };
  turnOn();
  viewOnly("true");
  ASSERT_TRUE(remote->ffiModel().peerStates("peer-1").viewOnly());
  EXPECT_FALSE(on()) << "the pointer is given back";
  EXPECT_EQ(sent().back(), kDisableMarker);
  // Taken after the disable marker, the last message a view-only session may send.
  const size_t quiet = sent().size();
  // The switch-off has cleared the native owner, so a delta that still arrives has no model to go
  // to.
  host->deliver("onMouseDelta", QVariantMap{{"dx", 5}, {"dy", 5}});
  EXPECT_FALSE(input().setRelativeMouseMode(true));
  input().toggleRelativeMouseMode();
  clock.advance(0ms);
  EXPECT_FALSE(on());
  fake::waitFor(input().sendMobileRelativeMouseMove(5, 5));
  fake::settle();
  EXPECT_EQ(sent().size(), quiet) << "nothing reaches the peer while view-only";

  // An enable that was waiting for the host when view-only began.
  viewOnly("false");
  ASSERT_TRUE(input().setRelativeMouseMode(true));
  // View-only begins after the gates were passed, so the enable has to ask again when it resumes,
  // before it calls the host.
  viewOnly("true");
  clock.advance(0ms);
  fake::settle();
  EXPECT_FALSE(on());
  EXPECT_EQ(sent().size(), quiet);

  viewOnly("false");
  ASSERT_TRUE(input().setRelativeMouseMode(true));
  clock.advance(0ms);
  EXPECT_TRUE(on()) << "the mode is back once view-only ended";
}

// Mobile moves are sent directly, without the 16 ms flush and without the 10,000 pixel clamp, but
// they gather fractions in the same way.
TEST_F(RelativeMouseTest, MobileMovesKeepTheirFractions) {
  fake::waitFor(input().sendMobileRelativeMouseMove(5, 5));
  EXPECT_TRUE(sent().empty()) << "off";
  turnOn();
  const size_t before = sent().size();
  fake::waitFor(input().sendMobileRelativeMouseMove(0.6, -0.4));
  // Neither 0.6 nor -0.4 makes a whole pixel, so nothing is sent yet.
  EXPECT_EQ(sent().size(), before);
  fake::waitFor(input().sendMobileRelativeMouseMove(0.6, -0.8));
  // The sums are 1.2 and -1.2; whole pixels are cut toward zero and 0.2 and -0.2 stay behind.
  EXPECT_EQ(sent().back(), move("1", "-1"));
  fake::waitFor(input().sendMobileRelativeMouseMove(25000, 0));
  EXPECT_EQ(sent().back(), move("25000", "0")) << "no clamp";
}

// The image's pointer path in relative mode: moves reach the model (relative steps after its
// flush), presses and releases go out as relative buttons, and no absolute position is sent.
TEST_F(RelativeMouseTest, ThePointerPathHandsMovesAndButtonsToTheModel) {
  turnOnEmulated();
  const auto at = [](double x, double y, int buttons) {
    return ImagePointerEvent{PointerKind::mouse, buttons, QPointF(100 + x, 80 + y), QPointF(x, y)};
  };
  // The first hover computes the lock centre and warps, and gives no delta; it is kept out of the
  // messages compared below.
  input().onPointHoverImage(at(400, 300, 0));
  fake::settle();
  const size_t before = sent().size();
  input().onPointHoverImage(at(420, 290, 0));
  // Flushed before the press, so the move stands first in the list; the press and release are at
  // the same position and add no movement.
  flush();
  input().onPointDownImage(at(420, 290, 1));
  input().onPointUpImage(at(420, 290, 0));
  fake::settle();
  const std::vector<QJsonObject> all = sent();
  std::vector<QJsonObject> after(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  // Mode markers are left out, so the comparison covers only pointer input and would show an
  // absolute position if one were sent.
  std::erase_if(after, [](const QJsonObject& message) { return message.contains("relative_mouse_mode"); });
  EXPECT_EQ(after, (std::vector<QJsonObject>{{{"type", "move_relative"}, {"x", "20"}, {"y", "-10"}},
                                             {{"type", "down"}, {"buttons", "left"}},
                                             {{"type", "up"}, {"buttons", "left"}}}));
}

}  // namespace
}  // namespace vantor::ui
