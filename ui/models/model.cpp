#include "ui/models/model.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include "ui/models/ffi.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/platform_model/platform_ffi.h"

namespace vantor::ui {

std::optional<CachedPeerData> CachedPeerData::fromString(const QString& text) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    qDebug().noquote() << "Failed to parse CachedPeerData: " +
                              (error.error != QJsonParseError::NoError ? error.errorString() : "not an object");
    return std::nullopt;
  }
  const QVariantMap map = document.object().toVariantMap();
  CachedPeerData data;
  data.updatePrivacyMode = map.value("updatePrivacyMode").toMap();
  data.peerInfo = map.value("peerInfo").toMap();
  data.lastCursorId = map.value("lastCursorId").toMap();
  const QVariantMap permissions = map.value("permissions").toMap();
  for (auto it = permissions.begin(); it != permissions.end(); ++it) (*data.permissions)[it.key()] = it.value().toBool();
  data.secure = map.value("secure").toBool();
  data.direct = map.value("direct").toBool();
  data.streamType = map.value("streamType").toString();
  return data;
}

struct FfiModel::Route {
  QUuid sessionId;
  QString peerId;
};

FfiModel::FfiModel(WindowContext& window, std::weak_ptr<FFI> parent, QUuid sessionId)
    : window_(window), parent_(std::move(parent)), sessionId_(sessionId) {
  clear();
}

void FfiModel::clear() {
  pi_ = PeerInfo{};
  pendingMonitorRestoreTimer.stop();
  resetRestartReconnectState();
  clearPermissions();
  waitForImageTimer.stop();
}

void FfiModel::setPermissions(const QVariantMap& permissions) {
  permissions_->clear();
  for (auto it = permissions.begin(); it != permissions.end(); ++it) (*permissions_)[it.key()] = it.value().toBool();
}

void FfiModel::clearPermissions() { permissions_->clear(); }

bool FfiModel::keyboard() const {
  auto it = permissions_->find("keyboard");
  return it == permissions_->end() || it->second;
}

void FfiModel::standIn(const char* call, QVariantList args) { StandInLog::of(window_).record(call, std::move(args)); }

QCoro::Task<> FfiModel::handleCursorData(QString id, int64_t hotx, int64_t hoty, int64_t width, int64_t height,
                                         QByteArray colors) {
  cachedPeerData_.lastCursorId = QVariantMap{{"id", id}};
  std::shared_ptr<FFI> parent = parent_.lock();
  if (!parent) co_return;
  parent->standIn("CursorModel.updateCursorData", {id, QVariant::fromValue(hotx), QVariant::fromValue(hoty),
                                                   QVariant::fromValue(width), QVariant::fromValue(height), colors});
}

void FfiModel::handleCursorId(const QVariantMap& event) {
  cachedPeerData_.lastCursorId = event;
  if (std::shared_ptr<FFI> parent = parent_.lock()) parent->standIn("CursorModel.updateCursorId", {event});
}

void FfiModel::updateLastCursorId(const QVariantMap& event) {
  if (std::shared_ptr<FFI> parent = parent_.lock()) parent->standIn("CursorModel.setId", {event.value("id")});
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

// Rows whose handler needs the session object look it up first and do nothing without it.
const std::map<QString, QCoro::Task<> (*)(FfiModel&, FFI&, QVariantMap, const FfiModel::Route&)>&
FfiModel::dispatchTable() {
  using Row = QCoro::Task<> (*)(FfiModel&, FFI&, QVariantMap, const Route&);
  static const std::map<QString, Row> table = {
      {"msgbox",
       [](FfiModel& m, FFI&, QVariantMap e, const Route& r) -> QCoro::Task<> {
         m.handleMsgBox(e, r.sessionId, r.peerId);
         co_return;
       }},
      {"toast",
       [](FfiModel& m, FFI&, QVariantMap e, const Route&) -> QCoro::Task<> {
         m.handleToast(e);
         co_return;
       }},
      {"set_multiple_windows_session",
       [](FfiModel& m, FFI&, QVariantMap e, const Route& r) -> QCoro::Task<> {
         m.handleMultipleWindowsSession(e, r.sessionId, r.peerId);
         co_return;
       }},
      {"peer_info",
       [](FfiModel& m, FFI&, QVariantMap e, const Route& r) -> QCoro::Task<> {
         QCoro::Task<> started = m.handlePeerInfo(e, r.peerId, false);
         co_return;
       }},
      {"sync_peer_info",
       [](FfiModel& m, FFI&, QVariantMap e, const Route& r) -> QCoro::Task<> {
         QCoro::Task<> started = m.handleSyncPeerInfo(e, r.sessionId, r.peerId);
         co_return;
       }},
      {"sync_platform_additions",
       [](FfiModel& m, FFI&, QVariantMap e, const Route&) -> QCoro::Task<> {
         QCoro::Task<> started = m.handlePlatformAdditions(e);
         co_return;
       }},
      {"connection_ready",
       [](FfiModel& m, FFI&, QVariantMap e, const Route& r) -> QCoro::Task<> {
         m.setConnectionType(r.peerId, isTrue(e, "secure"), isTrue(e, "direct"), text(e, "stream_type"));
         m.resetRestartReconnectState();
         co_return;
       }},
      {"switch_display",
       [](FfiModel& m, FFI&, QVariantMap e, const Route& r) -> QCoro::Task<> {
         m.handleSwitchDisplay(e, r.sessionId, r.peerId);
         co_return;
       }},
      {"cursor_id",
       [](FfiModel& m, FFI&, QVariantMap e, const Route&) -> QCoro::Task<> {
         m.updateLastCursorId(e);
         m.handleCursorId(e);
         co_return;
       }},
      {"cursor_position",
       [](FfiModel&, FFI& p, QVariantMap e, const Route& r) -> QCoro::Task<> {
         p.standIn("CursorModel.updateCursorPosition", {e, r.peerId});
         co_return;
       }},
      {"clipboard",
       [](FfiModel&, FFI&, QVariantMap e, const Route&) -> QCoro::Task<> {
         if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
           QGuiApplication::clipboard()->setText(text(e, "content"));
         }
         co_return;
       }},
      {"permission",
       [](FfiModel& m, FFI&, QVariantMap e, const Route& r) -> QCoro::Task<> {
         m.updatePermission(e, r.peerId);
         co_return;
       }},
      {"chat_client_mode",
       [](FfiModel&, FFI& p, QVariantMap e, const Route&) -> QCoro::Task<> {
         p.chatModel().receive(p.chatModel().clientModeId(), text(e, "text"));
         co_return;
       }},
      {"chat_server_mode",
       [](FfiModel&, FFI& p, QVariantMap e, const Route&) -> QCoro::Task<> {
         p.chatModel().receive(text(e, "id").toInt(), text(e, "text"));
         co_return;
       }},
      {"terminal_response",
       [](FfiModel&, FFI& p, QVariantMap e, const Route&) -> QCoro::Task<> {
         p.routeTerminalResponse(e);
         co_return;
       }},
      {"file_dir",
       [](FfiModel&, FFI& p, QVariantMap e, const Route&) -> QCoro::Task<> {
         p.fileModel().receiveFileDir(e);
         co_return;
       }},
      {"empty_dirs",
       [](FfiModel&, FFI& p, QVariantMap e, const Route&) -> QCoro::Task<> {
         p.fileModel().receiveEmptyDirs(e);
         co_return;
       }},
      {"job_progress",
       [](FfiModel&, FFI& p, QVariantMap e, const Route&) -> QCoro::Task<> {
         p.jobController().tryUpdateJobProgress(e);
         co_return;
       }},
      {"job_done",
       [](FfiModel& m, FFI& p, QVariantMap e, const Route&) -> QCoro::Task<> {
         std::weak_ptr<FFI> weak = p.weak_from_this();
         QCoro::Task<bool> done = p.jobController().jobDone(e);
         const bool refresh = co_await done;
         std::shared_ptr<FFI> parent = weak.lock();
         if (refresh && parent) parent->fileModel().refreshAll();
       }},
      {"job_error",
       [](FfiModel&, FFI& p, QVariantMap e, const Route&) -> QCoro::Task<> {
         p.fileModel().handleJobError(e);
         co_return;
       }},
      {"override_file_confirm",
       [](FfiModel&, FFI& p, QVariantMap e, const Route&) -> QCoro::Task<> {
         p.fileModel().postOverrideFileConfirm(e);
         co_return;
       }},
      {"load_last_job",
       [](FfiModel&, FFI& p, QVariantMap e, const Route&) -> QCoro::Task<> {
         p.jobController().loadLastJob(e);
         co_return;
       }},
      {"update_folder_files",
       [](FfiModel&, FFI& p, QVariantMap e, const Route&) -> QCoro::Task<> {
         p.jobController().updateFolderFiles(e);
         co_return;
       }},
      {"add_connection",
       [](FfiModel&, FFI& p, QVariantMap e, const Route&) -> QCoro::Task<> {
         p.serverModel().addConnection(e);
         co_return;
       }},
      {"on_client_remove",
       [](FfiModel&, FFI& p, QVariantMap e, const Route&) -> QCoro::Task<> {
         p.serverModel().onClientRemove(e);
         co_return;
       }},
      {"update_quality_status",
       [](FfiModel&, FFI& p, QVariantMap e, const Route&) -> QCoro::Task<> {
         p.standIn("QualityMonitorModel.updateQualityStatus", {e});
         co_return;
       }},
      {"update_block_input_state",
       [](FfiModel& m, FFI&, QVariantMap e, const Route& r) -> QCoro::Task<> {
         m.updateBlockInputState(e, r.peerId);
         co_return;
       }},
      {"update_privacy_mode",
       [](FfiModel& m, FFI&, QVariantMap, const Route& r) -> QCoro::Task<> {
         m.updatePrivacyMode(r.sessionId, r.peerId);
         co_return;
       }},
      {"show_elevation",
       [](FfiModel&, FFI& p, QVariantMap e, const Route&) -> QCoro::Task<> {
         p.serverModel().setShowElevation(isTrue(e, "show"));
         co_return;
       }},
      {"cancel_msgbox",
       [](FfiModel& m, FFI&, QVariantMap e, const Route& r) -> QCoro::Task<> {
         m.cancelMsgBox(e, r.sessionId);
         co_return;
       }},
      {"switch_back",
       [](FfiModel&, FFI& p, QVariantMap e, const Route& r) -> QCoro::Task<> {
         bridge::Bridge* bridge = p.window().bridge();
         if (!bridge) co_return;
         std::weak_ptr<FFI> weak = p.weak_from_this();
         const QString peer = text(e, "peer_id");
         QCoro::Task<bridge::BridgeResult<bridge::Unit>> switching = bridge->sessionSwitchSides(r.sessionId);
         const bridge::BridgeResult<bridge::Unit> switched = co_await switching;
         if (!switched) qDebug().noquote() << "switch sides failed: " + switched.error().message;
         if (std::shared_ptr<FFI> parent = weak.lock()) parent->ffiModel().closeConnection(peer);
       }},
      {"portable_service_running",
       [](FfiModel& m, FFI&, QVariantMap e, const Route&) -> QCoro::Task<> {
         m.handlePortableServiceRunning(e);
         co_return;
       }},
      {"on_url_scheme_received",
       [](FfiModel& m, FFI&, QVariantMap e, const Route&) -> QCoro::Task<> {
         m.onUrlSchemeReceived(e);
         co_return;
       }},
      {"on_voice_call_waiting",
       [](FfiModel&, FFI& p, QVariantMap, const Route&) -> QCoro::Task<> {
         p.chatModel().onVoiceCallWaiting();
         co_return;
       }},
      {"on_voice_call_started",
       [](FfiModel&, FFI& p, QVariantMap, const Route&) -> QCoro::Task<> {
         p.chatModel().onVoiceCallStarted();
         co_return;
       }},
      {"on_voice_call_closed",
       [](FfiModel&, FFI& p, QVariantMap, const Route&) -> QCoro::Task<> {
         p.chatModel().onVoiceCallClosed();
         co_return;
       }},
      {"on_voice_call_incoming",
       [](FfiModel&, FFI& p, QVariantMap, const Route&) -> QCoro::Task<> {
         p.chatModel().onVoiceCallIncoming();
         co_return;
       }},
      {"update_voice_call_state",
       [](FfiModel&, FFI& p, QVariantMap e, const Route&) -> QCoro::Task<> {
         p.serverModel().updateVoiceCallState(e);
         co_return;
       }},
      {"fingerprint",
       [](FfiModel& m, FFI&, QVariantMap e, const Route& r) -> QCoro::Task<> {
         m.setFingerprint(r.peerId, text(e, "fingerprint"));
         co_return;
       }},
      {"sync_peer_hash_password_to_personal_ab",
       [](FfiModel& m, FFI&, QVariantMap e, const Route&) -> QCoro::Task<> {
         if (m.window_.launch().windowType != WindowType::kMain) co_return;
         if (!e.contains("id") || !e.contains("hash")) co_return;
         if (std::shared_ptr<FFI> global = m.window_.registry().find<FFI>()) {
           global->abModel().changePersonalHashPassword(text(e, "id"), text(e, "hash"));
         }
       }},
      {"cm_file_transfer_log",
       [](FfiModel& m, FFI&, QVariantMap e, const Route&) -> QCoro::Task<> {
         if (std::shared_ptr<FFI> global = m.window_.registry().find<FFI>()) global->cmFileModel().onFileTransferLog(e);
         co_return;
       }},
      {"sync_peer_option",
       [](FfiModel& m, FFI&, QVariantMap e, const Route& r) -> QCoro::Task<> {
         m.handleSyncPeerOption(e, r.peerId);
         co_return;
       }},
      {"follow_current_display",
       [](FfiModel& m, FFI&, QVariantMap e, const Route& r) -> QCoro::Task<> {
         QCoro::Task<> started = m.handleFollowCurrentDisplay(e, r.sessionId, r.peerId);
         co_return;
       }},
      {"use_texture_render",
       [](FfiModel& m, FFI&, QVariantMap e, const Route& r) -> QCoro::Task<> {
         m.handleUseTextureRender(e, r.sessionId);
         co_return;
       }},
      {"selected_files", [](FfiModel&, FFI&, QVariantMap, const Route&) -> QCoro::Task<> { co_return; }},
      // Spelt this way by the core.
      {"send_emptry_dirs", [](FfiModel&, FFI&, QVariantMap, const Route&) -> QCoro::Task<> { co_return; }},
      {"record_status",
       [](FfiModel& m, FFI& p, QVariantMap e, const Route&) -> QCoro::Task<> {
         const WindowType type = m.window_.launch().windowType;
         if (type == WindowType::kRemoteDesktop || type == WindowType::kViewCamera) {
           p.standIn("RecordingModel.updateStatus", {isTrue(e, "start")});
         }
         co_return;
       }},
      {"printer_request",
       [](FfiModel& m, FFI&, QVariantMap e, const Route& r) -> QCoro::Task<> {
         m.handlePrinterRequest(e, r.sessionId);
         co_return;
       }},
      {"screenshot",
       [](FfiModel& m, FFI&, QVariantMap e, const Route& r) -> QCoro::Task<> {
         m.handleScreenshot(e, r.sessionId);
         co_return;
       }},
      {"exit_relative_mouse_mode",
       [](FfiModel&, FFI& p, QVariantMap, const Route&) -> QCoro::Task<> {
         p.standIn("InputModel.exitRelativeMouseModeWithKeyRelease");
         co_return;
       }},
      {"shortcut_triggered",
       [](FfiModel&, FFI& p, QVariantMap e, const Route&) -> QCoro::Task<> {
         const QVariant action = e.value("action");
         if (action.typeId() == QMetaType::QString) p.standIn("ShortcutModel.onTriggered", {action});
         co_return;
       }},
  };
  return table;
}

// Rows that wait look their session up again afterwards; nothing here holds it across a wait.
QCoro::Task<> FfiModel::dispatch(std::weak_ptr<FFI> session, QVariantMap event, Route route) {
  const QString name = event.value("name").toString();
  const auto& table = dispatchTable();
  auto row = table.find(name);
  if (row == table.end()) {
    qDebug().noquote() << "Event is not handled in the fixed branch: " + name;
    co_return;
  }
  std::shared_ptr<FFI> parent = session.lock();
  if (!parent) co_return;
  QCoro::Task<> handling = row->second(parent->ffiModel(), *parent, std::move(event), route);
  parent.reset();
  co_await handling;
}

// The dispatcher may outlive this model (the window's fallback): it reaches the model only
// through its session.
FfiModel::Dispatcher FfiModel::startEventListener(QUuid sessionId, QString peerId) {
  return [session = parent_, route = Route{sessionId, peerId}](QVariantMap event) {
    return dispatch(session, std::move(event), route);
  };
}

void FfiModel::updateEventListener(QUuid sessionId, QString peerId) {
  std::shared_ptr<FFI> parent = parent_.lock();
  if (parent) parent->platform().setEventCallback(startEventListener(sessionId, peerId));
}

// Stand-ins of the handlers of the peer information, message boxes and shared states.
void FfiModel::handleMsgBox(const QVariantMap& event, QUuid sessionId, const QString& peerId) {
  standIn("FfiModel.handleMsgBox", {event, sessionId, peerId});
}
void FfiModel::handleToast(const QVariantMap& event) { standIn("FfiModel.handleToast", {event}); }
void FfiModel::handleMultipleWindowsSession(const QVariantMap& event, QUuid sessionId, const QString& peerId) {
  standIn("FfiModel.handleMultipleWindowsSession", {event, sessionId, peerId});
}
QCoro::Task<> FfiModel::handlePeerInfo(QVariantMap event, QString peerId, bool isCache) {
  standIn("FfiModel.handlePeerInfo", {event, peerId, isCache});
  co_return;
}
QCoro::Task<> FfiModel::handleSyncPeerInfo(QVariantMap event, QUuid sessionId, QString peerId) {
  standIn("FfiModel.handleSyncPeerInfo", {event, sessionId, peerId});
  co_return;
}
QCoro::Task<> FfiModel::handlePlatformAdditions(QVariantMap event) {
  standIn("FfiModel.handlePlatformAdditions", {event});
  co_return;
}
void FfiModel::setConnectionType(const QString& peerId, bool secure, bool direct, const QString& streamType) {
  standIn("FfiModel.setConnectionType", {peerId, secure, direct, streamType});
}
void FfiModel::handleSwitchDisplay(const QVariantMap& event, QUuid sessionId, const QString& peerId) {
  standIn("FfiModel.handleSwitchDisplay", {event, sessionId, peerId});
}
void FfiModel::updatePermission(const QVariantMap& event, const QString& peerId) {
  standIn("FfiModel.updatePermission", {event, peerId});
}
void FfiModel::updateBlockInputState(const QVariantMap& event, const QString& peerId) {
  standIn("FfiModel.updateBlockInputState", {event, peerId});
}
void FfiModel::updatePrivacyMode(QUuid sessionId, const QString& peerId) {
  standIn("FfiModel.updatePrivacyMode", {sessionId, peerId});
}
void FfiModel::cancelMsgBox(const QVariantMap& event, QUuid sessionId) {
  standIn("FfiModel.cancelMsgBox", {event, sessionId});
}
void FfiModel::handlePortableServiceRunning(const QVariantMap& event) {
  standIn("FfiModel.handlePortableServiceRunning", {event});
}
void FfiModel::onUrlSchemeReceived(const QVariantMap& event) { standIn("FfiModel.onUrlSchemeReceived", {event}); }
void FfiModel::setFingerprint(const QString& peerId, const QString& fingerprint) {
  standIn("FingerprintState.set", {peerId, fingerprint});
}
void FfiModel::handleSyncPeerOption(const QVariantMap& event, const QString& peerId) {
  standIn("FfiModel.handleSyncPeerOption", {event, peerId});
}
QCoro::Task<> FfiModel::handleFollowCurrentDisplay(QVariantMap event, QUuid sessionId, QString peerId) {
  standIn("FfiModel.handleFollowCurrentDisplay", {event, sessionId, peerId});
  co_return;
}
void FfiModel::handleUseTextureRender(const QVariantMap& event, QUuid sessionId) {
  standIn("FfiModel.handleUseTextureRender", {event, sessionId});
}
void FfiModel::handlePrinterRequest(const QVariantMap& event, QUuid sessionId) {
  standIn("FfiModel.handlePrinterRequest", {event, sessionId});
}
void FfiModel::handleScreenshot(const QVariantMap& event, QUuid sessionId) {
  standIn("FfiModel.handleScreenshot", {event, sessionId});
}
void FfiModel::closeConnection(const QString& id) { standIn("closeConnection", {id}); }

}  // namespace vantor::ui
