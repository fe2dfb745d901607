#include "ui/common/widgets/session_option_dialogs.h"

#include <QCheckBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <deque>
#include <optional>
#include <utility>

#include "ui/common/shared_state.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/theme.h"
#include "ui/common/widgets/dialog.h"
#include "ui/common/widgets/msgbox.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/widgets/setting_widgets.h"
#include "ui/common/widgets/toolbar_controls_neighbours.h"
#include "ui/desktop/widgets/desktop_tab_controller.h"
#include "ui/generated_bridge/bridge.h"
#include "ui/models/ffi.h"
#include "ui/models/input_model.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/peer_info.h"

namespace vantor::ui {
namespace {

constexpr int kTrackpadMin = 10;
constexpr int kTrackpadMax = 1000;
constexpr int kDefaultQuality = 50;
constexpr int kDefaultFps = 30;

// A title row of an icon and the translated title, in the dialog title's style.
QWidget* titleRow(WindowContext& window, const QString& icon, const QString& title, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 8);
  auto* picture = new QLabel(row);
  picture->setPixmap(QIcon(icon).pixmap(24, 24));
  layout->addWidget(picture);
  auto* text = new QLabel(translated(window, title), row);
  text->setProperty("role", "title");
  layout->addWidget(text, 1);
  return row;
}

// Runs the image quality dialog's core calls one after another, in the order they were asked.
struct QualitySender {
  // The control hands over its last values when it goes, also as its window closes.
  QPointer<WindowContext> window;
  QUuid sessionId;
  int initialQuality = kDefaultQuality;
  int initialFps = kDefaultFps;
  bool hideFps = false;
  bool qualitySent = false;
  bool fpsSent = false;
  std::deque<std::pair<bool, int>> queue;  // (quality?, value)
  bool running = false;
};

QCoro::Task<> drain(std::shared_ptr<QualitySender> sender) {
  sender->running = true;
  while (!sender->queue.empty()) {
    const auto [isQuality, value] = sender->queue.front();
    sender->queue.pop_front();
    bridge::Bridge* core = sender->window ? sender->window->bridge() : nullptr;
    if (!core) continue;
    if (isQuality) {
      co_await core->sessionSetCustomImageQuality(sender->sessionId, value);
    } else {
      co_await core->sessionSetCustomFps(sender->sessionId, value);
    }
  }
  sender->running = false;
}

void setCustomValues(const std::shared_ptr<QualitySender>& sender, std::optional<double> quality,
                     std::optional<double> fps) {
  qDebug().noquote() << "setCustomValues quality:" << (quality ? QString::number(*quality) : QString("null"))
                     << ", fps:" << (fps ? QString::number(*fps) : QString("null"));
  if (quality) {
    sender->qualitySent = true;
    sender->queue.push_back({true, static_cast<int>(*quality)});
  }
  if (fps) {
    sender->fpsSent = true;
    sender->queue.push_back({false, static_cast<int>(*fps)});
  }
  if (!sender->qualitySent) {
    sender->qualitySent = true;
    sender->queue.push_back({true, sender->initialQuality});
  }
  if (!sender->hideFps && !sender->fpsSent) {
    sender->fpsSent = true;
    sender->queue.push_back({false, sender->initialFps});
  }
  if (!sender->running) QCoro::Task<> draining = drain(sender);
}

bool versionBelow(WindowContext& window, const QString& version, const QString& than) {
  const BridgeResult<int64_t> cmp = versionCmp(window, version, than);
  return cmp && cmp.value() < 0;
}

QCoro::Task<> openCustomImageQuality(QUuid sessionId, QString peerId, std::weak_ptr<FFI> weak) {
  std::shared_ptr<FFI> session = weak.lock();
  if (!session || !session->window().bridge()) co_return;
  WindowContext* window = &session->window();
  const QString version = session->ffiModel().pi().version;
  // The session's own view: its Close then leaves the window's other sessions' dialogs open.
  QPointer<OverlayDialogManager> manager(&session->dialogManager());
  session.reset();

  std::shared_ptr<ConnectionType> type = ConnectionTypeState::find(window->registry(), peerId);
  const bool direct = type && type->directType().value().isEmpty();
  const BridgeResult<bool> publicServer = co_await window->bridge()->mainIsUsingPublicServer();
  const bool onPublic = publicServer && publicServer.value();
  const bool hideFps = (onPublic && !direct) || versionBelow(*window, version, "1.2.0");
  const bool hideMoreQuality = (onPublic && !direct) || versionBelow(*window, version, "1.2.2");

  bridge::Bridge* core = window->bridge();
  if (!core || weak.expired()) co_return;
  const BridgeResult<std::optional<QList<int32_t>>> stored = co_await core->sessionGetCustomImageQuality(sessionId);
  int quality = stored && stored.value() && !stored.value()->isEmpty() ? stored.value()->first() : kDefaultQuality;
  if (quality < 10 || quality > (hideMoreQuality ? 100 : 2000)) quality = kDefaultQuality;
  core = window->bridge();
  if (!core || weak.expired()) co_return;
  const BridgeResult<std::optional<QString>> fpsText = co_await core->sessionGetOption(sessionId, "custom-fps");
  bool isNumber = false;
  const double fpsValue = fpsText && fpsText.value() ? fpsText.value()->trimmed().toDouble(&isNumber) : 0;
  int fps = isNumber ? static_cast<int>(fpsValue) : kDefaultFps;
  if (fps < 5 || fps > 120) fps = kDefaultFps;
  if (weak.expired() || !manager) co_return;

  auto sender = std::make_shared<QualitySender>();
  sender->window = window;
  sender->sessionId = sessionId;
  sender->initialQuality = quality;
  sender->initialFps = fps;
  sender->hideFps = hideFps;
  QCoro::Task<BridgeResult<QVariant>> shown =
      manager->show([window, sender, manager, quality, fps, hideFps, hideMoreQuality](DialogHandle handle) {
        CustomImageQualityControl::Options control;
        control.quality = quality;
        control.fps = fps;
        control.setQuality = [sender](double q) { setCustomValues(sender, q, std::nullopt); };
        control.setFps = [sender](double f) { setCustomValues(sender, std::nullopt, f); };
        control.showFps = !hideFps;
        control.showMoreQuality = !hideMoreQuality;
        CustomImageQualityControl* content = customImageQualityControl(*window, control);
        content->setObjectName("customImageQuality");
        content->setMinimumWidth(360);
        auto close = [sender, manager, moved = QPointer<CustomImageQualityControl>(content)] {
          // A move of the last second goes first; the initial values then fill in only what it left.
          if (moved) moved->flush();
          setCustomValues(sender, std::nullopt, std::nullopt);
          if (manager) manager->dismissAll();
        };
        QPushButton* button = dialogButton(*window, "Close", close);
        button->setObjectName("Close");
        CustomAlertDialog::Options alert;
        alert.title = translated(*window, "Custom Image Quality");
        alert.content = content;
        alert.actions = {button};
        alert.onCancel = [handle] { handle.close(QVariant()); };
        return new CustomAlertDialog(alert, handle.parent);
      });
}

QCoro::Task<> openSetOSPassword(WindowContext* window, QUuid sessionId, QPointer<OverlayDialogManager> manager,
                                bool login, std::optional<QString> preset, std::function<void()> givenOnClose) {
  // Once, also when the dialog is dismissed from elsewhere (its session's or the window's
  // dismissing): a caller may hold something until the dialog is gone.
  auto closeRan = std::make_shared<bool>(false);
  std::function<void()> onClose = [closeRan, givenOnClose = std::move(givenOnClose)] {
    if (std::exchange(*closeRan, true)) return;
    if (givenOnClose) givenOnClose();
  };
  bridge::Bridge* core = window->bridge();
  if (!core) {
    if (onClose) onClose();
    co_return;
  }
  QString password;
  if (preset) {
    password = *preset;
  } else {
    const BridgeResult<std::optional<QString>> stored = co_await core->sessionGetOption(sessionId, "os-password");
    password = stored && stored.value() ? *stored.value() : QString();
  }
  core = window->bridge();
  if (!core) {
    if (onClose) onClose();
    co_return;
  }
  const BridgeResult<std::optional<QString>> autoLoginText = co_await core->sessionGetOption(sessionId, "auto-login");
  const bool autoLogin = autoLoginText && autoLoginText.value() && !autoLoginText.value()->isEmpty();

  // The session went while the options were read: there is nothing to ask for any more.
  if (!manager) {
    if (onClose) onClose();
    co_return;
  }
  QCoro::Task<BridgeResult<QVariant>> shown =
      manager->show([window, sessionId, login, password, autoLogin, onClose](DialogHandle handle) {
        auto* content = new QWidget();
        content->setObjectName("osPassword");
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(titleRow(*window, ":/assets/password.svg", "OS Password", content));
        PasswordView::Options passwordOptions;
        passwordOptions.autoFocus = true;
        auto* view = new PasswordView(*window, passwordOptions, content);
        QLineEdit* field = view->lineEdit();
        field->setObjectName("osPasswordField");
        field->setText(password);
        column->addWidget(view);
        auto* autoLoginBox = new QCheckBox(translated(*window, "Auto Login"), content);
        autoLoginBox->setObjectName("autoLogin");
        autoLoginBox->setChecked(autoLogin);
        column->addWidget(autoLoginBox);

        QPointer<QLineEdit> fieldRef(field);
        QPointer<QCheckBox> boxRef(autoLoginBox);
        auto cancel = [handle, onClose] {
          handle.close(QVariant());
          if (onClose) onClose();
        };
        auto submit = [window, sessionId, login, handle, onClose, fieldRef, boxRef] {
          if (!fieldRef || !boxRef) return;
          const QString text = fieldRef->text().trimmed();
          const bool on = boxRef->isChecked();
          if (bridge::Bridge* core = window->bridge()) {
            core->sessionPeerOption(sessionId, "os-password", text);
            core->sessionPeerOption(sessionId, "auto-login", on ? "Y" : "");
            if (!text.isEmpty() && login) core->sessionInputOsPassword(sessionId, text);
          }
          handle.close(QVariant());
          if (onClose) onClose();
        };
        return cancelOkDialog(*window, content, cancel, submit, handle.parent);
      });
  co_await shown;
  onClose();
}

struct TrackpadState {
  int initial = 100;
  int value = 100;  // the control's speed holder
  QString text;
  bool saving = false;
  QPointer<QPushButton> ok;
  QPointer<QPushButton> cancel;
  void setSaving(bool on) {
    saving = on;
    if (ok) ok->setEnabled(!on);
    if (cancel) cancel->setEnabled(!on);
  }
};

QCoro::Task<> saveTrackpadSpeed(WindowContext* window, QUuid sessionId, std::weak_ptr<FFI> weak,
                                std::shared_ptr<TrackpadState> state, int speed, DialogHandle handle) {
  if (speed != state->initial) {
    bridge::Bridge* core = window->bridge();
    if (!core) {
      state->setSaving(false);
      co_return;
    }
    const BridgeResult<bridge::Unit> saved = co_await core->sessionSetTrackpadSpeed(sessionId, speed);
    if (!saved) {
      qWarning().noquote() << "Failed to save trackpad speed: " + saved.error().message;
      showToast(*window, translated(*window, "Failed"), ToastOptions{.error = true});
      state->setSaving(false);
      co_return;
    }
    if (std::shared_ptr<FFI> session = weak.lock()) co_await session->inputModel().updateTrackpadSpeed();
  }
  handle.close(QVariant());
}

}  // namespace

bool isValidTrackpadSpeed(const QString& text) {
  bool ok = false;
  const int value = text.toInt(&ok);
  return ok && value >= kTrackpadMin && value <= kTrackpadMax;
}

void customImageQualityDialog(QUuid sessionId, const QString& peerId, std::shared_ptr<FFI> session) {
  if (!session) return;
  QCoro::Task<> opening = openCustomImageQuality(sessionId, peerId, session);
}

void showSetOSPassword(WindowContext& window, QUuid sessionId, OverlayDialogManager& dialogs, bool typeAfterSaving,
                       std::optional<QString> preset, std::function<void()> onClose) {
  QCoro::Task<> opening = openSetOSPassword(&window, sessionId, QPointer<OverlayDialogManager>(&dialogs),
                                            typeAfterSaving, std::move(preset), std::move(onClose));
}

void showRestartRemoteDevice(WindowContext& window, const PeerInfo& pi, const QString& peerId, QUuid sessionId,
                             OverlayDialogManager& dialogs) {
  const QString text = translated(window, "Are you sure you want to restart") + " \n" + pi.username + "@" +
                       pi.hostname + "(" + peerId + ") ?";
  WindowContext* context = &window;
  QCoro::Task<BridgeResult<QVariant>> shown =
      dialogs.show([context, text](DialogHandle handle) {
        auto* content = new QWidget();
        content->setObjectName("restartRemoteDevice");
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(titleRow(*context, ":/assets/warning.svg", "Restart remote device", content));
        auto* label = new QLabel(text, content);
        label->setTextFormat(Qt::PlainText);  // the user and host names are the peer's
        label->setWordWrap(true);
        column->addWidget(label);
        auto cancel = [handle] { handle.close(QVariant()); };
        auto submit = [handle] { handle.close(true); };
        return cancelOkDialog(*context, content, cancel, submit, handle.parent);
      });
  [](QCoro::Task<BridgeResult<QVariant>> answer, WindowContext* window, QUuid sessionId) -> QCoro::Task<> {
    const BridgeResult<QVariant> result = co_await answer;
    if (!result || result.value() != QVariant(true)) co_return;
    if (bridge::Bridge* core = window->bridge()) core->sessionRestartRemoteDevice(sessionId);
  }(std::move(shown), context, sessionId);
}

void showConfirmSwitchSidesDialog(WindowContext& window, QUuid sessionId, const QString& peerId,
                                  OverlayDialogManager& dialogs) {
  WindowContext* context = &window;
  QCoro::Task<BridgeResult<QVariant>> shown =
      dialogs.show([context, sessionId, peerId](DialogHandle handle) {
        QWidget* content =
            msgboxContent(*context, "info", "Switch Sides", "Please confirm if you want to share your desktop?");
        content->setObjectName("switchSides");
        auto cancel = [handle] { handle.close(QVariant()); };
        // One request, however often OK or Enter is pressed while it goes out.
        auto sent = std::make_shared<bool>(false);
        auto submit = [context, sessionId, peerId, handle, sent] {
          if (*sent) return;
          *sent = true;
          [](WindowContext* window, QUuid sessionId, QString peerId, DialogHandle handle) -> QCoro::Task<> {
            if (bridge::Bridge* core = window->bridge()) co_await core->sessionSwitchSides(sessionId);
            closeConnection(*window, peerId);
            handle.close(QVariant());
          }(context, sessionId, peerId, handle);
        };
        return cancelOkDialog(*context, content, cancel, submit, handle.parent, kMaxBoxWidth);
      });
}

void trackpadSpeedDialog(WindowContext& window, QUuid sessionId, FFI& session) {
  auto state = std::make_shared<TrackpadState>();
  state->initial = session.inputModel().trackpadSpeed;
  state->value = state->initial;
  state->text = QString::number(state->initial);
  WindowContext* context = &window;
  std::weak_ptr<FFI> weak = session.weak_from_this();
  // The session's own: other tabs' dismissing leaves it open.
  QCoro::Task<BridgeResult<QVariant>> shown =
      session.dialogManager().show([context, sessionId, weak, state](DialogHandle handle) {
        auto ok = [context, sessionId, weak, state, handle](std::optional<QString> submitted) {
          if (state->saving) return;
          if (submitted) state->text = *submitted;
          if (!isValidTrackpadSpeed(state->text)) {
            showToast(*context,
                      translated(*context, "Invalid format") + ": " + QString::number(kTrackpadMin) + "-" +
                          QString::number(kTrackpadMax),
                      ToastOptions{.error = true});
            return;
          }
          state->setSaving(true);
          QCoro::Task<> saving = saveTrackpadSpeed(context, sessionId, weak, state, state->text.toInt(), handle);
        };
        auto* content = new QWidget();
        content->setObjectName("trackpadSpeed");
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        TrackpadSpeedControl::Callbacks callbacks;
        callbacks.onTextChanged = [state](const QString& text) { state->text = text; };
        callbacks.onTextSubmitted = [ok](const QString& text) { ok(text); };
        auto* control = new TrackpadSpeedControl(*context, state->value, callbacks, content);
        control->slider()->setMinimumWidth(200);
        column->addWidget(control);
        QPointer<QLineEdit> field(control->field());
        auto cancel = [state, handle] {
          if (!state->saving) handle.close(QVariant());
        };
        QPushButton* cancelButton = dialogButton(*context, "Cancel", cancel, DialogButtonOptions::outlined());
        cancelButton->setObjectName("Cancel");
        QPushButton* okButton = dialogButton(*context, "OK", [ok] { ok(std::nullopt); });
        okButton->setObjectName("OK");
        state->ok = okButton;
        state->cancel = cancelButton;
        CustomAlertDialog::Options alert;
        alert.title = translated(*context, "Trackpad speed");
        alert.content = content;
        alert.actions = {cancelButton, okButton};
        // Enter in the field was the field's submission already.
        alert.onSubmit = [ok, field] {
          if (!field || !field->hasFocus()) ok(std::nullopt);
        };
        alert.onCancel = cancel;
        auto* box = new CustomAlertDialog(alert, handle.parent);
        for (QLabel* label : box->findChildren<QLabel*>()) {
          if (label->property("role") == "title") {
            QFont font = label->font();
            font.setPixelSize(21);
            label->setFont(font);
          }
        }
        return box;
      });
}

}  // namespace vantor::ui
