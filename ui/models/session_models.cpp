#include "ui/models/session_models.h"

#include <QDebug>

#include <QPointer>

#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/file_pane_dialogs.h"
#include "ui/common/widgets/msgbox.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/ab_model.h"
#include "ui/models/chat_model.h"
#include "ui/models/ffi.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/server_model.h"

namespace vantor::ui {

std::vector<StandInCall> StandInLog::callsOf(const QString& call) const {
  std::vector<StandInCall> found;
  for (const StandInCall& c : calls_) {
    if (c.call == call) found.push_back(c);
  }
  return found;
}

StandInLog& StandInLog::of(WindowContext& window) { return *shared(window); }

std::shared_ptr<StandInLog> StandInLog::shared(WindowContext& window) {
  return window.registry().findOrPut<StandInLog>([] { return std::make_shared<StandInLog>(); });
}

namespace {

// The stand-ins: each call is recorded under "Model.method"; nothing else happens.
class Recorder {
 public:
  explicit Recorder(std::shared_ptr<StandInLog> log) : log_(std::move(log)) {}

 protected:
  void record(const char* call, QVariantList args = {}) const { log_->record(call, std::move(args)); }

 private:
  std::shared_ptr<StandInLog> log_;
};

class StandInChat final : public ChatModel, Recorder {
 public:
  using Recorder::Recorder;
  int clientModeId() const override { return 0; }
  void receive(int conversation, const QString& text) override { record("ChatModel.receive", {conversation, text}); }
  void resetClientMode() override { record("ChatModel.resetClientMode"); }
  void close() override { record("ChatModel.close"); }
  void onVoiceCallWaiting() override { record("ChatModel.onVoiceCallWaiting"); }
  void onVoiceCallStarted() override { record("ChatModel.onVoiceCallStarted"); }
  void onVoiceCallClosed() override { record("ChatModel.onVoiceCallClosed"); }
  void onVoiceCallIncoming() override { record("ChatModel.onVoiceCallIncoming"); }
  void changeCurrentKey(const QString& peerId, int connId) override {
    record("ChatModel.changeCurrentKey", {peerId, connId});
  }
  void toggleChatOverlay(std::optional<QPointF> at) override {
    record("ChatModel.toggleChatOverlay", at ? QVariantList{*at} : QVariantList{});
  }
};

// The session's real file model with its event entry points recorded instead.
class StandInFile final : public FileModel, Recorder {
 public:
  StandInFile(std::shared_ptr<StandInLog> log, std::weak_ptr<FFI> session)
      : FileModel(std::move(session)), Recorder(std::move(log)) {}
  void onReady() override { record("FileModel.onReady"); }
  void receiveFileDir(const QVariantMap& event) override { record("FileModel.receiveFileDir", {event}); }
  void receiveEmptyDirs(const QVariantMap& event) override { record("FileModel.receiveEmptyDirs", {event}); }
  void handleJobError(const QVariantMap& event) override { record("FileModel.handleJobError", {event}); }
  void postOverrideFileConfirm(const QVariantMap& event) override {
    record("FileModel.postOverrideFileConfirm", {event});
  }
  void refreshAll() override { record("FileModel.refreshAll"); }
};

class StandInJobs final : public JobController, Recorder {
 public:
  StandInJobs(std::shared_ptr<StandInLog> log, FFI& session)
      : JobController(session.window(), [] { return QUuid(); }, [] { return nullptr; }), Recorder(std::move(log)) {}
  void tryUpdateJobProgress(const QVariantMap& event) override {
    record("JobController.tryUpdateJobProgress", {event});
  }
  // Asks for a refresh when the event says "refresh" is "true", so both outcomes can be seen.
  QCoro::Task<bool> jobDone(QVariantMap event) override {
    record("JobController.jobDone", {event});
    co_return event.value("refresh").toString() == "true";
  }
  void loadLastJob(const QVariantMap& event) override { record("JobController.loadLastJob", {event}); }
  void updateFolderFiles(const QVariantMap& event) override { record("JobController.updateFolderFiles", {event}); }
};

class StandInServer final : public ServerEvents, Recorder {
 public:
  using Recorder::Recorder;
  void addConnection(const QVariantMap& event) override { record("ServerModel.addConnection", {event}); }
  void onClientRemove(const QVariantMap& event) override { record("ServerModel.onClientRemove", {event}); }
  void setShowElevation(bool show) override { record("ServerModel.setShowElevation", {show}); }
  void updateVoiceCallState(const QVariantMap& event) override {
    record("ServerModel.updateVoiceCallState", {event});
  }
};

class StandInAb final : public AbModel, Recorder {
 public:
  using Recorder::Recorder;
  QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash) override {
    record("AbModel.changePersonalHashPassword", {id, hash});
    co_return false;
  }
};

class StandInCmFile final : public CmFileModel, Recorder {
 public:
  StandInCmFile(std::shared_ptr<StandInLog> log, FFI& session)
      : CmFileModel(session.window().clock()), Recorder(std::move(log)) {}
  void onFileTransferLog(const QVariantMap& event) override { record("CmFileModel.onFileTransferLog", {event}); }
};

// The job controller's boxes are its session's message boxes.
class WindowJobDialogs final : public JobDialogs {
 public:
  explicit WindowJobDialogs(std::weak_ptr<FFI> session) : session_(std::move(session)) {}
  void showMsgBox(const QString& type, const QString& title, const QString& text, const QString& link) override {
    std::shared_ptr<FFI> session = session_.lock();
    if (!session) return;
    msgBox(session->window(), session->dialogManager(),
           {.sessionId = session->sessionId().toString(QUuid::WithoutBraces), .type = type, .title = title,
            .text = text, .link = link});
  }

 private:
  std::weak_ptr<FFI> session_;
};

// A session's jobs; its boxes go once the session is gone.
std::unique_ptr<JobController> sessionJobs(FFI& session) {
  std::weak_ptr<FFI> weak = session.weak_from_this();
  auto dialogs = std::make_shared<WindowJobDialogs>(weak);
  return std::make_unique<JobController>(
      session.window(), [id = session.sessionId()] { return id; },
      [weak, dialogs]() -> JobDialogs* { return weak.expired() ? nullptr : dialogs.get(); });
}

// A session's address book is its window's real one when the window has one (the main window);
// elsewhere the stand-in records the call.
class WindowAb final : public AbModel {
 public:
  WindowAb(WindowContext& window, std::unique_ptr<AbModel> fallback)
      : window_(&window), fallback_(std::move(fallback)) {}
  QCoro::Task<bool> changePersonalHashPassword(QString id, QString hash) override {
    if (window_) {
      if (std::shared_ptr<AddressBookModel> real = window_->registry().find<AddressBookModel>()) {
        QCoro::Task<bool> changing = real->changePersonalHashPassword(id, hash);
        co_return co_await changing;
      }
    }
    QCoro::Task<bool> recording = fallback_->changePersonalHashPassword(id, hash);
    co_return co_await recording;
  }

 private:
  QPointer<WindowContext> window_;
  std::unique_ptr<AbModel> fallback_;
};

// A session's dialogs are its view of the window's dialog manager: closing them leaves the
// prompts of the window's other sessions open.
class WindowSessionDialogs final : public SessionDialogs {
 public:
  explicit WindowSessionDialogs(std::weak_ptr<FFI> session) : session_(std::move(session)) {}
  void dismissAll() override {
    if (std::shared_ptr<FFI> session = session_.lock()) session->dialogManager().dismissAll();
  }
  void dismissByTag(const QString& tag) override {
    if (std::shared_ptr<FFI> session = session_.lock()) session->dialogManager().dismissByTag(tag);
  }
  void showLoading(const QString& text, std::function<void()> onCancel) override {
    if (std::shared_ptr<FFI> session = session_.lock())
      session->dialogManager().showLoading(text, true, std::move(onCancel));
  }

 private:
  std::weak_ptr<FFI> session_;
};

template <class Model, class StandIn>
std::function<std::unique_ptr<Model>()> standIn(const std::shared_ptr<StandInLog>& log) {
  return [log] { return std::make_unique<StandIn>(log); };
}

std::function<std::unique_ptr<FileModel>(std::weak_ptr<FFI>)> standInFile(const std::shared_ptr<StandInLog>& log) {
  return [log](std::weak_ptr<FFI> session) { return std::make_unique<StandInFile>(log, std::move(session)); };
}

template <class Model, class StandIn>
std::function<std::unique_ptr<Model>(FFI&)> sessionStandIn(const std::shared_ptr<StandInLog>& log) {
  return [log](FFI& session) { return std::make_unique<StandIn>(log, session); };
}

}  // namespace

SessionModelFactories SessionModelFactories::standIns(std::shared_ptr<StandInLog> log) {
  return {[log](std::weak_ptr<FFI>) -> std::unique_ptr<ChatModel> { return std::make_unique<StandInChat>(log); },
          standInFile(log),
          sessionStandIn<JobController, StandInJobs>(log),
          standIn<ServerEvents, StandInServer>(log),
          standIn<AbModel, StandInAb>(log),
          sessionStandIn<CmFileModel, StandInCmFile>(log)};
}

SessionModelFactories& SessionModelFactories::of(WindowContext& window) {
  return *window.registry().findOrPut<SessionModelFactories>(
      [&window] {
        auto made = std::make_shared<SessionModelFactories>(standIns(StandInLog::shared(window)));
        made->chat = [&window](std::weak_ptr<FFI> owner) -> std::unique_ptr<ChatModel> {
          std::shared_ptr<FFI> held = owner.lock();
          const QUuid sessionId = held ? held->sessionId() : QUuid();
          return std::make_unique<SessionChatModel>(std::move(owner), window, sessionId,
                                                    translated(window, "Me"));
        };
        made->jobs = sessionJobs;
        made->server = [&window] { return ServerModel::eventsOf(window); };
        // The connection manager window gives the log its clients when it shows the log.
        made->cmFile = [](FFI& session) { return std::make_unique<CmFileModel>(session.window().clock()); };
        made->dialogs = [](FFI& session) { return std::make_unique<WindowSessionDialogs>(session.weak_from_this()); };
        // The window's own dialogs unless the window registered others for its file models.
        made->file = [&window](std::weak_ptr<FFI> session) {
          auto model = std::make_unique<FileModel>(session);
          std::shared_ptr<FFI> owner = session.lock();
          if (!model->dialogs() && owner) {
            model->setDialogs(makeWindowFileDialogs(window, owner->sessionId().toString(QUuid::WithoutBraces),
                                                    &owner->dialogManager()));
          }
          return model;
        };
        made->ab = [&window, standInAb = made->ab] { return std::make_unique<WindowAb>(window, standInAb()); };
        made->prompts = [&window](const QString& peerId) {
          return std::make_unique<DialogSessionPrompts>(window, peerId);
        };
        return made;
      });
}

}  // namespace vantor::ui
