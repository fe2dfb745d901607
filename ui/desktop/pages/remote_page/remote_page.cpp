#include "ui/desktop/pages/remote_page/remote_page.h"

#include <QDateTime>
#include <QDebug>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QPalette>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/common/shared_state.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/wakelock.h"
#include "ui/common/widgets/toolbar.h"
#include "ui/common/widgets/toolbar_controls.h"
#include "ui/common/widgets/kb_layout_type_chooser.h"
#include "ui/common/widgets/chat_page.h"
#include "ui/common/widgets/mobile_actions_overlay.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/widgets/remote_input.h"
#include "ui/common/widgets/remote_touch_input.h"
#include "ui/desktop/pages/remote_page/cursor_paint.h"
#include "ui/desktop/pages/remote_page/image_paint.h"
#include "ui/desktop/pages/remote_page/view_only_notice.h"
#include "ui/desktop/pages/view_camera_page/image_paint.h"
#include "ui/desktop/widgets/remote_toolbar.h"
#include "ui/desktop/widgets/remote_toolbar_state.h"
#include "ui/models/ffi.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/platform_model/platform_ffi.h"
#include "ui/models/session_shortcut_actions.h"
#include "ui/models/state_model.h"
#include "ui_multi_window/window_controller.h"
#include "ui_multi_window/multi_window_host.h"

namespace vantor::ui {

namespace {

// The control entries built again before one of their shortcuts runs, so that it acts on the
// session's state at that moment.
QCoro::Task<> rebuildToolbarControls(QPointer<QWidget> page, QString peerId, std::weak_ptr<FFI> weak) {
  if (std::shared_ptr<FFI> ffi = weak.lock(); ffi && page) (void)toolbarControls(page, peerId, ffi);
  co_return;
}

bool isSecretKey(const QString& key) { return key == "password" || key == "connToken"; }

QVariant redact(const QVariant& value, const QString& mask);

QVariantMap redactMap(QVariantMap map, const QString& mask) {
  for (auto it = map.begin(); it != map.end(); ++it) {
    it.value() = isSecretKey(it.key()) ? QVariant(mask) : redact(it.value(), mask);
  }
  return map;
}

QVariant redact(const QVariant& value, const QString& mask) {
  switch (value.typeId()) {
    case QMetaType::QVariantMap: return redactMap(value.toMap(), mask);
    case QMetaType::QVariantHash: {
      QVariantMap map;
      const QVariantHash hash = value.toHash();
      for (auto it = hash.begin(); it != hash.end(); ++it) map.insert(it.key(), it.value());
      return redactMap(map, mask);
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      QVariantList out;
      for (const QVariant& item : value.toList()) out.push_back(redact(item, mask));
      return out;
    }
    case QMetaType::QString: {
      // Cross-window calls carry their records as JSON text.
      const QString text = value.toString();
      const QString trimmed = text.trimmed();
      if (!trimmed.startsWith('{') && !trimmed.startsWith('[')) return value;
      QJsonParseError error{};
      const QJsonDocument json = QJsonDocument::fromJson(text.toUtf8(), &error);
      if (error.error != QJsonParseError::NoError) return value;
      const QVariant redacted = redact(json.toVariant(), mask);
      return QString::fromUtf8(QJsonDocument::fromVariant(redacted).toJson(QJsonDocument::Compact));
    }
    default: return value;
  }
}

QString argumentsText(const QVariant& value) {
  if (value.typeId() == QMetaType::QString) return value.toString();
  const QJsonDocument json = QJsonDocument::fromVariant(value);
  if (!json.isNull()) return QString::fromUtf8(json.toJson(QJsonDocument::Compact));
  return value.toString();
}

// Lets system keys (the window manager's own chords) reach the peer only while the pointer is
// over the image area.
class SystemKeyRegion : public QWidget {
 public:
  // `live` goes false when the page is disposed: the page's own teardown has the last word.
  SystemKeyRegion(WindowContext& window, std::shared_ptr<bool> live, QWidget* child, QWidget* parent)
      : QWidget(parent), window_(window), live_(std::move(live)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
  }

 protected:
  void enterEvent(QEnterEvent* event) override {
    QWidget::enterEvent(event);
    stopPropagate(false);
  }
  void leaveEvent(QEvent* event) override {
    QWidget::leaveEvent(event);
    stopPropagate(true);
  }

 private:
  void stopPropagate(bool stopped) {
    if (!*live_) return;
    if (bridge::Bridge* bridge = window_.bridge()) {
      QCoro::Task<bridge::BridgeResult<bridge::Unit>> call = bridge->hostStopSystemKeyPropagate(stopped);
    }
  }
  WindowContext& window_;
  std::shared_ptr<bool> live_;
};

}  // namespace

AppLifecycle appLifecycleOf(Qt::ApplicationState state) {
  switch (state) {
    case Qt::ApplicationActive: return AppLifecycle::resumed;
    case Qt::ApplicationInactive: return AppLifecycle::inactive;
    case Qt::ApplicationHidden: return AppLifecycle::hidden;
    case Qt::ApplicationSuspended: return AppLifecycle::paused;
  }
  return AppLifecycle::inactive;
}

CloseSessionOnDispose& CloseSessionOnDispose::of(WindowContext& window) {
  return *window.registry().findOrPut<CloseSessionOnDispose>([] { return std::make_shared<CloseSessionOnDispose>(); });
}

QVariant redactSecrets(const QVariant& arguments, const QString& mask) { return redact(arguments, mask); }

QString remotePageCallLogLine(const QString& method, const QVariant& arguments, int64_t fromWindow) {
  return "[Remote Page] call " + method + " with args " + argumentsText(redact(arguments, "***")) + " from window " +
         QString::number(fromWindow);
}

RemotePage::RemotePage(PlatformFfi& platform, RemotePageArgs args, QWidget* parent)
    : QWidget(parent),
      args_(std::move(args)),
      window_(platform.context()),
      toolbarState_(ToolbarState::create(window_)),
      wakelockKey_(QUuid::createUuid().toString(QUuid::WithoutBraces)),
      tabController_(args_.tabController) {
  initSharedStates(window_.registry(), args_.id);
  SharedRegistry& registry = window_.registry();
  zoomCursor_ = PeerBoolOption::find(registry, PeerBoolOption::kZoomCursor, args_.id);
  showRemoteCursor_ = ShowRemoteCursorState::find(registry, args_.id);
  keyboardEnabled_ = KeyboardEnabledState::find(registry, args_.id);
  remoteCursorMoved_ = RemoteCursorMovedState::find(registry, args_.id);
  if (!zoomCursor_) zoomCursor_ = PeerBoolOption::init(registry, PeerBoolOption::kZoomCursor, args_.id, [] { return false; });

  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::black);
  setPalette(palette);

  ffi_ = FFI::create(platform, args_.sessionId);
  initState();
}

RemotePage::~RemotePage() { dispose(); }

QUuid RemotePage::sessionId() const { return ffi_->sessionId(); }

int RemotePage::currentDisplay() const { return ffi_->ffiModel().pi().currentDisplay; }

void RemotePage::initState() {
  const QPointer<RemotePage> self(this);
  FrameScheduler& frames = window_.frames();

  lastLifecycleState_ = appLifecycleOf(QGuiApplication::applicationState());
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    lifecycleSubscription_ = connect(app, &QGuiApplication::applicationStateChanged, this,
                                     [this](Qt::ApplicationState state) { didChangeAppLifecycleState(appLifecycleOf(state)); });
  }
  if (tabController_) {
    tabStateSubscription_ = connect(tabController_.data(), &DesktopTabController::changed, this, [this] { onTabStateChanged(); });
  }
  window_.registry().put<FFI>(ffi_, args_.id);
  ffi_->imageModel().addCallbackOnFirstImage([self](const QString&) {
    if (self) self->onFirstImage();
  });
  ffi_->canvasModel().initializeEdgeScrollFallback(frames);

  StartOptions options;
  options.password = args_.password;
  options.isSharedPassword = args_.isSharedPassword;
  options.loginMethod = args_.loginMethod;
  options.switchUuid = args_.switchUuid;
  options.forceRelay = args_.forceRelay;
  options.tabWindowId = args_.tabWindowId;
  options.display = args_.display;
  options.displays = args_.displays;
  options.connToken = args_.connToken;
  options.isViewCamera = args_.isViewCamera;
  // Up before the session starts: on a fast link the session's first box (the insecure-connection
  // question, the password) can come within the first frame, and it has to replace this one, not
  // lie under it. The session's dialogs stay on this page, over its own tab only; the window's
  // own dialogs keep the overlay they had (the window's frame), and take the page only when
  // there was none.
  OverlayDialogManager& windowDialogs = OverlayDialogManager::of(window_);
  const QPointer<QWidget> windowOverlay = windowDialogs.overlay();
  OverlayDialogManager& dialogs = ffi_->dialogManager();
  dialogs.setOverlayState(this);
  if (windowOverlay) windowDialogs.setOverlayState(windowOverlay);
  const BridgeResult<QString> connecting = translate(window_, "Connecting...");
  dialogs.showLoading(connecting ? connecting.value() : QString("Connecting..."), true, [self] {
    if (self) self->ffi_->ffiModel().closeConnection(self->args_.id);
  });
  ffi_->start(args_.id, options);

  if (std::shared_ptr<WakelockManager> wakelock = window_.registry().find<WakelockManager>()) wakelock->enable(wakelockKey_);
  ffi_->ffiModel().updateEventListener(ffi_->sessionId(), args_.id);
  QCoro::Task<> monitor = ffi_->qualityMonitorModel().checkShowQualityMonitor(ffi_->sessionId());
  frames.addPostFrameCallback([self] {
    if (!self) return;
    bridge::Bridge* bridge = self->window_.bridge();
    if (!bridge) return;
    const QUuid session = self->ffi_->sessionId();
    const bridge::BridgeResult<bool> show = bridge->sessionGetToggleOptionSync(session, "show-remote-cursor");
    if (self->showRemoteCursor_) self->showRemoteCursor_->set(show && show.value());
    const bridge::BridgeResult<bool> zoom = bridge->sessionGetToggleOptionSync(session, PeerBoolOption::kZoomCursor);
    self->zoomCursor_->set(zoom && zoom.value());
  });
  if (window_.windowHost()) {
    multiWindow_ = window_.windowHost()->context(window_.id());
    if (multiWindow_) multiWindow_->channel().addListener(this);
  }
  frames.addPostFrameCallback([self] {
    if (self && self->tabController_ && self->tabController_->onSelected) self->tabController_->onSelected(self->args_.id);
  });
  ffi_->inputModel().cancelPointerLockCenterDebounce = [self] {
    if (self) self->cancelPointerLockCenterDebounceTimer();
  };

  buildBody();

  Observable<bool>& isSet = ffi_->ffiModel().pi().isSet;
  peerInfoWorker_ = isSet.listen([self](bool set) {
    if (!self) return;
    self->refreshOverlays();
    if (set) QCoro::Task<> normalizing = self->normalizeWaylandKeyboardModeIfNeeded();
    // The peer's platform is known from here on.
    if (set)
      showKBLayoutTypeChooserIfNeeded(self->window_, self->ffi_->ffiModel().pi().platform,
                                      self->ffi_->dialogManager());
  });
  firstImageWorker_ = ffi_->ffiModel().waitForFirstImage.listen([self](bool) {
    if (self) self->refreshOverlays();
  });
  relativeModeWorker_ = ffi_->inputModel().relativeMouseMode->listen([self](bool) {
    if (self) self->refreshOverlays();
  });
  const auto repaintCursor = [self](bool) {
    if (self) self->refreshOverlays();
  };
  if (showRemoteCursor_) cursorStateWorkers_[0] = showRemoteCursor_->listen(repaintCursor);
  if (remoteCursorMoved_) cursorStateWorkers_[1] = remoteCursorMoved_->listen(repaintCursor);
  refreshOverlays();
  if (isSet.value()) QCoro::Task<> normalizing = normalizeWaylandKeyboardModeIfNeeded();
}

void RemotePage::buildBody() {
  InputModel& input = ffi_->inputModel();
  const QPointer<RemotePage> self(this);
  PointerRegionCallbacks callbacks;
  callbacks.onEnter = [self] {
    if (self) self->enterView();
  };
  callbacks.onExit = [self] {
    // In the window, as the region's pointer events are: the page lies below the tab bar.
    if (self) self->leaveView(self->window()->mapFromGlobal(QCursor::pos()));
  };
  callbacks.onPointerDown = [self](const ImagePointerEvent&) {
    if (self) self->onPointerDown(true);
  };
  ImagePaint* image = nullptr;
  if (args_.isViewCamera) {
    // The camera's picture, without the remote desktop's cursor and scale corrections.
    auto* camera = new camera::ImagePaint(ffi_, nullptr);
    camera->setInputs(cursorOverImage_, [ffi = ffi_, &input, &clock = window_.clock(), callbacks](QWidget* view) -> QWidget* {
      auto* pointer = new RawPointerMouseRegion(input, view, clock, callbacks);
      return new RawTouchGestureDetectorRegion(ffi, true, pointer);
    });
    image = camera;
  } else {
    image = new ImagePaint(ffi_, nullptr);
  }
  ImagePaint::Inputs inputs;
  inputs.zoomCursor = zoomCursor_;
  inputs.cursorOverImage = cursorOverImage_;
  inputs.keyboardEnabled = keyboardEnabled_;
  inputs.remoteCursorMoved = remoteCursorMoved_;
  // The image view inside the pointer region inside the touch region.
  inputs.listenerBuilder = [ffi = ffi_, &input, &clock = window_.clock(), callbacks](QWidget* view) -> QWidget* {
    auto* pointer = new RawPointerMouseRegion(input, view, clock, callbacks);
    return new RawTouchGestureDetectorRegion(ffi, false, pointer);
  };
  if (!args_.isViewCamera) image->setInputs(std::move(inputs));
  viewStyle_ = new ViewStyleUpdater(ffi_, nullptr);
  viewStyle_->setBody(image);
  auto* systemKeys = new SystemKeyRegion(window_, alive_, viewStyle_, nullptr);
  rawKeyFocus_ = new RawKeyFocusScope(input, systemKeys, [self](bool focused) {
    if (self) self->onKeyboardFocusChange(focused);
  }, this);
  rawKeyFocus_->setObjectName("rawkeyFocusNode");
  if (args_.isViewCamera) rawKeyFocus_->installEventFilter(this);

  cursorPaint_ = new CursorPaint(ffi_, zoomCursor_, this);
  viewOnlyNotice_ = new QvViewOnlyNotice(ffi_, this);

  RemoteToolbarArgs toolbar;
  toolbar.id = args_.id;
  toolbar.ffi = ffi_;
  toolbar.state = toolbarState_;
  toolbar.setOnEnterOrLeaveImage = [self](QString key, std::function<void(bool)> listener) {
    if (!self) return;
    self->imageHoverListenerId_ = key;
    self->imageHoverListener_ = std::move(listener);
  };
  toolbar.removeOnEnterOrLeaveImage = [self](QString key) {
    if (!self || self->imageHoverListenerId_ != key) return;
    self->imageHoverListenerId_.reset();
    self->imageHoverListener_ = nullptr;
  };
  toolbar.setRemoteState = [self] {
    if (self) self->refreshOverlays();
  };
  toolbar_ = new RemoteToolbar(std::move(toolbar), this);
  qualityMonitor_ = new QualityMonitor(ffi_->qualityMonitorModel(), this);
  qualityMonitor_->setOnPress([self] {
    if (self) self->onPointerDown(false);
  });
  blockableOverlay_ = new BlockableOverlay(window_, nullptr, this);
  bindOverlayState(std::make_shared<BlockableOverlayState>());
  // The chat counts the peer's messages while another tab is the selected one.
  ChatWindowHooks chatHooks;
  chatHooks.tabExistsAndNotSelected = [self](const QString& peerId) {
    if (!self || !self->tabController_) return false;
    const std::vector<TabInfo>& tabs = self->tabController_->tabs();
    for (size_t i = 0; i < tabs.size(); ++i) {
      if (tabs[i].key == peerId) return static_cast<int>(i) != self->tabController_->selected();
    }
    return false;
  };
  chatHooks.windowMinimized = [self] {
    std::shared_ptr<StateGlobal> state = self ? self->window_.registry().find<StateGlobal>() : nullptr;
    if (!state) return false;
    // The window itself: the state's flag stays set after the window came back from minimized.
    if (MultiWindowHost* host = self->window_.windowHost()) {
      return WindowController::fromWindowId(*host, state->windowId()).isMinimized();
    }
    return state->minimized;
  };
  chatHooks.windowOnTop = [self] {
    if (!self) return;
    MultiWindowHost* host = self->window_.windowHost();
    std::shared_ptr<StateGlobal> state = self->window_.registry().find<StateGlobal>();
    if (!host || !state) return;
    // Showing a minimized window leaves it minimized: it comes back first.
    if (MultiWindowContext* context = host->context(state->windowId()); context && context->window()) {
      QWidget* shown = context->window();
      shown->setWindowState(shown->windowState() & ~Qt::WindowMinimized);
    }
    WindowController window = WindowController::fromWindowId(*host, state->windowId());
    window.show();
    window.focus();
  };
  chatHooks.selectTab = [self](const QString& peerId) {
    if (self && self->tabController_) self->tabController_->jumpToByKey(peerId);
  };
  if (auto* chat = dynamic_cast<SessionChatModel*>(&ffi_->chatModel())) chat->setWindowHooks(std::move(chatHooks));
  OverlayDialogManager& dialogs = OverlayDialogManager::of(window_);
  dialogs.loadMobileActionsOverlayVisible();
  mobileActionsWorker_ = dialogs.mobileActionsOverlayVisible().listen([self](bool) {
    if (self) self->refreshMobileActions();
  });
  layoutOverlays();
}

bool RemotePage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == rawKeyFocus_ && args_.isViewCamera &&
      (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease ||
       event->type() == QEvent::ShortcutOverride)) {
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void RemotePage::refreshMobileActions() {
  if (disposed_) return;
  FfiModel& model = ffi_->ffiModel();
  const bool ready = model.pi().isSet.value() && !model.waitForFirstImage.value();
  OverlayDialogManager& dialogs = OverlayDialogManager::of(window_);
  const bool want = ready && model.isPeerAndroid() && dialogs.mobileActionsOverlayVisible().value();
  if (want && !mobileActions_) {
    const QPointer<RemotePage> self(this);
    // Hiding turns the window's flag off and stores "N"; the flag's listener removes the bar.
    auto* entry = makeMobileActionsOverlayEntry(
        [self] {
          if (self) OverlayDialogManager::of(self->window_).setMobileActionsOverlayVisible(false, true);
        },
        {&ffi_->canvasModel(), &ffi_->inputModel(), &DraggablePositions::of(window_)}, this);
    mobileActions_ = entry;
  } else if (!want && mobileActions_) {
    mobileActions_->deleteLater();
    mobileActions_ = nullptr;
  }
}

void RemotePage::bindOverlayState(std::shared_ptr<BlockableOverlayState> state) {
  overlayState_ = std::move(state);
  blockableOverlay_->setState(overlayState_);
  overlayState_->applyFfi(*ffi_, overlayState_);
  const QPointer<RemotePage> self(this);
  // While the chat window holds the block, the keyboard stays with the page's own controls.
  overlayBlockedWorker_ = overlayState_->middleBlocked().listen([self](bool blocked) {
    if (!self) return;
    self->overlayBlocked_.set(blocked);
    self->syncKeyboardGrab();
  });
  overlayBlocked_.set(overlayState_->middleBlocked().value());
}

void RemotePage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutOverlays();
}

void RemotePage::layoutOverlays() {
  if (rawKeyFocus_) rawKeyFocus_->setGeometry(rect());
  if (cursorPaint_) cursorPaint_->setGeometry(rect());
  if (viewOnlyNotice_) {
    const QSize hint = viewOnlyNotice_->sizeHint();
    const int width = std::min({hint.width(), QvViewOnlyNotice::kMaxWidth, std::max(0, this->width())});
    viewOnlyNotice_->setGeometry((this->width() - width) / 2,
                                 this->height() - QvViewOnlyNotice::kBottomMargin - hint.height(), width, hint.height());
  }
  // The toolbar places itself on its edge whenever the page's size changes.
}

void RemotePage::refreshOverlays() {
  if (disposed_) return;
  FfiModel& model = ffi_->ffiModel();
  const bool ready = model.pi().isSet.value() && !model.waitForFirstImage.value();
  if (ready && !imageReady_) onImageReadyChanged();
  imageReady_ = ready;
  const bool cursorShown = showRemoteCursor_ && showRemoteCursor_->value() && remoteCursorMoved_ &&
                           remoteCursorMoved_->value() && !ffi_->canvasModel().cursorEmbedded();
  if (cursorPaint_) {
    cursorPaint_->setVisible(cursorShown);
    if (cursorShown) cursorPaint_->raise();
  }
  if (viewOnlyNotice_) {
    viewOnlyNotice_->refresh();
    viewOnlyNotice_->raise();
  }
  if (toolbar_) {
    toolbar_->setVisible(!relativeMouseModeOn());
    toolbar_->raise();
  }
  refreshMobileActions();
  if (qualityMonitor_) qualityMonitor_->raise();
  if (blockableOverlay_) blockableOverlay_->raiseLayers();
}

void RemotePage::onImageReadyChanged() {
  // A privacy-mode toggle just before the first image keeps its own dialogs open.
  if (togglePrivacyModeTime(window_).msecsTo(QDateTime::currentDateTime()) <= kPrivacyToggleGraceMs) return;
  ffi_->dialogManager().dismissAll();
  // A fresh overlay state: a block left from before the first image goes with the old one.
  if (blockableOverlay_) bindOverlayState(std::make_shared<BlockableOverlayState>());
  overlayBlocked_.set(false);
}

void RemotePage::onFirstImage() {
  ffi_->canvasModel().activateLocalCursor();
  // The recording indicator asks the core for the status itself.
  ffi_->recordingModel().updateStatus();
  // Building the control entries registers their shortcut actions.
  (void)toolbarControls(this, args_.id, ffi_);
  registerSessionShortcutActions(ffi_, tabController_.data(), toolbarState_);
  const QPointer<RemotePage> self(this);
  ToolbarShortcutHooks hooks;
  hooks.mounted = [self] { return self && !self->disposed_; };
  hooks.toolbarControls = [self, peerId = args_.id, weak = std::weak_ptr<FFI>(ffi_)] {
    return rebuildToolbarControls(QPointer<QWidget>(self.data()), peerId, weak);
  };
  spawnTask([hooks = std::move(hooks), peerId = args_.id, ffi = ffi_] {
    return registerToolbarShortcuts(hooks, peerId, ffi);
  });
}

// ---- Keyboard hand-over ----

bool RemotePage::relativeMouseModeOn() const { return ffi_->inputModel().relativeMouseMode->value(); }

bool RemotePage::isSelectedTab() const {
  if (!args_.tabController) return true;
  if (!tabController_) return false;
  const int selected = tabController_->selected();
  const std::vector<TabInfo>& tabs = tabController_->tabs();
  return selected >= 0 && selected < static_cast<int>(tabs.size()) && tabs[selected].key == args_.id;
}

bool RemotePage::windowFocused() const {
  const std::shared_ptr<StateGlobal> state = window_.registry().find<StateGlobal>();
  return state && state->focused().value();
}

bool RemotePage::isKeyboardContextActive() const { return windowFocused() && !windowBlurred_ && isSelectedTab(); }

QString RemotePage::refreshInputSource() {
  const std::shared_ptr<StateGlobal> state = window_.registry().find<StateGlobal>();
  return state ? state->getInputSource(true) : QString();
}

void RemotePage::sendEnterOrLeave(bool enter) { ffi_->inputModel().enterOrLeave(enter); }

void RemotePage::syncKeyboardGrab(bool allowInactiveLifecycle, bool reassert) {
  if (disposed_) return;
  const bool lifecycleOk =
      allowInactiveLifecycle || !lastLifecycleState_ || *lastLifecycleState_ == AppLifecycle::resumed;
  const bool want = lifecycleOk && isKeyboardContextActive() && !inputReleased_ && !overlayBlocked_.value() &&
                    cursorOverImage_->value() && !keyboardSuppressed_;
  const bool focused = rawKeyFocus_ && rawKeyFocus_->hasFocus();
  const bool enter = want && focused;
  if (enter != keyboardEntered_ || (enter && reassert)) sendEnterOrLeave(enter);
  keyboardEntered_ = enter;
  if (!want) {
    pendingAllowInactiveLifecycle_ = false;
    if (focused) rawKeyFocus_->clearFocus();
  } else if (focused) {
    pendingAllowInactiveLifecycle_ = false;
  } else if (rawKeyFocus_) {
    // The focus handler finishes the hand-over once the focus arrived.
    pendingAllowInactiveLifecycle_ = allowInactiveLifecycle;
    rawKeyFocus_->setFocus(Qt::OtherFocusReason);
  }
}

void RemotePage::onKeyboardFocusChange(bool focused) {
  qDebug().noquote() << QString("onFocusChange(window active: %1) %2")
                            .arg(!windowBlurred_ ? "true" : "false", focused ? "true" : "false");
  if (disposed_) return;
  if (focused) {
    const bool allow = std::exchange(pendingAllowInactiveLifecycle_, false);
    if (allow && isKeyboardContextActive()) keyboardSuppressed_ = false;
    syncKeyboardGrab(allow);
    return;
  }
  if (keyboardEntered_) {
    sendEnterOrLeave(false);
    keyboardEntered_ = false;
  }
  // Focus moved elsewhere inside the focused window: stay out until the user points back.
  if (isKeyboardContextActive()) keyboardSuppressed_ = true;
}

void RemotePage::notifyImageHover(bool entered) {
  if (!imageHoverListener_) return;
  try {
    imageHoverListener_(entered);
  } catch (...) {
    // The toolbar's reaction is cosmetic; the hand-over goes on.
  }
}

void RemotePage::enterView() {
  ffi_->canvasModel().rearmEdgeScroll();
  cursorOverImage_->set(true);
  notifyImageHover(true);
  keyboardSuppressed_ = false;
  refreshInputSource();
  syncKeyboardGrab(true, true);
}

void RemotePage::leaveView(QPointF position) {
  ffi_->canvasModel().disableEdgeScroll();
  if (ffi_->ffiModel().keyboard()) ffi_->inputModel().tryMoveEdgeOnExit(position);
  cursorOverImage_->set(false);
  notifyImageHover(false);
  syncKeyboardGrab(false, false);
}

void RemotePage::onPointerDown(bool handsOver) {
  if (windowBlurred_) {
    qDebug().noquote() << "Unexpected status: onPointerDown is triggered while the remote window is in blur status";
    windowBlurred_ = false;
  }
  if (!handsOver) return;
  if (std::shared_ptr<StateGlobal> state = window_.registry().find<StateGlobal>(); state && !state->focused().value()) {
    state->setFocused(true);
  }
  cursorOverImage_->set(true);
  keyboardSuppressed_ = false;
  const QString source = refreshInputSource();
  syncKeyboardGrab(true, source != kInputSource2);
}

void RemotePage::didChangeAppLifecycleState(AppLifecycle state) {
  if (lastLifecycleState_ == state) return;
  lastLifecycleState_ = state;
  if (state == AppLifecycle::resumed) {
    syncKeyboardGrab(false, true);
  } else if (keyboardEntered_) {
    sendEnterOrLeave(false);
    keyboardEntered_ = false;
  }
  const std::optional<int> token = focusRecovery_.pendingToken();
  if (!token) return;
  if (state == AppLifecycle::inactive || state == AppLifecycle::resumed) {
    scheduleKeyboardAfterFullScreen(*token);
  } else if (state == AppLifecycle::paused || state == AppLifecycle::detached) {
    focusRecovery_.cancel();
  }
}

void RemotePage::queueKeyboardAfterFullScreen(bool allowHiddenLifecycle) {
  const int token = focusRecovery_.queue();
  if (lastLifecycleState_ == AppLifecycle::paused || lastLifecycleState_ == AppLifecycle::detached) {
    focusRecovery_.cancel();
    return;
  }
  scheduleKeyboardAfterFullScreen(token, allowHiddenLifecycle);
}

void RemotePage::scheduleKeyboardAfterFullScreen(int token, bool allowHiddenLifecycle) {
  const QPointer<RemotePage> self(this);
  window_.frames().addPostFrameCallback([self, token, allowHiddenLifecycle] {
    if (!self) return;
    // One more event-loop turn: the window finishes its own focus handling of the transition.
    QTimer::singleShot(0, self, [self, token, allowHiddenLifecycle] {
      if (self && !self->disposed_) self->restoreKeyboardAfterFullScreen(allowHiddenLifecycle, token);
    });
  });
  window_.frames().scheduleFrame();
}

void RemotePage::restoreKeyboardAfterFullScreen(bool allowHiddenLifecycle, int token) {
  if (focusRecovery_.pendingToken() != token) return;
  // Hidden: the token stays pending for the next lifecycle change.
  if (!allowHiddenLifecycle && lastLifecycleState_ == AppLifecycle::hidden) return;
  const bool context = isKeyboardContextActive();
  const std::shared_ptr<StateGlobal> state = window_.registry().find<StateGlobal>();
  const bool fullscreen = state && state->fullscreen().value();
  const bool promote = context && !cursorOverImage_->value() && allowHiddenLifecycle && fullscreen;
  const bool restore = context && !overlayBlocked_.value() && (cursorOverImage_->value() || promote);
  if (!focusRecovery_.consume(token) || !restore) return;
  if (promote) cursorOverImage_->set(true);
  keyboardSuppressed_ = false;
  refreshInputSource();
  syncKeyboardGrab(true, true);
}

void RemotePage::onTabStateChanged() {
  if (disposed_) return;
  if (isSelectedTab()) {
    const QPointer<RemotePage> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self && !self->disposed_) self->syncKeyboardGrab(false, true);
    });
    return;
  }
  focusRecovery_.cancel();
  syncKeyboardGrab();
}

void RemotePage::releaseRemoteInput() {
  focusRecovery_.cancel();
  pendingAllowInactiveLifecycle_ = false;
  inputReleased_ = true;
  keyboardSuppressed_ = true;
  sendEnterOrLeave(false);
  keyboardEntered_ = false;
  if (rawKeyFocus_ && rawKeyFocus_->hasFocus()) rawKeyFocus_->clearFocus();
}

// ---- Window events ----

void RemotePage::onWindowFocus() {
  windowBlurred_ = false;
  refreshInputSource();
  std::shared_ptr<StateGlobal> state = window_.registry().find<StateGlobal>();
  if (state) state->setFocused(true);
  if (state && state->fullscreen().value() && !relativeMouseModeOn()) queueKeyboardAfterFullScreen(true);
  if (relativeMouseModeOn()) {
    if (!overlayBlocked_.value()) {
      cursorOverImage_->set(true);
      keyboardSuppressed_ = false;
    }
    ffi_->inputModel().onWindowFocus();
  }
  syncKeyboardGrab(true, true);
}

void RemotePage::onWindowBlur() {
  windowBlurred_ = true;
  focusRecovery_.cancel();
  keyboardSuppressed_ = true;
  if (std::shared_ptr<StateGlobal> state = window_.registry().find<StateGlobal>()) state->setFocused(false);
  syncKeyboardGrab();
  if (relativeMouseModeOn()) ffi_->inputModel().onWindowBlur();
}

void RemotePage::onWindowMinimize() {
  if (std::shared_ptr<WakelockManager> wakelock = window_.registry().find<WakelockManager>()) wakelock->disable(wakelockKey_);
  focusRecovery_.cancel();
  windowBlurred_ = true;
  cursorOverImage_->set(false);
  if (std::shared_ptr<StateGlobal> state = window_.registry().find<StateGlobal>()) state->setFocused(false);
  syncKeyboardGrab();
  if (relativeMouseModeOn()) ffi_->inputModel().onWindowBlur();
}

void RemotePage::onWindowRestore() {
  if (std::shared_ptr<WakelockManager> wakelock = window_.registry().find<WakelockManager>()) wakelock->enable(wakelockKey_);
  updatePointerLockCenterIfNeeded();
}

void RemotePage::onWindowMaximize() { onWindowRestore(); }

void RemotePage::onWindowResize() { updatePointerLockCenterIfNeeded(); }

void RemotePage::onWindowMove() { updatePointerLockCenterIfNeeded(); }

void RemotePage::onWindowEnterFullScreen() {
  if (std::shared_ptr<StateGlobal> state = window_.registry().find<StateGlobal>()) state->setFullscreen(true);
  queueKeyboardAfterFullScreen();
}

void RemotePage::onWindowLeaveFullScreen() {
  if (std::shared_ptr<StateGlobal> state = window_.registry().find<StateGlobal>()) state->setFullscreen(false);
  queueKeyboardAfterFullScreen();
}

void RemotePage::updatePointerLockCenterIfNeeded() {
  if (!relativeMouseModeOn()) return;
  const QPointer<RemotePage> self(this);
  pointerLockCenterTimer_ = window_.clock().startTimer(kPointerLockCenterDebounce, false, [self] {
    if (self && !self->disposed_ && self->relativeMouseModeOn()) self->updatePointerLockCenter();
  });
}

void RemotePage::updatePointerLockCenter() { ffi_->inputModel().updatePointerLockCenter(); }

// ---- Wayland keyboard mode ----

QCoro::Task<> RemotePage::normalizeWaylandKeyboardModeIfNeeded() {
  if (disposed_ || waylandNormalized_ || waylandNormalizing_) co_return;
  waylandNormalizing_ = true;
  const QPointer<RemotePage> self(this);
  const std::shared_ptr<FFI> ffi = ffi_;
  const QUuid session = ffi->sessionId();
  // Every exit clears the running flag, also when the page went meanwhile.
  struct Finish {
    QPointer<RemotePage> page;
    ~Finish() {
      if (page) page->waylandNormalizing_ = false;
    }
  } finish{self};
  bridge::Bridge* bridge = window_.bridge();
  const PeerInfo& pi = ffi->ffiModel().pi();
  if (!bridge || pi.platform != "Linux" || !pi.isWayland()) co_return;
  const bridge::BridgeResult<bool> supported = bridge->sessionIsKeyboardModeSupported(session, "map");
  if (!supported) {
    qWarning().noquote() << "Failed to normalize Wayland keyboard mode: " + supported.error().message;
    co_return;
  }
  if (!supported.value()) co_return;
  QCoro::Task<bridge::BridgeResult<std::optional<QString>>> reading = bridge->sessionGetKeyboardMode(session);
  const bridge::BridgeResult<std::optional<QString>> mode = co_await reading;
  if (!self || self->disposed_) co_return;
  if (!mode) {
    qWarning().noquote() << "Failed to normalize Wayland keyboard mode: " + mode.error().message;
    co_return;
  }
  if (mode.value() && *mode.value() == "map") {
    waylandNormalized_ = true;
    co_return;
  }
  bridge = window_.bridge();
  if (!bridge) co_return;
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> setting = bridge->sessionSetKeyboardMode(session, "map");
  const bridge::BridgeResult<bridge::Unit> set = co_await setting;
  if (!self || self->disposed_) co_return;
  if (!set) {
    qWarning().noquote() << "Failed to normalize Wayland keyboard mode: " + set.error().message;
    co_return;
  }
  QCoro::Task<> updating = ffi->inputModel().updateKeyboardMode();
  co_await updating;
  if (self && !self->disposed_) self->waylandNormalized_ = true;
}

// ---- Disposal ----

namespace {

// The part of the disposal that waits on the session's teardown; holds the session until then.
QCoro::Task<> finishDispose(std::shared_ptr<FFI> ffi, bool closeSession, QPointer<WindowContext> window, QString peerId,
                            QString wakelockKey) {
  QCoro::Task<> closing = ffi->close(closeSession);
  co_await closing;
  ffi->dialogs().dismissAll();
  if (!window) co_return;
  if (std::shared_ptr<WakelockManager> wakelock = window->registry().find<WakelockManager>()) {
    wakelock->disable(wakelockKey);
  }
  if (window->registry().find<FFI>(peerId) == ffi) window->registry().remove<FFI>(peerId);
  // A page built for the peer while this session closed shares the peer's states: they stay
  // until the last page of the peer goes.
  if (!window->registry().find<FFI>(peerId)) removeSharedStates(window->registry(), peerId);
}

}  // namespace

void RemotePage::dispose() {
  if (disposed_) return;
  CloseSessionOnDispose& closeMap = CloseSessionOnDispose::of(window_);
  const bool close = closeMap.entries.value(args_.id, true);
  closeMap.entries.remove(args_.id);
  if (close) releaseRemoteInput();
  disposed_ = true;
  *alive_ = false;
  disconnect(tabStateSubscription_);
  disconnect(lifecycleSubscription_);
  qDebug().noquote() << QString(args_.isViewCamera ? "VIEW CAMERA PAGE" : "REMOTE PAGE") + " dispose session " +
                            ffi_->sessionId().toString(QUuid::WithoutBraces) + " " + args_.id;
  mobileActionsWorker_ = {};
  if (mobileActions_) delete mobileActions_.data();
  if (bridge::Bridge* bridge = window_.bridge()) {
    QCoro::Task<bridge::BridgeResult<bridge::Unit>> propagate = bridge->hostStopSystemKeyPropagate(true);
  }
  pointerLockCenterTimer_.stop();
  peerInfoWorker_ = {};
  firstImageWorker_ = {};
  relativeModeWorker_ = {};
  for (Subscription& worker : cursorStateWorkers_) worker = {};
  ffi_->inputModel().cancelPointerLockCenterDebounce = nullptr;
  QCoro::Task<> textures = args_.isViewCamera ? ffi_->textureModel().onViewCameraPageDispose(close)
                                              : ffi_->textureModel().onRemotePageDispose(close);
  if (multiWindow_ && window_.windowHost() && window_.windowHost()->context(window_.id()) == multiWindow_) {
    multiWindow_->channel().removeListener(this);
  }
  multiWindow_ = nullptr;
  ffi_->imageModel().disposeImage();
  ffi_->cursorModel().disposeImages();
  if (close) clearWaylandKeyboardPromptSuppressedForConnection(ffi_->sessionId().toString(QUuid::WithoutBraces));
  // The toolbar follows the session's models, which the close below resets: it goes first, so
  // that it builds nothing on a page being destroyed.
  delete toolbar_;
  toolbar_ = nullptr;
  // The core's session ends with the model bundle's close when `close` is set.
  QCoro::Task<> finishing = finishDispose(ffi_, close, QPointer<WindowContext>(&window_), args_.id, wakelockKey_);
}

DesktopRemoteScreen::DesktopRemoteScreen(WindowContext& window, QVariantMap params, QWidget* parent)
    : QWidget(parent), params_(std::move(params)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (bridge::Bridge* bridge = window.bridge()) {
    const bridge::BridgeResult<bridge::Unit> init = bridge->mainInitInputSource();
    if (!init) qDebug().noquote() << "init input source: " + init.error().message;
  }
  if (std::shared_ptr<StateGlobal> state = window.registry().find<StateGlobal>()) state->getInputSource(true);
}

void DesktopRemoteScreen::setContent(QWidget* content) {
  if (content_ == content) return;
  delete content_;
  content_ = content;
  if (content_) layout()->addWidget(content_);
}

}  // namespace vantor::ui
