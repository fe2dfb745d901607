// test-label: ui
// The peer's information and displays: the value rules (scales, rectangles, resolutions) and
// the session object's handling of peer information, display list changes, "switch_display",
// and the restore of the chosen monitor, on the stand-in core with a manual clock.
#include "ui/models/peer_info.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/common/shared_state.h"
#include "ui/common/widgets/msgbox.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/window_frames.h"
#include "ui/common/window_position.h"
#include "ui/models/ffi.h"
#include "ui/models/platform_model/platform_ffi.h"
#include "ui_multi_window/multi_window_host.h"
#include "ui_multi_window/window_controller.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

using fake::syncValue;

QString displaysJson(const std::vector<QVariantMap>& displays) {
  QJsonArray list;
  for (const QVariantMap& d : displays) list.push_back(QJsonObject::fromVariantMap(d));
  return QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact));
}

QVariantMap display(int x, int width, int height) {
  return {{"x", x}, {"y", 0}, {"width", width}, {"height", height}};
}

// Three 1920x1080 displays side by side.
const QString kThree = displaysJson({display(0, 1920, 1080), display(1920, 1920, 1080), display(3840, 1920, 1080)});

TEST(PeerInfoValues, ScaledWidthGivesTheScaleAtLeastOne) {
  struct Case {
    QVariant scaledWidth;
    int width;
    double scale;
    bool logged;
  };
  const std::vector<Case> cases = {
      {"1280", 2560, 2.0, false}, {1280, 2560, 2.0, false}, {"1280", 1000, 1.0, false},
      {"abc", 2560, 1.0, true},   {"0", 2560, 1.0, true},   {"1280", 0, 1.0, true},
  };
  for (const Case& c : cases) {
    testkit::QtLogLines log;
    const Display d = evtToDisplay({{"width", c.width}, {"scaled_width", c.scaledWidth}});
    EXPECT_DOUBLE_EQ(d.scale, c.scale) << c.scaledWidth.toString().toStdString();
    EXPECT_EQ(log.startingWith("Invalid scaled_width (").size(), c.logged ? 1u : 0u);
  }
  testkit::QtLogLines log;
  EXPECT_DOUBLE_EQ(evtToDisplay({{"width", 2560}, {"scaled_width", "abc"}}).scale, 1.0);
  ASSERT_EQ(log.startingWith("Invalid").size(), 1u);
  EXPECT_EQ(log.startingWith("Invalid")[0], "Invalid scaled_width (abc) or width (2560), using default scale 1.0");

  const Display defaults = evtToDisplay({{"cursor_embedded", 1}});
  EXPECT_EQ(defaults.width, 1080);
  EXPECT_EQ(defaults.height, 720);
  EXPECT_EQ(defaults.originalWidth, -1);
  EXPECT_TRUE(defaults.cursorEmbedded);
}

TEST(PeerInfoValues, ShownDisplaysAndTheirRectangle) {
  PeerInfo pi;
  pi.displays = displaysFromJson(kThree);
  pi.displays[1].scale = 2.0;
  pi.currentDisplay = -1;
  EXPECT_EQ(pi.getCurDisplays().size(), 3);
  pi.currentDisplay = 5;
  EXPECT_TRUE(pi.getCurDisplays().isEmpty());
  EXPECT_EQ(pi.tryGetDisplay(), pi.displays[0]);
  EXPECT_FALSE(pi.tryGetDisplayIfNotAllDisplay(-1));
  EXPECT_DOUBLE_EQ(pi.scaleOfDisplay(1), 2.0);
  EXPECT_DOUBLE_EQ(pi.scaleOfDisplay(7), 1.0);

  // Unscaled for most peers; a Linux peer's rectangle always uses the scaled sizes.
  pi.currentDisplay = 1;
  EXPECT_EQ(displaysRect(pi), QRectF(1920, 0, 1920, 1080));
  pi.platform = "Linux";
  EXPECT_EQ(displaysRect(pi), QRectF(1920, 0, 960, 540));
  pi.platform = "Windows";
  EXPECT_EQ(globalDisplaysRect(pi), QRectF(0, 0, 5760, 1080));
  pi.displays.clear();
  EXPECT_FALSE(globalDisplaysRect(pi));
  EXPECT_FALSE(pi.getDisplayRect());
}

TEST(PeerInfoValues, OriginalResolutionRoundsHalvesAway) {
  Display d;
  d.width = 2881;
  d.height = 1801;
  d.originalWidth = 1920;
  d.originalHeight = 1200;
  d.scale = 1.5003;  // 1920 x 1.5003 = 2880.6, 1200 x 1.5003 = 1800.4
  EXPECT_FALSE(d.isOriginalResolution());
  d.height = 1800;
  EXPECT_TRUE(d.isOriginalResolution());
  d.scale = 0.5;  // counts as 1.0
  d.width = 1920;
  d.height = 1200;
  EXPECT_TRUE(d.isOriginalResolution());
}

TEST(PeerInfoValues, ResolutionsAreSortedAndInvalidOnesDropped) {
  const std::optional<QList<Resolution>> parsed = parseResolutions(
      R"({"resolutions":[{"width":1920,"height":1080},{"width":2560,"height":1440},)"
      R"({"width":1920,"height":1200},{"width":0,"height":720},{"width":800.5,"height":600}]})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, (QList<Resolution>{{2560, 1440}, {1920, 1200}, {1920, 1080}}));
  EXPECT_EQ(parsed->first().toString(), "Resolution(2560,1440)");
  testkit::QtLogLines log;
  EXPECT_FALSE(parseResolutions("{not json"));
  EXPECT_FALSE(parseResolutions(R"({"resolutions":3})"));
  EXPECT_EQ(log.startingWith("Failed to parse resolutions:").size(), 2u);
}

class PeerDisplaysTest : public ::testing::Test {
 protected:
  PeerDisplaysTest() {
    fake::reset();
    LaunchState launch;
    launch.windowType = WindowType::kRemoteDesktop;
    context.setLaunch(launch);
    fake::waitFor(platform.init());
    testkit::showDialogOverlay(context, *overlay);
    initSharedStates(context.registry(), "peer-1");
  }
  ~PeerDisplaysTest() override { fake::settle(); }

  std::string sessionText() const { return ffi->sessionId().toString(QUuid::WithoutBraces).toStdString(); }
  void peerInfo(const QString& displays, int current, bool isCache = false) {
    const QVariantMap event{{"name", "peer_info"},        {"platform", "Windows"}, {"version", "1.5.3"},
                            {"displays", displays},       {"current_display", QString::number(current)},
                            {"resolutions", R"({"resolutions":[{"width":800,"height":600}]})"}};
    fake::waitFor(model().handlePeerInfo(event, "peer-1", isCache));
    fake::settle();
  }
  void sessionsOfPeer(int64_t count) {
    fake::scriptSync("wire_peer_get_sessions_count", syncValue({count}));
  }
  std::vector<std::vector<std::string>> sizeCalls() {
    fake::settle();
    std::vector<std::vector<std::string>> out;
    for (const fake::Call& call : fake::callsOf("wire_session_set_size"))
      out.push_back({call.args.begin() + 1, call.args.end()});
    return out;
  }
  std::vector<std::string> lastSwitch() {
    fake::settle();
    const std::vector<fake::Call> calls = fake::callsOf("wire_session_switch_display");
    return calls.empty() ? std::vector<std::string>{} : calls.back().args;
  }
  FfiModel& model() { return ffi->ffiModel(); }
  int sharedDisplay() { return CurrentDisplayState::find(context.registry(), "peer-1")->value(); }
  bool boxShown(const QString& type, const QString& text) {
    MsgBoxRequest box;
    box.sessionId = ffi->sessionId().toString(QUuid::WithoutBraces);
    box.type = type;
    box.title = "Prompt";
    box.text = text;
    return OverlayDialogManager::of(context).existing(msgBoxTag(box));
  }

  QApplication& app = testkit::qt_application();
  testkit::ManualUiClock clock;
  WindowContext context{2, AppType::kRemote, {}, bridge::processSymbols(), &clock};
  PlatformFfi platform{context, DeviceInfo{"desk-1", "guid-1", QString()}};
  std::shared_ptr<FFI> ffi = FFI::create(platform);
  std::unique_ptr<QWidget> overlay = std::make_unique<QWidget>();
};

TEST_F(PeerDisplaysTest, PeerInformationSetsThePeerAndTellsTheShownSize) {
  std::vector<bool> setSeen;
  Subscription listening = model().pi().isSet.listen([&](bool set) { setSeen.push_back(set); });
  model().textureNoticeSeen = true;
  peerInfo(kThree, 2);
  const PeerInfo& pi = model().pi();
  EXPECT_FALSE(model().textureNoticeSeen);
  // The cursor model hears the shown display's origin.
  EXPECT_EQ(ffi->cursorModel().displayOrigin(), QPointF(3840, 0));
  EXPECT_TRUE(pi.isSet());
  EXPECT_EQ(pi.platform, "Windows");
  EXPECT_EQ(pi.displaysCount(), 3);
  EXPECT_EQ(pi.currentDisplay, 2);
  EXPECT_EQ(pi.primaryDisplay, 2);
  EXPECT_EQ(sharedDisplay(), 2);
  EXPECT_EQ(model().rect, QRectF(3840, 0, 1920, 1080));
  EXPECT_EQ(pi.resolutions, (QList<Resolution>{{800, 600}}));
  EXPECT_TRUE(model().waitForFirstImage.value());
  EXPECT_FALSE(model().cachedPeerData().peerInfo.contains("resolutions"));
  // One shown display: its own index.
  EXPECT_EQ(sizeCalls(), (std::vector<std::vector<std::string>>{{"2", "1920", "1080"}}));

  // All shown: one call per display, by position.
  fake::reset();
  model().switchToNewDisplay(-1, ffi->sessionId(), "peer-1");
  EXPECT_EQ(sizeCalls(), (std::vector<std::vector<std::string>>{
                             {"0", "1920", "1080"}, {"1", "1920", "1080"}, {"2", "1920", "1080"}}));
  EXPECT_EQ(sharedDisplay(), -1);
  // The same rectangle again tells the core nothing.
  fake::reset();
  fake::waitFor(model().updateCurDisplay(ffi->sessionId()));
  EXPECT_TRUE(sizeCalls().empty());

  // A second window of the peer keeps this window's display; a degenerate display sends no size.
  sessionsOfPeer(2);
  model().switchToNewDisplay(0, ffi->sessionId(), "peer-1");
  fake::reset();
  sessionsOfPeer(2);
  testkit::QtLogLines log;
  peerInfo(displaysJson({display(0, 0, 1080)}), 1);
  EXPECT_EQ(model().pi().currentDisplay, 0);
  EXPECT_EQ(model().pi().primaryDisplay, 2) << "set once";
  EXPECT_TRUE(sizeCalls().empty());
  EXPECT_EQ(log.startingWith("invalid display size (").at(0), "invalid display size (0.0,1080.0)");

  model().clear();
  EXPECT_EQ(model().pi().displaysCount(), 0);
  EXPECT_EQ(setSeen, (std::vector<bool>{true, false})) << "the page's listener stays through a clear";
}

TEST_F(PeerDisplaysTest, SwitchDisplayFollowsTheRulesOfTheWindows) {
  peerInfo(kThree, 0);
  const QVariantMap toOne{{"name", "switch_display"}, {"display", "1"},       {"x", "1920"},
                          {"y", "0"},                 {"width", "1280"},      {"height", "720"},
                          {"cursor_embedded", "1"},   {"original_width", "x"}};
  // Display 1 while this window shows 0 of a peer with two windows open: ignored.
  sessionsOfPeer(2);
  fake::reset();
  sessionsOfPeer(2);
  model().handleSwitchDisplay(toOne, ffi->sessionId(), "peer-1");
  EXPECT_EQ(model().pi().currentDisplay, 0);
  EXPECT_EQ(model().pi().displays[1].width, 1920);
  EXPECT_TRUE(sizeCalls().empty());

  // One window: the display is shown, its geometry replaced, the core told its size.
  sessionsOfPeer(1);
  model().handleSwitchDisplay(toOne, ffi->sessionId(), "peer-1");
  const Display& shown = model().pi().displays[1];
  EXPECT_EQ(model().pi().currentDisplay, 1);
  EXPECT_EQ(sharedDisplay(), 1);
  EXPECT_EQ(shown.width, 1280);
  EXPECT_TRUE(shown.cursorEmbedded);
  EXPECT_EQ(shown.originalWidth, -1);
  EXPECT_EQ(sizeCalls(), (std::vector<std::vector<std::string>>{{"1", "1280", "720"}}));

  // An index outside the list changes no display.
  model().handleSwitchDisplay({{"display", "9"}, {"width", "10"}}, ffi->sessionId(), "peer-1");
  EXPECT_EQ(model().pi().displays.size(), 3);
}

// Display indexes in "switch_display" and "follow_current_display" come from the peer: one the
// display list does not hold must leave the shown display where it is.
TEST_F(PeerDisplaysTest, DisplayIndexesThePeerDoesNotHaveChangeNothing) {
  struct Case {
    const char* name;
    QVariantMap fields;
  };
  const std::vector<Case> cases = {
      {"switch past the list", {{"display", "5"}, {"width", "800"}, {"height", "600"}}},
      {"switch to a negative index", {{"display", "-3"}, {"width", "800"}, {"height", "600"}}},
      {"switch without an index", {{"width", "800"}, {"height", "600"}}},
      {"follow past the list", {{"display_idx", "3"}}},
      {"follow all displays", {{"display_idx", "-1"}}},
      {"follow no number", {{"display_idx", "two"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    model().clear();
    sessionsOfPeer(1);
    peerInfo(kThree, 1);
    fake::reset();
    sessionsOfPeer(1);
    if (c.fields.contains("display_idx")) {
      fake::waitFor(model().handleFollowCurrentDisplay(c.fields, ffi->sessionId(), "peer-1"));
    } else {
      model().handleSwitchDisplay(c.fields, ffi->sessionId(), "peer-1");
    }
    EXPECT_EQ(model().pi().currentDisplay, 1);
    EXPECT_EQ(sharedDisplay(), 1);
    EXPECT_EQ(model().pi().displays[0].width, 1920) << "display 0 keeps its geometry";
    EXPECT_TRUE(lastSwitch().empty()) << "the core is asked to show no display";
    EXPECT_TRUE(sizeCalls().empty());
  }
  // A display the list holds is still followed.
  fake::reset();
  fake::waitFor(model().handleFollowCurrentDisplay({{"display_idx", "2"}}, ffi->sessionId(), "peer-1"));
  EXPECT_EQ(model().pi().currentDisplay, 2);
  EXPECT_EQ(sharedDisplay(), 2);
  EXPECT_EQ(lastSwitch(), (std::vector<std::string>{"true", sessionText(), "[2]"}));
}

TEST_F(PeerDisplaysTest, UnpluggedOrNoDisplaysArePrompted) {
  peerInfo(kThree, 1);
  model().switchToNewDisplay(2, ffi->sessionId(), "peer-1");
  // Display 2 went: back to the primary display (1).
  fake::waitFor(model().handleSyncPeerInfo({{"displays", displaysJson({display(0, 1920, 1080), display(1920, 1920, 1080)})}},
                                           ffi->sessionId(), "peer-1"));
  EXPECT_EQ(model().pi().displaysCount(), 2);
  EXPECT_TRUE(boxShown("custom-nook-nocancel-hasclose-info", "display_is_plugged_out_msg"));
  EXPECT_EQ(lastSwitch(), (std::vector<std::string>{"true", sessionText(), "[1]"}));
  EXPECT_EQ(model().cachedPeerData().peerInfo.value("displays").toString().count("width"), 2);

  fake::waitFor(model().handleSyncPeerInfo({{"displays", "[]"}}, ffi->sessionId(), "peer-1"));
  EXPECT_TRUE(boxShown("nocancel-error", "No Displays"));
  EXPECT_EQ(model().pi().displaysCount(), 0);

  // All displays shown, and every one of them goes.
  OverlayDialogManager::of(context).dismissAll();
  peerInfo(kThree, 1);
  model().switchToNewDisplay(-1, ffi->sessionId(), "peer-1");
  fake::waitFor(model().handleSyncPeerInfo({{"displays", "[]"}}, ffi->sessionId(), "peer-1"));
  EXPECT_TRUE(boxShown("nocancel-error", "No Displays"));
}

TEST_F(PeerDisplaysTest, TheChosenMonitorComesBackAtTheFirstFrameOr1500Ms) {
  for (const bool byFrame : {false, true}) {
    SCOPED_TRACE(byFrame ? "first frame" : "timer");
    fake::reset();
    model().clear();
    model().selectedMonitor = 2;
    peerInfo(kThree, 0);
    ASSERT_EQ(model().pendingMonitorRestore, 2);
    EXPECT_EQ(model().pi().currentDisplay, 0);
    if (byFrame) {
      fake::waitFor(ffi->onEvent2UIRgba());
    } else {
      clock.advance(Millis(1499));
      EXPECT_TRUE(lastSwitch().empty());
      clock.advance(Millis(1));
    }
    EXPECT_EQ(lastSwitch(), (std::vector<std::string>{"true", sessionText(), "[2]"}));
    EXPECT_EQ(model().pi().currentDisplay, 2);
    EXPECT_FALSE(model().pendingMonitorRestore);
    EXPECT_FALSE(model().pendingMonitorRestoreTimer.active());
    EXPECT_EQ(model().selectedMonitor, 2) << "the restore is not a new choice";
    clock.advance(Millis(3000));
    EXPECT_EQ(fake::callsOf("wire_session_switch_display").size(), 1u);
  }

  // The user's choice in the tab is remembered and ends a pending restore.
  model().selectedMonitor = 1;
  peerInfo(kThree, 0);
  ASSERT_TRUE(model().pendingMonitorRestoreTimer.active());
  fake::waitFor(model().openMonitorInTheSameTab(-1));
  EXPECT_EQ(model().selectedMonitor, -1);
  EXPECT_FALSE(model().pendingMonitorRestore);
  EXPECT_FALSE(model().pendingMonitorRestoreTimer.active());
  EXPECT_EQ(lastSwitch(), (std::vector<std::string>{"true", sessionText(), "[0, 1, 2]"}));
  EXPECT_EQ(model().pi().currentDisplay, -1);
  EXPECT_EQ(model().rect, QRectF(0, 0, 5760, 1080));

  // A cached replay, the peer already showing it, or a display that is gone: nothing pending.
  for (const auto& [selected, current, cache] : std::vector<std::tuple<int, int, bool>>{{2, 0, true}, {0, 0, false}, {5, 0, false}}) {
    model().clear();
    model().selectedMonitor = selected;
    peerInfo(kThree, current, cache);
    EXPECT_FALSE(model().pendingMonitorRestore) << selected << " " << cache;
  }
}

TEST_F(PeerDisplaysTest, PlatformAdditionsMergeAndDropTheVirtualDisplays) {
  auto additions = [&](const QString& value) {
    fake::waitFor(model().handlePlatformAdditions({{"platform_additions", value}}));
  };
  additions(R"({"is_wayland":true,"lumeo_virtual_displays":[1,2],"amyuni_virtual_displays":1})");
  EXPECT_TRUE(model().pi().isWayland());
  EXPECT_EQ(model().pi().LumeoVirtualDisplays(), (QList<int>{1, 2}));
  EXPECT_EQ(model().pi().amyuniVirtualDisplayCount(), 1);
  // Merged: what the new object lacks stays, except the virtual display lists.
  additions(R"({"idd_impl":"lumeo_idd"})");
  EXPECT_TRUE(model().pi().isWayland());
  EXPECT_TRUE(model().pi().isLumeoIdd());
  EXPECT_TRUE(model().pi().LumeoVirtualDisplays().isEmpty());
  EXPECT_EQ(model().pi().amyuniVirtualDisplayCount(), 0);
  {
    testkit::QtLogLines log;
    additions("{broken");
    EXPECT_EQ(log.startingWith("Failed to decode platformAdditions ").size(), 1u);
  }
  EXPECT_TRUE(model().pi().isWayland());
  EXPECT_EQ(QJsonDocument::fromJson(model().cachedPeerData().peerInfo.value("platform_additions").toString().toUtf8())
                .object()
                .toVariantMap(),
            model().pi().platformAdditions);
}

TEST_F(PeerDisplaysTest, TheKeyboardModeFallsBackToOneTheSessionSupports) {
  fake::scriptSyncFor("wire_session_is_keyboard_mode_supported", {sessionText(), "translate"}, syncValue({true}));
  peerInfo(kThree, 0);
  const std::vector<fake::Call> set = fake::callsOf("wire_session_set_keyboard_mode");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].args, (std::vector<std::string>{sessionText(), "translate"}));
}

TEST_F(PeerDisplaysTest, PeerInformationSetsWhetherThePeerCanElevate) {
  struct Case {
    QString platform;
    QString sas;
    bool canElevate;
  };
  const std::vector<Case> cases = {
      {"Windows", "false", true}, {"Windows", "true", false}, {"Linux", "false", false}, {"Mac OS", "", false}};
  for (const Case& c : cases) {
    ffi->elevationModel().running = true;
    const QVariantMap event{{"name", "peer_info"}, {"platform", c.platform}, {"sas_enabled", c.sas},
                            {"displays", kThree}, {"current_display", "0"}};
    fake::waitFor(model().handlePeerInfo(event, "peer-1", false));
    EXPECT_EQ(ffi->elevationModel().canElevate, c.canElevate) << c.platform.toStdString() << " " << c.sas.toStdString();
    EXPECT_FALSE(ffi->elevationModel().running) << "the service starts stopped";
  }
}

// The core writes the feature as 1 or 0.
TEST_F(PeerDisplaysTest, PeerInformationSetsWhetherThePeerOffersPrivacyMode) {
  struct Case {
    QString features;
    bool privacyMode;
  };
  const std::vector<Case> cases = {{R"({"privacy_mode":1})", true},     {R"({"privacy_mode":0})", false},
                                   {R"({"privacy_mode":true})", true},  {R"({"privacy_mode":"1"})", false},
                                   {"{}", false},                       {"not json", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.features.toStdString());
    model().pi().features.privacyMode = !c.privacyMode;
    const QVariantMap event{{"name", "peer_info"}, {"platform", "Windows"}, {"displays", kThree},
                            {"current_display", "0"}, {"features", c.features}};
    fake::waitFor(model().handlePeerInfo(event, "peer-1", false));
    EXPECT_EQ(model().pi().features.privacyMode, c.privacyMode);
  }
}

TEST_F(PeerDisplaysTest, OnlyDesktopAndCameraSessionsTakeTheDisplays) {
  struct Case {
    StartOptions options;
    std::vector<QString> calls;  // stand-ins reached besides the chat's status
    int displays;
  };
  StartOptions files, terminal, ports, camera;
  files.isFileTransfer = true;
  terminal.isTerminal = true;
  ports.isPortForward = true;
  camera.isViewCamera = true;
  const std::vector<Case> cases = {{{}, {}, 3},
                                   {files, {"FileModel.onReady"}, 0},
                                   {terminal, {}, 0},
                                   {ports, {}, 0},
                                   {camera, {}, 3}};
  // The file model's entry points recorded.
  SessionModelFactories::of(context).file = SessionModelFactories::standIns(StandInLog::shared(context)).file;
  StandInLog& log = StandInLog::of(context);
  for (const Case& c : cases) {
    std::shared_ptr<FFI> session = FFI::create(platform);
    session->start("peer-1", c.options);
    fake::settle();
    log.clear();
    fake::waitFor(session->ffiModel().handlePeerInfo(
        {{"name", "peer_info"}, {"platform", "Linux"}, {"displays", kThree}, {"current_display", "0"}}, "peer-1",
        false));
    std::vector<QString> calls;
    for (const StandInCall& call : log.calls()) {
      if (!call.call.startsWith("ChatModel.")) calls.push_back(call.call);
    }
    EXPECT_EQ(calls, c.calls) << static_cast<int>(session->connType());
    EXPECT_EQ(session->ffiModel().pi().displaysCount(), c.displays) << static_cast<int>(session->connType());
    fake::waitFor(session->close());
  }
}

TEST_F(PeerDisplaysTest, ListenersHearThePeerAfterTheInputModelReadTheKeyboardMode) {
  const fake::Value map = fake::ok({std::string("map")});
  fake::scriptReplies("wire_session_get_keyboard_mode", {map, map});
  fake::scriptSync("wire_session_is_keyboard_mode_supported", syncValue({true}));
  QStringList modesHeard;
  QObject::connect(&model(), &FfiModel::changed, &model(),
                   [&] { modesHeard << ffi->inputModel().keyboardMode; });
  fake::waitFor(model().handlePeerInfo(
      {{"name", "peer_info"}, {"platform", "Linux"}, {"displays", kThree}, {"current_display", "0"}}, "peer-1", false));
  ASSERT_FALSE(modesHeard.isEmpty());
  EXPECT_EQ(modesHeard.last(), "map");
}

TEST_F(PeerDisplaysTest, AllMyDisplaysShowThePeersFirstDisplayHere) {
  fake::scriptSync("wire_session_get_use_all_my_displays_for_the_remote_session", syncValue({std::string("Y")}));
  fake::scriptSync("wire_is_support_multi_ui_session", syncValue({true}));
  fake::scriptSync("wire_main_current_is_wayland", syncValue({false}));
  fake::scriptSync("wire_main_get_displays",
                   syncValue({std::string(R"([{"x":0,"y":0,"w":1920,"h":1080},{"x":1920,"y":0,"w":1920,"h":1080}])")}));
  // This window, moved onto the first local screen and then made full screen.
  MultiWindowHost windows{[](MultiWindowContext&) {}};
  const int64_t windowId = *windows.createWindow("{}");
  WindowPositions positions(*context.bridge(), windows, windows.context(windowId)->channel(), windowId, clock, {});
  bool fullscreen = false;
  context.registry().put(std::make_shared<WindowFrames>(
      windows, windowId, positions, clock,
      WindowFrames::Hooks{.isFullscreen = [] { return false; }, .enterFullscreen = [&] { fullscreen = true; }}));
  // A replay opens nothing; neither does it restore.
  model().selectedMonitor = 2;
  peerInfo(kThree, 1, true);
  EXPECT_TRUE(lastSwitch().empty());
  peerInfo(kThree, 1);
  EXPECT_FALSE(model().pendingMonitorRestore) << "all my displays: no restore";
  EXPECT_EQ(lastSwitch(), (std::vector<std::string>{"true", sessionText(), "[0]"}));
  EXPECT_EQ(model().pi().currentDisplay, 0);
  EXPECT_EQ(sharedDisplay(), 0);
  EXPECT_EQ(WindowController::fromWindowId(windows, windowId).getFrame(), QRectF(30, 30, 600, 400));
  clock.advance(Millis(300));
  EXPECT_TRUE(fullscreen);
}

}  // namespace
}  // namespace vantor::ui
