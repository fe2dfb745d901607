// The model bundle of one session of the UI (a remote desktop tab, camera view, file transfer,
// port forward or terminal connection), plus one window-global instance without a session. It
// registers the session in the core, listens to the session's stream (events to `FfiModel`'s
// dispatcher, frames to the frame sink, texture and cursor notices), takes over a running
// session from another window ("get_cached_session_data") and tears the session down. Made
// shared (`create`) so that its models hold it weakly. GUI thread.
#pragma once

#include <QImage>
#include <QString>
#include <QUuid>
#include <QVariantList>

#include <qcoro/qcorotask.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "ui/consts/type_names.h"
#include "ui/models/canvas_model.h"
#include "ui/generated_bridge/bridge_stream.h"
#include "ui/generated_bridge/decoders.h"
#include "ui/models/cursor_model.h"
#include "ui/models/desktop_render_texture.h"
#include "ui/models/image_model.h"
#include "ui/models/input_model.h"
#include "ui/models/model.h"
#include "ui/models/peer_model.h"
#include "ui/models/quality_monitor_model.h"
#include "ui/models/recording_model.h"
#include "ui/models/session_models.h"
#include "ui/models/shortcut_model.h"

namespace vantor::ui {

class OverlayDialogManager;
class PeerTabModel;
class PlatformFfi;

struct StartOptions {
  QString password;
  bool isSharedPassword = false;
  bool forceRelay = false;
  QString loginMethod;
  std::optional<QString> connToken;
  QString switchUuid;
  std::optional<int64_t> tabWindowId;
  std::optional<int> display;
  std::optional<QList<int32_t>> displays;
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isPortForward = false;
  bool isRdp = false;
  bool isTerminal = false;
};

class FFI : public std::enable_shared_from_this<FFI> {
 public:
  // A fresh version-4 session id when none is given.
  static std::shared_ptr<FFI> create(PlatformFfi& platform, std::optional<QUuid> sessionId = std::nullopt);
  ~FFI();
  FFI(const FFI&) = delete;
  FFI& operator=(const FFI&) = delete;

  void start(QString id, StartOptions options);
  // Clears the models; with `closeSession` the core's session ends too.
  QCoro::Task<> close(bool closeSession = true);
  // The OS-login and two-factor dialogs' answers for `sessionId`.
  QCoro::Task<> login(QString osUsername, QString osPassword, QUuid sessionId, QString password, bool remember);
  QCoro::Task<> send2FA(QUuid sessionId, QString code, bool trustThisDevice);
  // No platform channel here: false.
  QCoro::Task<bool> invokeMethod(QString method, QVariant arguments = {});

  void registerTerminalModel(int terminalId, std::shared_ptr<TerminalModel> model);
  void unregisterTerminalModel(int terminalId);
  // To the model of the event's terminal id; an error for terminal 0 (about the whole terminal
  // service) to every model.
  void routeTerminalResponse(const QVariantMap& event);
  bool hasTerminalModel(int terminalId) const { return terminalModels_.count(terminalId) != 0; }
  // On the peer's information: every registered terminal asks to open, again when it was open.
  void openTerminals();
  // The first-frame bookkeeping, for every frame and texture notice.
  QCoro::Task<> onEvent2UIRgba();

  // Frames go to the session's image model unless another sink is set; without one (null) they
  // are given back as soon as they arrive.
  void setFrameSink(FrameSink* sink) { frameSink_ = sink; }

  const QString& id() const { return id_; }
  ConnType connType() const { return connType_; }
  bool closed() const { return closed_; }
  const QUuid& sessionId() const { return sessionId_; }
  WindowContext& window() const { return window_; }
  PlatformFfi& platform() const { return platform_; }

  FfiModel& ffiModel() { return *ffiModel_; }
  CursorModel& cursorModel() { return *cursorModel_; }
  CanvasModel& canvasModel() { return *canvasModel_; }
  InputModel& inputModel() { return *inputModel_; }
  ShortcutModel& shortcutModel() { return *shortcutModel_; }
  ChatModel& chatModel() { return *chatModel_; }
  FileModel& fileModel() { return *fileModel_; }
  JobController& jobController() { return *jobController_; }
  ServerEvents& serverModel() { return *serverModel_; }
  AbModel& abModel() { return *abModel_; }
  CmFileModel& cmFileModel() { return *cmFileModel_; }
  SessionDialogs& dialogs() { return *dialogs_; }
  // The session's view of its window's dialog manager, made on first use: the dialogs shown
  // through it are the session's, and its dismissing leaves other sessions' dialogs open.
  OverlayDialogManager& dialogManager();
  QualityMonitorModel& qualityMonitorModel() { return *qualityMonitorModel_; }
  RecordingModel& recordingModel() { return *recordingModel_; }
  ElevationModel& elevationModel() { return elevationModel_; }
  TextureModel& textureModel() { return *textureModel_; }
  ImageModel& imageModel() { return *imageModel_; }
  // The main window's peer lists and tab bar, made on first use so that session objects, which
  // never show them, register no handlers for them.
  Peers& recentPeersModel();
  Peers& favoritePeersModel();
  Peers& lanPeersModel();
  PeerTabModel& peerTabModel();

 private:
  FFI(PlatformFfi& platform, QUuid sessionId);
  QCoro::Task<> handleValue(bridge::EventToUi value);
  QCoro::Task<> handleRgba(int64_t display);
  QCoro::Task<> handOver(int64_t tabWindowId, bool closeOther, int startCount);
  QCoro::Task<> runFirstImage();

  PlatformFfi& platform_;
  WindowContext& window_;
  QString id_;
  ConnType connType_ = ConnType::kDefaultConn;
  bool closed_ = false;
  QUuid sessionId_;
  std::unique_ptr<FfiModel> ffiModel_;
  std::unique_ptr<CanvasModel> canvasModel_;
  std::unique_ptr<CursorModel> cursorModel_;
  std::unique_ptr<InputModel> inputModel_;
  std::unique_ptr<ShortcutModel> shortcutModel_;
  std::unique_ptr<ChatModel> chatModel_;
  std::unique_ptr<FileModel> fileModel_;
  std::unique_ptr<JobController> jobController_;
  std::unique_ptr<ServerEvents> serverModel_;
  std::unique_ptr<AbModel> abModel_;
  std::unique_ptr<CmFileModel> cmFileModel_;
  std::unique_ptr<OverlayDialogManager> dialogManager_;
  std::unique_ptr<SessionDialogs> dialogs_;
  std::unique_ptr<QualityMonitorModel> qualityMonitorModel_;
  std::unique_ptr<RecordingModel> recordingModel_ = std::make_unique<RecordingModel>();
  ElevationModel elevationModel_;
  class ModelHost;
  std::unique_ptr<ModelHost> modelHost_;
  std::unique_ptr<TextureModel> textureModel_;
  std::unique_ptr<ImageModel> imageModel_;
  std::unique_ptr<Peers> recentPeers_, favoritePeers_, lanPeers_;
  std::unique_ptr<PeerTabModel> peerTabModel_;
  std::map<int, std::shared_ptr<TerminalModel>> terminalModels_;
  FrameSink* frameSink_ = nullptr;

  // Per start: the stream, its dispatcher and whether GPU textures can be shown.
  std::optional<bridge::BridgeStream<bridge::decoders::EventToUi>> stream_;
  FfiModel::Dispatcher dispatcher_;
  bool gpuTextures_ = false;
  bool cachedDataRequested_ = false;
  int starts_ = 0;
};

}  // namespace vantor::ui
