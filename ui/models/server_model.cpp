#include "ui/models/server_model.h"

namespace vantor::ui {

ServerModel& ServerModel::of(WindowContext& window) {
  return *window.registry().findOrPut<ServerModel>([] { return std::make_shared<ServerModel>(); });
}

QCoro::Task<BridgeResult<bridge::Unit>> ServerModel::startService(WindowContext& window) {
  serviceStarted_ = true;
  BridgeResult<bridge::Bridge*> bind = bindOf(window);
  if (!bind) co_return bind.error();
  QCoro::Task<BridgeResult<bridge::Unit>> starting = bind.value()->mainStartService();
  BridgeResult<bridge::Unit> started = co_await starting;
  co_return started;
}

}  // namespace vantor::ui
