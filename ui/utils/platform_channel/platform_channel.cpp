#include "ui/utils/platform_channel/platform_channel.h"

#include <QVariantMap>

namespace vantor::ui {

QString systemWindowThemeName(SystemWindowTheme theme) { return theme == SystemWindowTheme::kDark ? "dark" : "light"; }

LmPlatformChannel& LmPlatformChannel::of(WindowContext& window) {
  return *window.registry().findOrPut<LmPlatformChannel>([&] { return std::make_shared<LmPlatformChannel>(window); });
}

bridge::BridgeResult<QVariant> LmPlatformChannel::invoke(const QString& method, const QVariant& arguments) {
  std::shared_ptr<HostChannel> channel = window_->registry().find<HostChannel>();
  if (!channel) return HostChannel::notImplemented(method);
  return channel->invokeMethod(method, arguments);
}

bridge::BridgeResult<bridge::Unit> LmPlatformChannel::changeSystemWindowTheme(SystemWindowTheme theme) {
  bridge::BridgeResult<QVariant> answer = invoke("setWindowTheme", QVariantMap{{"themeName", systemWindowThemeName(theme)}});
  if (!answer) return answer.error();
  return bridge::Unit{};
}

bridge::BridgeResult<bool> LmPlatformChannel::bumpMouse(int dx, int dy) {
  bridge::BridgeResult<QVariant> answer = invoke("bumpMouse", QVariantMap{{"dx", dx}, {"dy", dy}});
  if (!answer) return answer.error();
  return answer.value().isValid() && answer.value().toBool();
}

bridge::BridgeResult<bridge::Unit> LmPlatformChannel::terminate() {
  bridge::BridgeResult<QVariant> answer = invoke("terminate");
  if (!answer) return answer.error();
  return bridge::Unit{};
}

}  // namespace vantor::ui
