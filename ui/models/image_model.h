// The picture of a remote session when frames are decoded in the UI: each frame notice borrows
// the display's frame from the core, copies it once into the model's image and gives it back
// (`nextRgba`) at once, before anything else runs, so the core can decode the next frame while
// the views paint this one. The model also says whether frames go to render textures instead.
// Owned by the session object, GUI thread.
//
// What it needs of its session is the narrow `ImageModelSession`, implemented by the session
// object; the bridge holder lends the frames. The session object hands it each frame notice's
// loan as its `FrameSink`.
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/generated_bridge/bridge.h"

namespace vantor::ui {

class PlatformFfi;
class FrameLoan;

// Where the session's lent frames go. The sink ends each loan when it is done with the frame
// (destroying it gives the frame back to the core).
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // The pixel size of the display's frames; an empty size takes no frame.
  virtual QSize frameSize(int64_t display) const = 0;
  virtual QCoro::Task<> onRgba(int64_t display, std::unique_ptr<FrameLoan> loan) = 0;
  // The first frame since (re)connecting: the pages' first-image callbacks, with the peer id.
  virtual void runCallbacksOnFirstImage(const QString& peerId) = 0;
};

class ImageModelSession {
 public:
  virtual ~ImageModelSession() = default;
  // The peer of the running connection; empty once the session was closed.
  virtual QString peerId() const = 0;
  // The display's rectangle in the peer's information, nullopt when it has none.
  virtual std::optional<QRectF> displayRect(int display) const = 0;
  // The rectangle of the shown displays, nullopt before there is one.
  virtual std::optional<QRectF> rect() const = 0;
  // The canvas steps of a first image: view style, scroll style, edge-scroll thickness, in order.
  virtual QCoro::Task<> initializeCanvas() = 0;
  virtual void updateCursorDisplayOrigin(double left, double top) = 0;
};

class ImageModel : public QObject, public FrameSink {
  Q_OBJECT
 public:
  using FirstImageCallback = std::function<void(const QString& peerId)>;

  // A copied frame; `image` is null when the copy failed.
  struct Frame {
    QString peerId;  // the session's peer when the frame was lent
    QImage image;
  };

  // `session` and `ffi` outlive the model.
  ImageModel(ImageModelSession& session, PlatformFfi& ffi, QUuid sessionId);

  // Null while none is shown.
  const QImage& image() const { return image_; }
  const QUuid& sessionId() const { return sessionId_; }
  bool useTextureRender() const { return useTextureRender_; }

  // Borrows the display's frame at the display's size, copies it and gives it back: one
  // `nextRgba` whatever happens. Nullopt when the core lent nothing.
  std::optional<Frame> takeFrame(int display);
  // The session's frame sink: the display's size, the lent frame copied and given back before
  // it is installed, the first-image callbacks.
  QSize frameSize(int64_t display) const override;
  QCoro::Task<> onRgba(int64_t display, std::unique_ptr<FrameLoan> loan) override;
  void runCallbacksOnFirstImage(const QString& peerId) override;
  // Installs the frame (a null one clears the image) unless the session moved to another peer
  // meanwhile.
  QCoro::Task<> onRgba(Frame frame);
  // The first image after a clear runs the canvas and cursor set-up first; frames that come
  // meanwhile wait and only the newest is shown after it. A null image clears the shown one (and
  // a waiting one) without telling anyone.
  QCoro::Task<> update(QImage image);
  // Drops the image without telling anyone.
  void disposeImage() { image_ = QImage(); pending_ = QImage(); }

  void setUseTextureRender(bool value);
  // Follows the core's setting.
  void updateUserTextureRender();

  void addCallbackOnFirstImage(FirstImageCallback callback) { callbacksOnFirstImage_.push_back(std::move(callback)); }
  const std::vector<FirstImageCallback>& callbacksOnFirstImage() const { return callbacksOnFirstImage_; }
  void clearCallbacksOnFirstImage() { callbacksOnFirstImage_.clear(); }

 signals:
  void changed();

 private:
  // Copies the lent frame and ends the loan; nullopt when nothing was lent.
  std::optional<Frame> copyFrame(FrameLoan& loan);

  ImageModelSession& session_;
  PlatformFfi& ffi_;
  QUuid sessionId_;
  QImage image_;
  QImage pending_;          // the newest frame while the first image's set-up runs
  bool settingUp_ = false;
  bool useTextureRender_ = false;
  std::vector<FirstImageCallback> callbacksOnFirstImage_;
};

// With no saved canvas state (there is none on this platform), places the cursor model's display
// origin at the top-left corner of the session's rectangle, (0, 0) without one.
void initializeCursorAndCanvas(ImageModelSession& session);

// The saved canvas state, the session UI option "canvas".
struct CanvasConfig {
  int currentDisplay = 0;
  double xCursor = 0, yCursor = 0;  // relative to the cursor model's display origin
  double xCanvas = 0, yCanvas = 0, scale = 1;
};
// Its members in the order readers expect: "xCursor", "yCursor", "xCanvas", "yCanvas", "scale",
// "currentDisplay".
QString canvasConfigJson(const CanvasConfig& config);
QCoro::Task<bridge::BridgeResult<bridge::Unit>> setCanvasConfig(bridge::Bridge& bridge, QUuid sessionId,
                                                               CanvasConfig config);

// The tag of the session's waiting-for-image dialog in the window's dialog manager.
QString waitingForImageTag(const QUuid& sessionId);

}  // namespace vantor::ui
