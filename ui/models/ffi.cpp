#include "ui/models/ffi.h"

#include "ui/models/terminal_model.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include "ui/common/shared_state.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/window_helpers.h"
#include "ui/models/event_json.h"
#include "ui/models/image_model.h"
#include "ui/models/platform_model/platform_ffi.h"
#include "ui/models/pointer_coordinates.h"
#include "ui/models/peer_tab_model.h"
#include "ui/models/terminal_model.h"
#include "ui_multi_window/desktop_multi_window.h"

namespace vantor::ui {

namespace {
// The other remote window of the peer that holds `at` (in this window's view coordinates).
std::optional<OtherWindowTarget> otherWindowAt(const std::vector<RemoteWindowCoords>& windows, QPointF at) {
  const RemoteWindowCoords* other = findRemoteCoords(windows, at.x(), at.y());
  if (!other) return std::nullopt;
  const bridge::BridgeResult<CanvasCoords> canvas = CanvasCoords::fromJson(other->canvas);
  const bridge::BridgeResult<CursorCoords> cursor = CursorCoords::fromJson(other->cursor);
  if (!canvas || !cursor || canvas.value().scale <= 0) return std::nullopt;
  return OtherWindowTarget{other->relativeOffset, canvas.value().scale, cursor.value().offset};
}

// A window without others, or whose frame is unknown, gives no frame; the reason is logged.
QCoro::Task<std::optional<QRectF>> otherWindowsAndFrame(WindowContext& window, QString peerId,
                                                        std::vector<RemoteWindowCoords>& filled) {
  QCoro::Task<bridge::BridgeResult<std::optional<QRectF>>> asking =
      fillRemoteCoordsAndGetCurFrame(window, std::move(peerId), filled);
  const bridge::BridgeResult<std::optional<QRectF>> frame = co_await asking;
  if (!frame) {
    qDebug().noquote() << "remote window coordinates: " + frame.error().message;
    co_return std::nullopt;
  }
  co_return frame.value();
}
}  // namespace

// The session as its render textures and its image model see it.
class FFI::ModelHost final : public TextureModelSession, public ImageModelSession {
 public:
  explicit ModelHost(FFI& ffi) : ffi_(ffi) {}
  QString peerId() const override { return ffi_.id_; }
  int displayCount() const override { return ffi_.ffiModel_->pi().displaysCount(); }
  int shownDisplayCount() const override { return static_cast<int>(ffi_.ffiModel_->pi().getCurDisplays().size()); }
  bool supportsMultiUiSession() const override { return ffi_.ffiModel_->pi().isSupportMultiUiSession; }
  int currentDisplay() const override {
    std::shared_ptr<Observable<int>> state = CurrentDisplayState::find(ffi_.window_.registry(), ffi_.id_);
    return state ? state->value() : ffi_.ffiModel_->pi().currentDisplay;
  }
  std::optional<QRectF> displayRect(int display) const override {
    return ffi_.ffiModel_->pi().getDisplayRect(display);
  }
  std::optional<QRectF> rect() const override { return ffi_.ffiModel_->rect; }
  QCoro::Task<> initializeCanvas() override { return ffi_.canvasModel_->initializeForFirstImage(); }
  void updateCursorDisplayOrigin(double left, double top) override {
    ffi_.cursorModel_->updateDisplayOrigin(left, top);
  }

 private:
  FFI& ffi_;
};

std::shared_ptr<FFI> FFI::create(PlatformFfi& platform, std::optional<QUuid> sessionId) {
  std::shared_ptr<FFI> ffi(new FFI(platform, sessionId ? *sessionId : QUuid::createUuid()));
  // The models that hold their session need it shared first.
  ffi->ffiModel_ = std::make_unique<FfiModel>(ffi->window_, ffi, ffi->sessionId_);
  FFI* self = ffi.get();  // the models below live no longer than their session
  std::weak_ptr<FFI> weak = ffi;
  ffi->canvasModel_ = std::make_unique<CanvasModel>(
      ffi->window_, ffi->sessionId_,
      CanvasSessionAccess{.alive = [weak] { return !weak.expired(); },
                          .displayRect = [self] { return self->ffiModel_->rect; },
                          .cursorEmbedded = [self] { return self->ffiModel_->pi().cursorEmbedded(); },
                          .controlsInput = [weak] {
                            std::shared_ptr<FFI> self = weak.lock();
                            if (!self || self->id_.isEmpty()) return false;
                            return !self->ffiModel_->peerStates(self->id_).viewOnly() && self->ffiModel_->keyboard();
                          },
                          .refreshMousePos = [self] { self->inputModel_->refreshMousePos(); },
                          .bumpMouse = [self](QVariantMap offset) {
                            return bumpMainWindowMouse(&self->window_, std::move(offset));
                          }});
  CursorSessionAccess cursorAccess{
      .sessionId = [self] { return self->sessionId_; },
      .isPeerLinuxOrWindows = [self] { return self->ffiModel_->isPeerLinux() || self->ffiModel_->isPeerWindows(); },
      .movePeerPointer =
          [self](double x, double y) { QCoro::Task<> moving = self->inputModel_->moveMouse(x, y); },
      .resetCanvasOffset = [self] { self->canvasModel_->resetOffset(); },
      .canvas =
          [self] {
            const CanvasModel& canvas = *self->canvasModel_;
            return CursorCanvasView{canvas.x(), canvas.y(), canvas.scale(), canvas.size(), canvas.devicePixelRatio(),
                                    canvas.getAdjustY()};
          },
      .displayRect = [self] { return self->ffiModel_->rect; },
      .findRemoteCoords = otherWindowAt,
      .fillRemoteCoordsAndGetCurFrame =
          [self](std::vector<RemoteWindowCoords>& filled) {
            return otherWindowsAndFrame(self->window_, self->id_, filled);
          }};
  // No native cursors until the image view gives the session its window's cursor plugin.
  ffi->cursorModel_ = std::make_unique<CursorModel>(ffi->window_, nullptr, std::move(cursorAccess));
  ffi->inputModel_ = std::make_unique<InputModel>(weak);
  ffi->shortcutModel_ = std::make_unique<ShortcutModel>(weak);
  ffi->qualityMonitorModel_ = std::make_unique<QualityMonitorModel>(ffi);
  ffi->modelHost_ = std::make_unique<ModelHost>(*ffi);
  ffi->textureModel_ = std::make_unique<TextureModel>(*ffi->modelHost_, platform, ffi->sessionId_);
  ffi->imageModel_ = std::make_unique<ImageModel>(*ffi->modelHost_, platform, ffi->sessionId_);
  ffi->frameSink_ = ffi->imageModel_.get();
  SessionModelFactories& make = SessionModelFactories::of(ffi->window_);
  ffi->chatModel_ = make.chat(weak);
  ffi->fileModel_ = make.file(weak);
  ffi->jobController_ = make.jobs(*ffi);
  ffi->serverModel_ = make.server();
  ffi->abModel_ = make.ab();
  ffi->cmFileModel_ = make.cmFile(*ffi);
  ffi->dialogs_ = make.dialogs(*ffi);
  return ffi;
}

namespace {

Peers& peersOf(std::unique_ptr<Peers>& slot, PlatformFfi& platform, PeerTabIndex tab) {
  if (!slot) slot = peersOfTab(platform, tab);
  return *slot;
}

}  // namespace

Peers& FFI::recentPeersModel() { return peersOf(recentPeers_, platform_, PeerTabIndex::recent); }
Peers& FFI::favoritePeersModel() { return peersOf(favoritePeers_, platform_, PeerTabIndex::fav); }
Peers& FFI::lanPeersModel() { return peersOf(lanPeers_, platform_, PeerTabIndex::lan); }

PeerTabModel& FFI::peerTabModel() {
  if (!peerTabModel_) peerTabModel_ = std::make_unique<PeerTabModel>(window_);
  return *peerTabModel_;
}

FFI::FFI(PlatformFfi& platform, QUuid sessionId)
    : platform_(platform), window_(platform.context()), sessionId_(sessionId) {}

FFI::~FFI() = default;

OverlayDialogManager& FFI::dialogManager() {
  if (!dialogManager_) {
    dialogManager_ = std::make_unique<OverlayDialogManager>(OverlayDialogManager::of(window_),
                                                            sessionId_.toString(QUuid::WithoutBraces));
  }
  return *dialogManager_;
}

void FFI::start(QString id, StartOptions options) {
  closed_ = false;
  if (options.isFileTransfer) {
    connType_ = ConnType::kFileTransfer;
  } else if (options.isViewCamera) {
    connType_ = ConnType::kViewCamera;
  } else if (options.isPortForward) {
    connType_ = ConnType::kPortForward;
  } else if (options.isTerminal) {
    connType_ = ConnType::kTerminal;
  } else {
    chatModel_->resetClientMode();
    connType_ = ConnType::kDefaultConn;
    canvasModel_->setId(id);
    cursorModel_->setPeerId(id);
  }
  bridge::Bridge* bridge = window_.bridge();
  if (!bridge) {
    qWarning().noquote() << "no bridge: the session with " + id + " does not start";
    return;
  }
  const bool isNew = !options.tabWindowId;
  if (isNew) {
    const bridge::BridgeResult<QString> added =
        bridge->sessionAddSync(sessionId_, id, options.isFileTransfer, options.isViewCamera, options.isPortForward,
                               options.isRdp, options.isTerminal, options.switchUuid, options.forceRelay,
                               options.password, options.isSharedPassword, options.connToken, options.loginMethod);
    // What the core answers is not acted on; it is only logged.
    const QString error = added ? added.value() : added.error().message;
    if (!error.isEmpty()) qDebug().noquote() << "session add: " + error;
  } else if (options.display) {
    if (!options.displays) {
      qDebug().noquote() << "Unreachable, failed to add existed session to " + id +
                                ", the displays is null while display is " + QString::number(*options.display);
      return;
    }
    const bridge::BridgeResult<QString> added =
        bridge->sessionAddExistedSync(id, sessionId_, *options.displays, options.isViewCamera);
    const QString error = added ? added.value() : added.error().message;
    if (!error.isEmpty()) {
      qDebug().noquote() << "Unreachable, failed to add existed session to " + id + ", " + error;
      return;
    }
    ffiModel_->pi().currentDisplay = *options.display;
  }
  if (connType_ == ConnType::kDefaultConn || connType_ == ConnType::kViewCamera) {
    textureModel_->updateCurrentDisplay(options.display.value_or(0));
  }
  QCoro::Task<> trackpadSpeed = inputModel_->updateTrackpadSpeed();
  if (isNew || !options.display || !options.displays) {
    stream_.emplace(bridge->sessionStart(sessionId_, id));
  } else {
    stream_.emplace(bridge->sessionStartWithDisplays(sessionId_, id, *options.displays));
  }
  dispatcher_ = ffiModel_->startEventListener(sessionId_, id);
  imageModel_->updateUserTextureRender();
  const bridge::BridgeResult<bool> gpu = bridge->mainHasGpuTextureRender();
  gpuTextures_ = gpu && gpu.value();
  cachedDataRequested_ = false;
  const int startCount = ++starts_;
  const std::optional<int64_t> tabWindowId = options.tabWindowId;
  const bool closeOther = !options.display;
  std::weak_ptr<FFI> weak = weak_from_this();
  stream_->listen(
      [weak, startCount, tabWindowId, closeOther](bridge::BridgeStream<bridge::decoders::EventToUi>::Event item) {
        std::shared_ptr<FFI> self = weak.lock();
        bridge::EventToUi* value = std::get_if<bridge::EventToUi>(&item);
        if (!self || !value || self->closed_ || self->starts_ != startCount) return;
        if (tabWindowId && !self->cachedDataRequested_) {
          self->cachedDataRequested_ = true;
          QTimer::singleShot(0, [weak, tabWindowId, closeOther, startCount] {
            if (std::shared_ptr<FFI> again = weak.lock()) {
              QCoro::Task<> handing = again->handOver(*tabWindowId, closeOther, startCount);
            }
          });
        }
        QCoro::Task<> handling = self->handleValue(std::move(*value));
      });
  id_ = id;
}

QCoro::Task<> FFI::handleValue(bridge::EventToUi value) {
  if (const auto* event = std::get_if<bridge::EventToUiEvent>(&value)) {
    if (event->field0 == u"close") {
      closed_ = true;
      qDebug().noquote() << "Exit session event loop";
      co_return;
    }
    DecodedEvent decoded = decodeEventJson(event->field0);
    if (!decoded.error.isEmpty()) {
      qDebug().noquote() << "json.decode fail1(): " + decoded.error + ", " + event->field0;
      co_return;
    }
    // The dispatcher's values go into the task it makes: a later start may replace it meanwhile.
    QCoro::Task<> dispatching = dispatcher_(std::move(decoded.event));
    co_await dispatching;
  } else if (const auto* rgba = std::get_if<bridge::EventToUiRgba>(&value)) {
    QCoro::Task<> frame = handleRgba(rgba->field0);
    co_await frame;
  } else if (const auto* cursor = std::get_if<bridge::EventToUiCursor>(&value)) {
    QCoro::Task<> shape = ffiModel_->handleCursorData(cursor->id, cursor->hotx, cursor->hoty, cursor->width,
                                                      cursor->height, cursor->colors);
    co_await shape;
  } else if (const auto* texture = std::get_if<bridge::EventToUiTexture>(&value)) {
    const int64_t display = texture->field0;
    const bool gpuTexture = texture->field1;
    qDebug().noquote() << "EventToUI_Texture display:" + QString::number(display) +
                              ", gpuTexture:" + (gpuTexture ? "true" : "false");
    if (gpuTexture && !gpuTextures_) {
      qDebug().noquote() << "the gpuTexture is not supported.";
      co_return;
    }
    textureModel_->setTextureType(static_cast<int>(display), gpuTexture);
    QCoro::Task<> first = onEvent2UIRgba();
  }
}

QCoro::Task<> FFI::handleRgba(int64_t display) {
  const QSize size = frameSink_ ? frameSink_->frameSize(display) : QSize();
  // The loan gives the frame back when it ends, whichever way this goes.
  auto loan = std::make_unique<FrameLoan>(platform_, sessionId_, static_cast<uint64_t>(display), size);
  if (!loan->image()) co_return;
  QCoro::Task<> first = onEvent2UIRgba();
  FrameSink* sink = frameSink_;
  QCoro::Task<> taking = sink->onRgba(display, std::move(loan));
  co_await taking;
}

QCoro::Task<> FFI::onEvent2UIRgba() {
  if (ffiModel_->waitForImageDialogShow.value()) {
    ffiModel_->waitForImageDialogShow.set(false);
    ffiModel_->waitForImageTimer.stop();
    dialogs_->dismissByTag(waitingForImageTag(sessionId_));
  }
  if (!ffiModel_->waitForFirstImage.value()) co_return;
  ffiModel_->waitForFirstImage.set(false);
  ffiModel_->pendingMonitorRestoreTimer.stop();
  ffiModel_->resetRestartReconnectState();
  dialogs_->dismissAll();
  std::weak_ptr<FFI> weak = weak_from_this();
  QCoro::Task<> firstImage = runFirstImage();
  co_await firstImage;
  std::shared_ptr<FFI> self = weak.lock();
  if (!self) co_return;
  QCoro::Task<> restoring = self->ffiModel().applyPendingMonitorRestore();
  self.reset();
  co_await restoring;
}

QCoro::Task<> FFI::runFirstImage() {
  std::weak_ptr<FFI> weak = weak_from_this();
  QCoro::Task<> canvas = canvasModel_->initializeForFirstImage();
  co_await canvas;
  if (!weak.lock()) co_return;
  if (frameSink_) frameSink_->runCallbacksOnFirstImage(id_);
}

QCoro::Task<> FFI::handOver(int64_t tabWindowId, bool closeOther, int startCount) {
  MultiWindowHost* host = window_.windowHost();
  if (!host) {
    qDebug().noquote() << "Unreachable, the cached data is empty.";
    co_return;
  }
  const QString request =
      QString::fromUtf8(QJsonDocument(QJsonObject{{"id", id_}, {"close", closeOther}}).toJson(QJsonDocument::Compact));
  std::weak_ptr<FFI> weak = weak_from_this();
  DesktopMultiWindow windows(*host, window_.id());
  QCoro::Task<CallResult> asking = windows.invokeMethod(tabWindowId, "get_cached_session_data", request);
  const CallResult reply = co_await asking;
  // Nothing holds this object across a wait: each step after one finds it again.
  if (!weak.lock() || starts_ != startCount) co_return;
  if (!reply.ok() || reply.value.isNull() || !reply.value.isValid()) {
    qDebug().noquote() << "Unreachable, the cached data is empty.";
    co_return;
  }
  std::optional<CachedPeerData> data = CachedPeerData::fromString(reply.value.toString());
  if (!data) {
    qDebug().noquote() << "Unreachable, the cached data cannot be decoded.";
    co_return;
  }
  QVariantMap permissions;
  for (auto it = data->permissions->begin(); it != data->permissions->end(); ++it)
    permissions.insert(it.key(), it.value());
  ffiModel_->setPermissions(permissions);
  QCoro::Task<> replay = ffiModel_->handleCachedPeerData(*data, id_);
  co_await replay;
  bridge::Bridge* bridge = window_.bridge();
  if (!weak.lock() || !bridge) co_return;
  const int display = ffiModel_->pi().currentDisplay;
  QCoro::Task<> refresh = sessionRefreshVideo(*bridge, sessionId_, display, ffiModel_->pi().displaysCount());
  co_await refresh;
  if (!weak.lock() || !window_.bridge()) co_return;
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> initMsgs =
      window_.bridge()->sessionRequestNewDisplayInitMsgs(sessionId_, static_cast<uint64_t>(display));
  const bridge::BridgeResult<bridge::Unit> asked = co_await initMsgs;
  if (!asked) qDebug().noquote() << "new display init failed: " + asked.error().message;
}

QCoro::Task<> FFI::close(bool closeSession) {
  // The teardown keeps the object until it is done, also when its page lets go meanwhile.
  std::shared_ptr<FFI> self = shared_from_this();
  closed_ = true;
  stream_.reset();
  chatModel_->close();
  // The panes save their folders and hidden-files settings before the core session goes.
  co_await fileModel_->close();
  // Disposing may unregister: the models are taken out first.
  std::map<int, std::shared_ptr<TerminalModel>> terminals = std::move(terminalModels_);
  terminalModels_.clear();
  for (auto& entry : terminals) entry.second->dispose();
  QCoro::Task<> clearing = imageModel_->update(QImage());
  shortcutModel_->clear();
  cursorModel_->clear();
  ffiModel_->clear();
  canvasModel_->clear();
  inputModel_->resetModifiers();
  inputModel_->disposeRelativeMouseMode();
  inputModel_->disposeSideButtonTracking();
  bridge::Bridge* bridge = window_.bridge();
  if (closeSession && bridge) {
    QCoro::Task<bridge::BridgeResult<bridge::Unit>> closing = bridge->sessionClose(sessionId_);
    const bridge::BridgeResult<bridge::Unit> closed = co_await closing;
    if (!closed) qDebug().noquote() << "session close failed: " + closed.error().message;
  }
  qDebug().noquote() << "model " + id_ + " closed";
  id_.clear();
}

QCoro::Task<> FFI::login(QString osUsername, QString osPassword, QUuid sessionId, QString password, bool remember) {
  bridge::Bridge* bridge = window_.bridge();
  if (!bridge) co_return;
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> call =
      bridge->sessionLogin(sessionId, osUsername, osPassword, password, remember);
  const bridge::BridgeResult<bridge::Unit> done = co_await call;
  if (!done) qDebug().noquote() << "login failed: " + done.error().message;
}

QCoro::Task<> FFI::send2FA(QUuid sessionId, QString code, bool trustThisDevice) {
  bridge::Bridge* bridge = window_.bridge();
  if (!bridge) co_return;
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> call = bridge->sessionSend2Fa(sessionId, code, trustThisDevice);
  const bridge::BridgeResult<bridge::Unit> done = co_await call;
  if (!done) qDebug().noquote() << "2FA failed: " + done.error().message;
}

QCoro::Task<bool> FFI::invokeMethod(QString method, QVariant arguments) {
  QCoro::Task<bool> call = platform_.invokeMethod(method, arguments);
  const bool answered = co_await call;
  co_return answered;
}

void FFI::registerTerminalModel(int terminalId, std::shared_ptr<TerminalModel> model) {
  qDebug().noquote() << "[FFI] Registering terminal model for terminal " + QString::number(terminalId);
  terminalModels_[terminalId] = std::move(model);
}

void FFI::unregisterTerminalModel(int terminalId) {
  qDebug().noquote() << "[FFI] Unregistering terminal model for terminal " + QString::number(terminalId);
  terminalModels_.erase(terminalId);
}

void FFI::openTerminals() {
  std::vector<std::shared_ptr<TerminalModel>> models;
  for (auto& entry : terminalModels_) models.push_back(entry.second);
  for (const std::shared_ptr<TerminalModel>& model : models) {
    [](std::shared_ptr<TerminalModel> terminal) -> QCoro::Task<> {
      co_await terminal->openTerminal(terminal->terminalOpened());
    }(model);
  }
}

void FFI::routeTerminalResponse(const QVariantMap& event) {
  const int terminalId = TerminalModel::getTerminalIdFromEvt(event);
  auto it = terminalModels_.find(terminalId);
  if (it != terminalModels_.end()) {
    it->second->handleTerminalResponse(event);
    return;
  }
  // An error for terminal 0 is the peer's answer about the whole terminal service (it has none of
  // that id for this login): every terminal of the session is concerned, and no tab has id 0.
  if (terminalId != 0 || event.value("type").toString() != "error") return;
  std::vector<std::shared_ptr<TerminalModel>> models;
  for (auto& entry : terminalModels_) models.push_back(entry.second);
  for (const std::shared_ptr<TerminalModel>& model : models) {
    QVariantMap own = event;
    own.insert("terminal_id", model->terminalId());
    model->handleTerminalResponse(own);
  }
}

}  // namespace vantor::ui
