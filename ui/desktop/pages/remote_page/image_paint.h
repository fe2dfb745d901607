// The image area of a remote desktop window. `ImagePaint` shows the peer's screen in the space the
// session's canvas computed: either the decoded frame, painted scaled in one draw call, or the
// render texture of each shown display. When the image is larger than the area and the scroll
// style asks for scroll bars, the image sits in a scroll area whose two 12 px bars are the canvas
// model's scroll controllers; the wheel never scrolls that area (wheel turns go to the peer). The
// local mouse cursor over the image is the peer's cursor shape (or the forbidden one while the
// keyboard is disabled), none where the peer draws it into the video or the pointer is relative,
// and the area's own cursor once the pointer has left the image.
//
// `ViewStyleUpdater` holds the page's body and recomputes the canvas after the frame in which the
// available size or the device pixel ratio changed, once however many changes the frame saw.
//
// Both hold their session weakly: once the `FFI` is gone they show nothing and touch no model.
// GUI thread.
#pragma once

#include <QImage>
#include <QPointer>
#include <QScrollArea>
#include <QSizeF>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/models/canvas_model.h"
#include "ui/models/native_model/observable.h"

class QScrollBar;

namespace vantor::ui {

class FFI;
class CursorManager;
class CustomCursorPlugin;
class TexturePainter;

// One scaled draw of a frame: `image` drawn at (x, y) image units (truncated to whole units)
// after scaling the painter by `scale`. Without an image, or with a NaN offset, nothing is drawn.
struct ImagePainter {
  const QImage* image = nullptr;
  double x = 0, y = 0;
  double scale = 1.0;

  // Smooth scaling unless the scale is within 0.001 of 1, where the pixels map one to one.
  static bool smoothAt(double scale);
  void paint(QPainter& painter) const;
};

// The window's custom-cursor plugin and its front, made on first use, one per window's registry:
// the cursor model registers shapes with the front, the image view takes the `QCursor`s from the
// plugin.
struct WindowCursors {
  std::unique_ptr<CustomCursorPlugin> plugin;
  std::unique_ptr<CursorManager> manager;
  static std::shared_ptr<WindowCursors> of(WindowContext& window);
  ~WindowCursors();
};

// The cursor scale of the image area (zoomed with the image or kept at the system's size).
struct DesktopCursorScaleInputs {
  bool zoomCursor = false;
  QString platform;          // the peer's
  QString viewStyle;         // the canvas's
  double scale = 1.0;        // the canvas's
  double devicePixelRatio = 1.0;
  int currentDisplay = 0;    // -1: all displays
  int shownDisplays = 1;     // how many are shown
  double firstShownScale = 1.0;  // the first shown display's scale
  double cursorDisplayScale = 1.0;
};
double desktopCursorScale(const DesktopCursorScaleInputs& in);

class ImageView;

class ImagePaint : public QWidget {
  Q_OBJECT
 public:
  // Wraps the image view in the page's pointer and touch region and answers the wrapper, which
  // keeps its child at its own size; unset, the view is placed as it is.
  using ListenerBuilder = std::function<QWidget*(QWidget* view)>;
  struct Inputs {
    std::shared_ptr<Observable<bool>> zoomCursor;         // unset: false
    std::shared_ptr<Observable<bool>> cursorOverImage;    // unset: false
    std::shared_ptr<Observable<bool>> keyboardEnabled;    // unset: true
    std::shared_ptr<Observable<bool>> remoteCursorMoved;  // unset: false
    ListenerBuilder listenerBuilder;
  };

  ImagePaint(std::shared_ptr<FFI> ffi, QWidget* parent = nullptr);
  ~ImagePaint() override;

  // Once, before the area is shown; the view is wrapped again only by this call.
  void setInputs(Inputs inputs);

  // Lays the area out again from the models; runs on every change the area listens to.
  void rebuild();

  // What the area currently shows, for the page and its tests.
  QWidget* imageView() const;
  QScrollArea* scrollArea() const { return scroll_; }
  bool scrolling() const { return scrolling_; }
  bool textureMode() const;
  // Where each shown display's texture is drawn, in the image view's coordinates.
  std::vector<QRectF> textureRects() const;
  // The cursor scale used for the last cursor shown; the display scale under the pointer.
  double cursorScale() const { return cursorScale_; }
  Observable<double>& cursorDisplayScale() { return cursorDisplayScale_; }

 protected:
  // The camera window's reduced area: no per-display scale division, no display tracking, no
  // cursor of its own.
  struct CameraVariant {};
  ImagePaint(std::shared_ptr<FFI> ffi, CameraVariant, QWidget* parent);
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  class BarController;
  friend class ImageView;

  void init();
  void subscribe();
  void wrap();
  void layoutTextures(FFI& ffi, QPointF offset, double scale);
  void updateCursor(FFI& ffi);
  enum class CursorShown { deferred, none, shape };
  void showCursor(CursorShown kind, const QString& key = {});
  // The canvas scale divided by the first shown display's scale on a Linux peer.
  double painterScale(FFI& ffi, double scale) const;
  bool linuxPeer(FFI& ffi) const;

  std::weak_ptr<FFI> ffi_;
  bool camera_ = false;
  Inputs inputs_;
  ImageView* view_ = nullptr;
  QPointer<QWidget> wrapped_;
  QScrollArea* scroll_ = nullptr;
  std::unique_ptr<BarController> horizontal_, vertical_;
  std::shared_ptr<WindowCursors> cursors_;
  bool scrolling_ = false;
  bool rebuilding_ = false;
  double cursorScale_ = 1.0;
  CursorShown cursorShown_ = CursorShown::deferred;
  QString cursorKey_;
  Observable<double> cursorDisplayScale_{1.0};
  std::vector<Subscription> subscriptions_;
  std::vector<Subscription> textureSubscriptions_;
  std::vector<int> textureIndices_;
};

// The page's body, kept at the updater's size; the canvas follows the body's size and the
// window's device pixel ratio. The canvas's window is this widget's top-level window.
class ViewStyleUpdater : public QWidget {
  Q_OBJECT
 public:
  ViewStyleUpdater(std::shared_ptr<FFI> ffi, QWidget* parent = nullptr);
  ~ViewStyleUpdater() override;

  void setBody(QWidget* body);
  QWidget* body() const { return body_; }
  bool scheduled() const { return scheduled_; }
  std::optional<QSizeF> lastSize() const { return lastSize_; }

 protected:
  bool event(QEvent* event) override;

 private:
  void check();
  void recompute();

  std::weak_ptr<FFI> ffi_;
  QPointer<QWidget> body_;
  std::optional<QSizeF> lastSize_;
  std::optional<double> lastRatio_;
  bool scheduled_ = false;
};

}  // namespace vantor::ui
