#include <QJsonDocument>

#include "ui/models/ffi.h"
#include "ui/models/input_model.h"

namespace vantor::ui {

QString mouseButtonName(MouseButtons button) {
  switch (button) {
    case MouseButtons::left: return "left";
    case MouseButtons::right: return "right";
    case MouseButtons::wheel: return "wheel";
    case MouseButtons::back: return "back";
  }
  return {};
}

void InputModel::tap(MouseButtons button) {
  tapDown(button);
  tapUp(button);
}

void InputModel::tapDown(MouseButtons button) { sendMouseStandIn("down", button); }

void InputModel::tapUp(MouseButtons button) { sendMouseStandIn("up", button); }

void InputModel::scroll(int y) {
  std::shared_ptr<FFI> parent = parent_.lock();
  bridge::Bridge* bridge = parent ? parent->window().bridge() : nullptr;
  if (!bridge || cameraView()) return;
  const QJsonObject message = modifyStandIn({{"id", parent->id()}, {"type", "wheel"}, {"y", QString::number(y)}});
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> sending =
      bridge->sessionSendMouse(sessionId, QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

QCoro::Task<> InputModel::tapHidKey(int32_t code) {
  std::shared_ptr<FFI> parent = parent_.lock();
  if (!parent) co_return;
  std::weak_ptr<FFI> weak = parent_;
  UiClock& clock = parent->window().clock();
  parent.reset();
  // The peer types the usage; the character only has to be there.
  const QString placeholder("a");
  newKeyboardMode(placeholder, code, true);
  co_await clock.sleep(Millis(100));
  if (weak.expired()) co_return;
  newKeyboardMode(placeholder, code, false);
}

void InputModel::sendMouseStandIn(const QString& type, MouseButtons button) {
  standIn("InputModel.sendMouse", {type, mouseButtonName(button)});
}

bool InputModel::relativeMouseModeStandIn() {
  standIn("InputModel.relativeMouseMode");
  return false;
}

void InputModel::sendMobileRelativeMouseMoveStandIn(double dx, double dy) {
  standIn("InputModel.sendMobileRelativeMouseMove", {dx, dy});
}

QJsonObject InputModel::modifyStandIn(QJsonObject message) {
  standIn("InputModel.modify");
  return message;
}

}  // namespace vantor::ui
