#include "ui/models/canvas_model.h"

#include <QDebug>
#include <QHash>

#include <algorithm>
#include <cmath>

#include "ui/common/shared_state.h"
#include "ui/consts/window_sizes.h"
#include "ui/models/native_model/window_context.h"
#include "ui_multi_window/desktop_multi_window.h"
#include "ui_multi_window/multi_window_host.h"
#include "ui/models/state_model.h"
#include "ui/utils/scale.h"

namespace vantor::ui {

namespace {

// Hundredths of a pixel, halves away from zero.
long long double2Int(double value) { return std::llround(value * 100); }

double finiteOrZero(double value) { return std::isfinite(value) ? value : 0; }

QVector2D clamped(QVector2D value, QVector2D low, QVector2D high) {
  return {std::clamp(value.x(), low.x(), high.x()), std::clamp(value.y(), low.y(), high.y())};
}

// The fraction of the content before the viewport; 0 for an axis without a scroll view.
double scrollFraction(const ScrollController* controller) {
  if (!controller) return 0;
  const std::optional<ScrollMetrics> at = controller->position();
  if (!at) return 0;
  const double before = std::max(at->pixels - at->minScrollExtent, 0.0);
  const double after = std::max(at->maxScrollExtent - at->pixels, 0.0);
  return before / (before + at->viewportExtent + after);
}

// Away from zero by a half, then to the nearest integer (halves away from zero).
int bumpComponent(float overshoot) {
  const double c = -double(overshoot);
  const double sign = c > 0 ? 1 : (c < 0 ? -1 : 0);
  return int(std::round(c + 0.5 * sign));
}

}  // namespace

double ViewStyle::scale() const {
  if (style != "adaptive") return 1.0;
  if (width == 0 || height == 0 || displayWidth == 0 || displayHeight == 0) return 1.0;
  return std::min(width / displayWidth, height / displayHeight);
}

bool ViewStyle::operator==(const ViewStyle& other) const {
  return style == other.style && double2Int(width) == double2Int(other.width) &&
         double2Int(height) == double2Int(other.height) && displayWidth == other.displayWidth &&
         displayHeight == other.displayHeight;
}

size_t qHash(const ViewStyle& value, size_t seed) {
  return qHashMulti(seed, value.style, double2Int(value.width), double2Int(value.height), value.displayWidth,
                    value.displayHeight);
}

QString scrollStyleText(ScrollStyle style) {
  switch (style) {
    case ScrollStyle::scrollbar:
      return QStringLiteral("scrollbar");
    case ScrollStyle::scrollauto:
      return QStringLiteral("scrollauto");
    case ScrollStyle::scrolledge:
      return QStringLiteral("scrolledge");
  }
  return {};
}

bridge::BridgeResult<ScrollStyle> scrollStyleFromString(const QString& text) {
  for (ScrollStyle style : {ScrollStyle::scrollbar, ScrollStyle::scrollauto, ScrollStyle::scrolledge}) {
    if (scrollStyleText(style) == text) return style;
  }
  return bridge::BridgeError{kArgumentError, "Unknown ScrollStyle string value: '" + text + "'", {}};
}

double windowBorderWidth(StateGlobal* state) {
  return state ? state->windowBorderWidth()() : kWindowBorderWidth;
}

double tabBarHeight(StateGlobal* state) { return state ? state->tabBarHeight() : kDesktopTabBarHeight; }

QSizeF imageAreaSize(StateGlobal* state, QSizeF windowSize) {
  return {std::max(windowSize.width() - leftToEdge(state) - rightToEdge(state), 0.0),
          std::max(windowSize.height() - topToEdge(state) - bottomToEdge(state), 0.0)};
}

void EdgeScrollFallbackState::start() {
  if (ticker.active()) return;
  firstTick = true;
  ticker = frames.startTicker([this](Millis elapsed) { emitTick(elapsed); });
}

void EdgeScrollFallbackState::emitTick(Millis elapsed) {
  if (firstTick) {
    lastElapsed = elapsed;
    firstTick = false;
    return;
  }
  const long long ms = (elapsed - lastElapsed).count();
  const double factor = ms * 0.1 / 16.666666666666668;
  lastElapsed = elapsed;
  canvas.performEdgeScroll(velocity * float(factor));
}

CanvasModel::CanvasModel(WindowContext& window, QUuid sessionId, CanvasSessionAccess session, CanvasWindow view)
    : window_(window), sessionId_(sessionId), session_(std::move(session)), view_(std::move(view)) {}

CanvasModel::~CanvasModel() = default;

Subscription CanvasModel::listen(std::function<void()> listener) {
  return revision_.listen([listener = std::move(listener)](uint64_t) { listener(); });
}

void CanvasModel::notify() { revision_.set(revision_() + 1); }

void CanvasModel::setScrollControllers(ScrollController* horizontal, ScrollController* vertical) {
  horizontal_ = horizontal;
  vertical_ = vertical;
}

double CanvasModel::currentDevicePixelRatio() const {
  return view_.devicePixelRatio ? view_.devicePixelRatio() : 1.0;
}

QSizeF CanvasModel::getSize() const {
  return imageAreaSize(view_.state, view_.logicalSize ? view_.logicalSize() : QSizeF(0, 0));
}

QSizeF CanvasModel::updateSize() {
  size_ = getSize();
  return size_;
}

int CanvasModel::getDisplayWidth() const {
  const std::optional<QRectF> rect = sessionAlive() && session_.displayRect ? session_.displayRect() : std::nullopt;
  return rect ? int(rect->width()) : kDefaultDisplayWidth;
}

int CanvasModel::getDisplayHeight() const {
  const std::optional<QRectF> rect = sessionAlive() && session_.displayRect ? session_.displayRect() : std::nullopt;
  return rect ? int(rect->height()) : kDefaultDisplayHeight;
}

bool CanvasModel::cursorEmbedded() const {
  return sessionAlive() && session_.cursorEmbedded && session_.cursorEmbedded();
}

template <class T>
QCoro::Task<std::optional<T>> CanvasModel::readOption(OptionCall<T> call, QString what) {
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return std::nullopt;
  QCoro::Task<bridge::BridgeResult<std::optional<T>>> asking = (core->*call)(sessionId_);
  const bridge::BridgeResult<std::optional<T>> read = co_await asking;
  if (!read) {
    qDebug().noquote() << what + " failed: " + read.error().message;
    co_return std::nullopt;
  }
  co_return read.value();
}

QCoro::Task<> CanvasModel::updateViewStyle(bool refreshMousePos) {
  std::weak_ptr<bool> alive = alive_;
  QCoro::Task<std::optional<QString>> reading = readOption<QString>(&bridge::Bridge::sessionGetViewStyle, "view style");
  const std::optional<QString> read = co_await reading;
  if (alive.expired() || !read) co_return;
  const QString style = *read;
  updateSize();
  const int dw = getDisplayWidth();
  const int dh = getDisplayHeight();
  const ViewStyle vs{style, size_.width(), size_.height(), dw, dh};
  const bool custom = style == "custom";
  if (vs == currentViewStyle_ && devicePixelRatio_ == currentDevicePixelRatio() && !custom) co_return;
  if (currentViewStyle_.style != style) resetScroll();
  currentViewStyle_ = vs;
  double next = vs.scale();
  if (custom) {
    QCoro::Task<bridge::BridgeResult<double>> reading = getSessionCustomScale(window_, sessionId_);
    const bridge::BridgeResult<double> customScale = co_await reading;
    if (alive.expired()) co_return;
    if (customScale) {
      next = customScale.value();
    } else {
      qWarning().noquote() << "Error in getSessionCustomScale: " + customScale.error().message;
      next = 1.0;
    }
  }
  devicePixelRatio_ = currentDevicePixelRatio();
  if (style == "original") {
    next = 1 / devicePixelRatio_;
  } else if (custom && next != 0) {
    next /= devicePixelRatio_;
  }
  scale.set(next);
  resetCanvasOffset(dw, dh);
  imageOverflows_.set(x_ < 0 || y_ < 0);
  notify();
  if (refreshMousePos && sessionAlive() && session_.refreshMousePos) session_.refreshMousePos();
  QCoro::Task<> scrolling = tryUpdateScrollStyle(Millis(0), style);
  co_await scrolling;
}

QCoro::Task<> CanvasModel::updateScrollStyle() {
  std::weak_ptr<bool> alive = alive_;
  QCoro::Task<std::optional<QString>> reading =
      readOption<QString>(&bridge::Bridge::sessionGetScrollStyle, "scroll style");
  const std::optional<QString> read = co_await reading;
  if (alive.expired()) co_return;
  ScrollStyle style = ScrollStyle::scrollauto;
  if (read) {
    const bridge::BridgeResult<ScrollStyle> parsed = scrollStyleFromString(*read);
    if (!parsed) {
      qWarning().noquote() << parsed.error().message;
      co_return;
    }
    style = parsed.value();
  }
  scrollStyle_ = style;
  if (style != ScrollStyle::scrollauto) updateScrollPercent();
  notify();
}

QCoro::Task<> CanvasModel::tryUpdateScrollStyle(Millis delay, std::optional<QString> viewStyle) {
  if (scrollStyle_ == ScrollStyle::scrollauto) co_return;
  std::weak_ptr<bool> alive = alive_;
  if (!viewStyle) {
    QCoro::Task<std::optional<QString>> reading =
        readOption<QString>(&bridge::Bridge::sessionGetViewStyle, "view style");
    viewStyle = co_await reading;
    if (alive.expired()) co_return;
  }
  // An adaptive image never overflows.
  if (!viewStyle || (*viewStyle != "original" && *viewStyle != "custom")) co_return;
  resetScroll();
  QCoro::Task<> waiting = window_.clock().sleep(delay);
  co_await waiting;
  if (alive.expired()) co_return;
  QCoro::Task<> frame = window_.frames().endOfFrame();
  co_await frame;
  if (alive.expired()) co_return;
  updateScrollPercent();
}

void CanvasModel::updateScrollPercent() { setScrollPercent(scrollFraction(horizontal_), scrollFraction(vertical_)); }

void CanvasModel::setScrollPercent(double horizontal, double vertical) {
  scrollX_ = finiteOrZero(horizontal);
  scrollY_ = finiteOrZero(vertical);
}

QCoro::Task<> CanvasModel::initializeEdgeScrollEdgeThickness() {
  std::weak_ptr<bool> alive = alive_;
  QCoro::Task<std::optional<int32_t>> reading =
      readOption<int32_t>(&bridge::Bridge::sessionGetEdgeScrollEdgeThickness, "edge scroll thickness");
  const std::optional<int32_t> read = co_await reading;
  if (alive.expired()) co_return;
  if (read) edgeScrollEdgeThickness_ = *read;
}

QCoro::Task<> CanvasModel::initializeForFirstImage() {
  std::weak_ptr<bool> alive = alive_;
  QCoro::Task<> viewStyle = updateViewStyle();
  co_await viewStyle;
  if (alive.expired()) co_return;
  QCoro::Task<> scrollStyle = updateScrollStyle();
  co_await scrollStyle;
  if (alive.expired()) co_return;
  QCoro::Task<> thickness = initializeEdgeScrollEdgeThickness();
  co_await thickness;
}

void CanvasModel::updateEdgeScrollEdgeThickness(int thickness) {
  edgeScrollEdgeThickness_ = thickness;
  notify();
}

void CanvasModel::initializeEdgeScrollFallback(FrameScheduler& frames) {
  if (fallback_) return;
  fallback_ = std::make_unique<EdgeScrollFallbackState>(*this, frames);
}

void CanvasModel::disableEdgeScroll() {
  edgeScrollState_ = EdgeScrollState::inactive;
  cancelEdgeScroll();
}

void CanvasModel::cancelEdgeScroll() {
  if (fallback_) fallback_->stop();
}

void CanvasModel::moveDesktopMouse(double px, double py) {
  const double w = size_.width(), h = size_.height();
  if (w == 0 || h == 0) return;
  const int dw = getDisplayWidth(), dh = getDisplayHeight();
  const double iw = dw * scale(), ih = dh * scale();
  // A drag goes on reporting the pointer beyond the area: past an edge the image stays flush with
  // that edge instead of sliding off and uncovering blank space.
  const double ax = std::clamp(px, 0.0, w), ay = std::clamp(py, 0.0, h);
  const double rawX = iw > w ? ax - iw * (ax / w) - x_ : 0;
  const double rawY = ih > h ? ay - ih * (ay / h) - y_ : 0;
  if (!std::isfinite(rawX) || !std::isfinite(rawY)) {
    qWarning().noquote() << QString("Failed to pan the canvas: pointer (%1, %2), x %3, y %4, scale %5, display %6x%7, "
                                    "size %8x%9: not a finite offset")
                                .arg(px)
                                .arg(py)
                                .arg(x_)
                                .arg(y_)
                                .arg(scale())
                                .arg(dw)
                                .arg(dh)
                                .arg(w)
                                .arg(h);
    return;
  }
  const double dx = std::trunc(rawX), dy = std::trunc(rawY);
  x_ += dx;
  y_ += dy;
  if (dx != 0 || dy != 0) notify();
}

std::pair<QVector2D, QVector2D> CanvasModel::getScrollInfo() const {
  const auto axis = [](const ScrollController* controller) -> std::pair<float, float> {
    const std::optional<ScrollMetrics> at = controller ? controller->position() : std::nullopt;
    if (!at) return {0.f, 0.f};
    return {float(at->pixels), float(at->maxScrollExtent)};
  };
  const std::pair<float, float> h = axis(horizontal_), v = axis(vertical_);
  return {QVector2D(h.first, v.first), QVector2D(h.second, v.second)};
}

void CanvasModel::pushScrollPositionToUI(double horizontal, double vertical) {
  if (horizontal_ && horizontal_->position()) horizontal_->jumpTo(horizontal);
  if (vertical_ && vertical_->position()) vertical_->jumpTo(vertical);
}

void CanvasModel::performEdgeScroll(QVector2D delta) {
  const std::pair<QVector2D, QVector2D> info = getScrollInfo();
  const QVector2D next = clamped(info.first + delta, QVector2D(0, 0), info.second);
  pushScrollPositionToUI(next.x(), next.y());
  updateScrollPercent();
  notify();
}

QCoro::Task<QVariant> bumpMainWindowMouse(QPointer<WindowContext> window, QVariantMap offset) {
  MultiWindowHost* host = window ? window->windowHost() : nullptr;
  if (!host) co_return QVariant();
  DesktopMultiWindow windows(*host, window->id());
  QCoro::Task<CallResult> calling = windows.invokeMethod(0, "bump_mouse", offset);
  const CallResult answer = co_await calling;
  co_return answer.ok() ? answer.value : QVariant();
}

QCoro::Task<QVariant> CanvasModel::bumpMouse(QVariantMap offset) {
  if (session_.bumpMouse) {
    QCoro::Task<QVariant> asking = session_.bumpMouse(std::move(offset));
    const QVariant answer = co_await asking;
    co_return answer;
  }
  QCoro::Task<QVariant> asking = bumpMainWindowMouse(&window_, std::move(offset));
  const QVariant answer = co_await asking;
  co_return answer;
}

QCoro::Task<> CanvasModel::edgeScrollMouse(double px, double py) {
  if (edgeScrollState_ == EdgeScrollState::inactive) co_return;
  const double w = size_.width(), h = size_.height();
  if (w == 0 || h == 0) co_return;
  const bool hasClient = (horizontal_ && horizontal_->position()) || (vertical_ && vertical_->position());
  if (!hasClient) co_return;
  const double t = edgeScrollEdgeThickness_;
  if (edgeScrollState_ == EdgeScrollState::armed) {
    const QRectF inner = QRectF(0, 0, w, h).adjusted(t, t, -t, -t);
    if (!inner.contains(px, py)) co_return;
    edgeScrollState_ = EdgeScrollState::active;
  }
  const auto overshoot = [t](double p, double extent) {
    if (p < t) return p - t;
    if (p >= extent - t) return p - (extent - t);
    return 0.0;
  };
  const std::pair<QVector2D, QVector2D> info = getScrollInfo();
  const QVector2D delta = clamped(QVector2D(float(overshoot(px, w)), float(overshoot(py, h))), -info.first,
                                  info.second - info.first);
  if (delta.isNull()) {
    cancelEdgeScroll();
    co_return;
  }
  if (bumpAvailable_) {
    std::weak_ptr<bool> alive = alive_;
    const QVariantMap offset{{"dx", bumpComponent(delta.x())}, {"dy", bumpComponent(delta.y())}};
    QCoro::Task<QVariant> bumping = bumpMouse(offset);
    const QVariant answer = co_await bumping;
    if (alive.expired()) co_return;
    if (answer.typeId() != QMetaType::Bool) {
      qWarning().noquote() << "bump_mouse got no answer from the main window";
      co_return;
    }
    if (answer.toBool()) {
      performEdgeScroll(delta);
      co_return;
    }
  }
  bumpAvailable_ = false;
  if (!fallback_) co_return;
  fallback_->velocity = delta;
  fallback_->start();
}

void CanvasModel::setRemoteCursorMoved() {
  if (std::shared_ptr<Observable<bool>> moved = RemoteCursorMovedState::find(window_.registry(), id_)) {
    moved->set(false);
  }
}

void CanvasModel::updateLocalCursor() {
  if (!sessionAlive() || !session_.controlsInput || !session_.controlsInput()) return;
  setRemoteCursorMoved();
}

void CanvasModel::activateLocalCursor() {
  if (sessionAlive()) setRemoteCursorMoved();
}

void CanvasModel::resetCanvasOffset(int displayWidth, int displayHeight) {
  x_ = (size_.width() - displayWidth * scale()) / 2;
  y_ = (size_.height() - displayHeight * scale()) / 2;
}

void CanvasModel::resetOffset() {
  resetCanvasOffset(getDisplayWidth(), getDisplayHeight());
  notify();
}

void CanvasModel::clear() {
  x_ = 0;
  y_ = 0;
  scale.set(1.0);
  currentViewStyle_ = ViewStyle::defaultViewStyle();
}

}  // namespace vantor::ui
