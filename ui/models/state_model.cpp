#include "ui/models/state_model.h"

#include "ui/consts/window_sizes.h"
#include "ui/generated_bridge/bridge.h"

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

}  // namespace vantor::ui
