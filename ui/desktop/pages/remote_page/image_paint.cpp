/*
 * Shows a peer's screen in a widget and keeps layout, scroll bars and local cursor in step with
 * the session's models. Model changes and resizes lead to a rebuild, which reads the canvas
 * afresh, places the view directly or inside a scroll area, hands it a frame or texture
 * rectangles, and then chooses the cursor. Texture id changes skip that path and go straight to
 * the view. In the other direction, the view records the scale of the display under the pointer,
 * and the bars report their moves to the canvas. A separate updater collects size and pixel ratio
 * changes into one canvas recomputation.
 */
#include "ui/desktop/pages/remote_page/image_paint.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "texture_rgba_renderer/texture_painter.h"
#include "ui/models/ffi.h"
#include "ui/models/state_model.h"
#include "ui/native/custom_cursor.h"
#include "ui_custom_cursor/custom_cursor.h"

namespace vantor::ui {

bool ImagePainter::smoothAt(double scale) { return std::abs(scale - 1.0) > 0.001; }

void ImagePainter::paint(QPainter& painter) const {
  if (!image || image->isNull() || std::isnan(x) || std::isnan(y)) return;
  painter.save();
  painter.scale(scale, scale);
  // The raster engine has one smooth filter: scales above 10 use it as well.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, smoothAt(scale));
  // The painter is already scaled, so truncation is in image units: x = -10.7 at scale 2 becomes
  // -10 units, which is 20 pixels to the left.
  painter.drawImage(QPointF(std::trunc(x), std::trunc(y)), *image);
  painter.restore();
}

// Defined here because the header only forward declares the two held types, and deleting them
// needs their full definitions.
WindowCursors::~WindowCursors() = default;

std::shared_ptr<WindowCursors> WindowCursors::of(WindowContext& window) {
  return window.registry().findOrPut<WindowCursors>([] {
    auto made = std::make_shared<WindowCursors>();
    made->plugin = std::make_unique<CustomCursorPlugin>();
    // The manager is built on a reference to the plugin. The plugin is therefore made first, and
    // as the earlier member it is also destroyed last.
    made->manager = std::make_unique<CursorManager>(*made->plugin);
    return made;
  });
}

// Picks a factor by peer platform, view style and zoom option. The early returns come first
// because they skip the common adjustment at the end. The original view style counts as unzoomed
// even with the zoom option on.
double desktopCursorScale(const DesktopCursorScaleInputs& in) {
  const bool zoomed = in.zoomCursor && in.viewStyle != "original";
  if (!in.zoomCursor && in.platform == "Mac OS" && (in.viewStyle == "adaptive" || in.viewStyle == "custom")) {
    return 1.0;
  }
  // With all displays shown on a Linux peer, the display under the pointer decides instead of the
  // first one. For a display scale of 2, a zoomed canvas scale of 0.5 gives 0.25, and unzoomed at
  // a device pixel ratio of 1.25 gives 1 / 2 / 1.25 = 0.4.
  if (in.platform == "Linux" && in.currentDisplay == -1) {
    return zoomed ? in.scale / in.cursorDisplayScale : 1 / in.cursorDisplayScale / in.devicePixelRatio;
  }
  // Applies the first shown display's scale, which counts as at least 1. With a value of 0.5 and a
  // display scale of 2, a Mac OS peer gives 1.0, a Linux peer 0.25 and other platforms 0.5.
  const auto forDisplay = [&](double v) {
    if (in.currentDisplay == -1 || in.shownDisplays == 0) return v;
    if (in.platform == "Mac OS") return v * std::max(in.firstShownScale, 1.0);
    if (in.platform == "Linux") return v / std::max(in.firstShownScale, 1.0);
    return v;
  };
  return zoomed ? forDisplay(in.scale) : forDisplay(1.0) / in.devicePixelRatio;
}

// The painted image: one frame, or one texture per shown display. It handles no pointer event
// itself, so the input region around it gets them all.
class ImageView : public QWidget {
 public:
  struct Texture {
    QRectF rect;
    std::unique_ptr<TexturePainter> painter;
    bool smooth = true;
    std::optional<double> trackedScale;  // set when the pointer over it sets the cursor's display scale
  };

  explicit ImageView(ImagePaint& owner) : QWidget(nullptr), owner_(owner) {
    // Qt may skip clearing the widget because paintEvent fills all of it with black before
    // drawing.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, move events arrive only while a button is held, and the display under a
    // hovering pointer would go unnoticed.
    setMouseTracking(true);
  }

  // Dropping the textures also makes the next setTextureCount call with a nonzero count report new
  // painters, which is how layoutTextures knows to follow the texture ids again.
  void showFrame(QImage image, double x, double y, double scale) {
    textures_.clear();
    frame_ = std::move(image);
    // The image pointer stays null here; paintEvent points a copy at the stored frame for each
    // draw.
    painter_ = {nullptr, x, y, scale};
    update();
  }
  void showNothing() {
    textures_.clear();
    frame_ = QImage();
    update();
  }
  // Keeps the painters of the first `count` displays, so a following texture is not reopened;
  // true when it had to make new ones (they draw nothing until given their texture).
  bool setTextureCount(size_t count) {
    // Without the old frame, a count of zero paints plain black instead of a stale picture.
    frame_ = QImage();
    const bool made = textures_.size() < count;
    while (textures_.size() > count) textures_.pop_back();
    while (textures_.size() < count) {
      Texture texture;
      texture.painter = std::make_unique<TexturePainter>();
      connect(texture.painter.get(), &TexturePainter::changed, this, qOverload<>(&QWidget::update));
      textures_.push_back(std::move(texture));
    }
    return made;
  }
  // The index must be below the count last given to setTextureCount; unlike setTextureId, this
  // does not check it.
  void placeTexture(size_t index, QRectF rect, bool smooth, std::optional<double> trackedScale) {
    Texture& texture = textures_[index];
    texture.rect = rect;
    texture.smooth = smooth;
    texture.trackedScale = trackedScale;
    update();
  }
  void setTextureId(size_t index, int64_t id) {
    // An id listener can outlive its slot, because showing a frame clears the textures but leaves
    // the subscriptions in place.
    if (index >= textures_.size()) return;
    if (textures_[index].painter->texture() != id) textures_[index].painter->setTexture(id);
    update();
  }
  const std::vector<Texture>& textures() const { return textures_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!textures_.empty()) {
      for (const Texture& texture : textures_) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, texture.smooth);
        texture.painter->paint(painter, texture.rect);
      }
      return;
    }
    ImagePainter drawn = painter_;
    drawn.image = &frame_;
    drawn.paint(painter);
  }
  bool event(QEvent* event) override {
    // Enter is handled too, since the pointer can arrive over a display without a move event
    // following. Only textures with a tracked scale take part; the stored value feeds the next
    // cursor scale.
    if (event->type() == QEvent::MouseMove || event->type() == QEvent::Enter) {
      QPointF at;
      if (event->type() == QEvent::MouseMove) at = static_cast<QMouseEvent*>(event)->position();
      if (event->type() == QEvent::Enter) at = static_cast<QEnterEvent*>(event)->position();
      for (const Texture& texture : textures_) {
        if (texture.trackedScale && texture.rect.contains(at)) owner_.cursorDisplayScale_.set(*texture.trackedScale);
      }
    }
    // Pointer events go on to the region around the view.
    return QWidget::event(event);
  }

 private:
  ImagePaint& owner_;
  QImage frame_;
  ImagePainter painter_;
  std::vector<Texture> textures_;
};

namespace {

// Overlay bars of 12 px: they lie over the image instead of narrowing it, and show their thumb
// only while in use.
class OverlayBarStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returned) const override {
    if (hint == SH_ScrollBar_Transient) return 1;
    return QProxyStyle::styleHint(hint, option, widget, returned);
  }
  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    if (metric == PM_ScrollBarExtent) return 12;
    return QProxyStyle::pixelMetric(metric, option, widget);
  }
};

// Wheel turns over the image belong to the peer: the area never scrolls by them.
class ImageScrollArea : public QScrollArea {
 public:
  explicit ImageScrollArea(QWidget* parent) : QScrollArea(parent) {
    style_ = new OverlayBarStyle();
    // A widget does not take ownership of a style set on it, so the scroll area is made its
    // parent.
    style_->setParent(this);
    setStyle(style_);
    // Qt does not pass a widget's own style on to its children, so each bar needs it set
    // separately.
    horizontalScrollBar()->setStyle(style_);
    verticalScrollBar()->setStyle(style_);
    for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()}) {
      QPalette grey = bar->palette();
      grey.setColor(QPalette::Button, Qt::gray);
      bar->setPalette(grey);
    }
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(false);
    setAlignment(Qt::AlignCenter);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(true);
    QPalette black = viewport()->palette();
    black.setColor(QPalette::Window, Qt::black);
    viewport()->setPalette(black);
  }

 protected:
  void wheelEvent(QWheelEvent* event) override { event->ignore(); }
  // Wheel events over the image reach the viewport first. Both handlers leave them ignored, so Qt
  // can offer them to the parent widgets and the bars stay where they are.
  bool viewportEvent(QEvent* event) override {
    if (event->type() == QEvent::Wheel) {
      event->ignore();
      return false;
    }
    return QScrollArea::viewportEvent(event);
  }

 private:
  QProxyStyle* style_ = nullptr;
};

}  // namespace

// One axis of the scroll area as the canvas sees it: attached only while that axis scrolls.
class ImagePaint::BarController : public ScrollController {
 public:
  explicit BarController(QScrollBar* bar) : bar_(bar) {}
  std::optional<ScrollMetrics> position() const override {
    if (!attached || !bar_) return std::nullopt;
    return ScrollMetrics{double(bar_->value()), double(bar_->minimum()), double(bar_->maximum()),
                         double(bar_->pageStep())};
  }
  // Rounds to a whole pixel, and the bar clamps the result to its range. A changed value is then
  // reported to the canvas by the connection made in init.
  void jumpTo(double pixels) override {
    if (bar_) bar_->setValue(int(std::lround(pixels)));
  }
  bool attached = false;

 private:
  // Becomes null if the bar is destroyed first, which both methods check.
  QPointer<QScrollBar> bar_;
};

ImagePaint::ImagePaint(std::shared_ptr<FFI> ffi, QWidget* parent) : QWidget(parent), ffi_(ffi) { init(); }

ImagePaint::ImagePaint(std::shared_ptr<FFI> ffi, CameraVariant, QWidget* parent)
    : QWidget(parent), ffi_(ffi), camera_(true) {
  init();
}

void ImagePaint::init() {
  setAttribute(Qt::WA_OpaquePaintEvent);
  scroll_ = new ImageScrollArea(this);
  scroll_->hide();
  view_ = new ImageView(*this);
  wrapped_ = view_;
  view_->setParent(this);
  horizontal_ = std::make_unique<BarController>(scroll_->horizontalScrollBar());
  vertical_ = std::make_unique<BarController>(scroll_->verticalScrollBar());
  // Every move of the bars, by the user or by the canvas, is a scroll notification.
  for (QScrollBar* bar : {scroll_->horizontalScrollBar(), scroll_->verticalScrollBar()}) {
    connect(bar, &QScrollBar::valueChanged, this, [this] {
      if (std::shared_ptr<FFI> ffi = ffi_.lock()) ffi->canvasModel().updateScrollPercent();
    });
  }
  if (std::shared_ptr<FFI> ffi = ffi_.lock()) {
    // The canvas gets raw pointers to controllers owned here, so the destructor has to take them
    // back.
    ffi->canvasModel().setScrollControllers(horizontal_.get(), vertical_.get());
    if (!camera_) {
      cursors_ = WindowCursors::of(ffi->window());
      ffi->cursorModel().setCursors(cursors_->manager.get());
    }
  }
  subscribe();
  rebuild();
}

ImagePaint::~ImagePaint() {
  // Otherwise the canvas would keep pointers to controllers that are destroyed with this widget.
  if (std::shared_ptr<FFI> ffi = ffi_.lock()) ffi->canvasModel().setScrollControllers(nullptr, nullptr);
  // The view is a child of this widget or of the scroll area; both go with it.
}

// Runs from init and again from setInputs. Clearing the list drops the earlier listeners, while
// the Qt signal connection is not in that list and relies on UniqueConnection to avoid a second
// rebuild per change.
void ImagePaint::subscribe() {
  subscriptions_.clear();
  std::shared_ptr<FFI> ffi = ffi_.lock();
  if (!ffi) return;
  connect(&ffi->imageModel(), &ImageModel::changed, this, &ImagePaint::rebuild, Qt::UniqueConnection);
  subscriptions_.push_back(ffi->canvasModel().listen([this] { rebuild(); }));
  subscriptions_.push_back(ffi->canvasModel().imageOverflows().listen([this](bool) { rebuild(); }));
  subscriptions_.push_back(ffi->ffiModel().pi().displaysCount.listen([this](int) { rebuild(); }));
  if (camera_) return;
  subscriptions_.push_back(ffi->cursorModel().listen([this] { rebuild(); }));
  subscriptions_.push_back(ffi->inputModel().relativeMouseMode->listen([this](bool) { rebuild(); }));
  subscriptions_.push_back(cursorDisplayScale_.listen([this](double) { rebuild(); }));
  for (const std::shared_ptr<Observable<bool>>& flag :
       {inputs_.zoomCursor, inputs_.cursorOverImage, inputs_.keyboardEnabled, inputs_.remoteCursorMoved}) {
    if (flag) subscriptions_.push_back(flag->listen([this](bool) { rebuild(); }));
  }
}

void ImagePaint::setInputs(Inputs inputs) {
  // Has to be read before the move below empties the builder.
  const bool rewrap = bool(inputs.listenerBuilder);
  inputs_ = std::move(inputs);
  // The camera area chooses no cursor, so the options that only affect it are dropped.
  if (camera_) inputs_.zoomCursor = inputs_.keyboardEnabled = inputs_.remoteCursorMoved = nullptr;
  if (rewrap) wrap();
  subscribe();
  rebuild();
}

void ImagePaint::wrap() {
  // The scroll area owns the widget it holds, so the wrapper is taken out before it is replaced.
  if (scroll_->widget() == wrapped_) scroll_->takeWidget();
  if (wrapped_ && wrapped_ != view_) {
    // The view must leave the old wrapper before the delete, or it would be destroyed as its
    // child.
    view_->setParent(this);
    delete wrapped_.data();
  }
  wrapped_ = view_;
  if (inputs_.listenerBuilder) {
    // A builder that answers null leaves the view unwrapped.
    if (QWidget* wrapper = inputs_.listenerBuilder(view_)) wrapped_ = wrapper;
  }
  wrapped_->setParent(this);
  // A widget given a new parent is hidden until shown again; the rebuild shows the wrapper only.
  if (wrapped_ != view_) view_->show();
  scrolling_ = false;
}

QWidget* ImagePaint::imageView() const { return view_; }

std::vector<QRectF> ImagePaint::textureRects() const {
  std::vector<QRectF> rects;
  for (const ImageView::Texture& texture : view_->textures()) rects.push_back(texture.rect);
  return rects;
}

bool ImagePaint::textureMode() const {
  std::shared_ptr<FFI> ffi = ffi_.lock();
  if (!ffi) return false;
  // With all displays selected, textures are used even when texture rendering is off, as a single
  // frame is not laid out per display.
  return ffi->imageModel().useTextureRender() || ffi->ffiModel().pi().currentDisplay == -1;
}

bool ImagePaint::linuxPeer(FFI& ffi) const { return !camera_ && ffi.ffiModel().pi().platform == "Linux"; }

// For a Linux peer, a canvas scale of 1 and a first display scale of 2 give 0.5. Display scales
// below 1 count as 1, and an empty display list leaves the canvas scale unchanged.
double ImagePaint::painterScale(FFI& ffi, double scale) const {
  if (!linuxPeer(ffi)) return scale;
  const QList<Display> shown = ffi.ffiModel().pi().getCurDisplays();
  if (shown.isEmpty()) return scale;
  return scale / std::max(shown.first().scale, 1.0);
}

void ImagePaint::rebuild() {
  // Changing bar policies or geometry below can move a bar, notify the canvas and arrive here
  // again through a listener. Such nested calls are dropped, so each exit must reset the flag.
  if (rebuilding_) return;
  rebuilding_ = true;
  std::shared_ptr<FFI> ffi = ffi_.lock();
  // The wrapper is tracked weakly and may already have been destroyed by other code.
  if (!ffi || !wrapped_) {
    if (wrapped_) wrapped_->hide();
    scroll_->hide();
    rebuilding_ = false;
    return;
  }
  CanvasModel& canvas = ffi->canvasModel();
  const double s = canvas.scale();
  const QSizeF area = canvas.size();
  const bool textures = textureMode();
  const bool scrollbars = canvas.imageOverflows()() && canvas.scrollStyle() != ScrollStyle::scrollauto;
  const QImage& frame = ffi->imageModel().image();
  if (!scrollbars) {
    if (scroll_->widget() == wrapped_) {
      // Taking the wrapper back leaves it without a parent. Giving it one hides it, so it is shown
      // again once its geometry is set.
      scroll_->takeWidget();
      wrapped_->setParent(this);
    }
    scroll_->hide();
    scrolling_ = false;
    // Detached controllers answer no position, which tells the canvas that neither axis scrolls.
    horizontal_->attached = vertical_->attached = false;
    if (area.width() <= 0 || area.height() <= 0) {
      wrapped_->hide();
      view_->showNothing();
    } else {
      wrapped_->setGeometry(QRect(QPoint(0, 0), area.toSize()));
      wrapped_->show();
      if (textures) {
        layoutTextures(*ffi, QPointF(canvas.x(), canvas.y()), s);
      } else {
        // The offset is divided because the painter works in image units: x = 100 at a painted
        // scale of 0.5 is passed as 200 and lands at pixel 100 again.
        const double painted = painterScale(*ffi, s);
        view_->showFrame(frame, canvas.x() / painted, canvas.y() / painted, painted);
      }
    }
  } else {
    const QSizeF image(canvas.getDisplayWidth() * s, canvas.getDisplayHeight() * s);
    // Rounds up so that a partial pixel still gets room, while the small margin absorbs floating
    // point noise: 800.0000000001 stays 800, but 800.4 becomes 801.
    const QSize whole(int(std::ceil(image.width() - 1e-6)), int(std::ceil(image.height() - 1e-6)));
    if (scroll_->widget() != wrapped_) scroll_->setWidget(wrapped_);
    wrapped_->resize(whole);
    wrapped_->show();
    // Each axis is decided separately. A 1200 x 600 image in a 1000 x 700 area gets only the
    // horizontal bar, and only that controller is attached.
    const bool wide = area.width() < image.width(), tall = area.height() < image.height();
    scroll_->setHorizontalScrollBarPolicy(wide ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(tall ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    horizontal_->attached = wide;
    vertical_->attached = tall;
    scroll_->setGeometry(QRect(QPoint(0, 0), area.toSize()));
    scroll_->show();
    scrolling_ = true;
    if (textures) {
      // The offset is zero because the scroll area moves the whole view; adding the canvas offset
      // would shift the image twice.
      layoutTextures(*ffi, QPointF(0, 0), s);
    } else {
      view_->showFrame(frame, 0, 0, painterScale(*ffi, s));
    }
  }
  // The wrapper has its final size by now, so the view can be made to fill it.
  if (wrapped_ != view_) view_->setGeometry(QRect(QPoint(0, 0), wrapped_->size()));
  if (!camera_) updateCursor(*ffi);
  rebuilding_ = false;
}

void ImagePaint::layoutTextures(FFI& ffi, QPointF offset, double scale) {
  FfiModel& model = ffi.ffiModel();
  // Display positions are measured from this rectangle, so nothing can be placed without it.
  // Clearing the indices makes the next successful layout follow the texture ids again.
  if (!model.rect) {
    view_->showNothing();
    textureSubscriptions_.clear();
    textureIndices_.clear();
    return;
  }
  const PeerInfo& pi = model.pi();
  const QList<Display> shown = pi.getCurDisplays();
  const bool original = ffi.canvasModel().currentViewStyle().style == "original";
  const bool onLinux = linuxPeer(ffi);
  const bool track = onLinux && pi.currentDisplay == -1;
  std::vector<int> indices;
  // Maps drawing slots to display indices: three displays shown together give 0, 1, 2, while
  // display 2 shown alone puts index 2 in slot 0.
  for (int i = 0; i < shown.size(); ++i) indices.push_back(pi.currentDisplay == -1 ? i : pi.currentDisplay);
  // Must come before the ids are handed out, because setTextureId ignores slots that do not exist.
  const bool fresh = view_->setTextureCount(indices.size());
  // Follow the ids again only when the displays shown change, or when the painters were made
  // anew (frames or nothing were drawn meanwhile): a rebuild per frame stays cheap.
  if (fresh || indices != textureIndices_) {
    textureSubscriptions_.clear();
    for (size_t slot = 0; slot < indices.size(); ++slot) {
      std::shared_ptr<Observable<int64_t>> id = ffi.textureModel().getTextureId(indices[slot]);
      // The current id is applied at once, and the listener covers later changes.
      view_->setTextureId(slot, id->value());
      textureSubscriptions_.push_back(id->listen([this, slot](int64_t next) { view_->setTextureId(slot, next); }));
    }
    textureIndices_ = indices;
  }
  for (int i = 0; i < shown.size(); ++i) {
    const Display& d = shown[i];
    // Positions use the canvas scale, sizes the reduced one on a Linux peer. At scale 0.5 with
    // offset 10, a display at x = 1920 from the left edge, 3840 wide with scale 2, starts at 970
    // and is 3840 * 0.25 = 960 wide.
    const double each = onLinux ? scale / std::max(d.scale, 1.0) : scale;
    const QRectF placed((d.x - model.rect->left()) * scale + offset.x(), (d.y - model.rect->top()) * scale + offset.y(),
                        d.width * each, d.height * each);
    view_->placeTexture(size_t(i), placed, !original,
                        track ? std::optional<double>(std::max(d.scale, 1.0)) : std::nullopt);
  }
}

// The order of the checks sets the priority: pointer off the image, cursor in the video or
// relative mode, disabled keyboard, cursor moved by the peer, and last the peer's shape or the
// default. The scale is left untouched when one of the first two applies.
void ImagePaint::updateCursor(FFI& ffi) {
  const auto flag = [](const std::shared_ptr<Observable<bool>>& value, bool unset) {
    return value ? value->value() : unset;
  };
  if (!flag(inputs_.cursorOverImage, false)) {
    showCursor(CursorShown::deferred);
    return;
  }
  CanvasModel& canvas = ffi.canvasModel();
  if (canvas.cursorEmbedded() || ffi.inputModel().relativeMouseMode->value()) {
    showCursor(CursorShown::none);
    return;
  }
  const PeerInfo& pi = ffi.ffiModel().pi();
  const QList<Display> shown = pi.getCurDisplays();
  cursorScale_ = desktopCursorScale({.zoomCursor = flag(inputs_.zoomCursor, false),
                                     .platform = pi.platform,
                                     .viewStyle = canvas.currentViewStyle().style,
                                     .scale = canvas.scale(),
                                     .devicePixelRatio = devicePixelRatioF(),
                                     .currentDisplay = pi.currentDisplay,
                                     .shownDisplays = int(shown.size()),
                                     .firstShownScale = shown.isEmpty() ? 1.0 : shown.first().scale,
                                     .cursorDisplayScale = cursorDisplayScale_.value()});
  CursorModel& cursors = ffi.cursorModel();
  std::shared_ptr<CursorData> data;
  // Tested before the peer's movement, so the forbidden shape appears even while the remote cursor
  // is moving.
  if (!flag(inputs_.keyboardEnabled, true)) {
    data = cursors.preForbiddenCursor();
  } else if (flag(inputs_.remoteCursorMoved, false)) {
    showCursor(CursorShown::none);
    return;
  } else {
    data = cursors.currentData() ? cursors.currentData() : cursors.preDefaultCursor();
  }
  const UiCustomMemoryImageCursor shape = buildCursorOfCache(cursors, data, cursorScale_);
  // Without a registered key or a plugin there is no shape to show, so the area's own cursor
  // stands in.
  if (!shape.key || !cursors_) {
    showCursor(CursorShown::deferred);
    return;
  }
  showCursor(CursorShown::shape, *shape.key);
}

void ImagePaint::showCursor(CursorShown kind, const QString& key) {
  // Every frame rebuilds the area: the native cursor is only set again when it changes.
  if (kind == cursorShown_ && key == cursorKey_) return;
  std::optional<QCursor> native;
  if (kind == CursorShown::shape) native = cursors_->plugin->cursor(key);
  // A key the plugin cannot resolve falls back to deferred and is not remembered, so the next
  // rebuild asks for it again.
  if (kind == CursorShown::shape && !native) kind = CursorShown::deferred;
  cursorShown_ = kind;
  cursorKey_ = native ? key : QString();
  switch (kind) {
    case CursorShown::deferred:
      // Removes the view's own cursor, after which Qt shows the one inherited from its parent.
      view_->unsetCursor();
      break;
    case CursorShown::none:
      view_->setCursor(Qt::BlankCursor);
      break;
    case CursorShown::shape:
      view_->setCursor(*native);
      break;
  }
}

void ImagePaint::resizeEvent(QResizeEvent*) { rebuild(); }

void ImagePaint::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
}

ViewStyleUpdater::ViewStyleUpdater(std::shared_ptr<FFI> ffi, QWidget* parent) : QWidget(parent), ffi_(ffi) {
  // Without a session the updater still holds a body, and recompute returns early.
  if (!ffi) return;
  QPointer<ViewStyleUpdater> self(this);
  StateGlobal* state = ffi->window().registry().find<StateGlobal>().get();
  ffi->canvasModel().setWindow(CanvasWindow{
      state, [self] { return self ? QSizeF(self->window()->size()) : QSizeF(0, 0); },
      [self] { return self ? self->devicePixelRatioF() : 1.0; }});
}

// The canvas keeps the window functions: once this widget is gone they answer an empty window,
// and a newer updater of the session may already have replaced them.
ViewStyleUpdater::~ViewStyleUpdater() = default;

void ViewStyleUpdater::setBody(QWidget* body) {
  // The previous body is released, not deleted: it becomes a hidden widget without a parent, and
  // its lifetime is up to other code.
  if (body_ && body_ != body) body_->setParent(nullptr);
  body_ = body;
  if (!body) return;
  body->setParent(this);
  body->setGeometry(rect());
  // Needed because a widget is hidden when it is given a new parent.
  body->show();
}

// The base class runs first and its result is returned whatever happens afterwards. Show and
// screen events matter as well as resizes, since the pixel ratio can change while the size stays
// the same.
bool ViewStyleUpdater::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  switch (event->type()) {
    case QEvent::Resize:
      if (body_) body_->setGeometry(rect());
      check();
      break;
    case QEvent::Show:
    case QEvent::ScreenChangeInternal:
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    case QEvent::DevicePixelRatioChange:
#endif
      check();
      break;
    default:
      break;
  }
  return handled;
}

void ViewStyleUpdater::check() {
  const QSizeF size(this->size());
  const double ratio = devicePixelRatioF();
  // Both stored values start empty, so the first call goes through whatever the size is.
  if (lastSize_ == size && lastRatio_ == ratio) return;
  lastSize_ = size;
  lastRatio_ = ratio;
  // The newest values are stored before this return. When 800 x 600 is followed by 900 x 600 in
  // one burst, the single recomputation uses 900 x 600.
  if (scheduled_) return;
  scheduled_ = true;
  // After the events of this frame, so a burst of resizes recomputes once.
  QTimer::singleShot(0, this, &ViewStyleUpdater::recompute);
}

void ViewStyleUpdater::recompute() {
  // Cleared before the models are touched, so that a change arising during the update can schedule
  // another run.
  scheduled_ = false;
  std::shared_ptr<FFI> ffi = ffi_.lock();
  if (!ffi || !lastSize_) return;
  // The task is not awaited, so the input model gets its size without waiting for the canvas
  // update to finish.
  QCoro::Task<> updating = ffi->canvasModel().updateViewStyle(true);
  ffi->inputModel().updateImageWidgetSize(*lastSize_);
}

}  // namespace vantor::ui
