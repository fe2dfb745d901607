// test-label: ui
// The session object on the stand-in core: every event name of the dispatch table reaching its
// handler or stand-in, start in its three forms, the hand-over of a running session, "close" on
// the stream and `close`, and one give-back per frame notice on every path.
#include "ui/common/widgets/audit_dialogs.h"
#include "ui/common/widgets/session_option_dialogs.h"
#include "ui/common/widgets/toolbar_controls.h"
#include "ui/common/widgets/toolbar_controls_neighbours.h"
#include "ui/desktop/widgets/desktop_tab_controller.h"
#include "ui/models/ffi.h"
#include "ui/models/terminal_model.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_audit_note.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_recording_main_window.h"
#include "tests/fixtures/ui_session_fixture.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "tests/fixtures/ui_testkit.h"
#include "tests/fixtures/ui_testkit_shell.h"
#include "tests/fixtures/ui_recording_session_prompts.h"
#include "ui/common/shared_state.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/image_model.h"
#include "ui/models/message_boxes.h"
#include "ui/models/platform_model/platform_ffi.h"
#include "ui_multi_window/multi_window_host.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

using testkit::eventItem;
using testkit::rgbaItem;
using testkit::textureItem;
QString json(const QVariantMap& map) { return testkit::eventJson(map); }

// Keeps the order and the repeats but drops the arguments, so comparing the result with a list
// fails on an extra or a reordered call as well as on a lost one.
std::vector<QString> names(const StandInLog& log) {
  std::vector<QString> out;
  for (const StandInCall& call : log.calls()) out.push_back(call.call);
  return out;
}

// Runs the GUI loop and the core's workers until `done`, for at most `seconds` (the machine may
// be loaded).
bool waitUntil(const std::function<bool()>& done, int seconds = 60) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    // The limit is looked at after `done` has failed, so a condition that already holds returns
    // true without running the loop. With the default of 60 the limit is 60 * 1000 = 60000 ms, and
    // it is checked between passes, so a slow pass can run past it.
    if (timer.elapsed() > seconds * 1000) return false;
    fake::settle();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Takes frames of a fixed size and holds each until `release`; records the first images.
class HoldingSink final : public FrameSink {
 public:
  // The same size is reported for each display, and it must agree with the buffers that the tests
  // lend.
  QSize frameSize(int64_t) const override { return size; }
  QCoro::Task<> onRgba(int64_t display, std::unique_ptr<FrameLoan> loan) override {
    seen.push_back(display);
    // The sink takes the loan over and returns at once, so the end of this coroutine gives nothing
    // back. The frame stays out until `held` is cleared and the loan is destroyed, which lets a
    // test look at the counts in between.
    held.push_back(std::move(loan));
    co_return;
  }
  void runCallbacksOnFirstImage(const QString& peerId) override { firstImages.push_back(peerId); }

  // Two by two pixels at four bytes each fit the 16-byte buffers (2 * 2 * 4) the tests lend.
  QSize size{2, 2};
  std::vector<int64_t> seen;
  std::vector<std::unique_ptr<FrameLoan>> held;
  std::vector<QString> firstImages;
};

// A start for a window that took over a running session (tab window 0).
StartOptions tabWindow(std::optional<int> display = std::nullopt,
                       std::optional<QList<int32_t>> displays = std::nullopt) {
  StartOptions options;
  // A set tab window id, even 0, is what makes `start` treat the session as one taken over. Left
  // unset, the same call would register a new session.
  options.tabWindowId = 0;
  options.display = display;
  options.displays = std::move(displays);
  return options;
}


// One window with a platform layer, a log and one session that is not started yet. The members are
// initialised in the order of their declaration and before the constructor's body, so `clock` has
// to stay ahead of `context`, and the model table has to be changed ahead of `ffi`.
class FfiTest : public ::testing::Test {
 protected:
  FfiTest() {
    testkit::qt_application();
    fake::reset();
    LaunchState launch;
    launch.windowType = WindowType::kRemoteDesktop;
    // The launch state is set before the platform layer is initialised, so the initialisation
    // already runs in a window of this type.
    context.setLaunch(launch);
    fake::waitFor(platform.init());
  }
  // The body of the destructor runs before the members go, so work that is still under way gets
  // its chance to finish while the session, the platform layer and the context exist.
  ~FfiTest() override { fake::settle(); }

  // The core gets session ids as text without braces, so call arguments have to be compared in
  // this form.
  std::string sessionText() const { return ffi->sessionId().toString(QUuid::WithoutBraces).toStdString(); }
  int64_t streamPort(const char* exportName = "wire_session_start") const {
    // Takes the latest stream that was opened, so after a second `start` on the same object events
    // go to the new one. With no stream it yields 0. Tests with two sessions keep the ports
    // themselves, because this would find just the later one.
    const std::vector<fake::Call> started = fake::callsOf(exportName);
    return started.empty() ? 0 : started.back().port;
  }
  void post(const fake::Value& value, const char* exportName = "wire_session_start") {
    fake::post(streamPort(exportName), value);
    // After settling, handlers that finish at once have shown their effect when `post` returns.
    // Effects that wait for a further answer of the core need `waitUntil`.
    fake::settle();
  }
  void postEvent(const QVariantMap& event) { post(eventItem(json(event))); }
  // Two sessions of this window, for peers "peer-a" and "peer-b", with their start calls.
  struct TwoSessions {
    std::shared_ptr<FFI> a, b;
    std::vector<fake::Call> started;
  };
  TwoSessions twoSessions() {
    // Drops the recorded calls of earlier cases, so that `started` holds these two starts and
    // nothing else: index 0 is peer-a's port and index 1 is peer-b's, by the order of the `start`
    // calls below.
    fake::reset();
    TwoSessions made{FFI::create(platform), FFI::create(platform), {}};
    made.a->start("peer-a", {});
    made.b->start("peer-b", {});
    made.started = fake::callsOf("wire_session_start");
    return made;
  }
  // The peer asks the session of `port` for its password.
  static void askPassword(int64_t port) {
    // Posts without settling, so callers have to wait for the prompt before they look at it.
    fake::post(port, eventItem(json({{"name", "msgbox"}, {"type", "input-password"}, {"title", "Password Required"},
                                     {"text", ""}})));
  }

  testkit::ManualUiClock clock;
  // The context keeps a pointer to the manual clock, which is why the clock is declared first and
  // destroyed last.
  WindowContext context{2, AppType::kRemote, {}, bridge::processSymbols(), &clock};
  PlatformFfi platform{context, DeviceInfo{"desk-1", "guid-1", QString()}};
  // The chat calls, the file model's entry points, the job and transfer-log rows the events make
  // and the connection events are checked through their recording stand-ins.
  const bool recordingModels = [this] {
    // `table` refers to the window's own table, so assigning to it changes what later lookups
    // find. Five entries are replaced and the others keep their real factories, which is why the
    // cursor, canvas and input models can be checked by their state.
    SessionModelFactories& table = SessionModelFactories::of(context);
    const SessionModelFactories standIns = SessionModelFactories::standIns(StandInLog::shared(context));
    table.chat = standIns.chat;
    table.file = standIns.file;
    table.jobs = standIns.jobs;
    table.cmFile = standIns.cmFile;
    table.server = standIns.server;
    return true;
  }();
  // Made when the table above is already changed, which the initialisation of the unused flag
  // guarantees. Moving this line above the flag would build the session from the unchanged table.
  std::shared_ptr<FFI> ffi = FFI::create(platform);
  StandInLog& log = StandInLog::of(context);
};

// Runs in two parts. The table posts each event and compares the recorded calls, and the checks
// after the loop look at the state that those same rows left behind. Changing the order of the
// rows or their values can therefore break expectations far below.
TEST_F(FfiTest, EveryEventNameReachesItsHandler) {
  // The id 3 is the one that the "terminal_response" row names, so its "closed" event has to find
  // this model among the registered ones.
  auto terminal = std::make_shared<TerminalModel>(ffi, 3);
  int terminalClosed = 0;
  terminal->onTerminalClosed = [&] { ++terminalClosed; };
  ffi->registerTerminalModel(3, terminal);
  // A second session object that is never started, put into the window's registry and held here
  // for the length of the test.
  std::shared_ptr<FFI> global = context.registry().put(FFI::create(platform));
  ffi->start("peer-1", {});
  struct Case {
    QVariantMap event;
    std::vector<QString> calls;  // stand-ins reached, in order
    // The window type while the event is handled. It matters for the address book rows, where the
    // same event with an id and a hash is recorded in the main window and ignored in a remote
    // desktop window.
    WindowType window = WindowType::kRemoteDesktop;
  };
  // The box and shared-state rows are proven by their effects in the test below.
  const std::vector<Case> cases = {
      {{{"name", "set_multiple_windows_session"}}, {}},
      {{{"name", "peer_info"},
        {"platform", "Linux"},
        {"displays", R"([{"x":0,"y":0,"width":800,"height":600},{"x":800,"y":0,"width":800,"height":600},)"
                     R"({"x":1600,"y":0,"width":800,"height":600}])"}},
       {}},
      {{{"name", "sync_peer_info"}}, {}},
      {{{"name", "sync_platform_additions"}, {"platform_additions", R"({"is_wayland":true})"}}, {}},
      {{{"name", "switch_display"}, {"display", "0"}}, {}},
      {{{"name", "cursor_id"}, {"id", "9"}}, {}},
      {{{"name", "cursor_position"}, {"x", "12"}, {"y", "34"}}, {}},
      {{{"name", "clipboard"}, {"content", "copied"}}, {}},
      {{{"name", "chat_client_mode"}, {"text", "hi"}}, {"ChatModel.receive"}},
      {{{"name", "chat_server_mode"}, {"id", "7"}}, {"ChatModel.receive"}},
      {{{"name", "terminal_response"}, {"terminal_id", "3"}, {"type", "closed"}}, {}},
      {{{"name", "file_dir"}}, {"FileModel.receiveFileDir"}},
      {{{"name", "empty_dirs"}}, {"FileModel.receiveEmptyDirs"}},
      {{{"name", "job_progress"}}, {"JobController.tryUpdateJobProgress"}},
      {{{"name", "job_done"}, {"refresh", "true"}}, {"JobController.jobDone", "FileModel.refreshAll"}},
      {{{"name", "job_done"}}, {"JobController.jobDone"}},
      {{{"name", "job_error"}}, {"FileModel.handleJobError"}},
      {{{"name", "override_file_confirm"}}, {"FileModel.postOverrideFileConfirm"}},
      {{{"name", "load_last_job"}}, {"JobController.loadLastJob"}},
      {{{"name", "update_folder_files"}}, {"JobController.updateFolderFiles"}},
      {{{"name", "add_connection"}}, {"ServerModel.addConnection"}},
      {{{"name", "on_client_remove"}}, {"ServerModel.onClientRemove"}},
      {{{"name", "show_elevation"}, {"show", "true"}}, {"ServerModel.setShowElevation"}},
      {{{"name", "switch_back"}, {"peer_id", "peer-9"}}, {}},
      {{{"name", "on_url_scheme_received"}}, {}},
      {{{"name", "on_voice_call_waiting"}}, {"ChatModel.onVoiceCallWaiting"}},
      {{{"name", "on_voice_call_started"}}, {"ChatModel.onVoiceCallStarted"}},
      {{{"name", "on_voice_call_closed"}, {"reason", "x"}}, {"ChatModel.onVoiceCallClosed"}},
      {{{"name", "on_voice_call_incoming"}}, {"ChatModel.onVoiceCallIncoming"}},
      {{{"name", "update_voice_call_state"}}, {"ServerModel.updateVoiceCallState"}},
      {{{"name", "sync_peer_hash_password_to_personal_ab"}, {"id", "a"}, {"hash", "h"}},
       {"AbModel.changePersonalHashPassword"},
       WindowType::kMain},
      {{{"name", "sync_peer_hash_password_to_personal_ab"}, {"id", "a"}}, {}, WindowType::kMain},
      {{{"name", "sync_peer_hash_password_to_personal_ab"}, {"id", "a"}, {"hash", "h"}}, {}},
      {{{"name", "cm_file_transfer_log"}}, {"CmFileModel.onFileTransferLog"}},
      {{{"name", "follow_current_display"}, {"display_idx", "2"}}, {}},
      {{{"name", "selected_files"}}, {}},
      {{{"name", "send_emptry_dirs"}}, {}},
      {{{"name", "printer_request"}}, {}},
      {{{"name", "screenshot"}}, {}},
      {{{"name", "exit_relative_mouse_mode"}}, {}},
      {{{"name", "shortcut_triggered"}, {"action", "toggle_fullscreen"}}, {"toggle_fullscreen"}},
      {{{"name", "shortcut_triggered"}}, {}},
      {{{"name", "no_such_event"}}, {}},
  };
  // The action records its own name in the log, so a shortcut can be checked in the same way as a
  // model's call. The row without an action name must then leave the log empty.
  ffi->shortcutModel().registerAction("toggle_fullscreen", [this]() -> QCoro::Task<> {
    log.record("toggle_fullscreen");
    co_return;
  });
  for (const Case& c : cases) {
    // Set again for each row, so a row for the main window does not change how the next one is
    // handled. The last row uses the default, which leaves the window a remote desktop window for
    // the rest of the test.
    LaunchState launch;
    launch.windowType = c.window;
    context.setLaunch(launch);
    // Cleared before each event, so calls of one row cannot satisfy or spoil the next.
    log.clear();
    postEvent(c.event);
    // An empty list is a real expectation too: it fails when such an event reaches one of the
    // recording models.
    EXPECT_EQ(names(log), c.calls) << json(c.event).toStdString();
  }

  // Peer information made the input model read the keyboard mode: none reads "legacy".
  EXPECT_TRUE(waitUntil([&] { return ffi->inputModel().keyboardMode == "legacy"; }));

  // What some rows pass on.
  auto argsOf = [&](const QVariantMap& event, const QString& call) {
    log.clear();
    postEvent(event);
    const std::vector<StandInCall> calls = log.callsOf(call);
    // Without a matching call this gives an empty list, so an event that got lost shows up as a
    // failed comparison and not as an access to an empty vector.
    return calls.empty() ? QVariantList{} : calls.front().args;
  };
  // Event values arrive as text and are converted on the way: the id "7" is passed on as the
  // number 7.
  EXPECT_EQ(argsOf({{"name", "chat_server_mode"}, {"id", "7"}, {"text", "hi"}}, "ChatModel.receive"),
            (QVariantList{7, "hi"}));
  // Fields that are absent have defaults: no id becomes 0 and no text becomes the empty string.
  EXPECT_EQ(argsOf({{"name", "chat_client_mode"}}, "ChatModel.receive"), (QVariantList{0, ""}));
  EXPECT_EQ(argsOf({{"name", "show_elevation"}, {"show", "false"}}, "ServerModel.setShowElevation"),
            (QVariantList{false}));
  // From here the effects of the table's rows are read, such as the clipboard text and the single
  // "closed" notice for terminal 3.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "copied");
  EXPECT_EQ(terminalClosed, 1);
  EXPECT_EQ(ffi->ffiModel().cachedPeerData().lastCursorId.value("id"), "9");
  EXPECT_EQ(ffi->cursorModel().id(), "9");
  // The position row sent "12" and "34" as text, and it took effect although no cursor shape had
  // arrived yet.
  EXPECT_EQ(ffi->cursorModel().offset(), QPointF(12, 34));

  // A shape on the stream becomes the cursor model's current shape.
  post(testkit::streamItem({{int64_t{3}}, {std::string("11")}, {int64_t{1}}, {int64_t{2}}, {int64_t{2}}, {int64_t{2}},
                           fake::bytes(std::vector<uint8_t>(2 * 2 * 4, 0xff))}));
  // The new shape's id replaces the "9" that the "cursor_id" row had set, without a separate id
  // event.
  EXPECT_EQ(ffi->cursorModel().id(), "11");
  ASSERT_TRUE(ffi->cursorModel().currentData());
  EXPECT_EQ(ffi->cursorModel().currentData()->baseHotX, 1);
  // Compared as a whole map: after a shape the snapshot holds the id alone. A window that takes
  // the session over later gets this map as its last cursor.
  EXPECT_EQ(ffi->ffiModel().cachedPeerData().lastCursorId, (QVariantMap{{"id", "11"}}));
  // Counted before the second "switch_back" below, so it covers one such event in the table.
  const std::vector<fake::Call> switched = fake::callsOf("wire_session_switch_sides");
  ASSERT_EQ(switched.size(), 1u);
  EXPECT_EQ(switched[0].args[0], sessionText());
  // Switching back closes the tab of the peer named.
  auto tabs = context.registry().put(std::make_shared<DesktopTabController>(DesktopTabType::kRemoteScreen, clock));
  // Two tabs, so that closing the right one can be told from closing all of them.
  for (const char* key : {"peer-8", "peer-9"}) tabs->add({.key = key, .label = key, .page = new QWidget});
  postEvent({{"name", "switch_back"}, {"peer_id", "peer-9"}});
  ASSERT_EQ(tabs->length(), 1);
  EXPECT_EQ(tabs->tabs()[0].key, "peer-8");
  // The display rows by their effect on the peer information.
  EXPECT_TRUE(ffi->ffiModel().pi().isWayland());
  EXPECT_EQ(ffi->ffiModel().pi().platform, "Linux");
  // The follow row (index 2) comes after the switch to display 0 and wins. The index is in range
  // because the peer information row listed three displays.
  EXPECT_EQ(ffi->ffiModel().pi().currentDisplay, 2);
  // The last call is compared because earlier rows can have switched displays too. The display
  // goes to the core as a list in text form, so index 2 becomes "[2]".
  EXPECT_EQ(fake::callsOf("wire_session_switch_display").back().args,
            (std::vector<std::string>{"true", sessionText(), "[2]"}));
}

// These events end in dialogs, shared states and the session's own model instead of a recorded
// call, so each is followed by a look at what it changed.
TEST_F(FfiTest, BoxAndStateEventsReachTheSessionsBoxesAndHandlers) {
  QWidget overlay;
  testkit::showDialogOverlay(context, overlay);
  OverlayDialogManager& dialogs = OverlayDialogManager::of(context);
  testkit::RecordingSessionPrompts* prompts = nullptr;
  QString promptsPeer;
  // The session owns the prompts it is given. The raw pointer is kept just to read the calls, and
  // the peer id passed in is kept to show which tab the prompts belong to.
  SessionModelFactories::of(context).prompts = [&prompts, &promptsPeer](const QString& peerId) {
    promptsPeer = peerId;
    auto made = std::make_unique<testkit::RecordingSessionPrompts>();
    prompts = made.get();
    return made;
  };
  // The shared states of the peer are made before the start, since the events below write to them
  // and the test looks them up by the same peer id.
  initSharedStates(context.registry(), "peer-1");
  std::shared_ptr<ConnectionType> type = ConnectionTypeState::init(context.registry(), "peer-1");
  int changes = 0;
  QObject::connect(&ffi->ffiModel(), &FfiModel::changed, [&changes] { ++changes; });
  ffi->start("peer-1", {});
  const QString session = QString::fromStdString(sessionText());

  postEvent({{"name", "msgbox"}, {"type", "input-password"}, {"title", "Password Required"}, {"text", ""}});
  // Asserted, not expected, because the next line goes through the pointer.
  ASSERT_NE(prompts, nullptr);
  EXPECT_EQ(prompts->calls, QStringList{"enterPasswordDialog(" + session + ")"});
  EXPECT_EQ(promptsPeer.toStdString(), "peer-1") << "the prompts' cancel closes this peer's tab";

  postEvent({{"name", "toast"}, {"text", "Copied"}});
  // A widget scheduled with `deleteLater` stays a child of the overlay until its deferred delete
  // event is handled. Sending these events first keeps widgets on their way out from being counted
  // as toasts.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const QList<QLabel*> toasts = overlay.findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
  EXPECT_EQ(toasts.size(), 1);

  // The dialog is tagged with the session id followed by "-elevation", while the event below names
  // just "elevation". Its disappearance shows that the handler puts its own session id in front.
  QCoro::Task<BridgeResult<QVariant>> shown =
      dialogs.show([](DialogHandle handle) { return new QWidget(handle.parent); }, {.tag = session + "-elevation"});
  ASSERT_TRUE(dialogs.existing(session + "-elevation"));
  postEvent({{"name", "cancel_msgbox"}, {"tag", "elevation"}});
  EXPECT_FALSE(dialogs.existing(session + "-elevation"));

  postEvent({{"name", "connection_ready"}, {"secure", "true"}, {"direct", "false"}, {"stream_type", "Relay"}});
  EXPECT_EQ(type->secureType()(), "secure");
  EXPECT_EQ(type->streamType()(), "Relay");
  EXPECT_TRUE(ffi->ffiModel().cachedPeerData().secure);

  // One permission map: what the event writes is what the model and its snapshot read.
  postEvent({{"name", "permission"}, {"keyboard", "false"}, {"clipboard", "true"}});
  EXPECT_FALSE(ffi->ffiModel().keyboard());
  // The texts "false" and "true" become booleans, and the comparison of the whole map shows that
  // the event's "name" is not stored as a permission.
  EXPECT_EQ(ffi->ffiModel().permissions(), (Permissions{{"keyboard", false}, {"clipboard", true}}));
  EXPECT_EQ(*ffi->ffiModel().cachedPeerData().permissions, ffi->ffiModel().permissions());
  EXPECT_EQ(ffi->ffiModel().peerStates("peer-1").permissions(), ffi->ffiModel().permissions());

  postEvent({{"name", "update_block_input_state"}, {"input_state", "on"}});
  EXPECT_TRUE(BlockInputState::find(context.registry(), "peer-1")->value());
  postEvent({{"name", "fingerprint"}, {"fingerprint", "ab:cd"}});
  EXPECT_EQ(FingerprintState::find(context.registry(), "peer-1")->value(), "ab:cd");
  // Earlier events have raised the count already, so the event is judged by the difference.
  const int before = changes;
  postEvent({{"name", "update_privacy_mode"}});
  EXPECT_GT(changes, before);

  log.clear();
  // Scripted before the option event, since that event makes the input model read the mode again.
  // "map" cannot be a leftover: it is expected nowhere else in this test.
  fake::scriptReplies("wire_session_get_keyboard_mode", {fake::ok({std::string("map")})});
  postEvent({{"name", "portable_service_running"}, {"running", "true"}});
  postEvent({{"name", "sync_peer_option"}, {"k", "keyboard_mode"}});
  // Neither event may reach a recording model. Their effects are in the elevation model and the
  // input model, the latter after an answer of the core, hence the wait.
  EXPECT_TRUE(names(log).empty());
  EXPECT_TRUE(ffi->elevationModel().running);
  EXPECT_TRUE(waitUntil([&] { return ffi->inputModel().keyboardMode == "map"; }));

  // A link goes to the window's reader of links.
  QStringList links;
  // The session has no handling of its own to show here: the event has to come out at a handler
  // that was registered with the platform layer under the event's name.
  platform.registerEventHandler("on_url_scheme_received", "links", [&links](QVariantMap event) -> QCoro::Task<> {
    links << event.value("url").toString();
    co_return;
  });
  postEvent({{"name", "on_url_scheme_received"}, {"url", "vantor://connect/42"}});
  EXPECT_EQ(links, QStringList{"vantor://connect/42"});
}

// One session object goes through a whole life: start, undecodable text, "close" from the stream,
// and a second start with another connection type.
TEST_F(FfiTest, StartsANewSessionAndStopsAtClose) {
  StartOptions options;
  options.password = "pw";
  options.forceRelay = true;
  options.loginMethod = "access_token";
  ffi->start("peer-1", options);
  EXPECT_EQ(ffi->id(), "peer-1");
  EXPECT_EQ(ffi->connType(), ConnType::kDefaultConn);
  const std::vector<fake::Call> added = fake::callsOf("wire_session_add_sync");
  ASSERT_EQ(added.size(), 1u);
  // The "true" is `forceRelay`, "pw" the password, "null" the connection token that was left
  // unset, and "access_token" the login method. The connection type flags are all "false", which
  // agrees with the default type checked above.
  EXPECT_EQ(added[0].args, (std::vector<std::string>{sessionText(), "peer-1", "false", "false", "false", "false",
                                                     "false", "", "true", "pw", "false", "null", "access_token"}));
  ASSERT_EQ(fake::callsOf("wire_session_start").size(), 1u);
  EXPECT_EQ(fake::callsOf("wire_session_start")[0].args, (std::vector<std::string>{sessionText(), "peer-1"}));

  // Undecodable text is dropped; "close" ends the handling of later values.
  log.clear();
  post(eventItem("{not json"));
  postEvent({{"name", "on_voice_call_waiting"}});
  EXPECT_EQ(names(log), std::vector<QString>{"ChatModel.onVoiceCallWaiting"});
  // The word is sent as plain text, not as a JSON event, so it has to be recognised before the
  // text is decoded.
  post(eventItem("close"));
  EXPECT_TRUE(ffi->closed());
  postEvent({{"name", "on_voice_call_waiting"}});
  // Still the one call from before the "close": the session keeps its port, but values that arrive
  // there are no longer handled.
  EXPECT_EQ(log.callsOf("ChatModel.onVoiceCallWaiting").size(), 1u);

  // Started again on the same object, it listens again.
  StartOptions fileTransfer;
  fileTransfer.isFileTransfer = true;
  ffi->start("peer-1", fileTransfer);
  // `closed` has to fall back to false with the new start, or the event below would be dropped
  // like the one before it. The count then goes from 1 to 2.
  EXPECT_FALSE(ffi->closed());
  EXPECT_EQ(ffi->connType(), ConnType::kFileTransfer);
  postEvent({{"name", "on_voice_call_waiting"}});
  EXPECT_EQ(log.callsOf("ChatModel.onVoiceCallWaiting").size(), 2u);
}

// A take-over comes in several forms, told apart by the display and the list of displays. The
// table gives for each the call that adds the session and the stream that may be opened, and a
// null means that the call must not happen.
TEST_F(FfiTest, ATabWindowStartRegistersOnlyWhatTheDisplaysAllow) {
  struct Case {
    const char* what;
    StartOptions options;
    const char* addExport;    // called, or null
    const char* streamExport;  // opened, or null
    std::string addResult;
  };
  const std::vector<Case> cases = {
      {"display without a list", tabWindow(1), nullptr, nullptr, ""},
      {"core refuses", tabWindow(1, QList<int32_t>{1}),
       "wire_session_add_existed_sync", nullptr, "no such session"},
      {"displays of a running session", tabWindow(1, QList<int32_t>{1, 2}),
       "wire_session_add_existed_sync", "wire_session_start_with_displays", ""},
      {"a whole tab", tabWindow(), nullptr, "wire_session_start", ""},
  };
  for (const Case& c : cases) {
    fake::reset();
    // The text in the answer is the core's verdict. An empty one accepts the session, and any
    // other text is a refusal after which no stream may be opened.
    fake::scriptSync("wire_session_add_existed_sync", fake::list({{c.addResult}, {true}}));
    // A new object per case, so that an empty id afterwards proves that this start was given up
    // and not that an earlier one was cleared.
    std::shared_ptr<FFI> session = FFI::create(platform);
    session->start("peer-2", c.options);
    fake::settle();
    // A take-over joins a session that the core already runs, so it must never register a new one.
    EXPECT_TRUE(fake::callsOf("wire_session_add_sync").empty()) << c.what;
    EXPECT_EQ(fake::callsOf("wire_session_add_existed_sync").size(), c.addExport ? 1u : 0u) << c.what;
    // Both kinds of stream are added up, so opening the wrong kind or both of them is noticed.
    // Which kind it was is checked below.
    const size_t streams =
        fake::callsOf("wire_session_start").size() + fake::callsOf("wire_session_start_with_displays").size();
    EXPECT_EQ(streams, c.streamExport ? 1u : 0u) << c.what;
    if (c.streamExport) {
      EXPECT_EQ(fake::callsOf(c.streamExport).size(), 1u) << c.what;
      EXPECT_EQ(session->id(), "peer-2") << c.what;
    } else {
      EXPECT_EQ(session->id(), "") << c.what;
    }
  }
  // Each case began with a reset, so this sees the calls of the last one: a whole tab uses the
  // plain stream and not the one with displays.
  const std::vector<fake::Call> existed = fake::callsOf("wire_session_start_with_displays");
  EXPECT_TRUE(existed.empty());
}

// A session window's redirect opens the new peer through the main window, as its "connect".
TEST_F(FfiTest, ARedirectInASessionWindowAsksTheMainWindowToConnect) {
  testkit::RecordingMainWindow main;
  main.attach(context);
  // The replies the redirect needs are scripted before the event arrives: the id as the core
  // passes it back, and an empty API server.
  fake::scriptReplies("wire_main_handle_relay_id", {fake::ok({std::string("987654")})});
  fake::scriptReplies("wire_main_get_api_server", {fake::ok({std::string("")})});
  ffi->start("peer-1", {});
  // The text of this box is itself a JSON record, so the new id has to be decoded a second time,
  // out of the event's "text" field.
  postEvent({{"name", "msgbox"}, {"type", "qv-session-redirect"}, {"title", ""}, {"text", R"({"id":"987654"})"}});
  ASSERT_TRUE(waitUntil([&] { return !main.callsOf("connect").empty(); }));
  const std::vector<MethodCall> sent = main.callsOf("connect");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].fromWindowId, context.id());
  const ConnectionRequest request = ConnectionRequest::fromConnectCall(sent[0].arguments.toMap());
  EXPECT_EQ(request.id, "987654");
  // None of the special types is set, so the new connection is an ordinary remote desktop one.
  EXPECT_FALSE(request.isFileTransfer || request.isTerminal || request.isViewCamera);
  EXPECT_EQ(fake::callsOf("wire_main_handle_relay_id").at(0).args, std::vector<std::string>{"987654"});
}

// Two windows are needed, because the new window asks the main one for its data through a window
// channel. The first part replays a good record, and the loop at the end repeats the hand-over
// with answers that cannot be used.
TEST_F(FfiTest, ATakenOverSessionReplaysTheOtherWindowsData) {
  MultiWindowHost host{[](MultiWindowContext&) {}};
  QWidget mainWidget;
  MultiWindowContext& main = host.adoptMainWindow(&mainWidget, {});
  std::vector<QVariant> asked;
  // The record that the other window would send. Its values differ from a new session's where that
  // can be seen: the keyboard is denied, the cursor id is "5" and the connection is secure but not
  // direct.
  const QString cached = json({{"updatePrivacyMode", QVariantMap{}},
                               {"peerInfo", QVariantMap{{"name", "peer_info"}}},
                               {"lastCursorId", QVariantMap{{"id", "5"}}},
                               {"permissions", QVariantMap{{"keyboard", false}}},
                               {"secure", true},
                               {"direct", false},
                               {"streamType", "Relay"}});
  QVariant answer = cached;
  // The handler reads `answer` by reference, so the loop below changes the reply by assigning to
  // it. The arguments of each call are recorded, so a second request for the data would show in
  // `asked`.
  main.channel().setMethodHandler([&](MethodCall call) -> QCoro::Task<QVariant> {
    asked.push_back(call.arguments);
    co_return call.method == "get_cached_session_data" ? answer : QVariant();
  });
  const int64_t windowId = *host.createWindow("{}");
  // The new window has its own context and therefore its own model table, registry and log.
  // Nothing that the fixture set up for its window holds here, so the chat factory is replaced
  // again below.
  WindowContext window{windowId, AppType::kRemote, {}, bridge::processSymbols(), &clock};
  window.setWindowHost(&host);
  SessionModelFactories::of(window).chat = SessionModelFactories::standIns(StandInLog::shared(window)).chat;
  PlatformFfi windowPlatform{window, DeviceInfo{"desk-1", "guid-1", QString()}};
  fake::waitFor(windowPlatform.init());
  std::shared_ptr<FFI> taken = FFI::create(windowPlatform);
  StandInLog& windowLog = StandInLog::of(window);
  // Set to a state other than the initial one, so that the reset done by the replayed peer
  // information can be seen.
  voiceCallStatusOf(window, taken->sessionId())->set(VoiceCallStatus::kConnected);

  taken->start("peer-3", tabWindow());
  // Both events are posted before the other window's answer is handled. They must not be lost
  // while the session waits for it, and the second must not cause a second request.
  fake::post(fake::callsOf("wire_session_start").back().port, eventItem(json({{"name", "on_voice_call_waiting"}})));
  fake::post(fake::callsOf("wire_session_start").back().port, eventItem(json({{"name", "on_voice_call_waiting"}})));
  ASSERT_TRUE(waitUntil([] { return !fake::callsOf("wire_session_request_new_display_init_msgs").empty(); }));
  // Asked once, for a whole tab: the other window gives its copy up.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(QJsonDocument::fromJson(asked[0].toString().toUtf8()).object().toVariantMap(),
            (QVariantMap{{"id", "peer-3"}, {"close", true}}));
  EXPECT_FALSE(taken->ffiModel().keyboard());
  // The connected box waits for the image; the connection type goes to the cached data.
  EXPECT_EQ(fake::callsOf("wire_session_on_waiting_for_image_dialog_show").size(), 1u);
  // The peer information ran as a cached one: the session's voice call starts over.
  EXPECT_EQ(voiceCallStatusOf(taken->window(), taken->sessionId())->value(), VoiceCallStatus::kNotStarted);
  const CachedPeerData& kept = taken->ffiModel().cachedPeerData();
  EXPECT_TRUE(kept.secure);
  EXPECT_FALSE(kept.direct);
  EXPECT_EQ(kept.streamType, "Relay");
  EXPECT_EQ(taken->cursorModel().id(), "5");
  EXPECT_TRUE(taken->ffiModel().pi().isSet());
  EXPECT_EQ(windowLog.callsOf("ChatModel.onVoiceCallWaiting").size(), 2u);

  // No answer, or one that is not such a record: logged, nothing replayed, the stream goes on.
  for (const QVariant& bad : {QVariant(), QVariant("{not a record")}) {
    answer = bad;
    asked.clear();
    windowLog.clear();
    // Collecting begins before the session starts, so the line that the failed hand-over writes is
    // caught.
    testkit::QtLogLines lines;
    std::shared_ptr<FFI> again = FFI::create(windowPlatform);
    again->start("peer-3", tabWindow(1, QList<int32_t>{1}));
    // This test never resets the recorded calls, so the second pass finds the stream of the first
    // one as well and has to take the last.
    const int64_t port = fake::callsOf("wire_session_start_with_displays").back().port;
    fake::post(port, eventItem(json({{"name", "on_voice_call_waiting"}})));
    ASSERT_TRUE(waitUntil([&] { return !asked.empty(); }));
    // One event before the request and one after it: the count of 2 below shows that a failed
    // hand-over neither drops the waiting event nor stops the stream.
    fake::post(port, eventItem(json({{"name", "on_voice_call_waiting"}})));
    fake::settle();
    ASSERT_EQ(asked.size(), 1u);
    // With displays given, the new window takes a part of the tab, so the other window is told to
    // keep its copy.
    EXPECT_EQ(QJsonDocument::fromJson(asked[0].toString().toUtf8()).object().value("close"), false);
    // The single call is the one from the good take-over above, so a failed replay raises no
    // waiting box.
    EXPECT_EQ(fake::callsOf("wire_session_on_waiting_for_image_dialog_show").size(), 1u);
    EXPECT_EQ(windowLog.callsOf("ChatModel.onVoiceCallWaiting").size(), 2u);
    const QString expected = bad.isNull() ? "Unreachable, the cached data is empty."
                                          : "Unreachable, the cached data cannot be decoded.";
    EXPECT_EQ(lines.startingWith(expected).size(), 1u) << expected.toStdString();
  }
}

// After "restarting" the session reconnects on a timer; the peer's first frame means it is back.
TEST_F(FfiTest, AFirstFrameEndsTheTimedReconnectAfterARestart) {
  QWidget overlay;
  testkit::showDialogOverlay(context, overlay);
  HoldingSink sink;
  ffi->setFrameSink(&sink);
  ffi->start("peer-1", {});
  postEvent({{"name", "msgbox"}, {"type", "restarting"}, {"title", "Restarting remote device"}, {"text", ""}});
  ASSERT_TRUE(ffi->ffiModel().messageBoxes("peer-1").restartPending());

  // The frame is lent before its notice is posted. A notice without a lent frame has size 0 and
  // does not count as a first image.
  fake::lendFrame(sessionText(), 0, std::vector<uint8_t>(2 * 2 * 4, 0x40));
  post(rgbaItem(0));
  sink.held.clear();
  EXPECT_FALSE(ffi->ffiModel().messageBoxes("peer-1").restartPending());
  // The first-image work ends before the sink goes.
  EXPECT_TRUE(waitUntil([&sink] { return !sink.firstImages.empty(); }));
}

// The counts of give-backs add up over the whole test. For display 0 they run 1 for the empty
// notice, 2 and 3 for the two frames the sink held, and 4 for the frame that came without a sink.
TEST_F(FfiTest, EveryFrameNoticeIsGivenBackOnce) {
  QWidget overlay;
  testkit::showDialogOverlay(context, overlay);
  OverlayDialogManager& dialogs = OverlayDialogManager::of(context);
  HoldingSink sink;
  ffi->setFrameSink(&sink);
  ffi->start("peer-1", {});
  const std::string session = sessionText();
  const std::vector<uint8_t> pixels(2 * 2 * 4, 0x40);

  // Nothing lent (size 0): given back at once, no image.
  post(rgbaItem(0));
  EXPECT_EQ(fake::nextRgbaCalls(session, 0), 1);
  EXPECT_TRUE(sink.seen.empty());
  // An empty notice is no image, so the session keeps waiting for its first one.
  EXPECT_TRUE(ffi->ffiModel().waitForFirstImage.value());

  // Two displays at once: each held by the sink until it is done, then given back once.
  const QString waiting = waitingForImageTag(ffi->sessionId());
  // The waiting box is opened here by hand under the tag the session uses for it, so that the
  // first frame has something to close.
  QCoro::Task<BridgeResult<QVariant>> shown =
      dialogs.show([](DialogHandle handle) { return new QWidget(handle.parent); }, {.tag = waiting});
  ASSERT_TRUE(dialogs.existing(waiting));
  fake::lendFrame(session, 0, pixels);
  fake::lendFrame(session, 1, pixels);
  post(rgbaItem(0));
  post(rgbaItem(1));
  EXPECT_EQ(sink.seen, (std::vector<int64_t>{0, 1}));
  // The 1 is still that of the empty notice. Both new frames are with the sink, so neither has
  // been given back yet.
  EXPECT_EQ(fake::nextRgbaCalls(session, 0), 1);
  EXPECT_EQ(fake::nextRgbaCalls(session, 1), 0);
  // Destroying the loans gives the frames back, one for each display.
  sink.held.clear();
  EXPECT_EQ(fake::nextRgbaCalls(session, 0), 2);
  EXPECT_EQ(fake::nextRgbaCalls(session, 1), 1);
  EXPECT_TRUE(fake::framePoisoned(session, 0));

  // The first frame ran the first-image work once.
  EXPECT_FALSE(ffi->ffiModel().waitForFirstImage.value());
  EXPECT_FALSE(ffi->ffiModel().waitForImageDialogShow.value());
  // Two frames arrived, but the first-image work ran for the first of them alone and was given the
  // peer's id.
  EXPECT_EQ(sink.firstImages, std::vector<QString>{"peer-1"});
  EXPECT_FALSE(dialogs.existing(waiting));
  // Raised again (by peer information after a reconnect), the next frame runs it again.
  ffi->ffiModel().waitForFirstImage.set(true);
  fake::lendFrame(session, 0, pixels);
  post(rgbaItem(0));
  sink.held.clear();
  // After the canvas has read its options from the core.
  EXPECT_TRUE(testkit::waitUntil([&sink] { return sink.firstImages.size() == 2; }));

  // Without a sink a frame is given back at once; a texture notice asks for none.
  ffi->setFrameSink(nullptr);
  fake::lendFrame(session, 0, pixels);
  post(rgbaItem(0));
  EXPECT_EQ(fake::nextRgbaCalls(session, 0), 4);
  post(textureItem(0, false));
  post(textureItem(1, true));  // no GPU textures here
  // A texture notice carries no lent frame, so giving one back for it would push the count to 5.
  EXPECT_EQ(fake::nextRgbaCalls(session, 0), 4);
  // The CPU notice picks display 0's pixel-buffer texture; the GPU one was dropped.
  EXPECT_NE(ffi->textureModel().getTextureId(0)->value(), -1);
  EXPECT_EQ(ffi->textureModel().getTextureId(1)->value(), -1);
}

// Without a sink of its own the session's frames go to its image model, at the display's size.
TEST_F(FfiTest, FramesReachTheImageModelAtTheDisplaysSize) {
  ffi->start("peer-1", {});
  const std::string session = sessionText();
  // The display's size has to be known before the frame arrives, since the image model takes the 2
  // by 2 size from the peer information and not from the frame notice.
  postEvent({{"name", "peer_info"},
             {"platform", "Linux"},
             {"displays", R"([{"x":0,"y":0,"width":2,"height":2}])"},
             {"current_display", "0"}});
  std::vector<uint8_t> pixels(2 * 2 * 4, 0);
  // Just the third byte of each pixel is set, so the fourth stays 0. The colour read back still
  // equals opaque red, which shows that the image does not use the fourth byte as alpha.
  for (size_t i = 0; i < pixels.size(); i += 4) pixels[i + 2] = 0xff;  // B,G,R,A: red
  fake::lendFrame(session, 0, pixels);
  post(rgbaItem(0));
  // The buffer is given back once by the time the notice has been handled, while the image itself
  // may come later, hence the wait below.
  EXPECT_EQ(fake::nextRgbaCalls(session, 0), 1);
  ASSERT_TRUE(waitUntil([this] { return !ffi->imageModel().image().isNull(); }));
  EXPECT_EQ(ffi->imageModel().image().size(), QSize(2, 2));
  EXPECT_EQ(ffi->imageModel().image().pixelColor(1, 1), QColor(Qt::red));

  // The picture has to go even when the core's session is kept.
  fake::waitFor(ffi->close(false));
  EXPECT_TRUE(ffi->imageModel().image().isNull());
}

TEST_F(FfiTest, TheModelTellsOnlyRealChangesAndReadsThePeer) {
  FfiModel& model = ffi->ffiModel();
  int changes = 0;
  QObject::connect(&model, &FfiModel::changed, [&] { ++changes; });
  // The value starts as false, so of the three calls the second alone changes it. That gives the
  // single notice expected below.
  model.setShowMyCursor(false);
  model.setShowMyCursor(true);
  model.setShowMyCursor(true);
  EXPECT_TRUE(model.showMyCursor());
  EXPECT_EQ(changes, 1);

  EXPECT_TRUE(model.keyboard()) << "never sent counts as granted";
  model.setPermissions({{"keyboard", true}, {"clipboard", false}});
  EXPECT_TRUE(model.keyboard());
  // A new map replaces the old one and is not merged into it: "clipboard" is gone afterwards and
  // one entry is left.
  model.setPermissions({{"keyboard", false}});
  EXPECT_FALSE(model.keyboard());
  EXPECT_EQ(model.permissions().size(), 1u);
  EXPECT_EQ(model.cachedPeerData().permissions->size(), 1u) << "the snapshot shares the map";

  // `pi` hands out the model's own record, so the platform tests below read the text written here.
  model.pi().platform = "Linux";
  EXPECT_TRUE(model.isPeerLinux());
  EXPECT_FALSE(model.isPeerWindows());
  EXPECT_FALSE(model.isPeerAndroid());
}

// The same session object is started and closed twice, first keeping the core's session and then
// ending it. Clearing the models must not depend on that choice, and the call to the core must.
TEST_F(FfiTest, CloseClearsTheModelsAndEndsTheCoreSessionWhenAsked) {
  int disposed = 0;
  for (const bool closeSession : {false, true}) {
    fake::reset();
    ffi->start("peer-1", {});
    auto terminal = std::make_shared<TerminalModel>(ffi, 1);
    ffi->registerTerminalModel(1, terminal);
    ffi->ffiModel().setPermissions({{"keyboard", false}});
    EXPECT_EQ(ffi->canvasModel().id(), "peer-1");
    // Moved away from 1.0 so that the reset by `close` can be seen. The denied keyboard above
    // serves the same purpose: after the close it counts as granted again because no permission is
    // stored.
    ffi->canvasModel().scale.set(0.5);
    fake::waitFor(ffi->close(closeSession));
    EXPECT_TRUE(ffi->closed());
    EXPECT_EQ(ffi->canvasModel().scale(), 1.0);
    EXPECT_EQ(ffi->id(), "");
    EXPECT_TRUE(ffi->ffiModel().keyboard());
    EXPECT_EQ(fake::callsOf("wire_session_close").size(), closeSession ? 1u : 0u);
    log.clear();
    // The port is that of the closed session. A late event must be ignored there, even when the
    // core's session is still running.
    postEvent({{"name", "on_voice_call_waiting"}});
    EXPECT_TRUE(log.calls().empty());
    disposed += terminal->disposed() ? 1 : 0;
  }
  // One terminal model per pass, so both kinds of close have to dispose of the registered
  // terminals.
  EXPECT_EQ(disposed, 2);
}

// A failure box's timed reconnect (and the one after a restart) belongs to the connection that
// failed: once the session is closed, with or without its core session (a tab handed to another
// window keeps running there), no reconnect may reach the core and no "Connecting..." box shows.
TEST_F(FfiTest, CloseCancelsTheTimedReconnects) {
  QWidget overlay;
  testkit::showDialogOverlay(context, overlay);
  OverlayDialogManager& dialogs = OverlayDialogManager::of(context);
  // "hasRetry" is what makes the session plan a reconnect for this failure. The record below
  // reaches the timed reconnect through the "restarting" type instead.
  const QVariantMap failure{{"name", "msgbox"}, {"type", "error"},   {"title", "Connection Error"},
                            {"text", "Reset by the peer"}, {"link", ""}, {"hasRetry", "true"}};
  const QVariantMap restarting{{"name", "msgbox"}, {"type", "restarting"}, {"title", "Restarting remote device"},
                               {"text", ""}};
  for (const bool closeSession : {false, true}) {
    SCOPED_TRACE(closeSession ? "session closed" : "session kept");
    for (const QVariantMap& event : {failure, restarting}) {
      SCOPED_TRACE(event.value("type").toString().toStdString());
      fake::reset();
      ffi->start("peer-1", {});
      postEvent(event);
      fake::waitFor(ffi->close(closeSession));
      // Removes the box the event itself raised, so one found after the clock has moved was opened
      // later by a timer.
      dialogs.dismissAll();
      // Comes after the close and before the clock moves, so a recorded reconnect can only be the
      // work of a timer that survived the close.
      fake::reset();
      // Timers run on the manual clock, so ten seconds pass at once and a reconnect still planned
      // within that time would fire here.
      clock.advance(Millis(10'000));
      fake::settle();
      EXPECT_TRUE(fake::callsOf("wire_session_reconnect").empty());
      EXPECT_EQ(dialogs.count(), 0u) << "no box is left or shown after the close";
    }
  }
}

// The password prompts shown over the overlay now.
int shownPasswordPrompts(QWidget& overlay) {
  int shown = 0;
  // Finds the fields by object name at any depth and counts the visible ones, so a hidden prompt
  // does not count as open.
  for (QWidget* field : overlay.findChildren<QWidget*>("password")) shown += field->isVisible() ? 1 : 0;
  return shown;
}

// Two tabs of one window: what one session does with its dialogs (its peer's information, its
// first frame, a reconnect, a failure box, a prompt of its own, its close) leaves the other
// session's password prompt open; only the window's own dismissing closes it.
TEST_F(FfiTest, OneSessionsDialogsLeaveAnotherSessionsPromptOpen) {
  QWidget overlay;
  testkit::showDialogOverlay(context, overlay);
  OverlayDialogManager& dialogs = OverlayDialogManager::of(context);
  const QVariantMap peerInfo{{"name", "peer_info"},
                             {"platform", "Linux"},
                             {"displays", R"([{"x":0,"y":0,"width":2,"height":2}])"},
                             {"current_display", "0"}};
  // Posts to a given port, because the fixture's `post` would reach the session that started last,
  // which is peer-b's.
  auto toA = [](int64_t port, const QVariantMap& event) {
    fake::post(port, eventItem(json(event)));
    fake::settle();
  };
  struct Case {
    const char* name;
    std::function<void(FFI& a, int64_t port)> act;
    int promptsAfter;  // B's, and A's own when it asked for one
    bool peerInfoFirst = false;  // A has its peer's information before B asks
  };
  const std::vector<Case> cases = {
      {"peer information", [&](FFI&, int64_t port) { toA(port, peerInfo); }, 1},
      {"first frame",
       [&](FFI& a, int64_t port) {
         // The first frame needs the peer's display size to become an image, so this case has the
         // peer information sent beforehand. Sending it before B's prompt opens also keeps its
         // effect on dialogs out of this case.
         fake::lendFrame(a.sessionId().toString(QUuid::WithoutBraces).toStdString(), 0,
                         std::vector<uint8_t>(2 * 2 * 4, 0x40));
         fake::post(port, rgbaItem(0));
         EXPECT_TRUE(waitUntil([&a] { return !a.imageModel().image().isNull(); }));
       },
       1, true},
      {"reconnect", [](FFI& a, int64_t) { a.ffiModel().reconnect(a.sessionId(), false); }, 1},
      {"failure box",
       [&](FFI&, int64_t port) {
         toA(port, {{"name", "msgbox"}, {"type", "error"}, {"title", "Connection Error"}, {"text", "Reset"}});
       },
       1},
      {"its own password prompt",
       [&](FFI&, int64_t port) {
         // The one case with two prompts: A's own comes up and B's has to stay beside it.
         toA(port, {{"name", "msgbox"}, {"type", "input-password"}, {"title", "Password Required"}, {"text", ""}});
       },
       2},
      {"close",
       [](FFI& a, int64_t) {
         fake::waitFor(a.close(true));
         // The session's view of the dialogs is used after the close as well, and it must still
         // leave B's prompt alone.
         a.dialogs().dismissAll();
       },
       1},
      {"screenshot ready", [&](FFI&, int64_t port) { toA(port, {{"name", "screenshot"}, {"msg", ""}}); }, 1},
      {"screenshot failed",
       [&](FFI&, int64_t port) { toA(port, {{"name", "screenshot"}, {"msg", "Failed to capture"}}); }, 1},
      {"its elevation request", [](FFI& a, int64_t) { showRequestElevationDialog(a); }, 1},
      {"its failure box asking for a note",
       [&](FFI&, int64_t port) {
         // Scripted before the failure event, since the box looks up whether a note is due when it
         // is shown.
         testkit::scriptAuditNoteDue("");
         toA(port, {{"name", "msgbox"}, {"type", "error"}, {"title", "Connection Error"}, {"text", "Reset"}});
         EXPECT_TRUE(waitUntil([&overlay] { return testkit::noteField(overlay) != nullptr; }));
       },
       1},
      {"its close confirmation",
       [&](FFI& a, int64_t) {
         clientClose(a.sessionId(), a.shared_from_this());
         EXPECT_TRUE(waitUntil([&overlay] {
           // Several boxes use this object name for their text, so the wanted one is told by its
           // wording.
           for (QLabel* text : overlay.findChildren<QLabel*>("msgboxText"))
             if (text->text() == "Are you sure to close the connection?") return true;
           return false;
         }));
       },
       1},
      {"its image quality dialog closed",
       [&](FFI& a, int64_t) {
         customImageQualityDialog(a.sessionId(), "peer-a", a.shared_from_this());
         ASSERT_TRUE(waitUntil([&overlay] { return overlay.findChild<QWidget*>("customImageQuality") != nullptr; }));
         QPushButton* close = overlay.findChild<QPushButton*>("Close");
         // Inside the lambda a failed assertion leaves the lambda alone. The checks and the
         // clean-up of the case still run.
         ASSERT_NE(close, nullptr);
         close->click();
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [a, b, started] = twoSessions();
    // The ports are taken by index, so both starts have to be there before the case goes on.
    ASSERT_EQ(started.size(), 2u);
    if (c.peerInfoFirst) toA(started[0].port, peerInfo);
    askPassword(started[1].port);
    ASSERT_TRUE(waitUntil([&overlay] { return shownPasswordPrompts(overlay) == 1; }));

    c.act(*a, started[0].port);
    // The result is ignored because the next line reports the count. The wait gives A's own prompt
    // time to appear, and the short limit keeps a failing case from taking a minute.
    waitUntil([&overlay, &c] { return shownPasswordPrompts(overlay) == c.promptsAfter; }, 2);
    EXPECT_EQ(shownPasswordPrompts(overlay), c.promptsAfter);

    // The same call on the window's manager, unlike the one on a session's view, takes B's prompt
    // away too. It also leaves an empty overlay for the next case.
    dialogs.dismissAll();
    EXPECT_EQ(dialogs.count(), 0u) << "the window's own dismissing closes every session's dialogs";
    fake::waitFor(a->close(true));
    fake::waitFor(b->close(true));
  }
}

// Two tabs of one window: a dialog one session opens for itself stays open when the other
// session's prompt closes that session's dialogs.
TEST_F(FfiTest, ASessionsOwnDialogsOutliveAnotherSessionsPrompt) {
  QWidget overlay;
  testkit::showDialogOverlay(context, overlay);
  OverlayDialogManager& dialogs = OverlayDialogManager::of(context);
  // Asks for visibility as well, so a dialog that is hidden but not yet deleted does not count as
  // shown.
  auto named = [&overlay](const char* name) {
    QWidget* found = overlay.findChild<QWidget*>(name);
    return found && found->isVisible();
  };
  struct Case {
    const char* name;
    // Some dialogs are opened by an event on the session's stream and others by calling their
    // function directly, so the case gets both the session and its port.
    std::function<void(FFI& a, int64_t port)> open;
    std::function<bool(FFI& a)> shown;
  };
  const std::vector<Case> cases = {
      {"screenshot choice",
       [](FFI&, int64_t port) {
         fake::post(port, eventItem(json({{"name", "screenshot"}, {"msg", ""}})));
         fake::settle();
       },
       [&dialogs](FFI&) { return dialogs.existing("custom-nook-nocancel-hasclose-Take screenshot-Take screenshot"); }},
      {"image quality",
       [](FFI& a, int64_t) { customImageQualityDialog(a.sessionId(), "peer-a", a.shared_from_this()); },
       [&named](FFI&) { return named("customImageQuality"); }},
      {"Wayland keyboard warning",
       [](FFI& a, int64_t) { showWaylandKeyboardInputWarningDialog("conn-a", a.shared_from_this(), "peer-a", [] {}); },
       [&named](FFI&) { return named("wayland-keyboard-warning"); }},
      {"trackpad speed", [](FFI& a, int64_t) { trackpadSpeedDialog(a.window(), a.sessionId(), a); },
       [&named](FFI&) { return named("trackpadSpeed"); }},
      {"elevation request", [](FFI& a, int64_t) { showRequestElevationDialog(a); },
       [&dialogs](FFI& a) {
         return dialogs.existing(a.sessionId().toString(QUuid::WithoutBraces) + "-request-elevation");
       }},
      {"OS password",
       [](FFI& a, int64_t) { showSetOSPassword(a.window(), a.sessionId(), a.dialogManager(), true, QString(), {}); },
       [&named](FFI&) { return named("osPassword"); }},
      {"restart confirmation",
       [](FFI& a, int64_t) {
         showRestartRemoteDevice(a.window(), a.ffiModel().pi(), "peer-a", a.sessionId(), a.dialogManager());
       },
       [&named](FFI&) { return named("restartRemoteDevice"); }},
      {"switch sides confirmation",
       [](FFI& a, int64_t) { showConfirmSwitchSidesDialog(a.window(), a.sessionId(), "peer-a", a.dialogManager()); },
       [&named](FFI&) { return named("switchSides"); }},
      {"keyboard layout type chooser",
       [](FFI& a, int64_t) { showKBLayoutTypeChooser(a.window(), "Linux", a.dialogManager()); },
       [&named](FFI&) { return named("kbLayoutTypeChooser"); }},
      {"incoming print job",
       [](FFI&, int64_t port) {
         fake::post(port, eventItem(json({{"name", "printer_request"}, {"id", "7"}, {"path", "/tmp/job-7.pdf"}})));
         fake::settle();
       },
       [&named](FFI&) { return named("printers"); }},
      {"note", [](FFI& a, int64_t) { showAuditDialog(a); }, [&named](FFI&) { return named("note"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [a, b, started] = twoSessions();
    ASSERT_EQ(started.size(), 2u);
    // The order is the reverse of the test above: A's dialog is open first, and B's prompt then
    // closes whatever belongs to B.
    c.open(*a, started[0].port);
    ASSERT_TRUE(waitUntil([&] { return c.shown(*a); }));

    askPassword(started[1].port);
    ASSERT_TRUE(waitUntil([&overlay] { return shownPasswordPrompts(overlay) == 1; }));
    // A dialog closed by B's prompt could still be found as a child until its deferred deletion is
    // handled. Doing that now makes a wrong closing visible to the check below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(c.shown(*a));

    dialogs.dismissAll();
    fake::waitFor(a->close(true));
    fake::waitFor(b->close(true));
  }
}

TEST_F(FfiTest, PassesLoginAnswersOnForTheSessionAsked) {
  const QUuid other = QUuid::createUuid();
  // The session id passed in is not this object's own, and it is the one the core must get. The
  // session need not be started for either answer.
  fake::waitFor(ffi->login("user", "os-secret", other, "peer-secret", true));
  fake::waitFor(ffi->send2FA(ffi->sessionId(), "123456", false));
  fake::settle();
  const std::vector<fake::Call> logins = fake::callsOf("wire_session_login");
  ASSERT_EQ(logins.size(), 1u);
  // The core takes the login of the operating system ahead of the peer's password, so the two
  // passwords must not change places.
  EXPECT_EQ(logins[0].args, (std::vector<std::string>{other.toString(QUuid::WithoutBraces).toStdString(), "user",
                                                      "os-secret", "peer-secret", "true"}));
  const std::vector<fake::Call> codes = fake::callsOf("wire_session_send2fa");
  ASSERT_EQ(codes.size(), 1u);
  EXPECT_EQ(codes[0].args, (std::vector<std::string>{sessionText(), "123456", "false"}));
  EXPECT_FALSE(fake::waitFor(ffi->invokeMethod("anything")));
}

// Dialogs that keep the cancel of the last progress box.
class KeptDialogs final : public SessionDialogs {
 public:
  // The slot belongs to the caller and has to outlive these dialogs. It is where the test finds
  // the function after the session is gone.
  explicit KeptDialogs(std::function<void()>* cancel) : cancel_(cancel) {}
  void dismissAll() override {}
  void dismissByTag(const QString&) override {}
  void showLoading(const QString&, std::function<void()> onCancel) override { *cancel_ = std::move(onCancel); }

 private:
  std::function<void()>* cancel_;
};

TEST_F(FfiTest, AReconnectAsksTheCoreAndItsBoxCancelClosesTheConnection) {
  std::function<void()> cancel;
  SessionModelFactories factories = SessionModelFactories::standIns(StandInLog::shared(context));
  factories.dialogs = [&cancel](FFI&) { return std::make_unique<KeptDialogs>(&cancel); };
  // Replaces the window's whole table, so the fixture's session keeps its dialogs and a new one is
  // made below to get the kept ones.
  context.registry().put(std::make_shared<SessionModelFactories>(factories));
  std::shared_ptr<FFI> session = FFI::create(platform);
  session->start("peer-4", {});
  // Denied first, so that the granted keyboard expected below shows that a reconnect drops the
  // permissions of the old connection.
  session->ffiModel().setPermissions({{"keyboard", false}});

  session->ffiModel().reconnect(session->sessionId(), true);
  fake::settle();
  const std::vector<fake::Call> asked = fake::callsOf("wire_session_reconnect");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].args[1], "true");
  EXPECT_TRUE(session->ffiModel().keyboard());
  // The call below would throw on an empty function, so the test stops here if no progress box was
  // shown.
  ASSERT_TRUE(cancel);
  auto tabs = context.registry().put(std::make_shared<DesktopTabController>(DesktopTabType::kRemoteScreen, clock));
  // peer-4 is the session's own tab. The second one shows that the cancel picks the tab by the
  // peer's id.
  for (const char* key : {"peer-4", "peer-5"}) tabs->add({.key = key, .label = key, .page = new QWidget});
  cancel();
  ASSERT_EQ(tabs->length(), 1);
  EXPECT_EQ(tabs->tabs()[0].key, "peer-5");
  // A box outliving its session closes nothing.
  session.reset();
  cancel();
  EXPECT_EQ(tabs->length(), 1);
}

TEST_F(FfiTest, TheWindowsFallbackReachesTheDispatcherWhileItsSessionLives) {
  auto postGlobal = [&](const QVariantMap& event) {
    // The window can have more than one global stream, so the event is posted to each that was
    // opened. The single call expected below means that one of them leads to the dispatcher.
    for (const fake::Call& call : fake::callsOf("wire_start_global_event_stream")) {
      fake::post(call.port, fake::ok({json(event).toStdString()}));
    }
    fake::settle();
  };
  // The session is never started here. Installing its dispatcher in the window is enough for
  // global events to reach its models.
  ffi->ffiModel().updateEventListener(ffi->sessionId(), "peer-5");
  postGlobal({{"name", "on_voice_call_waiting"}});
  ASSERT_EQ(log.callsOf("ChatModel.onVoiceCallWaiting").size(), 1u);
  // The dispatcher stays installed in the window after its session went.
  ffi.reset();
  postGlobal({{"name", "on_voice_call_waiting"}});
  EXPECT_EQ(log.callsOf("ChatModel.onVoiceCallWaiting").size(), 1u);
}

}  // namespace
}  // namespace vantor::ui
