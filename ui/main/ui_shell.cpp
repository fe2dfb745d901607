#include "ui/main/ui_shell.h"

#include <QCursor>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

#include "ui/common/connect.h"
#include "ui/main/key_listener.h"
#include "ui/models/ffi.h"
#include "ui/models/peer_tab_model.h"
#include "ui/common/main_window_calls.h"
#include "ui/common/options.h"
#include "ui/common/screens.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/update_check.h"
#include "ui/common/uri_link.h"
#include "ui/common/widgets/login.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/widgets/set_password_dialog.h"
#include "ui/common/window_frames.h"
#include "ui/common/window_helpers.h"
#include "ui/desktop/pages/desktop_setting_page/desktop_setting_page.h"
#include "ui/desktop/pages/desktop_setting_page/general_tab.h"
#include "ui/desktop/pages/desktop_tab_page/desktop_tab_page.h"
#include "ui/desktop/pages/install_page/install_page.h"
#include "ui/desktop/pages/port_forward_tab_page/port_forward_tab_page.h"
#include "ui/desktop/pages/remote_page/remote_page.h"
#include "ui/desktop/pages/remote_tab_page/remote_tab_page.h"
#include "ui/desktop/pages/file_manager_tab_page.h"
#include "ui/desktop/screen/desktop_file_transfer_screen.h"
#include "ui/desktop/pages/server_page.h"
#include "ui/desktop/pages/connection_page.h"
#include "ui/desktop/pages/desktop_home_page.h"
#include "ui/desktop/pages/online_status_widget.h"
#include "ui/desktop/pages/stand_in_pages.h"
#include "ui/desktop/pages/terminal_page/terminal_page.h"
#include "ui/desktop/pages/terminal_tab_page/terminal_tab_page.h"
#include "ui/desktop/screen/session_screen.h"
#include "ui/desktop/widgets/desktop_tab.h"
#include "ui/desktop/widgets/desktop_tab_controller.h"
#include "ui/desktop/widgets/tab_window_events.h"
#include "ui/models/server_model.h"
#include "ui/models/state_model.h"
#include "ui/models/user_model/user_model.h"
#include "ui/models/ab_model.h"
#include "ui/models/group_model.h"
#include "ui/utils/platform_channel/platform_channel.h"
#include "ui_multi_window/window_controller.h"

namespace vantor::ui {
namespace {

// "dark" of a "theme" event: "light", "dark", anything else follows the desktop.
ThemeMode themeModeOf(const QString& name) {
  if (name == "light") return ThemeMode::kLight;
  if (name == "dark") return ThemeMode::kDark;
  return ThemeMode::kSystem;
}

QCoro::Task<> onThemeEvent(QPointer<WindowContext> window, QVariantMap event) {
  if (!window || !event.contains("dark")) co_return;
  const ThemeMode mode = themeModeOf(event.value("dark").toString());
  QCoro::Task<BridgeResult<bridge::Unit>> changing = MyTheme::of(*window).changeDarkMode(mode);
  BridgeResult<bridge::Unit> changed = co_await changing;
  if (!changed) qWarning().noquote() << "theme change failed:" << changed.error().message;
}

QCoro::Task<> onLanguageEvent(std::function<void()> reload) {
  reload();
  co_return;
}

// A question over the window's content: true when the user answers "OK".
QCoro::Task<bool> askToConfirm(WindowContext& window, QString title, QString question) {
  QCoro::Task<BridgeResult<QVariant>> shown =
      OverlayDialogManager::of(window).show([&window, title, question](DialogHandle handle) -> QWidget* {
        auto* content = new QLabel(question);
        // The question names what a link asked for: shown as the link wrote it.
        content->setTextFormat(Qt::PlainText);
        content->setWordWrap(true);
        auto answer = [close = handle.close](bool yes) { return [close, yes] { close(yes); }; };
        DialogButtonOptions outlined;
        outlined.isOutline = true;
        QPushButton* cancel = dialogButton(window, "Cancel", answer(false), outlined);
        cancel->setObjectName("cancel");
        QPushButton* ok = dialogButton(window, "OK", answer(true));
        ok->setObjectName("ok");
        CustomAlertDialog::Options dialog;
        dialog.title = translated(window, title);
        dialog.content = content;
        dialog.actions = {cancel, ok};
        dialog.onSubmit = answer(true);
        dialog.onCancel = answer(false);
        return new CustomAlertDialog(std::move(dialog), handle.parent);
      });
  BridgeResult<QVariant> answered = co_await shown;
  co_return answered.ok() && answered.value().toBool();
}

// A window opened by a link starts hidden, so it shows for the question, but counts as shown only
// when it stays: an accepted link hides it again for the session's window (the session's window
// alone then keeps the program running), a declined one leaves it up.
QCoro::Task<bool> confirmLink(WindowContext& window, WindowActions& actions, MultiWindowManager& manager,
                              LinkRequest request) {
  QPointer<WindowContext> guard(&window);
  std::optional<WindowController> controller = window.controller();
  const bool wasHidden = controller && controller->isHidden();
  if (wasHidden) {
    controller->show();
    controller->focus();
  }
  const QString question =
      linkConfirmationText(request, [&window](const QString& key) { return translated(window, key); });
  QCoro::Task<bool> asking = askToConfirm(window, "Connect", question);
  const bool accepted = co_await asking;
  if (windowGone(guard)) co_return false;
  if (accepted && wasHidden) {
    if (std::optional<WindowController> shown = window.controller()) shown->hide();
  }
  if (!accepted && (wasHidden || manager.activeWindows().empty())) {
    QCoro::Task<> onTop = actions.windowOnTop();
    co_await onTop;
  }
  co_return accepted;
}

constexpr Millis kUserRefreshPeriod{300'000};

// A frame save for the window manager and the tab bar; the store logs its own failures.
QCoro::Task<QString> savedFrame(WindowPositions* positions, WindowType kind, std::optional<int64_t> id, bool flush) {
  QCoro::Task<> saving = positions->saveWindowPosition(kind, id, flush);
  co_await saving;
  co_return QString();
}

// The main window's connect path: its ID field shows the formatted ID, its manager opens.
// The window's close button, answered by its tab page. The answer's coroutine owns its page
// guard: the hook may go while it waits.
template <class TabPage>
std::function<QCoro::Task<bool>()> askTabPageToClose(TabPage* page) {
  return [guarded = QPointer<TabPage>(page)] {
    return [](QPointer<TabPage> tabs) -> QCoro::Task<bool> {
      if (!tabs) co_return true;
      QCoro::Task<bool> asking = tabs->handleWindowCloseButton();
      co_return co_await asking;
    }(guarded);
  };
}

Connector::Window mainConnectorWindow(WindowContext& window, SessionOpener& opener) {
  Connector::Window main;
  main.isMain = true;
  main.showIdInFields = [&window](const QString& id) {
    std::shared_ptr<IDTextEditingController> field = window.registry().find<IDTextEditingController>();
    if (field && field->field) field->field->setText(id);
  };
  main.opener = &opener;
  return main;
}

// False also when the core cannot tell.
bool yes(const BridgeResult<bool>& answer) { return answer.ok() && answer.value(); }

bool incomingOnlyBuild(WindowContext& window) {
  BridgeResult<bridge::Bridge*> bind = bindOf(window);
  return bind && yes(bind.value()->isIncomingOnly());
}

QString titleOf(WindowContext& window) {
  BridgeResult<QString> name = appName(window);
  return getWindowName(window.launch().windowType, name ? name.value() : QString());
}

// The arguments a session window's page is built from. The launch record's session is the
// first page's only: a page built again (a language change) goes on with the window's tabs, and
// a window whose tabs were all closed, or that was reused for other peers since, opens neither
// that peer again nor with its password.
QVariantMap sessionPageParams(WindowContext& window, bool firstPage) {
  QVariantMap params = window.arguments();
  if (!params.contains("windowId")) params.insert("windowId", QVariant::fromValue(window.id()));
  if (!firstPage) {
    for (const char* key : {"id", "password", "connToken", "session_id", "switch_uuid", "terminalId"}) {
      params.remove(key);
    }
  }
  return params;
}

// Whether one of the session tab pages answers the window's calls (else its `SessionPeers` do).
bool hasSessionTabPage(WindowContext& window) {
  return ConnectionTabPage::of(window) || PortForwardTabPage::of(window) || TerminalTabPage::of(window) ||
         FileManagerTabPage::of(window);
}

}  // namespace

// What only the main window has: the account, the one connect path, links and the answers to
// the other windows' calls.
struct UiShell::MainServices {
  MainServices(WindowContext& window, bridge::Bridge& bridge, PlatformFfi& platform, MultiWindowManager& manager,
               WindowActions& actions, std::function<void()> rebuild, MethodHandler others)
      : peers(window, platform),
        addressBook(window),
        groups(window),
        user(window, &addressBook, &groups),
        login(window, user),
        gate(bridge, user, login),
        connector(bridge, gate, mainConnectorWindow(window, manager)),
        links(&window, manager,
              {.uriPrefix =
                   [&bridge] {
                     BridgeResult<QString> prefix = bridge.mainUriPrefixSync();
                     return prefix ? prefix.value() : QString();
                   },
               .mainWindowOnTop = [&actions] { return actions.windowOnTop(); },
               .confirm = [&window, &actions, &manager](
                              LinkRequest request) { return confirmLink(window, actions, manager, std::move(request)); },
               .setTerminalAdmin = [&bridge] { (void)bridge.mainSetEnv("IS_TERMINAL_ADMIN", "Y"); },
               .closeAllWindows = [&actions] { return actions.onActiveWindowChanged({}); }}),
        calls(manager, user, {.onTop = [&actions] { return actions.windowOnTop(); },
                              .rebuild = std::move(rebuild),
                              .others = std::move(others)}) {
    addressBook.setUserModel(&user);
    addressBook.setGroupModel(&groups);
    groups.setUserModel(&user);
    window.registry().put<AddressBookModel>(std::shared_ptr<AddressBookModel>(&addressBook, [](AddressBookModel*) {}));
    window.registry().put<Connector>(std::shared_ptr<Connector>(&connector, [](Connector*) {}));
    window.registry().put<PeerTabModel>(std::shared_ptr<PeerTabModel>(peers.tabs.get(), [](PeerTabModel*) {}));
  }
  ~MainServices() {
    addressBook.window().registry().remove<PeerTabModel>();
    addressBook.window().registry().remove<Connector>();
    addressBook.window().registry().remove<AddressBookModel>();
  }

  MainPeerLists peers;
  AddressBookModel addressBook;
  DeviceGroupModel groups;
  UserModel user;
  LoginDialog login;
  AccountGate gate;
  Connector connector;
  LinkHandler links;
  MainWindowCalls calls;
  UiTimer userRefresh;
};

UiShell::UiShell(Options options)
    : options_(std::move(options)), host_([this](MultiWindowContext& made) { enterSubWindow(made); }) {
  if (!options_.keepAwake) options_.keepAwake = std::make_shared<ScreenSaverKeepAwake>(QCoreApplication::applicationName());
  displayKeepAwake_ = std::make_unique<DisplayKeepAwake>(*options_.keepAwake);
}

UiShell::~UiShell() {
  for (auto& entry : windows_) entry.second.tabEvents.reset();
  // The pages and contexts go before the host that holds their frames; the main window's
  // services go between them, since its pages show their models and the services live in its
  // context.
  for (auto& entry : windows_) {
    if (entry.second.page) delete entry.second.page.data();
  }
  // The tab pages a page let go of and those whose deletion the loop has not run yet refer to
  // their window's context: they go now, before it, not at a later turn of the loop.
  for (auto& entry : windows_) {
    if (!entry.second.context) continue;
    if (std::shared_ptr<DesktopTabController> tabs = entry.second.context->registry().find<DesktopTabController>()) {
      tabs->deletePagesNow();
    }
  }
  main_.reset();
  // The connection manager's session bundle outlives its pages, in its window's registry: it goes
  // before the window's side of the core, which it uses.
  for (auto& entry : windows_) {
    if (entry.second.context) entry.second.context->registry().remove<FFI>();
  }
  windows_.clear();
}

const UiShell::Window* UiShell::find(int64_t id) const {
  auto it = windows_.find(id);
  return it == windows_.end() ? nullptr : &it->second;
}

WindowContext* UiShell::window(int64_t id) const {
  const Window* found = find(id);
  return found ? found->context.get() : nullptr;
}

QWidget* UiShell::page(int64_t id) const {
  const Window* found = find(id);
  return found ? found->page.data() : nullptr;
}

PlatformFfi* UiShell::ffi(int64_t id) const {
  const Window* found = find(id);
  return found ? found->ffi.get() : nullptr;
}

MultiWindowManager* UiShell::manager(int64_t id) const {
  const Window* found = find(id);
  return found ? found->manager.get() : nullptr;
}

QWidget* UiShell::frame(int64_t id) const {
  const Window* found = find(id);
  return found ? found->frame.data() : nullptr;
}

UiShell::Window& UiShell::makeWindow(int64_t id, AppType app, const LaunchPlan& plan, QWidget* frame) {
  Window& window = windows_[id];
  window.context = std::make_unique<WindowContext>(id, app, plan.argument, options_.lookup, options_.clock);
  WindowContext& context = *window.context;
  context.setLaunch(plan.state);
  context.setWindowHost(&host_);
  if (options_.desktop) context.registry().put<DesktopBrightness>(options_.desktop);
  if (options_.hostChannels) {
    std::shared_ptr<HostChannel> channel = options_.hostChannels(id, frame);
    if (channel) context.registry().put<HostChannel>(channel);
  }
  window.frame = frame;
  // A window's first size until a stored frame or its kind sets another, within the screen.
  if (frame) {
    const QSize wanted = kDefaultWindowSize.toSize();
    const QScreen* screen = frame->screen();
    frame->resize(screen ? wanted.boundedTo(screen->availableSize()) : wanted);
  }
  window.ffi = std::make_unique<PlatformFfi>(context, options_.device);
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(0, 0, 0, 0);
  MyTheme::of(context).setWindowWidget(frame);
  OverlayDialogManager::of(context).setOverlayState(frame);
  return window;
}

QCoro::Task<> UiShell::initEnv(Window& window) {
  WindowContext* context = window.context.get();
  QPointer<WindowContext> guard(context);
  QCoro::Task<> starting = window.ffi->init();
  co_await starting;
  if (windowGone(guard)) co_return;
  // The window's theme was made before its side of the core was up: it takes the stored choice now.
  MyTheme& theme = MyTheme::of(*context);
  theme.setAppMode(theme.currentThemeMode());
  // The main window changes the theme and language itself; the others hear it from the core.
  if (context->launch().desktopType != DesktopType::kMain) {
    window.ffi->registerEventHandler("theme", "theme", [guard](QVariantMap event) {
      return onThemeEvent(guard, std::move(event));
    });
    const int64_t id = context->id();
    window.ffi->registerEventHandler("language", "language", [this, id](QVariantMap) {
      return onLanguageEvent([this, id] { reloadAllWindows(id); });
    });
  }
  BridgeResult<bridge::Unit> told = MyTheme::of(*context).updateSystemWindowTheme();
  if (!told) qInfo().noquote() << "setWindowTheme failed:" << told.error().message;
  setUpWindow(window);
}

void UiShell::setUpWindow(Window& window) {
  WindowContext& context = *window.context;
  const int64_t id = context.id();
  MultiWindowContext* made = host_.context(id);
  bridge::Bridge* core = context.bridge();
  if (!made || !core) return;
  window.state = std::make_shared<StateGlobal>(
      id, [this, id](bool on) { WindowController::fromWindowId(host_, id).setFullscreen(on); }, core);
  context.registry().put(window.state);
  StateGlobal* state = window.state.get();
  window.positions = std::make_unique<WindowPositions>(
      *core, host_, made->channel(), id, context.clock(),
      WindowPositions::Hooks{.isFullscreen = [state] { return state->fullscreen().value(); },
                             .enterFullscreen = [state] { state->setFullscreen(true); },
                             .screens = [] { return visibleScreenFrames(); }});
  WindowPositions* positions = window.positions.get();
  context.registry().put(std::make_shared<WindowFrames>(
      host_, id, *positions, context.clock(),
      WindowFrames::Hooks{.isFullscreen = [state] { return state->fullscreen().value(); },
                          .enterFullscreen = [state] { state->setFullscreen(true); }}));
  WindowContext* owner = &context;
  window.manager = std::make_unique<MultiWindowManager>(
      *made,
      MultiWindowManagerHooks{
          .openNewConnectionsInTabs =
              [owner] { return yes(mainGetLocalBoolOptionSync(*owner, "enable-open-new-connections-in-tabs")); },
          .restoreWindowPosition = [positions](WindowType kind, int64_t windowId,
                                               QString peerId) -> QCoro::Task<> {
            return positions->restoreWindowPosition(kind, windowId, peerId);
          },
          .saveWindowPosition = [positions](WindowType kind, int64_t windowId) {
            return savedFrame(positions, kind, windowId, true);
          },
          // A new session window's title leads with the peer's tab label.
          .windowName = [owner](WindowType kind, QString peerId) {
            BridgeResult<QString> name = appName(*owner);
            bridge::Bridge* core = owner->bridge();
            const QString label = core ? DesktopTab::tablabelGetter(*core, peerId) : peerId;
            return getWindowNameWithId(label, kind, name ? name.value() : QString());
          }});
  MultiWindowManager* manager = window.manager.get();
  // A remote desktop window's drags and pans may go on in the peer's other remote windows.
  if (context.launch().windowType == WindowType::kRemoteDesktop)
    context.registry().put<OtherRemoteWindows>(std::make_shared<ManagedOtherRemoteWindows>(*manager));
  WindowActions::Hooks actions;
  actions.isMinimized = [state] { return state->minimized; };
  actions.registerActiveWindow = [manager](int64_t active) { return manager->registerActiveWindow(active); };
  actions.closeAllSubWindows = [manager] { return manager->closeAllSubWindows(); };
  actions.reloadCurrentWindow = [this, id] { rebuildPage(id); };
  actions.terminate = [owner] {
    BridgeResult<bridge::Unit> ended = LmPlatformChannel::of(*owner).terminate();
    if (!ended) qWarning().noquote() << "terminate failed:" << ended.error().message;
  };
  actions.translate = [owner](const QString& key) { return translated(*owner, key); };
  actions.superUserPermission = [owner]() -> QCoro::Task<bool> {
    QCoro::Task<BridgeResult<bool>> asking = callMainCheckSuperUserPermission(*owner);
    const BridgeResult<bool> granted = co_await asking;
    co_return granted.ok() && granted.value();
  };
  actions.setStopService = [owner](bool stop) -> QCoro::Task<> {
    QCoro::Task<BridgeResult<bridge::Unit>> writing = mainSetBoolOption(*owner, "stop-service", stop);
    const BridgeResult<bridge::Unit> written = co_await writing;
    if (!written) qWarning().noquote() << "stop-service failed:" << written.error().message;
    ServiceStopped::of(*owner)->stopped.set(yes(mainGetBoolOptionSync(*owner, "stop-service")));
  };
  window.actions = std::make_unique<WindowActions>(*core, host_, made->channel(), std::move(actions));
  // Outgoing sessions keep the display awake unless "keep-awake-during-outgoing-sessions" says no.
  context.registry().put(std::make_shared<WakelockManager>(*displayKeepAwake_, [owner] {
    BridgeResult<bool> on = mainGetLocalBoolOptionSync(*owner, "keep-awake-during-outgoing-sessions");
    return !on || on.value();
  }));
}

void UiShell::setUpMainWindow(Window& window) {
  WindowContext& context = *window.context;
  bridge::Bridge* core = context.bridge();
  if (!core || !window.manager) return;
  MultiWindowManager* manager = window.manager.get();
  WindowActions* actions = window.actions.get();
  main_ = std::make_unique<MainServices>(context, *core, *window.ffi, *manager, *actions, [this] { rebuildPage(0); },
                                         [this](MethodCall call) { return answerMainCall(std::move(call)); });
  if (MultiWindowContext* made = host_.context(0)) made->channel().setMethodHandler(main_->calls.handler());
  manager->registerActiveWindowListener([manager, actions]() -> QCoro::Task<> {
    const QList<int64_t> active(manager->activeWindows().begin(), manager->activeWindows().end());
    return actions->onActiveWindowChanged(active);
  });
  LinkHandler* links = &main_->links;
  window.ffi->registerEventHandler("on_url_scheme_received", "uri_link",
                                   [links](QVariantMap event) { return links->onUrlSchemeReceived(std::move(event)); });
  // The peer lists of the two account tabs reload on these models' load events.
  main_->addressBook.attach(*window.ffi);
  main_->groups.attach(*window.ffi);
  UserModel* user = &main_->user;
  main_->userRefresh = context.clock().startTimer(kUserRefreshPeriod, true, [user] {
    if (user->isLogin()) QCoro::Task<> refreshing = user->refreshCurrentUser();
  });
  // The peer lists' Shift state follows the left Shift key anywhere in the window.
  if (window.frame) {
    WindowContext* owner = &context;
    keyListenerBuilder(*window.frame, [owner]() -> PeerTabModel* {
      std::shared_ptr<PeerTabModel> tabs = owner->registry().find<PeerTabModel>();
      return tabs.get();
    });
  }
}

// The main window's own methods among the calls of the other windows.
QCoro::Task<QVariant> UiShell::answerMainCall(MethodCall call) {
  MultiWindowManager* manager = this->manager(0);
  if (!manager) co_return QVariant();
  if (call.method == "show" || call.method == "hide") {
    bool integer = false;
    const int64_t id = call.arguments.toMap().value("id").toLongLong(&integer);
    if (!integer) co_return QVariant();
    QCoro::Task<> marking =
        call.method == "show" ? manager->registerActiveWindow(id) : manager->unregisterActiveWindow(id);
    co_await marking;
    co_return QVariant();
  }
  if (call.method == "remote_window_coords") {
    bool integer = false;
    const int64_t askingId = call.arguments.toString().toLongLong(&integer);
    if (!integer) co_return QVariant();
    QCoro::Task<bridge::BridgeResult<QStringList>> asking = manager->getOtherRemoteWindowCoords(askingId);
    bridge::BridgeResult<QStringList> coords = co_await asking;
    if (!coords) co_return QVariant();
    co_return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(coords.value())).toJson(QJsonDocument::Compact));
  }
  if (call.method == "move_tab_to_new_window") {
    const QString text = call.arguments.toString();
    const QStringList fields = text.split(',');
    bool integer = false;
    const int64_t from = fields.value(0).toLongLong(&integer);
    if (!integer) {
      qDebug().noquote() << "Failed to parse window id '" + text + "': not an integer";
      co_return QVariant();
    }
    const std::optional<WindowType> kind = windowKindFromName(fields.value(3));
    if (fields.size() < 4 || !kind) {
      qDebug().noquote() << "Failed to parse window type '" + text + "': no such window type";
      co_return QVariant();
    }
    QCoro::Task<MultiWindowResult> moving = manager->moveTabToNewWindow(from, fields[1], fields[2], *kind);
    const MultiWindowResult moved = co_await moving;
    if (!moved) qWarning().noquote() << "moving a tab failed: " + moved.error().message;
    co_return QVariant();
  }
  if (call.method == "open_monitor_session") {
    const QVariantMap request = QJsonDocument::fromJson(call.arguments.toString().toUtf8()).toVariant().toMap();
    std::optional<QRectF> screen;
    if (const std::optional<ScreenRect> rect = parseParamScreenRect(request)) {
      screen = QRectF(QPointF(rect->left, rect->top), QPointF(rect->right, rect->bottom));
    }
    QCoro::Task<MultiWindowResult> opening = manager->openMonitorSession(
        request.value("window_id").toLongLong(), request.value("peer_id").toString(),
        request.value("display").toLongLong(), request.value("display_count").toLongLong(), screen,
        request.value("window_type", static_cast<int>(WindowType::kRemoteDesktop)).toLongLong());
    const MultiWindowResult opened = co_await opening;
    if (!opened) qWarning().noquote() << "opening a display failed: " + opened.error().message;
    co_return QVariant();
  }
  if (call.method == "bump_mouse") {
    const QVariantMap offset = call.arguments.toMap();
    BridgeResult<bool> bumped =
        LmPlatformChannel::of(*window(0)).bumpMouse(offset.value("dx").toInt(), offset.value("dy").toInt());
    co_return bumped.ok() && bumped.value();
  }
  co_return QVariant();
}

void UiShell::reloadAllWindows(int64_t id) {
  auto it = windows_.find(id);
  if (it == windows_.end()) return;
  if (it->second.actions) {
    it->second.actions->reloadAllWindows();
  } else {
    rebuildPage(id);
  }
}

QWidget* UiShell::mainPage(Window& window) {
  WindowContext* context = window.context.get();
  MainWindowPages pages;
  MainServices* main = main_.get();
  WindowActions* actions = window.actions.get();
  PlatformFfi* platform = window.ffi.get();
  pages.home = [context, main, actions, platform]() -> QWidget* {
    DesktopHomePage::Hooks hooks;
    if (main && platform) {
      hooks.connectionPage = [context, main, actions, platform](QWidget* parent) -> QWidget* {
        ConnectionPageServices services{.platform = platform,
                                        .recent = main->peers.recent.get(),
                                        .fav = main->peers.fav.get(),
                                        .lan = main->peers.lan.get(),
                                        .tabs = main->peers.tabs.get(),
                                        .addressBook = &main->addressBook,
                                        .groups = &main->groups,
                                        .user = &main->user};
        services.connect = [main](QWidget* from, ConnectionRequest request) {
          return main->connector.connect(from, std::move(request));
        };
        services.login = [main] { QCoro::Task<std::optional<bool>> logging = main->login.loginDialog(); };
        if (actions) services.startService = [actions] { return actions->start_service(true); };
        return new ConnectionPage(*context, std::move(services), parent);
      };
      hooks.onlineStatus = [context, actions](QWidget* parent, std::function<void()> changed) -> QWidget* {
        OnlineStatusWidget::Options options{.onSvcStatusChanged = std::move(changed), .compact = true};
        if (actions) options.startService = [actions] { return actions->start_service(true); };
        return new OnlineStatusWidget(*context, std::move(options), parent);
      };
    }
    return new DesktopHomePage(*context, std::move(hooks));
  };
  pages.settings = [context, main, actions](QString section) -> QWidget* {
    SettingsHooks hooks;
    if (actions) {
      hooks.reloadAllWindows = [actions] { actions->reloadAllWindows(); };
      hooks.startService = [actions](bool start) { return actions->start_service(start); };
    }
    if (main) {
      hooks.loggedIn = [main] { return main->user.isLogin(); };
      hooks.login = [main] { return main->login.loginDialog(); };
      hooks.user = &main->user;
    }
    hooks.setPasswordDialog = [context](std::function<void()> notEmpty) {
      return setPasswordDialog(*context, std::move(notEmpty));
    };
    return new DesktopSettingPage(*context, settingsTabKeyFromName(section).value_or(SettingsTabKey::kGeneral),
                                  std::move(hooks));
  };
  if (!window.state) return pages.home();
  return new DesktopTabPage(*context, *window.state, std::move(pages), window.frame);
}

void UiShell::showPage(Window& window, std::function<QWidget*()> build) {
  window.buildPage = std::move(build);
  rebuildPage(window.context->id());
}

void UiShell::rebuildPage(int64_t id) {
  auto it = windows_.find(id);
  if (it == windows_.end() || !it->second.frame || !it->second.buildPage) return;
  Window& window = it->second;
  // A close under way ends with the page it started on (its tabs, its questions, its wait for
  // full screen to end), then the page is built.
  if (window.tabEvents && window.tabEvents->closing()) {
    window.tabEvents->afterClosing([this, id, frame = window.frame] {
      if (frame) QTimer::singleShot(0, frame, [this, id] { rebuildPage(id); });
    });
    return;
  }
  window.tabEvents.reset();
  if (window.page) delete window.page.data();
  window.page = window.buildPage();
  window.frame->layout()->addWidget(window.page);
  listenToTabWindow(window);
}

void UiShell::listenToTabWindow(Window& window) {
  WindowContext& context = *window.context;
  std::shared_ptr<DesktopTabController> tabs = context.registry().find<DesktopTabController>();
  MultiWindowContext* made = host_.context(context.id());
  if (!tabs || !made || !window.state || !window.manager) return;
  // The install page answers its window's events itself; its frame is not the main window's.
  if (!context.launch().desktopType) return;
  WindowPositions* positions = window.positions.get();
  const WindowType kind = context.id() == 0 ? WindowType::kMain : context.launch().windowType;
  const std::optional<int64_t> id = context.id() == 0 ? std::nullopt : std::optional<int64_t>(context.id());
  TabWindowHooks hooks;
  hooks.saveFrame = [positions, kind, id](bool flush) { return savedFrame(positions, kind, id, flush); };
  if (ConnectionTabPage* page = ConnectionTabPage::of(context)) hooks.onWindowCloseButton = askTabPageToClose(page);
  if (TerminalTabPage* page = TerminalTabPage::of(context)) hooks.onWindowCloseButton = askTabPageToClose(page);
  if (PortForwardTabPage* page = PortForwardTabPage::of(context)) hooks.onWindowCloseButton = askTabPageToClose(page);
  if (FileManagerTabPage* page = FileManagerTabPage::of(context)) hooks.onWindowCloseButton = askTabPageToClose(page);
  window.tabEvents =
      std::make_unique<TabWindowEvents>(*made, context, *tabs, *window.state, *window.manager, std::move(hooks));
}

QCoro::Task<> UiShell::start(QStringList arguments) {
  qInfo().noquote() << "launch args: " + launchArgsForLog(arguments);
  bridge::BridgeResult<LaunchPlan> planned = planLaunch(arguments);
  if (!planned) {
    qWarning().noquote() << "the window starts nothing:" << planned.error().message;
    co_return;
  }
  const LaunchPlan plan = planned.value();
  if (plan.kind == LaunchKind::kSubWindow || plan.kind == LaunchKind::kNothing) {
    qWarning() << "sub-window arguments reach only windows made by the host";
    co_return;
  }
  ownFrame_ = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
  host_.adoptMainWindow(ownFrame_.get(), arguments);
  makeWindow(0, *plan.appType, plan, ownFrame_.get());
  if (plan.kind == LaunchKind::kConnectionManager) {
    qInfo() << "--cm started";
    QCoro::Task<> cm = runConnectionManager(0);
    co_await cm;
  } else if (plan.kind == LaunchKind::kInstallPage) {
    QCoro::Task<> install = runInstallPage(0);
    co_await install;
  } else {
    QCoro::Task<> main = runMainApp(0);
    co_await main;
  }
}

void UiShell::enterSubWindow(MultiWindowContext& made) {
  const int64_t id = made.id();
  qInfo().noquote() << "launch args: " + launchArgsForLog(made.arguments());
  bridge::BridgeResult<LaunchPlan> planned = planLaunch(made.arguments());
  if (!planned || planned.value().kind != LaunchKind::kSubWindow) {
    qWarning().noquote() << "window" << id << "has no kind to start; closing it";
    WindowController::fromWindowId(host_, id).close();
    return;
  }
  Window& window = makeWindow(id, *planned.value().appType, planned.value(), made.window());
  window.peers = std::make_unique<SessionPeers>(host_, id, window.context->arguments());
  SessionPeers* peers = window.peers.get();
  WindowContext* context = window.context.get();
  made.channel().setMethodHandler([this, id, peers, context](MethodCall call) -> QCoro::Task<QVariant> {
    if (call.method == "rebuild") {
      rebuildPage(id);
      return []() -> QCoro::Task<QVariant> { co_return QVariant(); }();
    }
    // A remote desktop window's tab page answers for its tabs.
    if (ConnectionTabPage* tabs = ConnectionTabPage::of(*context)) return tabs->handleCall(std::move(call));
    if (PortForwardTabPage* tabs = PortForwardTabPage::of(*context)) return tabs->handleCall(std::move(call));
    if (TerminalTabPage* tabs = TerminalTabPage::of(*context)) return tabs->handleCall(std::move(call));
    if (FileManagerTabPage* files = FileManagerTabPage::of(*context)) return files->handleCall(std::move(call));
    return peers->handle(std::move(call));
  });
  QCoro::Task<> running = runMultiWindow(id);
}

QCoro::Task<> UiShell::runMainApp(int64_t id) {
  Window& window = windows_.at(id);
  WindowContext* context = window.context.get();
  QPointer<WindowContext> guard(context);
  WindowController controller = WindowController::fromWindowId(host_, id);
  controller.setPreventClose(true);
  QCoro::Task<> env = initEnv(window);
  co_await env;
  if (windowGone(guard)) co_return;
  BridgeResult<bridge::Bridge*> bind = bindOf(*context);
  if (bind) {
    // Only the main window checks for updates.
    UpdateCheck& updates = UpdateCheck::of(*context);
    updates.checkUpdate(*window.ffi);
    updates.start();
    QCoro::Task<BridgeResult<bridge::Unit>> checking = bind.value()->mainCheckConnectStatus();
    BridgeResult<bridge::Unit> checked = co_await checking;
    if (windowGone(guard)) co_return;
    if (!checked) qInfo().noquote() << "main_check_connect_status failed:" << checked.error().message;
  }
  QCoro::Task<BridgeResult<bridge::Unit>> service = ServerModel::of(*context).startService(*context);
  setUpMainWindow(window);
  if (main_) {
    QCoro::Task<> addressBook = main_->addressBook.loadCache();
    QCoro::Task<> groups = main_->groups.loadCache();
    co_await addressBook;
    co_await groups;
    if (windowGone(guard) || !main_) co_return;
    QCoro::Task<> refreshing = main_->user.refreshCurrentUser();
    co_await refreshing;
    if (windowGone(guard)) co_return;
  }
  MyTheme::of(*context).followDesktop();
  showPage(window, [this, &window] { return mainPage(window); });

  const bool onTop = yes(builtInOptionIsY(*context, "main-window-always-on-top"));
  window.frame->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
  if (window.positions) {
    QCoro::Task<> restoring = window.positions->restoreWindowPosition(WindowType::kMain);
    co_await restoring;
    if (windowGone(guard)) co_return;
  }
  // The opening link is in the arguments. One that asks for a session keeps the window hidden
  // (its question shows it); a bare one brings the window to the front, which stays.
  controller.hide();
  const bool linked = main_ && main_->links.handleUriLink(context->launch().bootArgs);
  qInfo() << "uni links initialized:" << linked;
  if (!linked) {
    controller.show();
    controller.focus();
    if (window.manager) {
      QCoro::Task<> active = window.manager->registerActiveWindow(0);
      co_await active;
      if (windowGone(guard)) co_return;
    }
  }
  window.frame->setWindowOpacity(1);
  controller.setTitle(titleOf(*context));
  setResizable(window.frame, !incomingOnlyBuild(*context));
}

QCoro::Task<> UiShell::runMultiWindow(int64_t id) {
  Window& window = windows_.at(id);
  WindowContext* context = window.context.get();
  QPointer<WindowContext> guard(context);
  QCoro::Task<> env = initEnv(window);
  co_await env;
  if (windowGone(guard)) co_return;
  WindowController controller = WindowController::fromWindowId(host_, id);
  controller.setPreventClose(true);
  controller.setMovable();
  // The window manager titles a session window with its peer when it makes it; that title stays.
  if (!window.frame || window.frame->windowTitle().isEmpty()) controller.setTitle(titleOf(*context));
  PageFactory factory = options_.sessionPage;
  PlatformFfi* platform = options_.remoteDesktopTabs ? window.ffi.get() : nullptr;
  WindowPositions* positions = window.positions.get();
  MultiWindowManager* manager = window.manager.get();
  showPage(window, [context, factory, platform, positions, manager, frame = window.frame,
                    firstPage = true]() mutable -> QWidget* {
    const bool first = std::exchange(firstPage, false);
    if (factory) return factory(*context, context->arguments());
    // A camera view window is a remote desktop window whose tabs show the peers' cameras.
    if (platform && (context->launch().windowType == WindowType::kRemoteDesktop ||
                     context->launch().windowType == WindowType::kViewCamera)) {
      const QVariantMap params = sessionPageParams(*context, first);
      auto* screen = new DesktopRemoteScreen(*context, params, frame);
      screen->setContent(new ConnectionTabPage(*platform, params, positions));
      return screen;
    }
    if (platform && context->launch().windowType == WindowType::kPortForward) {
      const QVariantMap params = sessionPageParams(*context, first);
      auto* screen = new DesktopPortForwardScreen(params, frame);
      screen->setContent(new PortForwardTabPage(*platform, params, manager));
      return screen;
    }
    if (platform && context->launch().windowType == WindowType::kTerminal) {
      const QVariantMap params = sessionPageParams(*context, first);
      auto* screen = new DesktopTerminalScreen(params, frame);
      screen->setContent(new TerminalTabPage(*platform, params, std::make_unique<TerminalPagesBackend>(*platform)));
      return screen;
    }
    if (platform && context->launch().windowType == WindowType::kFileTransfer) {
      const QVariantMap params = sessionPageParams(*context, first);
      return new DesktopFileTransferScreen(*platform, params, frame);
    }
    auto* empty = new QWidget(frame);
    empty->setObjectName("session");
    return empty;
  });
  // Sessions handed to the window while its page was on its way open now, in the order they came.
  std::vector<MethodCall> handedOver = window.peers->pageLanded();
  if (MultiWindowContext* made = host_.context(id); made && hasSessionTabPage(*context)) {
    for (MethodCall& call : handedOver) {
      const QVariantMap delivered{{"fromWindowId", QVariant::fromValue<qint64>(call.fromWindowId)},
                                  {"arguments", call.arguments}};
      QCoro::Task<CallResult> opening = made->channel().onCall(call.method, delivered);
    }
  }
  const WindowType kind = context->launch().windowType;
  const bool perPeer = kind == WindowType::kRemoteDesktop || kind == WindowType::kViewCamera;
  const QVariantMap& record = context->arguments();
  // A window given its screen places itself there.
  if (window.positions && (!perPeer || record.value("screen_rect").isNull())) {
    std::optional<QString> peer;
    std::optional<int> display;
    if (perPeer) {
      peer = record.value("id").toString();
      bool integer = false;
      const int number = record.value("display").toInt(&integer);
      if (integer) display = number;
    }
    QCoro::Task<> restoring = window.positions->restoreWindowPosition(kind, id, peer, display);
    co_await restoring;
    if (windowGone(guard)) co_return;
  }
  controller.show();
}

QCoro::Task<> UiShell::runConnectionManager(int64_t id) {
  Window& window = windows_.at(id);
  WindowContext* context = window.context.get();
  QPointer<WindowContext> guard(context);
  QCoro::Task<> env = initEnv(window);
  co_await env;
  if (windowGone(guard)) co_return;
  showPage(window, [context, frame = window.frame, platform = window.ffi.get()] {
    return new DesktopServerPage(*context, frame, platform);
  });
  bool hidden = false;
  BridgeResult<bridge::Bridge*> bind = bindOf(*context);
  if (bind) {
    QCoro::Task<BridgeResult<QString>> asking = bind.value()->cmGetConfig("hide_cm");
    BridgeResult<QString> answer = co_await asking;
    if (windowGone(guard)) co_return;
    hidden = answer.ok() && answer.value() == "true";
  }
  ServerModel::of(*context).setCmHidden(hidden);
  if (hidden) {
    hideCmWindow(true);
  } else {
    showCmWindow(true);
  }
  setResizable(window.frame, false);
}

QCoro::Task<> UiShell::runInstallPage(int64_t id) {
  Window& window = windows_.at(id);
  QPointer<WindowContext> guard(window.context.get());
  QCoro::Task<> env = initEnv(window);
  co_await env;
  if (windowGone(guard)) co_return;
  WindowContext* context = window.context.get();
  showPage(window, [context, &window] { return new InstallPage(*context, window.state.get(), window.frame); });
  window.frame->resize(kInstallSize);
  WindowController controller = WindowController::fromWindowId(host_, id);
  // The page ends the program when its window is asked to close.
  controller.setPreventClose(true);
  controller.show();
  controller.focus();
  window.frame->setWindowOpacity(1);
  controller.center();
}

void UiShell::placeCmWindow(QWidget* frame) {
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  frame->resize(kCmSize);
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  frame->move(area.right() + 1 - kCmSize.width(), area.top());
}

void UiShell::showCmWindow(bool isStartup) {
  auto it = windows_.find(0);
  if (it == windows_.end() || !it->second.frame) return;
  Window& window = it->second;
  QWidget* frame = window.frame;
  WindowController controller = WindowController::fromWindowId(host_, 0);
  BridgeResult<bridge::Bridge*> bind = bindOf(*window.context);
  if (isStartup) {
    frame->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // The CM has no taskbar entry.
    frame->setWindowFlag(Qt::Tool, true);
    if (bind) (void)bind.value()->mainHideDock();
    placeCmWindow(frame);
    controller.show();
    controller.focus();
    frame->setWindowOpacity(1);
    window.context->setCmReadyToShow();
    return;
  }
  if (!window.context->cmReadyToShow() || frame->windowOpacity() == 1) return;
  frame->setWindowOpacity(1);
  placeCmWindow(frame);
  controller.show();
  controller.focus();
  frame->raise();
  frame->activateWindow();
}

void UiShell::hideCmWindow(bool isStartup) {
  auto it = windows_.find(0);
  if (it == windows_.end() || !it->second.frame) return;
  Window& window = it->second;
  QWidget* frame = window.frame;
  if (!isStartup && (!window.context->cmReadyToShow() || frame->windowOpacity() == 0)) return;
  frame->setWindowOpacity(0);
  if (isStartup) {
    frame->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    frame->setWindowFlag(Qt::Tool, true);
    frame->resize(kCmSize);
  }
  BridgeResult<bridge::Bridge*> bind = bindOf(*window.context);
  if (bind) (void)bind.value()->mainHideDock();
  WindowController controller = WindowController::fromWindowId(host_, 0);
  controller.minimize();
  controller.hide();
  window.context->setCmReadyToShow();
}

}  // namespace vantor::ui
