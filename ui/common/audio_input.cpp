#include "ui/common/audio_input.h"

#include <QDebug>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include "ui/common/shell_helpers.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {

QString AudioInput::defaultDevice(WindowContext& window) {
  bridge::Bridge* core = window.bridge();
  const BridgeResult<bool> loopback = core ? core->mainAudioSupportLoopback() : BridgeResult<bool>(false);
  return loopback && loopback.value() ? translated(window, "System Sound") : QString();
}

QCoro::Task<AudioInputList> AudioInput::load(WindowContext& window, bool isCm) {
  QPointer<WindowContext> guard(&window);
  AudioInputList list;
  bridge::Bridge* core = window.bridge();
  if (!core) co_return list;
  const QString fallback = defaultDevice(window);
  QCoro::Task<BridgeResult<QStringList>> listing = core->mainGetSoundInputs();
  const BridgeResult<QStringList> inputs = co_await listing;
  if (!guard) co_return list;
  if (!inputs) qWarning().noquote() << "sound inputs: " + inputs.error().message;
  if (!fallback.isEmpty()) list.devices << fallback;
  if (inputs) list.devices << inputs.value();
  core = guard->bridge();
  if (!core) co_return list;
  QCoro::Task<BridgeResult<QString>> asking = core->getVoiceCallInputDevice(isCm);
  const BridgeResult<QString> current = co_await asking;
  list.current = current && !current.value().isEmpty() ? current.value() : fallback;
  co_return list;
}

QCoro::Task<BridgeResult<bridge::Unit>> AudioInput::setDevice(WindowContext& window, QString device, bool isCm) {
  bridge::Bridge* core = window.bridge();
  if (!core) co_return bridge::BridgeError{"NO_BRIDGE", "the window has no core", {}};
  const QString stored = device == defaultDevice(window) ? QString() : device;
  QCoro::Task<BridgeResult<bridge::Unit>> setting = core->setVoiceCallInputDevice(isCm, stored);
  co_return co_await setting;
}

QWidget* AudioInput::build(WindowContext& window, Builder builder, bool isCm, QWidget* parent) {
  auto* holder = new QWidget(parent);
  holder->setObjectName("audioInput");
  auto* layout = new QVBoxLayout(holder);
  layout->setContentsMargins(0, 0, 0, 0);
  QPointer<QWidget> shown(holder);
  QPointer<WindowContext> guard(&window);
  [](QPointer<QWidget> shown, QPointer<WindowContext> guard, Builder builder, bool isCm) -> QCoro::Task<> {
    QCoro::Task<AudioInputList> loading = load(*guard, isCm);
    const AudioInputList inputs = co_await loading;
    if (!shown || !guard || inputs.devices.isEmpty() || !builder) co_return;
    std::function<void(const QString&)> choose = [guard, isCm](const QString& device) {
      if (guard) QCoro::Task<BridgeResult<bridge::Unit>> setting = setDevice(*guard, device, isCm);
    };
    if (QWidget* control = builder(inputs.devices, inputs.current, choose)) shown->layout()->addWidget(control);
  }(shown, guard, std::move(builder), isCm);
  return holder;
}

QCoro::Task<AudioInputList> audioInputsForVoiceCall(WindowContext& window) {
  QCoro::Task<AudioInputList> loading = AudioInput::load(window, false);
  co_return co_await loading;
}

void selectAudioInputForVoiceCall(WindowContext& window, const QString& device) {
  QCoro::Task<BridgeResult<bridge::Unit>> setting = AudioInput::setDevice(window, device, false);
}

}  // namespace vantor::ui
