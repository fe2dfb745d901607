#include "ui/generated_bridge/port_registry.h"

#include <QMetaObject>

#include <vector>

namespace vantor::ui::bridge {

PortRegistry& PortRegistry::process() {
  static PortRegistry registry;
  return registry;
}

bool PortRegistry::postRoutine(int64_t port, const PortValue* value) {
  return value && process().post(port, value);
}

int64_t PortRegistry::open(QObject* owner, Handler handler) {
  std::lock_guard lock(mutex_);
  const int64_t port = next_port_++;
  ports_.emplace(port, Port{owner, std::make_shared<Handler>(std::move(handler))});
  return port;
}

int64_t PortRegistry::unheardPort() {
  std::lock_guard lock(mutex_);
  return next_port_++;
}

void PortRegistry::close(int64_t port) {
  std::lock_guard lock(mutex_);
  ports_.erase(port);
}

void PortRegistry::closeAll(const QObject* owner) {
  std::vector<std::shared_ptr<Handler>> closed;
  {
    std::lock_guard lock(mutex_);
    for (auto it = ports_.begin(); it != ports_.end();) {
      if (it->second.owner == owner) {
        closed.push_back(it->second.handler);
        it = ports_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const std::shared_ptr<Handler>& handler : closed) (*handler)(std::nullopt);
}

bool PortRegistry::post(int64_t port, const PortValue* value) {
  UiValue copy = UiValue::copyOf(*value);
  std::lock_guard lock(mutex_);
  auto it = ports_.find(port);
  if (it == ports_.end()) return false;
  // Queued while the lock is held, so that two posts to one port keep their order.
  return QMetaObject::invokeMethod(
      it->second.owner, [this, port, copy = std::move(copy)]() mutable { deliver(port, std::move(copy)); },
      Qt::QueuedConnection);
}

size_t PortRegistry::openPorts(const QObject* owner) const {
  std::lock_guard lock(mutex_);
  size_t count = 0;
  for (const auto& entry : ports_) count += entry.second.owner == owner ? 1 : 0;
  return count;
}

void PortRegistry::deliver(int64_t port, UiValue value) {
  std::shared_ptr<Handler> handler;
  {
    std::lock_guard lock(mutex_);
    auto it = ports_.find(port);
    if (it == ports_.end()) return;
    handler = it->second.handler;
  }
  (*handler)(std::move(value));
}

}  // namespace vantor::ui::bridge
