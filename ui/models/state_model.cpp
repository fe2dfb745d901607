#include "ui/models/state_model.h"

#include "ui/consts/window_sizes.h"
#include "ui/generated_bridge/bridge.h"
#include "ui/models/native_model/shared_registry.h"

#include <QtDebug>

namespace vantor::ui {

StateGlobal::StateGlobal(int64_t windowId, std::function<void(bool)> setNativeFullscreen, bridge::Bridge* bridge)
    : windowId_(windowId),
      setNativeFullscreen_(std::move(setNativeFullscreen)),
      bridge_(bridge),
      resizeEdgeSize_(kWindowResizeEdgeSize),
      windowBorderWidth_(kWindowBorderWidth) {}

double StateGlobal::tabBarHeight() const { return fullscreen_() ? 0 : kDesktopTabBarHeight; }

double StateGlobal::refreshResizeEdgeSize() {
  const double size = fullscreen_() || maximized_() ? 0 : kWindowResizeEdgeSize;
  resizeEdgeSize_.set(size);
  return size;
}

void StateGlobal::setFullscreen(bool value, bool procWnd) {
  if (value == fullscreen_()) return;
  fullscreen_.set(value);
  showTabBar_.set(!value);
  const double edge = refreshResizeEdgeSize();
  qDebug().noquote() << QString("fullscreen: %1, resizeEdgeSize: %2").arg(value ? "true" : "false").arg(edge);
  windowBorderWidth_ = value ? 0 : kWindowBorderWidth;
  if (procWnd && setNativeFullscreen_) setNativeFullscreen_(value);
}

void StateGlobal::setMaximized(bool value) {
  if (fullscreen_() || value == maximized_()) return;
  maximized_.set(value);
  refreshResizeEdgeSize();
}

QString StateGlobal::getInputSource(bool force) {
  if (!force && !inputSource_.isEmpty()) return inputSource_;
  if (!bridge_) return inputSource_;
  bridge::BridgeResult<QString> source = bridge_->mainGetInputSource();
  if (!source) {
    qWarning().noquote() << "mainGetInputSource failed: " + source.error().message;
    return inputSource_;
  }
  inputSource_ = std::move(source).value();
  return inputSource_;
}

std::shared_ptr<Observable<int>> RemoteCountState::init(SharedRegistry& registry) {
  if (std::shared_ptr<Observable<int>> count = registry.find<Observable<int>>(kTag)) {
    count->set(1);
    return count;
  }
  return registry.put(std::make_shared<Observable<int>>(1), kTag);
}

std::shared_ptr<Observable<int>> RemoteCountState::find(const SharedRegistry& registry) {
  return registry.find<Observable<int>>(kTag);
}

}  // namespace vantor::ui
