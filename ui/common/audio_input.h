// The input device of a voice call: the core's sound inputs (on Linux its PulseAudio sources),
// with "System Sound" first where the core can capture the machine's own sound, and the device
// the call uses now. Choosing "System Sound" stores the empty text, the core's default. GUI
// thread; the loads are asynchronous because the core lists its devices off the GUI thread.
#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>

#include "ui/common/options.h"

class QWidget;

namespace vantor::ui {

struct AudioInputList {
  QStringList devices;
  QString current;
};

class AudioInput {
 public:
  // Makes the control from the devices, the current one and the choosing action.
  using Builder = std::function<QWidget*(const QStringList& devices, const QString& current,
                                         std::function<void(const QString& device)> setDevice)>;

  // The translated "System Sound" where loopback capture works, else the empty text.
  static QString defaultDevice(WindowContext& window);
  // No devices when the core lists none and cannot capture loopback; the current device is the
  // default one while the core names none.
  static QCoro::Task<AudioInputList> load(WindowContext& window, bool isCm);
  static QCoro::Task<BridgeResult<bridge::Unit>> setDevice(WindowContext& window, QString device, bool isCm);
  // A holder that shows what `builder` makes once the devices are known; nothing without
  // devices.
  static QWidget* build(WindowContext& window, Builder builder, bool isCm, QWidget* parent = nullptr);
};

// The voice call's inputs on the controlling side, for the toolbar's voice-call menu.
QCoro::Task<AudioInputList> audioInputsForVoiceCall(WindowContext& window);
void selectAudioInputForVoiceCall(WindowContext& window, const QString& device);

}  // namespace vantor::ui
