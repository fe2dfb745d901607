// Where and how large a session's remote image stands in its window: the image area's size, the
// scale from the session's view style ("original", "adaptive", "custom"), the image's offset in
// the area, the scroll fractions of a larger image, and the two ways the pointer moves a large
// image (scroll-auto panning and edge scrolling, with a per-frame fallback when the system pointer
// cannot be bumped). One per session; it reaches the session only through `CanvasSessionAccess`
// and its window through `CanvasWindow`. Listeners hear every visible change. GUI thread.
#pragma once

#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUuid>
#include <QVariant>
#include <QVariantMap>
#include <QVector2D>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "ui/generated_bridge/bridge_error.h"
#include "ui/models/native_model/frame_scheduler.h"
#include "ui/models/native_model/observable.h"

namespace vantor::ui {

class StateGlobal;
class WindowContext;
namespace bridge {
class Bridge;
}

// The inputs of one scale computation. Sizes that agree to 1/100 pixel compare equal.
struct ViewStyle {
  QString style;
  double width = 0, height = 0;  // the image area
  int displayWidth = 0, displayHeight = 0;

  static ViewStyle defaultViewStyle() { return {"", 1080.0, 720.0, 1080, 720}; }
  // "adaptive" fits the display into the area; every other style is 1.0 here.
  double scale() const;
  bool operator==(const ViewStyle& other) const;
};
size_t qHash(const ViewStyle& value, size_t seed = 0);

enum class ScrollStyle { scrollbar, scrollauto, scrolledge };
// The option text, also the member's name.
QString scrollStyleText(ScrollStyle style);
// Exactly one of the three texts; otherwise an argument error.
bridge::BridgeResult<ScrollStyle> scrollStyleFromString(const QString& text);
inline constexpr char kArgumentError[] = "ARGUMENT_ERROR";

// inactive: the pointer is outside the area; armed: it entered but has not yet been inside the
// inner rectangle; active: edge scrolling follows it.
enum class EdgeScrollState { inactive, armed, active };

// One axis of the image area's scroll views, as the image view gives it.
struct ScrollMetrics {
  double pixels = 0;
  double minScrollExtent = 0;
  double maxScrollExtent = 0;
  double viewportExtent = 0;
};
class ScrollController {
 public:
  virtual ~ScrollController() = default;
  // None while the controller has no scroll view attached.
  virtual std::optional<ScrollMetrics> position() const = 0;
  virtual void jumpTo(double pixels) = 0;
};

// Frame metrics of a window from its state, usable without a canvas. Without a state
// the window is taken as not full screen.
double windowBorderWidth(StateGlobal* state);
double tabBarHeight(StateGlobal* state);
inline double leftToEdge(StateGlobal* state) { return windowBorderWidth(state); }
inline double rightToEdge(StateGlobal* state) { return windowBorderWidth(state); }
inline double bottomToEdge(StateGlobal* state) { return windowBorderWidth(state); }
inline double topToEdge(StateGlobal* state) { return tabBarHeight(state) + windowBorderWidth(state); }
// The image area of a window of `windowSize` logical pixels.
QSizeF imageAreaSize(StateGlobal* state, QSizeF windowSize);

// The window the canvas is shown in; unset functions give a zero size and ratio 1.
struct CanvasWindow {
  StateGlobal* state = nullptr;
  std::function<QSizeF()> logicalSize;
  std::function<double()> devicePixelRatio;  // of the window's screen
};

// What the canvas needs of its session; a missing function answers as for a session that is gone.
struct CanvasSessionAccess {
  std::function<bool()> alive;
  // The rectangle of the shown displays (FfiModel's `rect`), none before the peer's displays.
  std::function<std::optional<QRectF>()> displayRect;
  std::function<bool()> cursorEmbedded;  // of the current display
  // Not view-only and the keyboard permitted.
  std::function<bool()> controlsInput;
  std::function<void()> refreshMousePos;  // InputModel
  // The main window's "bump_mouse" with {"dx", "dy"}: its answer. Unset, the call goes to the
  // main window through the window's multi-window host (`bumpMainWindowMouse`).
  std::function<QCoro::Task<QVariant>(QVariantMap offset)> bumpMouse;
};

class CanvasModel;

// Asks the main window (which alone moves the system pointer) to move it by {"dx", "dy"}: its
// answer, or nothing without a multi-window host, a main window or an answer.
QCoro::Task<QVariant> bumpMainWindowMouse(QPointer<WindowContext> window, QVariantMap offset);

// Edge scrolling's per-frame ticker while the system pointer cannot be bumped: scrolls by
// `velocity` times a tenth per 16.67 ms, whatever the frame rate.
struct EdgeScrollFallbackState {
  EdgeScrollFallbackState(CanvasModel& canvas, FrameScheduler& frames) : canvas(canvas), frames(frames) {}
  void start();
  void stop() { ticker.stop(); }
  bool running() const { return ticker.active(); }
  void emitTick(Millis elapsed);

  CanvasModel& canvas;
  FrameScheduler& frames;
  Ticker ticker;
  Millis lastElapsed{0};
  bool firstTick = true;
  QVector2D velocity;
};

class CanvasModel {
 public:
  static constexpr int kDefaultEdgeThickness = 100;
  static constexpr int kDefaultDisplayWidth = 1080;
  static constexpr int kDefaultDisplayHeight = 720;

  CanvasModel(WindowContext& window, QUuid sessionId, CanvasSessionAccess session = {}, CanvasWindow view = {});
  ~CanvasModel();
  CanvasModel(const CanvasModel&) = delete;
  CanvasModel& operator=(const CanvasModel&) = delete;

  [[nodiscard]] Subscription listen(std::function<void()> listener);

  double x() const { return x_; }
  double y() const { return y_; }
  // Logical pixels per remote pixel; its own listeners hear each change too.
  Observable<double> scale{1.0};
  double devicePixelRatio() const { return devicePixelRatio_; }
  QSizeF size() const { return size_; }
  const QString& id() const { return id_; }
  void setId(const QString& id) { id_ = id; }
  const QUuid& sessionId() const { return sessionId_; }
  double scrollX() const { return scrollX_; }
  double scrollY() const { return scrollY_; }
  ScrollStyle scrollStyle() const { return scrollStyle_; }
  int edgeScrollEdgeThickness() const { return edgeScrollEdgeThickness_; }
  EdgeScrollState edgeScrollState() const { return edgeScrollState_; }
  bool bumpAvailable() const { return bumpAvailable_; }
  const ViewStyle& currentViewStyle() const { return currentViewStyle_; }
  Observable<bool>& imageOverflows() { return imageOverflows_; }
  const EdgeScrollFallbackState* edgeScrollFallbackState() const { return fallback_.get(); }

  // The image view's scroll views; null for none.
  void setScrollControllers(ScrollController* horizontal, ScrollController* vertical);
  void setWindow(CanvasWindow view) { view_ = std::move(view); }

  QCoro::Task<> updateViewStyle(bool refreshMousePos = true);
  QCoro::Task<> updateScrollStyle();
  QCoro::Task<> tryUpdateScrollStyle(Millis delay, std::optional<QString> viewStyle);
  void updateScrollPercent();
  // NaN or infinite values become 0.
  void setScrollPercent(double horizontal, double vertical);

  QCoro::Task<> initializeEdgeScrollEdgeThickness();
  // A session's first image: view style, scroll style and edge-scroll thickness, in this order.
  QCoro::Task<> initializeForFirstImage();
  void updateEdgeScrollEdgeThickness(int thickness);
  // Once, from the remote page, before pointer events reach `edgeScrollMouse`.
  void initializeEdgeScrollFallback(FrameScheduler& frames);
  void rearmEdgeScroll() { edgeScrollState_ = EdgeScrollState::armed; }
  void disableEdgeScroll();
  void cancelEdgeScroll();

  // Scroll-auto panning for a pointer at (px, py) in area coordinates.
  void moveDesktopMouse(double px, double py);
  QCoro::Task<> edgeScrollMouse(double px, double py);
  void performEdgeScroll(QVector2D delta);
  // (position, maximum) per axis; an axis without a scroll view gives 0 to both.
  std::pair<QVector2D, QVector2D> getScrollInfo() const;
  void pushScrollPositionToUI(double horizontal, double vertical);

  QSizeF getSize() const;
  QSizeF updateSize();
  int getDisplayWidth() const;
  int getDisplayHeight() const;
  double getAdjustY() const { return 0; }
  bool cursorEmbedded() const;
  void updateLocalCursor();
  void activateLocalCursor();
  void resetOffset();
  // Back to the initial offset, scale and view style without telling anyone (session closing).
  void clear();

 private:
  bool sessionAlive() const { return session_.alive && session_.alive(); }
  double currentDevicePixelRatio() const;
  void resetScroll() { setScrollPercent(0, 0); }
  void resetCanvasOffset(int displayWidth, int displayHeight);
  void setRemoteCursorMoved();
  QCoro::Task<QVariant> bumpMouse(QVariantMap offset);
  // One of the session's options from the core: none when it has none, the window has no
  // bridge or the core fails (logged under `what`).
  template <class T>
  using OptionCall = QCoro::Task<bridge::BridgeResult<std::optional<T>>> (bridge::Bridge::*)(const QUuid&);
  template <class T>
  QCoro::Task<std::optional<T>> readOption(OptionCall<T> call, QString what);
  void notify();

  WindowContext& window_;
  QUuid sessionId_;
  CanvasSessionAccess session_;
  CanvasWindow view_;
  // Gone with the model, so work that resumes later leaves it alone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Observable<uint64_t> revision_{0};

  double x_ = 0, y_ = 0;
  double devicePixelRatio_ = 1.0;
  QSizeF size_{0, 0};
  QString id_;
  double scrollX_ = 0, scrollY_ = 0;
  ScrollStyle scrollStyle_ = ScrollStyle::scrollauto;
  int edgeScrollEdgeThickness_ = kDefaultEdgeThickness;
  EdgeScrollState edgeScrollState_ = EdgeScrollState::inactive;
  std::unique_ptr<EdgeScrollFallbackState> fallback_;
  bool bumpAvailable_ = true;
  ViewStyle currentViewStyle_ = ViewStyle::defaultViewStyle();
  ScrollController* horizontal_ = nullptr;
  ScrollController* vertical_ = nullptr;
  Observable<bool> imageOverflows_{false};
};

}  // namespace vantor::ui
