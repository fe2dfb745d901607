#include "ui/common/widgets/session_option_dialogs.h"

#include <QCheckBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>
#include <deque>
#include <optional>

#include "ui/common/debouncer.h"
#include "ui/common/shared_state.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/theme.h"
#include "ui/common/widgets/msgbox.h"
#include "ui/common/widgets/overlay_dialog.h"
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
constexpr Millis kControlDebounce{1000};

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

// A one-line number field whose Enter is its own (it submits the text) rather than the dialog's.
class SubmitField : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;
  std::function<void(const QString&)> onSubmitted;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && onSubmitted) {
      onSubmitted(text());
      event->accept();
      return;
    }
    QLineEdit::keyPressEvent(event);
  }
};

// The trackpad speed control: a slider of 10 to 1000 in steps of 10 and the percentage field.
// Slider moves store the value and write it into the field; a typed valid value is stored as it
// is typed; the field's Enter goes to `onSubmitted`.
QWidget* trackpadSpeedControl(std::shared_ptr<int> speed, std::function<void(const QString&)> onTextChanged,
                              std::function<void(const QString&)> onSubmitted, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* slider = new QSlider(Qt::Horizontal, row);
  slider->setObjectName("trackpadSlider");
  slider->setAccessibleName("Trackpad speed");
  slider->setRange(kTrackpadMin, kTrackpadMax);
  slider->setSingleStep(10);
  slider->setPageStep(10);
  slider->setValue(*speed);
  slider->setMinimumWidth(200);
  layout->addWidget(slider, 3);
  auto* field = new SubmitField(QString::number(*speed), row);
  field->setObjectName("trackpadField");
  field->setAccessibleName("Trackpad speed");
  field->setFixedWidth(56);
  field->setAlignment(Qt::AlignCenter);
  field->onSubmitted = std::move(onSubmitted);
  layout->addWidget(field);
  layout->addWidget(new QLabel("%", row));
  layout->addStretch(2);
  QObject::connect(slider, &QSlider::valueChanged, row, [speed, field](int value) {
    const int stepped = std::clamp(static_cast<int>(std::lround(value / 10.0)) * 10, kTrackpadMin, kTrackpadMax);
    *speed = stepped;
    if (field->text() != QString::number(stepped)) field->setText(QString::number(stepped));
  });
  QObject::connect(field, &QLineEdit::textChanged, row, [speed, slider, onTextChanged](const QString& text) {
    if (onTextChanged) onTextChanged(text);
    bool ok = false;
    const int value = text.toInt(&ok);
    if (ok && value >= kTrackpadMin && value <= kTrackpadMax) {
      *speed = value;
      const QSignalBlocker quiet(slider);
      slider->setValue(value);
    }
  });
  return row;
}

// The custom image quality control: the quality slider (10 to 100 % in steps of 5, or to
// 2000 % in steps of 10 while "More" is ticked) and the frame-rate slider (5 to 120 in steps of
// 5); each setter hears the last value one second after the last move.
QWidget* imageQualityControl(WindowContext& window, double quality, double fps, std::function<void(double)> setQuality,
                             std::function<void(double)> setFps, bool showFps, bool showMoreQuality, QWidget* parent) {
  auto* content = new QWidget(parent);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  const int limit = showMoreQuality ? 2000 : 100;
  if (quality < 10 || quality > limit) quality = kDefaultQuality;
  if (fps < 5 || fps > 120) fps = kDefaultFps;

  struct Values {
    double quality;
    double fps;
    bool more;
    Debouncer qualityDebounce;
    Debouncer fpsDebounce;
  };
  auto values = std::make_shared<Values>(
      Values{quality, fps, quality > 100, Debouncer(window.clock(), kControlDebounce), Debouncer(window.clock(), kControlDebounce)});

  auto* qualityRow = new QHBoxLayout();
  content->setMinimumWidth(360);
  auto* qualitySlider = new QSlider(Qt::Horizontal, content);
  qualitySlider->setObjectName("qualitySlider");
  qualitySlider->setAccessibleName(translated(window, "Bitrate"));
  qualitySlider->setEnabled(static_cast<bool>(setQuality));
  auto* qualityText = new QLabel(content);
  qualityRow->addWidget(qualitySlider, 1);
  qualityRow->addWidget(qualityText);
  const QString bitrate = translated(window, "Bitrate");
  auto showQuality = [values, qualitySlider, qualityText, bitrate] {
    const QSignalBlocker quiet(qualitySlider);
    qualitySlider->setRange(10, values->more ? 2000 : 100);
    qualitySlider->setSingleStep(values->more ? 10 : 5);
    qualitySlider->setValue(static_cast<int>(std::lround(values->quality)));
    qualityText->setText(QString::number(std::lround(values->quality)) + "% " + bitrate);
  };
  auto feedQuality = [values, setQuality] {
    if (!setQuality) return;
    values->qualityDebounce.start([values, setQuality] { setQuality(values->quality); });
  };
  QObject::connect(qualitySlider, &QSlider::valueChanged, content, [values, showQuality, feedQuality](int value) {
    const int step = values->more ? 10 : 5;
    values->quality = std::clamp(static_cast<int>(std::lround(value / double(step))) * step, 10, values->more ? 2000 : 100);
    showQuality();
    feedQuality();
  });
  if (showMoreQuality) {
    auto* more = new QCheckBox(translated(window, "More"), content);
    more->setObjectName("more");
    more->setChecked(values->more);
    QObject::connect(more, &QCheckBox::toggled, content, [values, showQuality, feedQuality](bool on) {
      values->more = on;
      if (!on && values->quality > 100) values->quality = 100;
      showQuality();
      feedQuality();
    });
    qualityRow->addWidget(more);
  }
  column->addLayout(qualityRow);
  showQuality();

  if (showFps) {
    auto* fpsRow = new QHBoxLayout();
    auto* fpsSlider = new QSlider(Qt::Horizontal, content);
    fpsSlider->setObjectName("fpsSlider");
    fpsSlider->setAccessibleName(translated(window, "FPS"));
    fpsSlider->setRange(5, 120);
    fpsSlider->setSingleStep(5);
    fpsSlider->setValue(static_cast<int>(std::lround(values->fps)));
    fpsSlider->setEnabled(static_cast<bool>(setFps));
    const QString fpsWord = translated(window, "FPS");
    auto* fpsText = new QLabel(QString::number(std::lround(values->fps)) + " " + fpsWord, content);
    QObject::connect(fpsSlider, &QSlider::valueChanged, content, [values, fpsText, fpsWord, setFps](int value) {
      values->fps = std::clamp(static_cast<int>(std::lround(value / 5.0)) * 5, 5, 120);
      fpsText->setText(QString::number(std::lround(values->fps)) + " " + fpsWord);
      if (setFps) values->fpsDebounce.start([values, setFps] { setFps(values->fps); });
    });
    fpsRow->addWidget(fpsSlider, 1);
    fpsRow->addWidget(fpsText);
    column->addLayout(fpsRow);
  }
  return content;
}

// Runs the image quality dialog's core calls one after another, in the order they were asked.
struct QualitySender {
  WindowContext* window;
  QUuid sessionId;
  int initialQuality;
  int initialFps;
  bool hideFps;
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
    bridge::Bridge* core = sender->window->bridge();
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
  if (weak.expired()) co_return;

  auto sender = std::make_shared<QualitySender>(QualitySender{window, sessionId, quality, fps, hideFps});
  OverlayDialogManager& dialogs = OverlayDialogManager::of(*window);
  QPointer<OverlayDialogManager> manager(&dialogs);
  QCoro::Task<BridgeResult<QVariant>> shown =
      dialogs.show([window, sender, manager, quality, fps, hideFps, hideMoreQuality](DialogHandle handle) {
        auto* content = imageQualityControl(
            *window, quality, fps, [sender](double q) { setCustomValues(sender, q, std::nullopt); },
            [sender](double f) { setCustomValues(sender, std::nullopt, f); }, !hideFps, !hideMoreQuality, nullptr);
        content->setObjectName("customImageQuality");
        auto close = [sender, manager] {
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

QCoro::Task<> openSetOSPassword(WindowContext* window, QUuid sessionId, bool login, std::optional<QString> preset,
                                std::function<void()> onClose) {
  bridge::Bridge* core = window->bridge();
  if (!core) co_return;
  QString password;
  if (preset) {
    password = *preset;
  } else {
    const BridgeResult<std::optional<QString>> stored = co_await core->sessionGetOption(sessionId, "os-password");
    password = stored && stored.value() ? *stored.value() : QString();
  }
  core = window->bridge();
  if (!core) co_return;
  const BridgeResult<std::optional<QString>> autoLoginText = co_await core->sessionGetOption(sessionId, "auto-login");
  const bool autoLogin = autoLoginText && autoLoginText.value() && !autoLoginText.value()->isEmpty();

  OverlayDialogManager& dialogs = OverlayDialogManager::of(*window);
  QCoro::Task<BridgeResult<QVariant>> shown =
      dialogs.show([window, sessionId, login, password, autoLogin, onClose](DialogHandle handle) {
        auto* content = new QWidget();
        content->setObjectName("osPassword");
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(titleRow(*window, ":/assets/password.svg", "OS Password", content));
        auto* field = new QLineEdit(password, content);
        field->setObjectName("osPasswordField");
        field->setEchoMode(QLineEdit::Password);
        field->setAccessibleName(translated(*window, "OS Password"));
        column->addWidget(field);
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
        QPushButton* cancelButton = dialogButton(*window, "Cancel", cancel, DialogButtonOptions::outlined());
        cancelButton->setObjectName("Cancel");
        QPushButton* ok = dialogButton(*window, "OK", submit);
        ok->setObjectName("OK");
        CustomAlertDialog::Options alert;
        alert.content = content;
        alert.actions = {cancelButton, ok};
        alert.onSubmit = submit;
        alert.onCancel = cancel;
        auto* box = new CustomAlertDialog(alert, handle.parent);
        field->setFocus();
        return box;
      });
}

struct TrackpadState {
  int initial = 100;
  std::shared_ptr<int> value;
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

void showSetOSPassword(WindowContext& window, QUuid sessionId, bool typeAfterSaving, std::optional<QString> preset,
                       std::function<void()> onClose) {
  QCoro::Task<> opening = openSetOSPassword(&window, sessionId, typeAfterSaving, std::move(preset), std::move(onClose));
}

void showRestartRemoteDevice(WindowContext& window, const PeerInfo& pi, const QString& peerId, QUuid sessionId) {
  const QString text = translated(window, "Are you sure you want to restart") + " \n" + pi.username + "@" +
                       pi.hostname + "(" + peerId + ") ?";
  WindowContext* context = &window;
  QCoro::Task<BridgeResult<QVariant>> shown =
      OverlayDialogManager::of(window).show([context, text](DialogHandle handle) {
        auto* content = new QWidget();
        content->setObjectName("restartRemoteDevice");
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(titleRow(*context, ":/assets/warning.svg", "Restart remote device", content));
        auto* label = new QLabel(text, content);
        label->setWordWrap(true);
        column->addWidget(label);
        auto cancel = [handle] { handle.close(QVariant()); };
        auto submit = [handle] { handle.close(true); };
        QPushButton* cancelButton = dialogButton(*context, "Cancel", cancel, DialogButtonOptions::outlined());
        cancelButton->setObjectName("Cancel");
        QPushButton* ok = dialogButton(*context, "OK", submit);
        ok->setObjectName("OK");
        CustomAlertDialog::Options alert;
        alert.content = content;
        alert.actions = {cancelButton, ok};
        alert.onSubmit = submit;
        alert.onCancel = cancel;
        return new CustomAlertDialog(alert, handle.parent);
      });
  [](QCoro::Task<BridgeResult<QVariant>> answer, WindowContext* window, QUuid sessionId) -> QCoro::Task<> {
    const BridgeResult<QVariant> result = co_await answer;
    if (!result || result.value() != QVariant(true)) co_return;
    if (bridge::Bridge* core = window->bridge()) core->sessionRestartRemoteDevice(sessionId);
  }(std::move(shown), context, sessionId);
}

void showConfirmSwitchSidesDialog(WindowContext& window, QUuid sessionId, const QString& peerId) {
  WindowContext* context = &window;
  QCoro::Task<BridgeResult<QVariant>> shown =
      OverlayDialogManager::of(window).show([context, sessionId, peerId](DialogHandle handle) {
        QWidget* content =
            msgboxContent(*context, "info", "Switch Sides", "Please confirm if you want to share your desktop?");
        content->setObjectName("switchSides");
        auto cancel = [handle] { handle.close(QVariant()); };
        auto submit = [context, sessionId, peerId, handle] {
          [](WindowContext* window, QUuid sessionId, QString peerId, DialogHandle handle) -> QCoro::Task<> {
            if (bridge::Bridge* core = window->bridge()) co_await core->sessionSwitchSides(sessionId);
            closeConnection(*window, peerId);
            handle.close(QVariant());
          }(context, sessionId, peerId, handle);
        };
        QPushButton* cancelButton = dialogButton(*context, "Cancel", cancel, DialogButtonOptions::outlined());
        cancelButton->setObjectName("Cancel");
        QPushButton* ok = dialogButton(*context, "OK", submit);
        ok->setObjectName("OK");
        CustomAlertDialog::Options alert;
        alert.content = content;
        alert.actions = {cancelButton, ok};
        alert.onSubmit = submit;
        alert.onCancel = cancel;
        alert.contentBoxWidth = kMaxBoxWidth;
        return new CustomAlertDialog(alert, handle.parent);
      });
}

void trackpadSpeedDialog(WindowContext& window, QUuid sessionId, FFI& session) {
  auto state = std::make_shared<TrackpadState>();
  state->initial = session.inputModel().trackpadSpeed;
  state->value = std::make_shared<int>(state->initial);
  state->text = QString::number(state->initial);
  WindowContext* context = &window;
  std::weak_ptr<FFI> weak = session.weak_from_this();
  QCoro::Task<BridgeResult<QVariant>> shown =
      OverlayDialogManager::of(window).show([context, sessionId, weak, state](DialogHandle handle) {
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
        column->addWidget(trackpadSpeedControl(
            state->value, [state](const QString& text) { state->text = text; },
            [ok](const QString& text) { ok(text); }, content));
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
        alert.onSubmit = [ok] { ok(std::nullopt); };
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
