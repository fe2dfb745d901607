#include "ui/common/update_check.h"

#include <QDebug>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>

#include <nlohmann/json.hpp>

#include <utility>
#include <vector>

#include "ui/common/options.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/platform_model/platform_ffi.h"
#include "ui/models/state_model.h"
#include "ui_multi_window/multi_window_host.h"

namespace vantor::ui {
namespace {

constexpr int kDialogWidth = 500;

struct Offer {
  bool required = false;
  QString version;
};

// What a "qv-update-check" reply offers: nothing unless it is an object whose "available" is
// exactly true; an error for a failed call or a text that is not JSON.
BridgeResult<std::optional<Offer>> offerOf(const BridgeResult<QString>& reply) {
  if (!reply) return reply.error();
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(reply.value().toStdString());
  } catch (const nlohmann::json::parse_error& error) {
    return bridge::BridgeError{bridge::kDecodeError, QString::fromUtf8(error.what()), {}};
  }
  if (!parsed.is_object() || parsed.value("available", nlohmann::json()) != true) return std::optional<Offer>();
  Offer offer;
  offer.required = parsed.value("required", nlohmann::json()) == true;
  const nlohmann::json version = parsed.value("version", nlohmann::json());
  if (version.is_string()) offer.version = QString::fromStdString(version.get<std::string>());
  return std::optional<Offer>(offer);
}

QString offerText(const Offer& offer) {
  if (offer.required) return QStringLiteral("This version of Vantor is no longer supported. Update to continue.");
  if (!offer.version.isEmpty()) return "Vantor " + offer.version + " is available.";
  return QStringLiteral("A new version of Vantor is available.");
}

QCoro::Task<BridgeResult<QString>> commonValue(WindowContext& window, QString key) {
  BridgeResult<bridge::Bridge*> bind = bindOf(window);
  if (!bind) co_return bind.error();
  QCoro::Task<BridgeResult<QString>> asking = bind.value()->mainGetCommon(key);
  BridgeResult<QString> reply = co_await asking;
  co_return reply;
}

// The update dialogs: an untranslated title and text, the given buttons, 500 wide at most.
CustomAlertDialog* updateDialog(const QString& title, const QString& text, std::vector<QPushButton*> actions,
                                std::function<void()> onSubmit, std::function<void()> onCancel, QWidget* parent) {
  auto* content = new QLabel(text);
  // The version and the install's error come from the update server: shown as they came.
  content->setTextFormat(Qt::PlainText);
  content->setWordWrap(true);
  CustomAlertDialog::Options dialog;
  dialog.title = title;
  dialog.content = content;
  dialog.actions = std::move(actions);
  dialog.onSubmit = std::move(onSubmit);
  dialog.onCancel = std::move(onCancel);
  dialog.contentBoxWidth = kDialogWidth;
  return new CustomAlertDialog(std::move(dialog), parent);
}

QCoro::Task<> takeSoftwareUpdateUrl(QPointer<WindowContext> window, QVariantMap event) {
  const QVariant url = event.value("url");
  if (!window || url.typeId() != QMetaType::QString) co_return;
  if (std::shared_ptr<StateGlobal> state = window->registry().find<StateGlobal>()) {
    state->softwareUpdateUrl().set(url.toString());
  }
}

}  // namespace

UpdateCheck::UpdateCheck(WindowContext& window) : window_(window) {}

UpdateCheck::~UpdateCheck() {
  if (watched_) watched_->channel().removeListener(this);
}

UpdateCheck& UpdateCheck::of(WindowContext& window) {
  return *window.registry().findOrPut<UpdateCheck>([&] { return std::make_shared<UpdateCheck>(window); });
}

void UpdateCheck::checkUpdate(PlatformFfi& ffi) {
  BridgeResult<bool> custom = isCustomClient(window_);
  if (!custom || custom.value()) return;
  QPointer<WindowContext> window(&window_);
  ffi.registerEventHandler("check_software_update_finish", "check_software_update_finish",
                           [window](QVariantMap event) { return takeSoftwareUpdateUrl(window, std::move(event)); });
  linkQuery_ = window_.clock().startTimer(kLinkQueryDelay, false, [window] {
    if (!window) return;
    BridgeResult<bridge::Bridge*> bind = bindOf(*window);
    if (bind) QCoro::Task<BridgeResult<bridge::Unit>> asking = bind.value()->mainGetSoftwareUpdateUrl();
  });
}

void UpdateCheck::start() {
  if (started_) return;
  started_ = true;
  firstCheck_ = window_.clock().startTimer(kFirstCheck, false, [this] {
    armed_ = true;
    QCoro::Task<> checking = checkNow();
  });
  periodic_ = window_.clock().startTimer(kCheckPeriod, true, [this] { QCoro::Task<> checking = checkNow(); });
  if (MultiWindowHost* host = window_.windowHost()) watched_ = host->context(window_.id());
  if (watched_) watched_->channel().addListener(this);
  if (qGuiApp) connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &UpdateCheck::onApplicationStateChanged);
}

void UpdateCheck::onApplicationStateChanged(Qt::ApplicationState state) {
  if (state == Qt::ApplicationActive) checkOnActivation();
}

void UpdateCheck::checkOnActivation() {
  if (!armed_) return;
  if (lastCheck_ && window_.clock().now() - *lastCheck_ < kActivationInterval) return;
  QCoro::Task<> checking = checkNow();
}

QCoro::Task<> UpdateCheck::checkNow() {
  if (running_ || dialogOpen_ || installing_) co_return;
  running_ = true;
  lastCheck_ = window_.clock().now();
  QPointer<UpdateCheck> self(this);
  QCoro::Task<BridgeResult<QString>> asking = commonValue(window_, "qv-update-check");
  BridgeResult<QString> reply = co_await asking;
  if (!self) co_return;
  running_ = false;
  BridgeResult<std::optional<Offer>> offer = offerOf(reply);
  if (!offer) {
    qDebug().noquote() << "Vantor update check failed: " + offer.error().message;
    co_return;
  }
  if (!offer.value() || dialogOpen_ || installing_) co_return;
  QCoro::Task<> shown = showUpdateDialog(offer.value()->required, offer.value()->version);
}

QCoro::Task<> UpdateCheck::showUpdateDialog(bool required, QString version) {
  dialogOpen_ = true;
  if (required) {
    if (std::optional<WindowController> controller = window_.controller()) {
      controller->show();
      controller->focus();
    }
  }
  const QString message = offerText({required, version});
  QPointer<UpdateCheck> self(this);
  WindowContext* window = &window_;
  QCoro::Task<BridgeResult<QVariant>> shown =
      OverlayDialogManager::of(window_).show([self, window, required, message](DialogHandle handle) -> QWidget* {
        std::function<void()> dismiss = [close = handle.close] { close({}); };
        std::function<void()> update = [self, dismiss] {
          dismiss();
          if (self && !self->installing_) QCoro::Task<> installing = self->install();
        };
        std::vector<QPushButton*> actions;
        if (!required) {
          DialogButtonOptions outlined;
          outlined.isOutline = true;
          QPushButton* later = dialogButton(*window, "Later", dismiss, outlined);
          later->setObjectName("later");
          actions.push_back(later);
        }
        QPushButton* install = dialogButton(*window, "Update", update);
        install->setObjectName("update");
        actions.push_back(install);
        return updateDialog(required ? "Update required" : "Update available", message, std::move(actions), update,
                            required ? std::function<void()>() : dismiss, handle.parent);
      });
  BridgeResult<QVariant> result = co_await shown;
  if (!self) co_return;
  dialogOpen_ = false;
  // Shown nowhere: the next activation checks at once.
  if (!result) lastCheck_.reset();
}

QCoro::Task<> UpdateCheck::install() {
  installing_ = true;
  const QString loading = OverlayDialogManager::of(window_).showLoading("Updating Vantor...", false);
  QPointer<UpdateCheck> self(this);
  QCoro::Task<BridgeResult<QString>> asking = commonValue(window_, "qv-update-install");
  BridgeResult<QString> reply = co_await asking;
  if (!self) co_return;
  OverlayDialogManager::of(window_).dismissByTag(loading);
  installing_ = false;
  // A call that failed is reported like a failed install, so nothing is left waiting.
  if (!reply) {
    showUpdateError(reply.error().message);
  } else if (reply.value().startsWith("error:")) {
    showUpdateError(reply.value().mid(6));
  }
}

void UpdateCheck::showUpdateError(const QString& message) {
  WindowContext* window = &window_;
  QCoro::Task<BridgeResult<QVariant>> shown =
      OverlayDialogManager::of(window_).show([window, message](DialogHandle handle) -> QWidget* {
        std::function<void()> dismiss = [close = handle.close] { close({}); };
        QPushButton* ok = dialogButton(*window, "OK", dismiss);
        ok->setObjectName("ok");
        return updateDialog("Vantor", "The update could not be installed.\n" + message, {ok}, dismiss, dismiss,
                            handle.parent);
      });
}

}  // namespace vantor::ui
