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

StateGlobal::~StateGlobal() = default;

SvcStatus svcStatusOf(int64_t statusNum) {
  if (statusNum == 0) return SvcStatus::connecting;
  if (statusNum == 1) return SvcStatus::ready;
  return SvcStatus::notReady;
}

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
  procFullscreenNative(procWnd);
}

void StateGlobal::procFullscreenNative(bool procWnd) {
  const bool value = fullscreen_();
  const double edge = refreshResizeEdgeSize();
  qDebug().noquote() << QString("fullscreen: %1, resizeEdgeSize: %2").arg(value ? "true" : "false").arg(edge);
  windowBorderWidth_.set(value ? 0 : kWindowBorderWidth);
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

QCoro::Task<> StateGlobal::setInputSource(QUuid sessionId, QString value) {
  if (!bridge_) co_return;
  std::weak_ptr<bool> alive = alive_;
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> told = bridge_->mainSetInputSource(sessionId, value);
  bridge::BridgeResult<bridge::Unit> done = co_await told;
  if (alive.expired()) co_return;
  if (!done) qWarning().noquote() << "mainSetInputSource failed: " + done.error().message;
  getInputSource(true);
}

void StateGlobal::resetLastResolutionGroupValues(const QString& peerId) { lastResolutionGroupValues_[peerId] = {}; }

void StateGlobal::setLastResolutionGroupValue(const QString& peerId, int display, std::optional<QString> value) {
  lastResolutionGroupValues_[peerId][display] = std::move(value);
}

std::optional<QString> StateGlobal::getLastResolutionGroupValue(const QString& peerId, int display) const {
  auto peer = lastResolutionGroupValues_.constFind(peerId);
  if (peer == lastResolutionGroupValues_.constEnd()) return std::nullopt;
  auto entry = peer->constFind(display);
  if (entry == peer->constEnd()) return std::nullopt;
  return *entry;
}

}  // namespace vantor::ui
