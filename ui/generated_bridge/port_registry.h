// Reply ports of the bridge. The core posts replies and stream items from any of its threads
// through the C post routine; the routine deep-copies the value, finds the port under the lock
// and queues the copy to the GUI thread of the port's owner, in the order of the posts. An
// unknown or closed port answers false. A port is opened, closed and handled on its owner's
// GUI thread; closing an owner closes all its ports and tells their handlers.
//
// The C routine carries no context, so the registry is the one process-wide object of the UI;
// everything else lives in a window's context.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "ui/generated_bridge/ui_value.h"

namespace vantor::ui::bridge {

class PortRegistry {
 public:
  // A posted value, or nullopt once the port's owner closed it.
  using Handler = std::function<void(std::optional<UiValue>)>;

  static PortRegistry& process();
  // The routine given to vantor_set_post_routine.
  static bool postRoutine(int64_t port, const PortValue* value);

  // `owner` is the QObject whose thread handles the port (a window's context).
  int64_t open(QObject* owner, Handler handler);
  // A fresh port number that no handler holds: what is posted to it is refused.
  int64_t unheardPort();
  // Drops the port; values already queued for it are dropped on arrival.
  void close(int64_t port);
  // Closes every port of `owner`, calling each handler with nullopt.
  void closeAll(const QObject* owner);
  bool post(int64_t port, const PortValue* value);
  size_t openPorts(const QObject* owner) const;

 private:
  struct Port {
    QObject* owner;
    std::shared_ptr<Handler> handler;
  };
  void deliver(int64_t port, UiValue value);

  mutable std::mutex mutex_;
  int64_t next_port_ = 1;
  std::unordered_map<int64_t, Port> ports_;
};

}  // namespace vantor::ui::bridge
