#include "ui/models/model.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonObject>

#include "ui/common/connect.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/widgets/waiting_for_image_dialog.h"
#include "ui/desktop/widgets/desktop_tab_controller.h"
#include "ui/models/audit_guid.h"
#include "ui/models/ffi.h"
#include "ui/models/image_model.h"
#include "ui/models/message_boxes.h"
#include "ui/models/peer_state_handlers.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/platform_model/platform_ffi.h"
#include "ui/models/print_job.h"
#include "ui/models/session_screenshot.h"

namespace vantor::ui {

std::optional<CachedPeerData> CachedPeerData::fromString(const QString& text) {
  QJsonParseError parsed{};
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parsed);
  QString error;
  CachedPeerData data;
  const QJsonObject json = document.object();
  if (parsed.error != QJsonParseError::NoError) {
    error = parsed.errorString();
  } else if (!document.isObject()) {
    error = "not a JSON object";
  }
  // Every key must hold its own kind: a record that does not is refused whole.
  const std::pair<const char*, QVariantMap*> objects[] = {
      {"updatePrivacyMode", &data.updatePrivacyMode}, {"peerInfo", &data.peerInfo}, {"lastCursorId", &data.lastCursorId}};
  for (const auto& [key, field] : objects) {
    if (!error.isEmpty()) break;
    if (!json.value(key).isObject()) {
      error = QString("\"%1\" is not an object").arg(key);
    } else {
      *field = json.value(key).toObject().toVariantMap();
    }
  }
  if (error.isEmpty() && !json.value("permissions").isObject()) error = "\"permissions\" is not an object";
  if (error.isEmpty()) {
    const QJsonObject permissions = json.value("permissions").toObject();
    for (auto it = permissions.begin(); it != permissions.end() && error.isEmpty(); ++it) {
      if (!it.value().isBool()) {
        error = "permission \"" + it.key() + "\" is not a boolean";
      } else {
        (*data.permissions)[it.key()] = it.value().toBool();
      }
    }
  }
  if (error.isEmpty() && !json.value("secure").isBool()) error = "\"secure\" is not a boolean";
  if (error.isEmpty() && !json.value("direct").isBool()) error = "\"direct\" is not a boolean";
  if (error.isEmpty() && !json.value("streamType").isString()) error = "\"streamType\" is not a string";
  if (!error.isEmpty()) {
    qDebug().noquote() << "Failed to parse CachedPeerData: " + error;
    return std::nullopt;
  }
  data.secure = json.value("secure").toBool();
  data.direct = json.value("direct").toBool();
  data.streamType = json.value("streamType").toString();
  return data;
}

QString CachedPeerData::toString() const {
  // The keys in this order, as the other window's reader and older builds expect them.
  auto text = [](const QJsonValue& value) {
    QJsonArray wrapped{value};
    const QByteArray array = QJsonDocument(wrapped).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
  };
  QJsonObject granted;
  for (auto it = permissions->begin(); it != permissions->end(); ++it) granted.insert(it.key(), it.value());
  return "{\"updatePrivacyMode\":" + text(QJsonObject::fromVariantMap(updatePrivacyMode)) +
         ",\"peerInfo\":" + text(QJsonObject::fromVariantMap(peerInfo)) +
         ",\"lastCursorId\":" + text(QJsonObject::fromVariantMap(lastCursorId)) + ",\"permissions\":" + text(granted) +
         ",\"secure\":" + text(secure) + ",\"direct\":" + text(direct) + ",\"streamType\":" + text(streamType) + "}";
}

// The session as its message boxes and state handlers see it: everything goes through the
// weakly held session object.
class FfiModel::Host final : public MessageBoxSession, public PeerStateSession {
 public:
  explicit Host(FfiModel& model) : m_(model) {}

  bool sessionAlive() const override { return m_.parent_.lock() != nullptr; }
  bool sessionClosed() const override {
    std::shared_ptr<FFI> parent = m_.parent_.lock();
    return !parent || parent->closed();
  }
  OverlayDialogManager* dialogManager() const override {
    std::shared_ptr<FFI> parent = m_.parent_.lock();
    return parent ? &parent->dialogManager() : nullptr;
  }
  bool peerInfoSet() const override { return !m_.cachedPeerData_.peerInfo.isEmpty(); }
  ConnType connectionType() const override {
    std::shared_ptr<FFI> parent = m_.parent_.lock();
    return parent ? parent->connType() : ConnType::kDefaultConn;
  }
  void disableRelativeMouseMode() override {
    if (std::shared_ptr<FFI> parent = m_.parent_.lock()) parent->inputModel().setRelativeMouseMode(false);
  }
  void reconnect(bool forceRelay) override { m_.reconnect(m_.sessionId_, forceRelay); }
  void reconnectWithoutBox() override { m_.reconnectCore(m_.sessionId_, false); }
  void closeConnection(const QString& peerId) override { m_.closeConnection(peerId); }
  void showWaitingForImage(const QString& type, const QString& title, const QString& text) override {
    if (OverlayDialogManager* dialogs = dialogManager())
      m_.showConnectedWaitingForImage(*dialogs, m_.sessionId_, type, title, text);
  }
  std::function<void(const ConnectionRequest&)> mainWindowConnector() override {
    return [window = QPointer<WindowContext>(&m_.window_)](const ConnectionRequest& request) {
      if (window) QCoro::Task<> connecting = connectFromWindow(*window, request);
    };
  }
  QCoro::Task<> connectThroughMainWindow(ConnectionRequest request) override {
    QCoro::Task<> connecting = connectFromWindow(m_.window_, std::move(request));
    co_await connecting;
  }

  void notifyListeners() override { emit m_.changed(); }
  QString peerVersion() const override { return m_.pi_.version; }
  bool isDefaultConnection() const override { return connectionType() == ConnType::kDefaultConn; }
  bool relativeMouseModeOn() const override {
    std::shared_ptr<FFI> parent = m_.parent_.lock();
    return parent && parent->inputModel().relativeMouseMode->value();
  }
  void reloadKeyboardMode() override {
    if (std::shared_ptr<FFI> parent = m_.parent_.lock()) {
      QCoro::Task<> reading = parent->inputModel().updateKeyboardMode();
    }
  }
  void setPortableServiceRunning(bool running) override {
    if (std::shared_ptr<FFI> parent = m_.parent_.lock()) parent->elevationModel().running = running;
  }
  void cacheConnectionType(bool secure, bool direct, const QString& streamType) override {
    m_.cachedPeerData_.secure = secure;
    m_.cachedPeerData_.direct = direct;
    m_.cachedPeerData_.streamType = streamType;
  }
  void showToast(const QString& text) override { vantor::ui::showToast(m_.window_, text); }

 private:
  FfiModel& m_;
};

struct FfiModel::Handlers {
  QString peerId;
  std::unique_ptr<Host> host;
  std::unique_ptr<SessionPrompts> prompts;
  std::unique_ptr<MessageBoxes> boxes;
  std::unique_ptr<PeerStateHandlers> states;
};

FfiModel::FfiModel(WindowContext& window, std::weak_ptr<FFI> parent, QUuid sessionId)
    : window_(window), parent_(std::move(parent)), sessionId_(sessionId) {
  clear();
}

FfiModel::~FfiModel() = default;

FfiModel::Handlers& FfiModel::handlers(const QString& peerId) {
  if (handlers_ && handlers_->peerId == peerId) return *handlers_;
  auto made = std::make_unique<Handlers>();
  made->peerId = peerId;
  made->host = std::make_unique<Host>(*this);
  SessionModelFactories& factories = SessionModelFactories::of(window_);
  made->prompts =
      factories.prompts ? factories.prompts(peerId) : std::make_unique<DialogSessionPrompts>(window_, peerId);
  made->boxes = std::make_unique<MessageBoxes>(window_, sessionId_.toString(QUuid::WithoutBraces), peerId,
                                               *made->host, *made->prompts);
  made->states = std::make_unique<PeerStateHandlers>(window_, sessionId_, peerId, *made->host, permissions_);
  handlers_ = std::move(made);
  return *handlers_;
}

QString FfiModel::currentPeer() const {
  if (handlers_) return handlers_->peerId;
  std::shared_ptr<FFI> parent = parent_.lock();
  return parent ? parent->id() : QString();
}

MessageBoxes& FfiModel::messageBoxes(const QString& peerId) { return *handlers(peerId).boxes; }
PeerStateHandlers& FfiModel::peerStates(const QString& peerId) { return *handlers(peerId).states; }

void FfiModel::resetRestartReconnectState() {
  if (handlers_) handlers_->boxes->onConnectionReady();
}

void FfiModel::clear() {
  pi_.reset();
  selectedMonitor.reset();
  cancelPendingMonitorRestore();
  // A reconnect still pending would bring the closed session back (or, when the session went to
  // another window, reconnect that window's session) and show "Connecting..." here.
  if (handlers_) handlers_->boxes->onSessionCleared();
  clearPermissions();
  waitForImageTimer.stop();
  screenshotTimer.stop();
}

void FfiModel::setPermissions(const QVariantMap& permissions) {
  permissions_->clear();
  for (auto it = permissions.begin(); it != permissions.end(); ++it) permissions_->insert(it.key(), it.value().toBool());
}

void FfiModel::clearPermissions() { permissions_->clear(); }

bool FfiModel::keyboard() const { return permissions_->value("keyboard", true); }

void FfiModel::setShowMyCursor(bool show) {
  if (show == showMyCursor_) return;
  showMyCursor_ = show;
  emit changed();
}

void FfiModel::reconnectCore(QUuid sessionId, bool forceRelay) {
  if (std::shared_ptr<FFI> parent = parent_.lock()) parent->inputModel().setRelativeMouseMode(false);
  cancelPendingMonitorRestore();
  if (bridge::Bridge* bridge = window_.bridge()) {
    QCoro::Task<bridge::BridgeResult<bridge::Unit>> reconnecting = bridge->sessionReconnect(sessionId, forceRelay);
  }
  clearPermissions();
}

void FfiModel::reconnect(QUuid sessionId, bool forceRelay) {
  reconnectCore(sessionId, forceRelay);
  std::shared_ptr<FFI> parent = parent_.lock();
  if (!parent) return;
  parent->dialogs().dismissAll();
  std::weak_ptr<FFI> weak = parent;
  parent->dialogs().showLoading(translated(window_, "Connecting..."), [weak] {
    if (std::shared_ptr<FFI> session = weak.lock()) session->ffiModel().closeConnection(session->id());
  });
}

QCoro::Task<> FfiModel::handleCursorData(QString id, int64_t hotx, int64_t hoty, int64_t width, int64_t height,
                                         QByteArray colors) {
  cachedPeerData_.lastCursorId = QVariantMap{{"id", id}};
  std::shared_ptr<FFI> parent = parent_.lock();
  if (!parent) co_return;
  CursorModel& cursor = parent->cursorModel();
  cursor.setId(id);
  cursor.updateCursorData(id, static_cast<int>(hotx), static_cast<int>(hoty), static_cast<int>(width),
                          static_cast<int>(height), colors);
}

void FfiModel::handleCursorId(const QVariantMap& event) {
  cachedPeerData_.lastCursorId = event;
  if (std::shared_ptr<FFI> parent = parent_.lock()) parent->cursorModel().updateCursorId();
}

void FfiModel::updateLastCursorId(const QVariantMap& event) {
  if (std::shared_ptr<FFI> parent = parent_.lock()) parent->cursorModel().setId(event.value("id").toString());
}

QCoro::Task<> FfiModel::handleCachedPeerData(CachedPeerData data, QString peerId) {
  const QVariantMap connected{
      {"type", "success"}, {"title", "Successful"}, {"text", "Connected, waiting for image..."}, {"link", ""}};
  handleMsgBox(connected, sessionId_, peerId);
  updatePrivacyMode(sessionId_, peerId);
  setConnectionType(peerId, data.secure, data.direct, data.streamType);
  std::weak_ptr<FFI> session = parent_;
  QCoro::Task<> peerInfo = handlePeerInfo(data.peerInfo, peerId, true);
  co_await peerInfo;
  if (!session.lock()) co_return;
  if (!data.lastCursorId.isEmpty()) {
    updateLastCursorId(data.lastCursorId);
    handleCursorId(data.lastCursorId);
  }
}

namespace {

QString text(const QVariantMap& event, const char* field) { return event.value(field).toString(); }

bool isTrue(const QVariantMap& event, const char* field) { return text(event, field) == "true"; }

}  // namespace

// A row either runs at once or is awaited; rows that wait find their session again afterwards.
const std::map<QString, FfiModel::Row>& FfiModel::dispatchTable() {
  static const std::map<QString, Row> table = {
      {"msgbox", {[](Call& c) { c.m.handleMsgBox(c.e, c.r.sessionId, c.r.peerId); }}},
      {"toast", {[](Call& c) { c.m.handleToast(c.e); }}},
      {"set_multiple_windows_session",
       {[](Call& c) { c.m.handleMultipleWindowsSession(c.e, c.r.sessionId, c.r.peerId); }}},
      {"peer_info", {[](Call& c) { QCoro::Task<> started = c.m.handlePeerInfo(c.e, c.r.peerId, false); }}},
      {"sync_peer_info",
       {[](Call& c) { QCoro::Task<> started = c.m.handleSyncPeerInfo(c.e, c.r.sessionId, c.r.peerId); }}},
      {"sync_platform_additions", {[](Call& c) { QCoro::Task<> started = c.m.handlePlatformAdditions(c.e); }}},
      {"connection_ready", {[](Call& c) {
         c.m.setConnectionType(c.r.peerId, isTrue(c.e, "secure"), isTrue(c.e, "direct"), text(c.e, "stream_type"));
         c.m.messageBoxes(c.r.peerId).onConnectionReady();
       }}},
      {"switch_display", {[](Call& c) { c.m.handleSwitchDisplay(c.e, c.r.sessionId, c.r.peerId); }}},
      {"cursor_id", {[](Call& c) {
         c.m.updateLastCursorId(c.e);
         c.m.handleCursorId(c.e);
       }}},
      {"cursor_position", {[](Call& c) {
         c.p.cursorModel().updateCursorPosition(c.e, c.r.peerId);
       }}},
      {"clipboard", {[](Call& c) {
         if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
           QGuiApplication::clipboard()->setText(text(c.e, "content"));
         }
       }}},
      {"permission", {[](Call& c) { c.m.updatePermission(c.e, c.r.peerId); }}},
      {"chat_client_mode",
       {[](Call& c) { c.p.chatModel().receive(c.p.chatModel().clientModeId(), text(c.e, "text")); }}},
      {"chat_server_mode", {[](Call& c) { c.p.chatModel().receive(text(c.e, "id").toInt(), text(c.e, "text")); }}},
      {"terminal_response", {[](Call& c) { c.p.routeTerminalResponse(c.e); }}},
      {"file_dir", {[](Call& c) { c.p.fileModel().receiveFileDir(c.e); }}},
      {"empty_dirs", {[](Call& c) { c.p.fileModel().receiveEmptyDirs(c.e); }}},
      {"job_progress", {[](Call& c) { c.p.jobController().tryUpdateJobProgress(c.e); }}},
      {"job_done",
       {nullptr,
        [](Call c) -> QCoro::Task<> {
          std::weak_ptr<FFI> weak = c.p.weak_from_this();
          QCoro::Task<bool> done = c.p.jobController().jobDone(c.e);
          const bool refresh = co_await done;
          std::shared_ptr<FFI> parent = weak.lock();
          if (refresh && parent) parent->fileModel().refreshAll();
        }}},
      {"switch_back",
       {nullptr,
        [](Call c) -> QCoro::Task<> {
          bridge::Bridge* bridge = c.p.window().bridge();
          if (!bridge) co_return;
          std::weak_ptr<FFI> weak = c.p.weak_from_this();
          const QString peer = text(c.e, "peer_id");
          QCoro::Task<bridge::BridgeResult<bridge::Unit>> switching = bridge->sessionSwitchSides(c.r.sessionId);
          const bridge::BridgeResult<bridge::Unit> switched = co_await switching;
          if (!switched) qDebug().noquote() << "switch sides failed: " + switched.error().message;
          if (std::shared_ptr<FFI> parent = weak.lock()) parent->ffiModel().closeConnection(peer);
        }}},
      {"job_error", {[](Call& c) { c.p.fileModel().handleJobError(c.e); }}},
      {"override_file_confirm", {[](Call& c) { c.p.fileModel().postOverrideFileConfirm(c.e); }}},
      {"load_last_job", {[](Call& c) { c.p.jobController().loadLastJob(c.e); }}},
      {"update_folder_files", {[](Call& c) { c.p.jobController().updateFolderFiles(c.e); }}},
      {"add_connection", {[](Call& c) { c.p.serverModel().addConnection(c.e); }}},
      {"on_client_remove", {[](Call& c) { c.p.serverModel().onClientRemove(c.e); }}},
      {"update_quality_status", {[](Call& c) { c.p.qualityMonitorModel().updateQualityStatus(c.e); }}},
      {"update_block_input_state", {[](Call& c) { c.m.updateBlockInputState(c.e, c.r.peerId); }}},
      {"update_privacy_mode", {[](Call& c) { c.m.updatePrivacyMode(c.r.sessionId, c.r.peerId); }}},
      {"show_elevation", {[](Call& c) { c.p.serverModel().setShowElevation(isTrue(c.e, "show")); }}},
      {"cancel_msgbox", {[](Call& c) { c.m.cancelMsgBox(c.e, c.r.sessionId); }}},
      {"portable_service_running", {[](Call& c) { c.m.handlePortableServiceRunning(c.e); }}},
      {"on_url_scheme_received", {[](Call& c) { c.m.onUrlSchemeReceived(c.e); }}},
      {"on_voice_call_waiting", {[](Call& c) { c.p.chatModel().onVoiceCallWaiting(); }}},
      {"on_voice_call_started", {[](Call& c) { c.p.chatModel().onVoiceCallStarted(); }}},
      {"on_voice_call_closed", {[](Call& c) { c.p.chatModel().onVoiceCallClosed(); }}},
      {"on_voice_call_incoming", {[](Call& c) { c.p.chatModel().onVoiceCallIncoming(); }}},
      {"update_voice_call_state", {[](Call& c) { c.p.serverModel().updateVoiceCallState(c.e); }}},
      {"fingerprint", {[](Call& c) { c.m.setFingerprint(c.r.peerId, text(c.e, "fingerprint")); }}},
      {"sync_peer_hash_password_to_personal_ab", {[](Call& c) {
         if (c.m.window_.launch().windowType != WindowType::kMain) return;
         if (!c.e.contains("id") || !c.e.contains("hash")) return;
         if (std::shared_ptr<FFI> global = c.m.window_.registry().find<FFI>()) {
           QCoro::Task<bool> changing = global->abModel().changePersonalHashPassword(text(c.e, "id"), text(c.e, "hash"));
         }
       }}},
      {"cm_file_transfer_log", {[](Call& c) {
         if (std::shared_ptr<FFI> global = c.m.window_.registry().find<FFI>())
           global->cmFileModel().onFileTransferLog(c.e);
       }}},
      {"sync_peer_option", {[](Call& c) { c.m.handleSyncPeerOption(c.e, c.r.peerId); }}},
      {"follow_current_display",
       {[](Call& c) { QCoro::Task<> started = c.m.handleFollowCurrentDisplay(c.e, c.r.sessionId, c.r.peerId); }}},
      {"use_texture_render", {[](Call& c) { c.m.handleUseTextureRender(c.e, c.r.sessionId); }}},
      {"selected_files", {[](Call&) {}}},
      // Spelt this way by the core.
      {"send_emptry_dirs", {[](Call&) {}}},
      {"record_status", {[](Call& c) {
         const WindowType type = c.m.window_.launch().windowType;
         if (type == WindowType::kRemoteDesktop || type == WindowType::kViewCamera) {
           c.p.recordingModel().updateStatus();
         }
       }}},
      {"printer_request", {[](Call& c) { c.m.handlePrinterRequest(c.e, c.r.sessionId); }}},
      {"screenshot", {[](Call& c) { c.m.handleScreenshot(c.e, c.r.sessionId); }}},
      {"exit_relative_mouse_mode", {[](Call& c) { c.p.inputModel().exitRelativeMouseModeWithKeyRelease(); }}},
      {"shortcut_triggered", {[](Call& c) {
         const QVariant action = c.e.value("action");
         if (action.typeId() == QMetaType::QString) c.p.shortcutModel().onTriggered(action.toString());
       }}},
  };
  return table;
}

// Nothing here holds the session across a wait.
QCoro::Task<> FfiModel::dispatch(std::weak_ptr<FFI> session, QVariantMap event, Route route) {
  const QString name = event.value(QStringLiteral("name")).toString();
  const auto& table = dispatchTable();
  auto row = table.find(name);
  if (row == table.end()) {
    qDebug().noquote() << "Event is not handled in the fixed branch: " + name;
    co_return;
  }
  std::shared_ptr<FFI> parent = session.lock();
  if (!parent) co_return;
  Call call{parent->ffiModel(), *parent, std::move(event), route};
  if (row->second.run) {
    row->second.run(call);
    co_return;
  }
  QCoro::Task<> handling = row->second.wait(std::move(call));
  parent.reset();
  co_await handling;
}

// The dispatcher may outlive this model (the window's fallback): it reaches the model only
// through its session.
FfiModel::Dispatcher FfiModel::startEventListener(QUuid sessionId, QString peerId) {
  handlers(peerId);
  return [session = parent_, route = Route{sessionId, peerId}](QVariantMap event) {
    return dispatch(session, std::move(event), route);
  };
}

void FfiModel::updateEventListener(QUuid sessionId, QString peerId) {
  std::shared_ptr<FFI> parent = parent_.lock();
  if (parent) parent->platform().setEventCallback(startEventListener(sessionId, peerId));
}

// The message boxes and the shared states go to their handlers; the peer information is in
// peer_info_handlers.cpp.
void FfiModel::handleMsgBox(const QVariantMap& event, QUuid, const QString& peerId) {
  messageBoxes(peerId).handleMsgBox(event);
}
void FfiModel::handleToast(const QVariantMap& event) { messageBoxes(currentPeer()).handleToast(event); }
void FfiModel::setConnectionType(const QString& peerId, bool secure, bool direct, const QString& streamType) {
  peerStates(peerId).setConnectionType(secure, direct, streamType);
}
void FfiModel::updatePermission(const QVariantMap& event, const QString& peerId) {
  peerStates(peerId).updatePermission(event);
}
void FfiModel::updateBlockInputState(const QVariantMap& event, const QString& peerId) {
  peerStates(peerId).updateBlockInputState(event);
}
void FfiModel::updatePrivacyMode(QUuid, const QString& peerId) {
  QCoro::Task<> updating = peerStates(peerId).updatePrivacyMode();
}
void FfiModel::cancelMsgBox(const QVariantMap& event, QUuid) { messageBoxes(currentPeer()).cancelMsgBox(event); }
void FfiModel::handlePortableServiceRunning(const QVariantMap& event) {
  peerStates(currentPeer()).handlePortableServiceRunning(event);
}
namespace {
QCoro::Task<> passLinkToReaders(QPointer<WindowContext> window, PlatformFfi& platform, QVariantMap event) {
  QCoro::Task<bool> handling = platform.tryHandle(std::move(event));
  const bool handled = co_await handling;
  if (!handled && window) qInfo() << "a link reached a window that reads none";
}
}  // namespace

// Links are read where the window registered a reader for them (the main window does).
void FfiModel::onUrlSchemeReceived(const QVariantMap& event) {
  std::shared_ptr<FFI> parent = parent_.lock();
  if (!parent) return;
  QCoro::Task<> passing = passLinkToReaders(&window_, parent->platform(), event);
}
void FfiModel::setFingerprint(const QString& peerId, const QString& fingerprint) {
  peerStates(peerId).onFingerprint({{"fingerprint", fingerprint}});
}
void FfiModel::handleSyncPeerOption(const QVariantMap& event, const QString& peerId) {
  peerStates(peerId).handleSyncPeerOption(event);
}
void FfiModel::handleUseTextureRender(const QVariantMap& event, QUuid sessionId) {
  if (std::shared_ptr<FFI> parent = parent_.lock())
    parent->imageModel().setUseTextureRender(text(event, "v") == "Y");
  waitForFirstImage.set(true);
  textureNoticeSeen = true;
  if (std::shared_ptr<FFI> parent = parent_.lock())
    showConnectedWaitingForImage(parent->dialogManager(), sessionId, "success", "Successful",
                                 "Connected, waiting for image...");
}

void FfiModel::showConnectedWaitingForImage(OverlayDialogManager& dialogs, QUuid sessionId, const QString& type,
                                            const QString& title, const QString& text) {
  if (!waitForFirstImage.value()) return;
  std::weak_ptr<FFI> weak = parent_;
  showWaitingForImageDialog(window_, dialogs, waitingForImageTag(sessionId), type, title, text, [weak] {
    if (std::shared_ptr<FFI> session = weak.lock()) session->ffiModel().closeConnection(session->id());
  });
  waitForImageDialogShow.set(true);
  // The timer is this model's: it never fires after the model went.
  waitForImageTimer = window_.clock().startTimer(kWaitForImageNudge, false, [this, sessionId] {
    bridge::Bridge* bridge = window_.bridge();
    if (!waitForFirstImage.value() || textureNoticeSeen || !bridge) return;
    QCoro::Task<bridge::BridgeResult<bridge::Unit>> nudging = bridge->sessionInputOsPassword(sessionId, "");
  });
  if (bridge::Bridge* bridge = window_.bridge()) {
    QCoro::Task<bridge::BridgeResult<bridge::Unit>> telling = bridge->sessionOnWaitingForImageDialogShow(sessionId);
  }
}
void FfiModel::handlePrinterRequest(const QVariantMap& event, QUuid sessionId) {
  std::shared_ptr<FFI> parent = parent_.lock();
  onPrinterRequest(window_, sessionId, parent ? parent->dialogManager() : OverlayDialogManager::of(window_), event);
}
void FfiModel::handleScreenshot(const QVariantMap& event, QUuid sessionId) {
  const bool taking = screenshotTimer.active();
  std::shared_ptr<FFI> parent = parent_.lock();
  onScreenshot(window_, parent ? parent->dialogManager() : OverlayDialogManager::of(window_), sessionId,
               screenshotTimer, event);
  if (taking) emit changed();
}
QCoro::Task<> FfiModel::queryAuditGuid(QString peerId) {
  return vantor::ui::queryAuditGuid(window_, parent_, sessionId_, std::move(peerId));
}
void FfiModel::closeConnection(const QString& id) { ui::closeConnection(window_, id); }

}  // namespace vantor::ui
