// A window's channel to the application executable ("org.lumeo.lumeo/host"): the UI calls the
// runner's methods by name with one argument and gets the runner's answer or an error; the
// runner calls the UI back ("onMouseDelta") through `deliver`. The runner makes one channel per
// window with the factory it hands to the UI's entry. GUI thread.
#pragma once

#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>

#include "ui/generated_bridge/bridge_error.h"

class QWidget;

namespace vantor::ui {

inline constexpr char kHostChannelName[] = "org.lumeo.lumeo/host";
// The error of a method the runner does not answer.
inline constexpr char kNotImplemented[] = "NOT_IMPLEMENTED";

class HostChannel {
 public:
  using Handler = std::function<void(const QString& method, const QVariant& arguments)>;

  virtual ~HostChannel() = default;
  // The runner's answer (an invalid variant for none), or its error.
  virtual bridge::BridgeResult<QVariant> invokeMethod(const QString& method, const QVariant& arguments) = 0;

  // Replaces the UI's handler of the runner's calls.
  void setMethodCallHandler(Handler handler) { handler_ = std::move(handler); }
  // A call of the runner; dropped while the UI has no handler.
  void deliver(const QString& method, const QVariant& arguments) {
    if (handler_) handler_(method, arguments);
  }

  static bridge::BridgeError notImplemented(const QString& method) {
    return {kNotImplemented, QString("No implementation found for method %1 on channel %2").arg(method, kHostChannelName), {}};
  }

 private:
  Handler handler_;
};

// Makes the channel of window `id` shown in `window`.
using HostChannelFactory = std::function<std::unique_ptr<HostChannel>(int64_t id, QWidget* window)>;

}  // namespace vantor::ui
