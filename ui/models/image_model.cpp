#include "ui/models/image_model.h"

#include <QDebug>

#include <nlohmann/json.hpp>

#include <span>
#include <utility>

#include "ui/models/platform_model/platform_ffi.h"
#include "ui/utils/image.h"

namespace vantor::ui {

ImageModel::ImageModel(ImageModelSession& session, PlatformFfi& ffi, QUuid sessionId)
    : session_(session), ffi_(ffi), sessionId_(sessionId) {}

QSize ImageModel::frameSize(int64_t display) const {
  const std::optional<QRectF> rect = session_.displayRect(static_cast<int>(display));
  return rect ? QSize(static_cast<int>(rect->width()), static_cast<int>(rect->height())) : QSize(0, 0);
}

std::optional<ImageModel::Frame> ImageModel::copyFrame(FrameLoan& loan) {
  Frame frame{session_.peerId(), {}};
  const QImage* lent = loan.image();
  if (!lent) return std::nullopt;
  const std::span<const uint8_t> rows(lent->constBits(), static_cast<size_t>(lent->sizeInBytes()));
  std::optional<QImage> copy = decodeImageFromPixels(rows, lent->width(), lent->height(), lent->bytesPerLine());
  loan.release();
  if (copy) frame.image = std::move(*copy);
  return frame;
}

std::optional<ImageModel::Frame> ImageModel::takeFrame(int display) {
  FrameLoan loan(ffi_, sessionId_, static_cast<uint64_t>(display), frameSize(display));
  return copyFrame(loan);
}

QCoro::Task<> ImageModel::onRgba(int64_t, std::unique_ptr<FrameLoan> loan) {
  std::optional<Frame> frame = copyFrame(*loan);
  loan.reset();
  if (!frame) co_return;
  QCoro::Task<> installing = onRgba(std::move(*frame));
  co_await installing;
}

void ImageModel::runCallbacksOnFirstImage(const QString& peerId) {
  // A callback may add others; they run from the next first image.
  const std::vector<FirstImageCallback> callbacks = callbacksOnFirstImage_;
  for (const FirstImageCallback& callback : callbacks) callback(peerId);
}

QCoro::Task<> ImageModel::onRgba(Frame frame) {
  // A close meanwhile empties the peer id: the frame belongs to nobody any more.
  if (session_.peerId() != frame.peerId) co_return;
  QCoro::Task<> installing = update(std::move(frame.image));
  co_await installing;
}

QCoro::Task<> ImageModel::update(QImage image) {
  if (image.isNull()) {
    image_ = QImage();
    pending_ = QImage();
    co_return;
  }
  if (image_.isNull()) {
    // Frames are given back before they are shown, so the next ones may come while the first
    // image sets up the canvas: they wait, and the newest is shown once it is done.
    pending_ = std::move(image);
    if (settingUp_) co_return;
    settingUp_ = true;
    QPointer<ImageModel> self(this);
    QCoro::Task<> canvas = session_.initializeCanvas();
    co_await canvas;
    if (!self) co_return;
    initializeCursorAndCanvas(session_);
    settingUp_ = false;
    image = std::exchange(pending_, QImage());
    if (image.isNull()) co_return;  // cleared meanwhile
  }
  image_ = std::move(image);
  emit changed();
}

void ImageModel::setUseTextureRender(bool value) {
  if (useTextureRender_ == value) return;
  useTextureRender_ = value;
  emit changed();
}

void ImageModel::updateUserTextureRender() {
  bridge::Bridge* bridge = ffi_.context().bridge();
  if (!bridge) return;
  const bridge::BridgeResult<bool> on = bridge->mainGetUseTextureRender();
  if (!on) {
    qWarning().noquote() << "texture render setting unknown: " + on.error().message;
    return;
  }
  setUseTextureRender(on.value());
}

void initializeCursorAndCanvas(ImageModelSession& session) {
  const std::optional<QRectF> rect = session.rect();
  const QPointF origin = rect ? rect->topLeft() : QPointF(0, 0);
  session.updateCursorDisplayOrigin(origin.x(), origin.y());
}

QString canvasConfigJson(const CanvasConfig& config) {
  nlohmann::ordered_json json;
  json["xCursor"] = config.xCursor;
  json["yCursor"] = config.yCursor;
  json["xCanvas"] = config.xCanvas;
  json["yCanvas"] = config.yCanvas;
  json["scale"] = config.scale;
  json["currentDisplay"] = config.currentDisplay;
  return QString::fromStdString(json.dump());
}

QCoro::Task<bridge::BridgeResult<bridge::Unit>> setCanvasConfig(bridge::Bridge& bridge, QUuid sessionId,
                                                               CanvasConfig config) {
  const QString json = canvasConfigJson(config);
  QCoro::Task<bridge::BridgeResult<bridge::Unit>> stored = bridge.sessionSetUiOption(sessionId, "canvas", json);
  bridge::BridgeResult<bridge::Unit> result = co_await stored;
  co_return result;
}

QString waitingForImageTag(const QUuid& sessionId) {
  return sessionId.toString(QUuid::WithoutBraces) + "-waiting-for-image";
}

}  // namespace vantor::ui
