// `CursorPaint` draws the peer's cursor over the remote image, from the session's cursor and
// canvas models; it lets every pointer event through. Without a cursor image from the peer yet
// it draws the built-in default cursor centred on the cursor position. Redrawn when either model
// or the "zoom-cursor" option changes. GUI thread; the session is held for the widget's life.
#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QWidget>

#include <memory>
#include <optional>

#include "ui/models/native_model/observable.h"

namespace vantor::ui {

class FFI;

// What the placement needs of the two models, in remote pixels unless named otherwise.
struct CursorPaintInput {
  QSizeF imageSize;  // of the cursor image
  std::optional<QPointF> hotSpot;  // none: the image's centre (the default cursor)
  QPointF cursor;  // in the peer's coordinates
  QPointF displayOrigin;
  QPointF canvasOffset;  // logical pixels
  double scale = 1;
  bool zoomCursor = false;
  bool viewOriginal = false;
  bool scrollBars = false;
  std::optional<QRectF> displaysRect;
  double scrollX = 0, scrollY = 0;  // fractions 0..1
};

// The cursor image's rectangle in the widget's logical pixels; none when nothing is drawn.
std::optional<QRectF> cursorPaintRect(const CursorPaintInput& input);

class CursorPaint : public QWidget {
 public:
  CursorPaint(std::shared_ptr<FFI> ffi, std::shared_ptr<Observable<bool>> zoomCursor, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<FFI> ffi_;
  std::shared_ptr<Observable<bool>> zoomCursor_;
  Subscription cursorChanges_, canvasChanges_, zoomChanges_;
};

}  // namespace vantor::ui
