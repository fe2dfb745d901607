#include "ui/desktop/pages/remote_tab_page/remote_tab_page.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QUuid>
#include <QtDebug>

#include "ui/common/options.h"
#include "ui/common/screens.h"
#include "ui/common/window_frames.h"
#include "ui/common/shared_state.h"
#include "ui/common/widgets/builders.h"
#include "ui/common/widgets/images.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/toolbar_controls_neighbours.h"
#include "ui/common/window_helpers.h"
#include "ui/desktop/pages/remote_page/remote_page.h"
#include "ui/desktop/widgets/desktop_tab.h"
#include "ui/desktop/widgets/remote_toolbar_state.h"
#include "ui/models/cursor_model.h"
#include "ui/models/ffi.h"
#include "ui/models/model.h"
#include "ui/models/platform_model/platform_ffi.h"
#include "ui/models/pointer_coordinates.h"
#include "ui/models/remote_window_coords.h"
#include "ui/models/state_model.h"
#include "ui_multi_window/window_controller.h"

namespace vantor::ui {
namespace {

bool isCameraWindow(WindowContext& window) { return window.launch().windowType == WindowType::kViewCamera; }

std::optional<int> intOf(const QVariant& value) {
  bool ok = false;
  const int number = value.toInt(&ok);
  if (!ok || value.isNull()) return std::nullopt;
  return number;
}

// The relative-mouse hint at the bar's end: shown while the selected tab's peer is in relative
// mouse mode, telling how to leave it.
class RelativeMouseModeHint : public QLabel {
 public:
  RelativeMouseModeHint(DesktopTabController& tabs, StateGlobal& state, QString text, QWidget* parent)
      : QLabel(std::move(text), parent), tabs_(&tabs), state_(state) {
    setObjectName("relative_mouse_mode_hint");
    setStyleSheet("color: #f0a020; padding: 0 6px;");
    connect(&tabs, &DesktopTabController::changed, this, [this] { refresh(); });
    modeWorker_ = state_.relativeMouseModeState().listen([this](const QMap<QString, bool>&) { refresh(); });
    refresh();
  }

  void refresh() {
    bool on = false;
    if (tabs_ && tabs_->length() > 0 && tabs_->selected() < tabs_->length()) {
      const TabInfo& tab = tabs_->tabs().at(tabs_->selected());
      if (auto* page = qobject_cast<QWidget*>(tab.page.data()); page && dynamic_cast<RemotePage*>(page)) {
        on = state_.relativeMouseModeState().value().value(tab.key, false);
      }
    }
    setVisible(on);
  }

 private:
  QPointer<DesktopTabController> tabs_;
  StateGlobal& state_;
  Subscription modeWorker_;
};

}  // namespace

QString connectionTooltip(bool secure, bool direct, const QString& streamType, const QString& fingerprint,
                          const std::function<QString(const QString&)>& translate) {
  QString shown = fingerprint;
  if (shown.isEmpty()) {
    shown = "N/A";
  } else if (shown.size() > 40) {
    shown = shown.left(39) + "\n" + shown.mid(40);
  }
  return getConnectionText(secure, direct, streamType, translate) + "\n" + translate("Fingerprint") + ":\n" +
         shown;
}

QString connectionIconPath(const QString& secureType, const QString& directType) {
  return "assets/" + secureType + directType + ".svg";
}

ConnectionTabLabel::ConnectionTabLabel(WindowContext& window, QString peerId, const QString& label, QWidget* parent)
    : QWidget(parent), window_(window), peerId_(std::move(peerId)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  icon_ = new QLabel(this);
  icon_->setObjectName("connection_icon");
  icon_->setFixedSize(18, 18);
  row->addWidget(icon_);
  row->addSpacing(5);
  auto* text = new QLabel(label, this);
  text->setObjectName("tab_label");
  row->addWidget(text);
  row->addSpacing(4);
  std::shared_ptr<Observable<int>> unread = UnreadChatCountState::find(window_.registry(), peerId_);
  if (!unread) unread = UnreadChatCountState::init(window_.registry(), peerId_);
  row->addWidget(new UnreadBadge(unread.get(), 16, 10, this));
  const auto redo = [this](const QString&) { refresh(); };
  if (std::shared_ptr<ConnectionType> type = ConnectionTypeState::find(window_.registry(), peerId_)) {
    workers_.push_back(type->secureType().listen(redo));
    workers_.push_back(type->directType().listen(redo));
    workers_.push_back(type->streamType().listen(redo));
  }
  if (std::shared_ptr<Observable<QString>> fingerprint = FingerprintState::find(window_.registry(), peerId_)) {
    workers_.push_back(fingerprint->listen(redo));
  }
  refresh();
}

void ConnectionTabLabel::refresh() {
  std::shared_ptr<ConnectionType> type = ConnectionTypeState::find(window_.registry(), peerId_);
  const bool ready = type && type->isValid();
  icon_->setVisible(ready);
  if (!ready) return;
  icon_->setPixmap(svgPixmap(":/" + connectionIconPath(type->secureType().value(), type->directType().value()),
                             QSize(18, 18)));
  std::shared_ptr<Observable<QString>> fingerprint = FingerprintState::find(window_.registry(), peerId_);
  icon_->setToolTip(connectionTooltip(type->secureType().value() == "secure", type->directType().value().isEmpty(),
                                      type->streamType().value(), fingerprint ? fingerprint->value() : QString(),
                                      [this](const QString& key) { return translated(window_, key); }));
}

TTextMenu RemoteMenuEntry::insertLock(WindowContext& window, QUuid sessionId, std::function<void()> dismiss) {
  return {.label = translated(window, "Insert Lock"), .action = [&window, sessionId, dismiss] {
            if (bridge::Bridge* core = window.bridge()) core->sessionLockScreen(sessionId);
            if (dismiss) dismiss();
          }};
}

TTextMenu RemoteMenuEntry::insertCtrlAltDel(WindowContext& window, QUuid sessionId, std::function<void()> dismiss) {
  return {.label = translated(window, "Insert Ctrl + Alt + Del"), .action = [&window, sessionId, dismiss] {
            if (bridge::Bridge* core = window.bridge()) core->sessionCtrlAltDel(sessionId);
            if (dismiss) dismiss();
          }};
}

ConnectionTabPage::ConnectionTabPage(PlatformFfi& platform, QVariantMap params, WindowPositions* positions,
                                     QWidget* parent)
    : SessionTabPage(platform, std::move(params),
                     isCameraWindow(platform.context()) ? DesktopTabType::kViewCamera : DesktopTabType::kRemoteScreen,
                     parent),
      camera_(isCameraWindow(window_)) {
  setObjectName("connection_tab_page");
  registerPage(this);
  if (!rebuilt()) RemoteCountState::init(window_.registry());

  const std::optional<ScreenRect> screen = parseParamScreenRect(params_);
  openedOnScreen_ = screen.has_value();
  if (MultiWindowHost* host = window_.windowHost(); host && positions) {
    WindowFrames::Hooks hooks{.isFullscreen = [state = state_] { return state->fullscreen().value(); },
                              .enterFullscreen = [state = state_] { state->setFullscreen(true); }};
    frames_ = std::make_unique<WindowFrames>(*host, windowId(), *positions, window_.clock(), std::move(hooks));
    if (!rebuilt()) frames_->tryMoveToScreenAndSetFullscreen(screen);
  }
  windowHidden = [this] {
    MultiWindowHost* host = window_.windowHost();
    return !host || WindowController::fromWindowId(*host, windowId()).isHidden();
  };

  controller_->onSelected = [this](QString key) { onSelected(key); };
  if (!rebuilt() && !params_.value("id").toString().isEmpty()) {
    addTab(params_);
    updateRemoteCount();
  }
  controller_->onRemoved = [this](int, QString key) { onRemoveId(key); };
  controller_->onClosingNotice = [this](const TabInfo& tab) { onClosingNotice(tab); };

  DesktopTabOptions options;
  auto* tail = new QWidget;
  auto* tailRow = new QHBoxLayout(tail);
  tailRow->setContentsMargins(0, 0, 0, 0);
  relativeMouseHint_ =
      new RelativeMouseModeHint(*controller_, *state_, translated(window_, "rel-mouse-exit-{Ctrl+G}-tip"), tail);
  tailRow->addWidget(relativeMouseHint_);
  options.tail = tail;
  options.selectedBorderColor = QColor(Qt::blue);
  options.tabMenuBuilder = [this](const QString& key) { return tabMenu(key); };
  options.labelGetter = [this](const QString& label) {
    bridge::Bridge* core = window_.bridge();
    return core ? DesktopTab::tablabelGetter(*core, label) : label;
  };
  // The connection's icon and tooltip and the unread chat count beside each peer's label; a
  // right click goes on to the tab, which opens the tab menu.
  options.labelBuilder = [this](const QString& key, const QString& label) -> QWidget* {
    return new ConnectionTabLabel(window_, key, label);
  };
  addTabBar(std::move(options));
  // A 1-pixel border in the theme's border colour, none in full screen.
  borderWorker_ = state_->windowBorderWidth().listen([this](const double& width) { applyBorder(width); });
  applyBorder(state_->windowBorderWidth().value());
}

void ConnectionTabPage::applyBorder(double width) {
  const int border = static_cast<int>(width);
  layout()->setContentsMargins(border, border, border, border);
  setAutoFillBackground(true);
  QPalette shade = palette();
  shade.setColor(QPalette::Window, border > 0 ? palette().color(QPalette::Mid) : palette().color(QPalette::Base));
  setPalette(shade);
}

ConnectionTabPage::~ConnectionTabPage() {
  *alive_ = false;
  unregisterPage(this);
  controller_->releasePages();
  controller_->onClosingNotice = nullptr;
}

ConnectionTabPage* ConnectionTabPage::of(WindowContext& window) { return find<ConnectionTabPage>(window); }

RemotePage* ConnectionTabPage::remotePage(const QString& peerId) const {
  return dynamic_cast<RemotePage*>(controller_->pageByKey(peerId));
}

QString ConnectionTabPage::tr(const QString& key) const { return translated(window_, key); }

void ConnectionTabPage::addTab(const QVariantMap& params) {
  const QString peerId = params.value("id").toString();
  if (peerId.isEmpty()) return;
  // A peer this window shows keeps its tab and session: building a page first, only for the
  // controller to drop it, would start a second session model that takes the running one's
  // place in the window's registry.
  if (controller_->jumpToByKey(peerId)) return;
  RemotePageArgs args;
  args.id = peerId;
  const QString sessionText = params.value("session_id").toString();
  if (!sessionText.isEmpty()) {
    const QUuid session = QUuid::fromString(sessionText.toLower());
    // A session the core cannot name gets no tab rather than a page for another session.
    if (session.isNull()) {
      qWarning().noquote() << "remote tab for" << peerId << "not opened: session id is not a UUID";
      return;
    }
    args.sessionId = session;
  }
  bool ok = false;
  const int64_t tabWindow = params.value("tab_window_id").toLongLong(&ok);
  if (ok) args.tabWindowId = tabWindow;
  args.display = intOf(params.value("display"));
  if (params.contains("displays") && params.value("displays").canConvert<QVariantList>()) {
    QList<int32_t> displays;
    for (const QVariant& display : params.value("displays").toList()) displays.push_back(display.toInt());
    args.displays = displays;
  }
  args.password = params.value("password").toString();
  args.loginMethod = params.value("loginMethod").toString();
  args.switchUuid = params.value("switch_uuid").toString();
  args.forceRelay = params.value("forceRelay").toBool();
  args.isSharedPassword = params.value("isSharedPassword").toBool();
  if (params.contains("connToken")) args.connToken = params.value("connToken").toString();
  args.isViewCamera = camera_;
  args.tabController = controller_.get();

  ConnectionTypeState::init(window_.registry(), peerId);
  auto* page = new RemotePage(platform_, std::move(args));
  controller_->add({.key = peerId,
                    .label = peerId,
                    .selectedIcon = QIcon::fromTheme("computer"),
                    .unselectedIcon = QIcon::fromTheme("computer"),
                    .closable = true,
                    // Through the window: the page that runs it may be a rebuilt one.
                    .onClose = [window = &window_, peerId] {
                      if (ConnectionTabPage* tabs = ConnectionTabPage::of(*window)) tabs->closeTabWithNote(peerId);
                    },
                    .page = page});
}

void ConnectionTabPage::onSelected(const QString& key) {
  if (RemotePage* page = remotePage(key)) {
    if (bridge::Bridge* core = window_.bridge()) core->setCurSessionId(page->sessionId());
  }
  showPeerInTitle(key, windowType());
  if (auto unread = UnreadChatCountState::find(window_.registry(), key)) unread->set(0);
}

void ConnectionTabPage::onClosingNotice(const TabInfo& tab) {
  const CloseSessionOnDispose& closing = CloseSessionOnDispose::of(window_);
  if (!closing.entries.value(tab.key, true)) return;
  auto* page = dynamic_cast<RemotePage*>(tab.page.data());
  if (!page) return;
  page->releaseInputForTabTransfer();
  if (bridge::Bridge* core = window_.bridge()) core->sessionClose(page->sessionId());
}

void ConnectionTabPage::onRemoveId(const QString& key) {
  if (controller_->length() == 0) loopCloseWindow();
  forgetPeer(key);
}

void ConnectionTabPage::clearTabs() {
  const std::vector<TabInfo> tabs = controller_->tabs();
  controller_->clear();
  for (const TabInfo& tab : tabs) forgetPeer(tab.key);
}

void ConnectionTabPage::forgetPeer(const QString& key) {
  ConnectionTypeState::remove(window_.registry(), key);
  QMap<QString, bool> modes = state_->relativeMouseModeState().value();
  if (modes.remove(key) > 0) state_->relativeMouseModeState().set(modes);
  updateRemoteCount();
}

QCoro::Task<> ConnectionTabPage::loopCloseWindow() {
  if (closingWindow_) co_return;
  closingWindow_ = true;
  std::weak_ptr<bool> alive = alive_;
  for (int round = 0; round < kCloseRounds; ++round) {
    if (controller_->length() > 0 || (windowHidden && windowHidden())) break;
    if (closeWindow) closeWindow();
    QCoro::Task<> waiting = window_.clock().sleep(kCloseRoundDelay);
    co_await waiting;
    if (alive.expired()) co_return;
  }
  closingWindow_ = false;
}

void ConnectionTabPage::closeTabWithNote(const QString& peerId) {
  RemotePage* page = remotePage(peerId);
  std::shared_ptr<FFI> session = page ? page->ffi() : nullptr;
  std::weak_ptr<bool> alive = alive_;
  [](ConnectionTabPage* self, std::weak_ptr<bool> alive, std::shared_ptr<FFI> session,
     QString peerId) -> QCoro::Task<> {
    if (session) {
      QCoro::Task<bool> asking = showConnEndAuditDialogCloseCanceled(session);
      const bool cancelled = co_await asking;
      if (cancelled || alive.expired()) co_return;
    }
    self->controller_->closeBy(peerId);
  }(this, alive, std::move(session), peerId);
}

int ConnectionTabPage::updateRemoteCount() {
  const int count = controller_->length();
  if (auto remote = RemoteCountState::find(window_.registry())) remote->set(count);
  return count;
}

QCoro::Task<bool> ConnectionTabPage::handleWindowCloseButton() {
  std::weak_ptr<bool> alive = alive_;
  if (controller_->length() == 1) {
    RemotePage* page = remotePage(controller_->tabs().front().key);
    if (page && page->ffi()) {
      QCoro::Task<bool> asking = showConnEndAuditDialogCloseCanceled(page->ffi());
      const bool cancelled = co_await asking;
      if (alive.expired()) co_return true;
      if (cancelled) co_return false;
    }
  }
  if (controller_->length() < 2) {
    clearTabs();
    co_return true;
  }
  QCoro::Task<bool> asking = confirmClosingTabs(UnreadableOption::kAsks);
  const bool confirmed = co_await asking;
  if (alive.expired()) co_return confirmed;
  if (confirmed) clearTabs();
  co_return confirmed;
}

std::vector<TTextMenu> ConnectionTabPage::tabMenuEntries(const QString& peerId, std::function<void()> dismiss) {
  std::vector<TTextMenu> entries;
  RemotePage* page = remotePage(peerId);
  if (!page || !page->ffi()) return entries;
  std::shared_ptr<FFI> ffi = page->ffi();
  FfiModel& model = ffi->ffiModel();
  const PeerInfo& pi = model.pi();
  const QUuid sessionId = page->sessionId();
  const auto granted = [&](const char* permission) { return model.permissions().value(permission, true); };
  const bool viewOnly = model.peerStates(peerId).viewOnly();
  std::shared_ptr<ToolbarState> toolbar = page->toolbarState();
  std::weak_ptr<bool> alive = alive_;

  entries.push_back({.label = tr(toolbar && toolbar->hide.value() ? "Show Toolbar" : "Hide Toolbar"),
                     .action = [toolbar, sessionId, dismiss] {
                       if (toolbar) toolbar->switchHide(sessionId);
                       if (dismiss) dismiss();
                     }});
  if (controller_->length() > 1) {
    const QString argument = QString::number(windowId()) + "," + peerId + "," +
                             sessionId.toString(QUuid::WithoutBraces) + (camera_ ? ",ViewCamera" : ",RemoteDesktop");
    entries.push_back({.label = tr("Move tab to new window"), .action = [this, argument, dismiss, alive] {
                         [](WindowContext& window, int64_t from, QString argument,
                            std::function<void()> dismiss, std::weak_ptr<bool> alive) -> QCoro::Task<> {
                           if (MultiWindowHost* host = window.windowHost()) {
                             DesktopMultiWindow windows(*host, from);
                             QCoro::Task<CallResult> asking =
                                 windows.invokeMethod(0, "move_tab_to_new_window", argument);
                             co_await asking;
                           }
                           if (!alive.expired() && dismiss) dismiss();
                         }(window_, window_.id(), argument, dismiss, alive);
                       }});
  }
  // A camera session controls nothing on the peer.
  if (!camera_ && granted("restart") && (pi.platform == "Linux" || pi.platform == "Windows" || pi.platform == "Mac OS")) {
    entries.push_back({.label = tr("Restart remote device"), .action = [this, ffi, peerId, sessionId, dismiss] {
                         if (dismiss) dismiss();
                         showRestartRemoteDevice(window_, ffi->ffiModel().pi(), peerId, sessionId, ffi->dialogManager());
                       }});
  }
  if (!camera_ && granted("keyboard") && !viewOnly) {
    entries.push_back(RemoteMenuEntry::insertLock(window_, sessionId, dismiss));
    if (pi.platform == "Linux" || pi.sasEnabled) {
      entries.push_back(RemoteMenuEntry::insertCtrlAltDel(window_, sessionId, dismiss));
    }
  }
  entries.push_back({.divider = true});
  entries.push_back({.label = tr("Copy Fingerprint"), .action = [this, peerId, dismiss] {
                       if (dismiss) dismiss();
                       auto fingerprint = FingerprintState::find(window_.registry(), peerId);
                       const QString text = fingerprint ? fingerprint->value() : QString();
                       if (text.isEmpty()) {
                         showToast(window_, tr("no fingerprints"));
                         return;
                       }
                       QApplication::clipboard()->setText(text);
                       showToast(window_, text + "\n" + tr("Copied"));
                     }});
  entries.push_back({.label = tr("Close"), .action = [this, peerId, dismiss] {
                       closeTabWithNote(peerId);
                       if (dismiss) dismiss();
                     }});
  return entries;
}

QMenu* ConnectionTabPage::tabMenu(const QString& peerId) {
  RemotePage* page = remotePage(peerId);
  if (!page || !page->ffi() || !page->ffi()->ffiModel().pi().isSet.value()) return nullptr;
  auto* menu = new QMenu(this);
  QPointer<QMenu> guard(menu);
  const std::function<void()> dismiss = [guard] {
    if (guard) guard->close();
  };
  for (TTextMenu& entry : tabMenuEntries(peerId, dismiss)) {
    if (entry.divider) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(entry.label);
    action->setEnabled(static_cast<bool>(entry.action));
    if (entry.action) QObject::connect(action, &QAction::triggered, menu, entry.action);
  }
  return menu;
}

QString ConnectionTabPage::connectionTooltipOf(const QString& peerId) const {
  std::shared_ptr<ConnectionType> type = ConnectionTypeState::find(window_.registry(), peerId);
  if (!type || !type->isValid()) return {};
  std::shared_ptr<Observable<QString>> fingerprint = FingerprintState::find(window_.registry(), peerId);
  return connectionTooltip(type->secureType().value() == "secure", type->directType().value().isEmpty(),
                           type->streamType().value(), fingerprint ? fingerprint->value() : QString(),
                           [this](const QString& key) { return tr(key); });
}

QVariant ConnectionTabPage::cachedSessionData(const QVariantMap& request) {
  const QString peerId = request.value("id").toString();
  RemotePage* page = remotePage(peerId);
  if (!page || !page->ffi()) {
    qDebug().noquote() << "Failed to get cached session data: no remote page for " + peerId;
    return {};
  }
  const QString data = page->ffi()->ffiModel().cachedPeerData().toString();
  if (request.value("close").toBool()) {
    // A camera session never had the keyboard: nothing to give back, no leave to report.
    if (!camera_) page->releaseInputForTabTransfer();
    CloseSessionOnDispose::of(window_).entries.insert(peerId, false);
    controller_->closeBy(peerId);
  }
  return data;
}

QVariant ConnectionTabPage::remoteWindowCoords() {
  if (controller_->length() == 0 || controller_->selected() >= controller_->length()) return {};
  RemotePage* page = remotePage(controller_->tabs().at(controller_->selected()).key);
  if (!page || !page->ffi()) return {};
  FFI& ffi = *page->ffi();
  const std::optional<QRectF> rect = displaysRect(ffi.ffiModel().pi());
  if (!rect) return {};
  MultiWindowHost* host = window_.windowHost();
  const QRectF frame = host ? WindowController::fromWindowId(*host, windowId()).getFrame() : QRectF();
  if (!host || frame.isEmpty()) {
    qDebug().noquote() << "Failed to get frame of window " + QString::number(windowId()) + ", it may be hidden";
    return {};
  }
  ffi.cursorModel().moveLocal();
  RemoteWindowCoords coords{.windowRect = frame,
                            .remoteRect = *rect,
                            .canvas = CanvasCoords::fromCanvasModel(ffi.canvasModel()).toJson(),
                            .cursor = CursorCoords::fromCursorModel(ffi.cursorModel()).toJson(),
                            .relativeOffset = {},
                            .peerId = ffi.id()};
  return QString::fromUtf8(QJsonDocument(coords.toJson()).toJson(QJsonDocument::Compact));
}

QCoro::Task<QVariant> ConnectionTabPage::handleCall(MethodCall call) {
  QString line = remotePageCallLogLine(call.method, call.arguments, call.fromWindowId);
  if (camera_) {
    // The camera window's own tag, and its masked secrets read as such.
    line.replace(0, QString("[Remote Page]").size(), "[View Camera Page]");
    line.replace("\"***\"", "\"<redacted>\"");
  }
  qDebug().noquote() << line;
  std::weak_ptr<bool> alive = alive_;
  QCoro::Task<QVariant> answering = answer(call);
  QVariant result = co_await answering;
  if (alive.expired()) co_return result;
  static const QStringList readOnly{"active_session", "active_display_session", "get_remote_list",
                                    "get_session_id_list"};
  if (!readOnly.contains(call.method)) updateRemoteCount();
  co_return result;
}

QCoro::Task<QVariant> ConnectionTabPage::answer(const MethodCall& call) {
  const QString& method = call.method;
  if (method == (camera_ ? "new_view_camera" : "new_remote_desktop")) {
    const QVariantMap request = callArgumentObject(call.arguments);
    if (state_->fullscreen().value()) {
      if (MultiWindowHost* host = window_.windowHost()) WindowController::fromWindowId(*host, windowId()).setFullscreen(false);
      state_->setFullscreen(false, false);
    }
    const int previousTabs = controller_->length();
    addTab(request);
    if (frames_) {
      QCoro::Task<> placing =
          frames_->setNewConnectWindowFrame(request.value("id").toString(), previousTabs, windowType(),
                                            intOf(request.value("display")), parseParamScreenRect(request));
      std::weak_ptr<bool> alive = alive_;
      co_await placing;
      if (alive.expired()) co_return QVariant();
    }
    toFront();
    co_return QVariant();
  }
  if (method == "onDestroy") {
    clearTabs();
    co_return QVariant();
  }
  if (method == "active_session") {
    const bool found = controller_->jumpToByKey(call.arguments.toString());
    if (found) toFront();
    co_return found;
  }
  if (method == "active_display_session") {
    const QVariantMap request = callArgumentObject(call.arguments);
    const bool found = controller_->jumpToByKeyAndDisplay(request.value("id").toString(),
                                                          request.value("display").toInt(), camera_);
    if (found) toFront();
    co_return found;
  }
  if (method == "get_remote_list") {
    QStringList keys;
    for (const TabInfo& tab : controller_->tabs()) keys.push_back(tab.key);
    co_return keys.join(",");
  }
  if (method == "get_session_id_list") {
    QStringList pairs;
    for (const TabInfo& tab : controller_->tabs()) {
      RemotePage* page = dynamic_cast<RemotePage*>(tab.page.data());
      pairs.push_back(tab.key + "," + (page ? page->sessionId().toString(QUuid::WithoutBraces) : QString()));
    }
    co_return pairs.join(";");
  }
  if (method == "get_cached_session_data") co_return cachedSessionData(callArgumentObject(call.arguments));
  if (method == "remote_window_coords") co_return remoteWindowCoords();
  if (method == "set_fullscreen") {
    state_->setFullscreen(call.arguments.toString() == "true");
    co_return QVariant();
  }
  co_return QVariant();
}

}  // namespace vantor::ui
