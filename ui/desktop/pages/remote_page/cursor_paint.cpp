/*
 * Works out where the peer's cursor image goes and paints it there. Each paint copies the current
 * cursor and canvas state into a plain input struct, and a free function turns that into a
 * rectangle, so the geometry can be computed without a widget. Listeners on the models only
 * request a repaint; nothing is cached between paints.
 */
#include "ui/desktop/pages/remote_page/cursor_paint.h"

#include <QDebug>
#include <QPainter>

#include "ui/models/ffi.h"
#include "ui/models/peer_info.h"

namespace vantor::ui {

std::optional<QRectF> cursorPaintRect(const CursorPaintInput& in) {
  const QPointF hot = in.hotSpot.value_or(QPointF(in.imageSize.width() / 2, in.imageSize.height() / 2));
  double x = in.canvasOffset.x(), y = in.canvasOffset.y();
  const double s = in.scale;
  // With scroll bars the sign of the canvas offset only selects the axis, and the scroll fraction
  // supplies the distance. A 1000 wide displays rect at scale 1 and fraction 0.5 gives x = -500.
  if (in.viewOriginal && in.scrollBars) {
    if (!in.displaysRect) {
      qDebug().noquote() << "unreachable! The displays rect is null.";
      return std::nullopt;
    }
    if (x < 0) x = -(in.displaysRect->width() * s) * in.scrollX;
    if (y < 0) y = -(in.displaysRect->height() * s) * in.scrollY;
  }
  const double rx = in.cursor.x() - in.displayOrigin.x() - hot.x();
  const double ry = in.cursor.y() - in.displayOrigin.y() - hot.y();
  // Both branches reach the same top left corner, since (rx + x / s) * s equals rx * s + x; only
  // the size differs. This branch divides by the scale, so it must not be zero.
  if (in.zoomCursor || in.viewOriginal) {
    // In image units, then everything scaled by s.
    return QRectF((rx + x / s) * s, (ry + y / s) * s, in.imageSize.width() * s, in.imageSize.height() * s);
  }
  return QRectF(rx * s + x, ry * s + y, in.imageSize.width(), in.imageSize.height());
}

CursorPaint::CursorPaint(std::shared_ptr<FFI> ffi, std::shared_ptr<Observable<bool>> zoomCursor, QWidget* parent)
    : QWidget(parent), ffi_(std::move(ffi)), zoomCursor_(std::move(zoomCursor)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  cursorChanges_ = ffi_->cursorModel().listen([this] { update(); });
  canvasChanges_ = ffi_->canvasModel().listen([this] { update(); });
  if (zoomCursor_) zoomChanges_ = zoomCursor_->listen([this](bool) { update(); });
}

void CursorPaint::paintEvent(QPaintEvent*) {
  CursorModel& cursor = ffi_->cursorModel();
  CanvasModel& canvas = ffi_->canvasModel();
  CursorPaintInput in;
  QImage image;
  // A null image counts as none. The hot spot then stays unset, which centres the default cursor.
  if (const std::optional<QImage>& own = cursor.image(); own && !own->isNull()) {
    image = *own;
    in.hotSpot = QPointF(cursor.hotX(), cursor.hotY());
  } else {
    const std::shared_ptr<PredefinedCursors> predefined = PredefinedCursors::of(ffi_->window().registry());
    if (predefined->preDefaultCursor.image) image = *predefined->preDefaultCursor.image;
  }
  if (image.isNull()) return;
  in.imageSize = image.size();
  in.cursor = cursor.offset();
  in.displayOrigin = cursor.displayOrigin();
  in.canvasOffset = QPointF(canvas.x(), canvas.y());
  in.scale = canvas.scale.value();
  in.zoomCursor = zoomCursor_ && zoomCursor_->value();
  in.viewOriginal = canvas.currentViewStyle().style == "original";
  in.scrollBars = canvas.scrollStyle() == ScrollStyle::scrollbar;
  in.displaysRect = displaysRect(ffi_->ffiModel().pi());
  in.scrollX = canvas.scrollX();
  in.scrollY = canvas.scrollY();
  const std::optional<QRectF> target = cursorPaintRect(in);
  if (!target) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(*target, image);
}

}  // namespace vantor::ui
