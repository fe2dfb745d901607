#include <QJsonDocument>

#include "ui/models/ffi.h"
#include "ui/models/input_model.h"

namespace vantor::ui {

void InputModel::tapDown(MouseButtons button) { QCoro::Task<> pressing = sendMouse("down", button); }

void InputModel::tapUp(MouseButtons button) { QCoro::Task<> releasing = sendMouse("up", button); }

void InputModel::scroll(int y) {
  std::shared_ptr<FFI> parent = parent_.lock();
  bridge::Bridge* bridge = parent ? parent->window().bridge() : nullptr;
  if (!bridge || cameraView()) return;
  MouseMessage message{{"id", parent->id()}, {"type", "wheel"}, {"y", QString::number(y)}};
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> sending = bridge->sessionSendMouse(sessionId, modify(message).toJson());
}

}  // namespace vantor::ui
