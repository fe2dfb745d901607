#include "ui/models/cursor_model.h"

#include <QBuffer>
#include <QDebug>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <utility>

#include "ui/common/shared_state.h"
#include "ui_custom_cursor/custom_cursor.h"

namespace vantor::ui {

namespace {

constexpr int kMaxRasterSide = 512;
constexpr int kMinScaledSide = 12;
constexpr size_t kRecentIdsLimit = 64;
constexpr size_t kPaintedImagesLimit = 64;
// Native cursors a model keeps registered: each holds its scaled image (up to 512 x 512).
constexpr size_t kRegisteredKeysLimit = 64;
constexpr int kPngQuality = 100;

const char kDefaultCursorPng[] =
    "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAYAAABzenr0AAAAXElEQVR42mNgGAWjYBSMAjKARsX/PGx4wCymi0OItZwmjiDVcqo7YkAdQK7lVHMEXsNtTvwH4QFxAMxyQo4Yvg4Y8CgYEjlh+BREA14UD4rKaFBUx6NgFIyCYQkAoZ2qKMVfpqkAAAAASUVORK5CYII=";
const char kForbiddenCursorPng[] =
    "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAMAAABEpIrGAAAADFBMVEUAAADcHh7///8eHh5RWadGAAAAAXRSTlMAQObYZgAAAIBJREFUeNqN01EOwCAIA1Ch97/z5symQK3jS/QFjWJr/8Oe0Kt7Y6bFMk1FnKsi182i7pxEz6pIIAmm9+IdB0HxKni1eF1suynEeb4jNyXIPURRQBAw9hhLBtDnnFkHsmEA6JaDQzclnIrZWB1A/Y8b+BngAHQJP4kBhMCIn3/+AtRAAYZ0HBU2AAAAAElFTkSuQmCC";

// The first part of every native key. Process-wide on purpose: the windows of the process share
// the custom-cursor plugin, so two models must never make the same key.
int nextInstanceNumber() {
  static std::atomic<int> counter{0};
  return ++counter;
}

int64_t doubleToInt(double value) { return std::llround(value * 10'000'000); }

std::optional<QByteArray> encodePng(const QImage& image) {
  QByteArray png;
  QBuffer out(&png);
  // Stored uncompressed: cursors are small, and encoding and the plugin's decoding run on the GUI
  // thread at each new size.
  if (!out.open(QIODevice::WriteOnly) || !image.save(&out, "PNG", kPngQuality)) return std::nullopt;
  return png;
}

// The shape's R,G,B,A bytes as an image of its own; null when they are not width x height x 4.
QImage rgbaImage(const QByteArray& rgba, int width, int height) {
  if (width <= 0 || height <= 0 || rgba.size() != qsizetype(width) * height * 4) return {};
  QImage image(reinterpret_cast<const uchar*>(rgba.constData()), width, height, width * 4, QImage::Format_RGBA8888);
  return image.copy();
}

}  // namespace

QImage resizeWithAlpha(const QImage& source, int width, int height) {
  const QImage src = source.convertToFormat(QImage::Format_RGBA8888);
  QImage out(width, height, QImage::Format_RGBA8888);
  const double stepX = double(src.width()) / width, stepY = double(src.height()) / height;
  for (int py = 0; py < height; ++py) {
    const int y0 = int(stepY * py), y1 = std::min(src.height(), int(stepY * (py + 1)));
    uchar* dst = out.scanLine(py);
    for (int px = 0; px < width; ++px) {
      const int x0 = int(stepX * px), x1 = std::min(src.width(), int(stepX * (px + 1)));
      uint64_t r = 0, g = 0, b = 0, a = 0;
      for (int y = y0; y < y1; ++y) {
        const uchar* row = src.constScanLine(y);
        for (int x = x0; x < x1; ++x) {
          const uchar* p = row + x * 4;
          r += uint64_t(p[0]) * p[3], g += uint64_t(p[1]) * p[3], b += uint64_t(p[2]) * p[3], a += p[3];
        }
      }
      uchar* q = dst + px * 4;
      const int64_t area = int64_t(x1 - x0) * (y1 - y0);
      if (a == 0 || area <= 0) {
        q[0] = q[1] = q[2] = q[3] = 0;
        continue;
      }
      q[0] = uchar((r + a / 2) / a), q[1] = uchar((g + a / 2) / a), q[2] = uchar((b + a / 2) / a);
      q[3] = uchar((a + area / 2) / area);
    }
  }
  return out;
}

double CursorData::limitScale(double requested) {
  const bool valid = std::isfinite(requested) && requested > 0;
  const double result = valid ? std::min(requested, double(kMaxRasterSide) / std::max(width, height)) : scale;
  const bool rejected = !valid || result != requested;
  if (rejected && !scaleRejectLogged) {
    qInfo().noquote() << "Cursor " + id + ": rejected scale " + QString::number(requested) + " for " +
                             QString::number(width) + "x" + QString::number(height) + "; using " +
                             QString::number(result) + " (maximum raster side " + QString::number(kMaxRasterSide) +
                             ").";
  }
  scaleRejectLogged = rejected;
  return result;
}

double CursorData::checkUpdateScale(double requested) {
  double s = limitScale(requested);
  if (s != 1.0) s = std::max(s, double(kMinScaledSide) / std::max(width, height));
  const int sw = int(std::ceil(width * s)), sh = int(std::ceil(height * s));
  if (sw != scaledWidth || sh != scaledHeight) {
    if (!sourceImage) {
      pngData.reset();
      return s;
    }
    const QImage resized = s < 1.0 && sourceImage->colorCount() == 0
                               ? resizeWithAlpha(*sourceImage, sw, sh)
                               : sourceImage->scaled(sw, sh, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    pngData = encodePng(resized);
    scaledWidth = sw;
    scaledHeight = sh;
  }
  scale = s;
  hotX = baseHotX * scaledWidth / width;
  hotY = baseHotY * scaledHeight / height;
  return s;
}

QString CursorData::updateGetKey(double requested) {
  const double s = checkUpdateScale(requested);
  const QChar sep = u'_';
  return peerId + sep + id + sep + QString::number(doubleToInt(width * s)) + sep +
         QString::number(doubleToInt(height * s)) + sep + QString::number(int64_t(std::ceil(width * s))) + sep +
         QString::number(int64_t(std::ceil(height * s)));
}

void PredefinedCursor::init() {
  editableImage = QImage::fromData(QByteArray::fromBase64(pngBase64.toLatin1()), "PNG");
  if (editableImage.isNull()) return;
  if (id == "-2") editableImage = editableImage.convertToFormat(QImage::Format_RGBA8888);
  const QImage rgba = editableImage.convertToFormat(QImage::Format_RGBA8888);
  image = rgba.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (image->isNull()) {
    image.reset();
    qDebug().noquote() << "decodeImageFromPixels failed, pre-defined cursor " + id;
    return;
  }
  auto data = std::make_shared<CursorData>();
  data->id = id;
  data->sourceImage = editableImage.copy();
  data->pngData = encodePng(editableImage);
  data->width = data->scaledWidth = editableImage.width();
  data->height = data->scaledHeight = editableImage.height();
  data->baseHotX = data->hotX = hotXOf ? hotXOf(data->width) : 0;
  data->baseHotY = data->hotY = hotYOf ? hotYOf(data->height) : 0;
  cursorData = std::move(data);
}

std::shared_ptr<PredefinedCursors> PredefinedCursors::of(SharedRegistry& registry) {
  return registry.findOrPut<PredefinedCursors>([] {
    auto made = std::make_shared<PredefinedCursors>();
    made->preDefaultCursor.pngBase64 = kDefaultCursorPng;
    made->preDefaultCursor.id = "-1";
    made->preDefaultCursor.hotXOf = [](int width) { return width / 2.0; };
    made->preDefaultCursor.hotYOf = [](int height) { return height / 2.0; };
    made->preForbiddenCursor.pngBase64 = kForbiddenCursorPng;
    made->preForbiddenCursor.id = "-2";
    made->preDefaultCursor.init();
    made->preForbiddenCursor.init();
    return made;
  });
}

CursorModel::CursorModel(WindowContext& context, CursorManager* cursors, CursorSessionAccess session)
    : context_(context),
      cursors_(cursors),
      session_(std::move(session)),
      predefined_(PredefinedCursors::of(context.registry())),
      self_(std::make_shared<CursorModel*>(this)),
      instanceNumber_(nextInstanceNumber()),
      lastPeerMoveAt_(context.clock().now() - std::chrono::seconds(3000)) {}

CursorModel::~CursorModel() { *self_ = nullptr; }

Subscription CursorModel::listen(std::function<void()> listener) {
  return revision_.listen([listener = std::move(listener)](const uint64_t&) { listener(); });
}

void CursorModel::notify() { revision_.set(revision_() + 1); }

void CursorModel::setId(const QString& id) {
  if (id != id_) unavailableId_.reset();
  id_ = id;
}

std::shared_ptr<CursorData> CursorModel::cursorData(const QString& id) const {
  auto it = cursorData_.find(id);
  return it == cursorData_.end() ? nullptr : it->second;
}

void CursorModel::updateCursorData(const QString& id, int hotX, int hotY, int width, int height,
                                   const QByteArray& rgba) {
  const int g = generation_;
  if (unavailableId_ == id) unavailableId_.reset();
  const QImage raw = rgbaImage(rgba, width, height);
  if (raw.isNull()) {
    markUnavailable(g, id);
    return;
  }
  const QImage decoded = raw.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (!updateCache(g, rgba, decoded, id, width, hotX, hotY, height)) {
    markUnavailable(g, id);
    return;
  }
  auto earlier = std::find_if(images_.begin(), images_.end(), [&](const CachedImage& e) { return e.id == id; });
  if (earlier != images_.end()) {
    if (image_ && image_->cacheKey() == earlier->image.cacheKey()) image_ = decoded;
    images_.erase(earlier);
  }
  images_.push_back({id, decoded, double(hotX), double(hotY)});
  updateCurData();
  if (id != id_) {
    if (std::shared_ptr<CursorData> data = cursorData(id)) switchedAway(data);
  }
}

bool CursorModel::updateCache(int generation, const QByteArray& rgba, const QImage& decoded, const QString& id,
                              int width, int hotX, int hotY, int height) {
  QImage editable = rgbaImage(rgba, width, height);
  std::optional<QByteArray> png = encodePng(decoded);
  if (!png) return false;
  if (session_.isPeerLinuxOrWindows && session_.isPeerLinuxOrWindows()) {
    editable = QImage::fromData(*png, "PNG");
    if (editable.isNull()) {
      qWarning().noquote() << "Unable to decode cursor " + id + " PNG for resizing";
      return false;
    }
  }
  auto data = std::make_shared<CursorData>();
  data->peerId = peerId_;
  data->id = id;
  data->sourceImage = std::move(editable);
  data->pngData = std::move(png);
  data->baseHotX = data->hotX = hotX;
  data->baseHotY = data->hotY = hotY;
  data->width = data->scaledWidth = width;
  data->height = data->scaledHeight = height;
  if (generation_ != generation) return false;
  cursorData_[id] = std::move(data);
  return true;
}

bool CursorModel::updateCurData() {
  std::shared_ptr<CursorData> previous = currentData_;
  std::shared_ptr<CursorData> known = cursorData(id_);
  if (known || unavailableId_ == id_) currentData_ = known;
  if (previous && previous != currentData_) switchedAway(previous);
  auto cached = std::find_if(images_.begin(), images_.end(), [&](const CachedImage& e) { return e.id == id_; });
  const bool hadImage = cached != images_.end();
  if (hadImage) {
    images_.splice(images_.end(), images_, cached);
    image_ = images_.back().image;
    hotX_ = images_.back().hotX;
    hotY_ = images_.back().hotY;
  } else if (unavailableId_ == id_) {
    image_.reset();
  }
  evictImages();
  try {
    notify();
  } catch (const std::exception& e) {
    qWarning().noquote() << "WARNING: updateCursorId " + id_ + ", without notifyListeners(). " + e.what();
  }
  return hadImage || known;
}

void CursorModel::evictImages() {
  const size_t limit = showsRemoteCursor() ? kPaintedImagesLimit : 1;
  if (images_.size() <= limit) return;
  size_t excess = images_.size() - limit;
  for (auto it = images_.begin(); it != images_.end() && excess > 0;) {
    const bool current = it->id == id_ || (image_ && image_->cacheKey() == it->image.cacheKey());
    if (current) {
      ++it;
      continue;
    }
    it = images_.erase(it);
    --excess;
  }
}

void CursorModel::switchedAway(const std::shared_ptr<CursorData>& data) {
  recentIds_.remove(data->id);
  if (registeredIds_.count(data->id)) {
    data->releasePixels();
    return;
  }
  recentIds_.push_back(data->id);
  while (recentIds_.size() > kRecentIdsLimit) {
    const QString oldest = recentIds_.front();
    recentIds_.pop_front();
    if (oldest == id_) continue;
    if (std::shared_ptr<CursorData> old = cursorData(oldest)) old->releasePixels();
  }
}

void CursorModel::updateCursorId() {
  if (!updateCurData()) restorePixels(id_);
}

void CursorModel::restorePixels(const QString& id) {
  if (id != id_ || unavailableId_ == id || fetchingIds_.count(id)) return;
  fetchingIds_.insert(id);
  QCoro::Task<> fetching = fetchAgain(self_, id, generation_);
}

QCoro::Task<bridge::BridgeResult<std::optional<bridge::CursorShape>>> CursorModel::fetchCursorShape(
    const QString& id) {
  const QUuid session = session_.sessionId ? session_.sessionId() : QUuid();
  bridge::Bridge* bridge = context_.bridge();
  if (session.isNull() || !bridge) co_return std::optional<bridge::CursorShape>();
  QCoro::Task<bridge::BridgeResult<std::optional<bridge::CursorShape>>> asked = bridge->sessionGetCursorShape(session, id);
  bridge::BridgeResult<std::optional<bridge::CursorShape>> shape = co_await asked;
  co_return shape;
}

QCoro::Task<> CursorModel::fetchAgain(std::shared_ptr<CursorModel*> self, QString id, int generation) {
  QCoro::Task<bridge::BridgeResult<std::optional<bridge::CursorShape>>> asked = (*self)->fetchCursorShape(id);
  bridge::BridgeResult<std::optional<bridge::CursorShape>> shape = co_await asked;
  CursorModel* model = *self;
  if (!model) co_return;
  if (!shape) {
    model->markUnavailable(generation, id);
    qWarning().noquote() << "Failed to fetch cursor " + id + ": " + shape.error().message;
  } else if (model->generation_ == generation) {
    if (!shape.value()) {
      model->markUnavailable(generation, id);
      qInfo().noquote() << "Cursor " + id + " is not kept by the core";
    } else {
      const bridge::CursorShape& s = *shape.value();
      model->updateCursorData(id, int(s.hotx), int(s.hoty), int(s.width), int(s.height), s.colors);
    }
  }
  model->fetchingIds_.erase(id);
}

void CursorModel::markUnavailable(int generation, const QString& id) {
  if (generation_ != generation || id != id_) return;
  unavailableId_ = id;
  updateCurData();
}

const std::optional<QImage>& CursorModel::image() {
  const bool cached = std::any_of(images_.begin(), images_.end(), [&](const CachedImage& e) { return e.id == id_; });
  if (!cached && cursorData_.count(id_)) restorePixels(id_);
  return image_;
}

bool CursorModel::showsRemoteCursor() const {
  std::shared_ptr<ShowRemoteCursorState::Value> state = ShowRemoteCursorState::find(context_.registry(), peerId_);
  return state && state->value();
}

bool CursorModel::isConnIn2Secs() {
  const std::chrono::milliseconds now = context_.clock().now();
  if (!firstPositionAt_) {
    firstPositionAt_ = now;
    return true;
  }
  return std::chrono::duration_cast<std::chrono::seconds>(now - *firstPositionAt_).count() < 2;
}

bool CursorModel::isPeerControlProtected() const { return (context_.clock().now() - lastPeerMoveAt_).count() < 1000; }

bool CursorModel::updateCursorPosition(const QVariantMap& event, const QString& peerId) {
  if (!isConnIn2Secs()) {
    localHasControl_ = false;
    lastPeerMoveAt_ = context_.clock().now();
  }
  bool ok = false;
  const double x = event.value("x").toString().toDouble(&ok);
  if (!ok) return false;
  x_ = x;
  const double y = event.value("y").toString().toDouble(&ok);
  if (!ok) return false;
  y_ = y;
  if (std::shared_ptr<RemoteCursorMovedState::Value> moved = RemoteCursorMovedState::find(context_.registry(), peerId))
    moved->set(true);
  notify();
  return true;
}

void CursorModel::updateDisplayOrigin(double x, double y, bool updateCursorPos) {
  displayOriginX_ = x;
  displayOriginY_ = y;
  if (updateCursorPos) {
    x_ = x + 1;
    y_ = y + 1;
    if (session_.movePeerPointer) session_.movePeerPointer(x, y);
  }
  if (session_.resetCanvasOffset) session_.resetCanvasOffset();
  notify();
}

void CursorModel::moveLocal() {
  const QPointF at = remoteOf(QPointF(0, 0));
  x_ = at.x();
  y_ = at.y();
  notify();
}

void CursorModel::shown(const CursorData& data, const QString& key) {
  if (data.id != "-2") shownKey_ = key;
  auto it = std::find(keyOrder_.begin(), keyOrder_.end(), key);
  if (it != keyOrder_.end()) keyOrder_.splice(keyOrder_.end(), keyOrder_, it);
}

void CursorModel::addKey(const QString& key) {
  if (!registeredKeys_.insert(key).second) return;
  keyOrder_.push_back(key);
  for (auto it = keyOrder_.begin(); registeredKeys_.size() > kRegisteredKeysLimit && it != keyOrder_.end();) {
    if (*it == key || *it == shownKey_) {
      ++it;
      continue;
    }
    qInfo().noquote() << "deleting cursor with key " + *it;
    if (cursors_) cursors_->deleteCursor(*it);
    registeredKeys_.erase(*it);
    it = keyOrder_.erase(it);
  }
}

void CursorModel::registered(const std::shared_ptr<CursorData>& data) {
  registeredIds_.insert(data->id);
  recentIds_.remove(data->id);
  if (data->id != id_ && cursorData(data->id) == data) data->releasePixels();
}

QString CursorModel::nativeKey(CursorData& data, double scale) {
  const QString key = QString::number(instanceNumber_) + "_" + data.updateGetKey(scale);
  if (!registeredKeys_.count(key)) registeredIds_.erase(data.id);
  return key;
}

void CursorModel::disposeImages() { images_.clear(); }

void CursorModel::clear() {
  x_ = -10000;
  image_.reset();
  firstPositionAt_.reset();
  localHasControl_ = true;
  disposeImages();
  for (const QString& key : registeredKeys_) {
    qInfo().noquote() << "deleting cursor with key " + key;
    if (cursors_) cursors_->deleteCursor(key);
  }
  registeredKeys_.clear();
  keyOrder_.clear();
  shownKey_.reset();
  currentData_.reset();
  cursorData_.clear();
  registeredIds_.clear();
  recentIds_.clear();
  unavailableId_.reset();
  ++generation_;
}

CursorCanvasView CursorModel::canvasView() const { return session_.canvas ? session_.canvas() : CursorCanvasView{}; }

void CursorModel::movePeer(double x, double y) {
  if (session_.movePeerPointer) session_.movePeerPointer(x, y);
}

QRectF CursorModel::getVisibleRect() const {
  const CursorCanvasView canvas = canvasView();
  const double left = displayOriginX_ - canvas.x / canvas.scale;
  const double top = displayOriginY_ - canvas.y / canvas.scale;
  return {left, top, canvas.size.width() / canvas.scale, canvas.size.height() / canvas.scale};
}

namespace {

// Edges included, unlike QRectF::contains for an empty rectangle.
bool within(QPointF point, const QRectF& rect) {
  return rect.left() <= point.x() && point.x() <= rect.right() && rect.top() <= point.y() && point.y() <= rect.bottom();
}

// Both coordinates into the rectangle when one of them lies in its span; none when neither does.
std::optional<QPointF> clampInto(QPointF point, const QRectF& rect) {
  const bool inX = rect.left() <= point.x() && point.x() <= rect.right();
  const bool inY = rect.top() <= point.y() && point.y() <= rect.bottom();
  if (!inX && !inY) return std::nullopt;
  return QPointF(std::clamp(point.x(), rect.left(), rect.right()), std::clamp(point.y(), rect.top(), rect.bottom()));
}

}  // namespace

QPointF CursorModel::remoteOf(QPointF viewPoint) const {
  const CursorCanvasView canvas = canvasView();
  return {(viewPoint.x() - canvas.x) / canvas.scale + displayOriginX_,
          (viewPoint.y() - canvas.y - canvas.adjustY) / canvas.scale + displayOriginY_};
}

std::optional<QPointF> CursorModel::getRemotePosInRect(QPointF viewPoint) const {
  const QPointF remote = remoteOf(viewPoint);
  if (!within(remote, getVisibleRect())) return std::nullopt;
  const std::optional<QRectF> displays = session_.displayRect ? session_.displayRect() : std::nullopt;
  if (displays && !within(remote, *displays)) return std::nullopt;
  return remote;
}

bool CursorModel::move(double x, double y) {
  const std::optional<QPointF> remote = getRemotePosInRect({x, y});
  if (!remote) return false;
  x_ = remote->x();
  y_ = remote->y();
  notify();
  movePeer(x_, y_);
  return true;
}

void CursorModel::updatePan(QPointF delta, QPointF viewPosition) {
  const CursorCanvasView canvas = canvasView();
  if (!otherRemoteWindows_.empty() && windowFrame_ && session_.findRemoteCoords) {
    // Window frames, their offsets and the finger's position are all device-independent
    // pixels (as in the mouse path), so the screen's pixel ratio takes no part here.
    const bool outside = viewPosition.x() < 0 || viewPosition.y() < 0 || viewPosition.x() > windowFrame_->width() ||
                         viewPosition.y() > windowFrame_->height();
    const std::optional<OtherWindowTarget> other =
        outside ? session_.findRemoteCoords(otherRemoteWindows_, viewPosition) : std::nullopt;
    if (other) {
      movePeer((viewPosition.x() - other->relativeOffset.x()) / other->canvasScale + other->cursorOffset.x(),
               (viewPosition.y() - other->relativeOffset.y()) / other->canvasScale + other->cursorOffset.y());
      notify();
      return;
    }
  }
  const std::optional<QRectF> displays = session_.displayRect ? session_.displayRect() : std::nullopt;
  if (!displays) return;
  const std::optional<QPointF> onDisplays =
      clampInto({x_ + delta.x() / canvas.scale, y_ + delta.y() / canvas.scale}, *displays);
  if (!onDisplays) return;
  const std::optional<QPointF> inView = clampInto(*onDisplays, getVisibleRect());
  if (!inView) return;
  x_ = inView->x();
  y_ = inView->y();
  movePeer(x_, y_);
  notify();
}

void CursorModel::trySetRemoteWindowCoords() {
  const uint64_t generation = ++remoteCoordsGeneration_;
  remoteCoordsQuery_ = context_.clock().startTimer(Millis(0), false, [this, generation] {
    if (session_.fillRemoteCoordsAndGetCurFrame) QCoro::Task<> filling = fillRemoteWindowCoords(generation);
  });
}

QCoro::Task<> CursorModel::fillRemoteWindowCoords(uint64_t generation) {
  const std::shared_ptr<CursorModel*> self = self_;
  std::vector<RemoteWindowCoords> filled;
  QCoro::Task<std::optional<QRectF>> asking = session_.fillRemoteCoordsAndGetCurFrame(filled);
  const std::optional<QRectF> frame = co_await asking;
  if (!*self || generation != remoteCoordsGeneration_) co_return;
  otherRemoteWindows_ = std::move(filled);
  windowFrame_ = frame;
}

void CursorModel::clearRemoteWindowCoords() {
  ++remoteCoordsGeneration_;
  remoteCoordsQuery_.stop();
  windowFrame_.reset();
  otherRemoteWindows_.clear();
}

}  // namespace vantor::ui
