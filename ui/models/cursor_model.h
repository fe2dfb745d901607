// The peer's mouse cursor in one session: the current shape id, the cursor's position on the
// peer, the origin of the shown display, decoded images for painting the cursor over the remote
// screen, and the pixel data (`CursorData`) that `buildCursorOfCache` (ui/native/custom_cursor.h)
// turns into native cursors at any scale. Pixels are kept only while they can still be needed,
// and native cursors for the 64 keys shown last; the core keeps the shapes of a session, so a
// shape left without pixels or native cursor is fetched again by id.
// Work started before `clear` is dropped by the generation number. GUI thread.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "ui/models/native_model/observable.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/remote_window_coords.h"

namespace vantor::ui {

class CursorManager;

// One cursor shape and its PNG at the scale last asked for.
struct CursorData {
  QString peerId;  // "" for the predefined cursors
  QString id;
  std::optional<QImage> sourceImage;  // unscaled R,G,B,A
  double scale = 1.0;                 // of pngData
  std::optional<QByteArray> pngData;
  double baseHotX = 0, baseHotY = 0;  // at scale 1
  double hotX = 0, hotY = 0;          // at `scale`
  int width = 0, height = 0;
  int scaledWidth = 0, scaledHeight = 0;
  bool scaleRejectLogged = false;

  // Rescales pngData to `scale` when its size in whole pixels changes (without sourceImage the
  // PNG is dropped, for the caller to fetch the shape again); answers the key part of the size.
  QString updateGetKey(double scale);
  void releasePixels() {
    sourceImage.reset();
    pngData.reset();
  }

 private:
  double checkUpdateScale(double requested);
  double limitScale(double requested);
};

// Shrinks R,G,B,A pixels weighting each colour by its alpha, so transparent pixels do not bleed
// into the edges.
QImage resizeWithAlpha(const QImage& source, int width, int height);

// The built-in shapes of a window: "-1" the default cursor, "-2" the forbidden one. Made on first
// use, one set per window's registry.
struct PredefinedCursor {
  QString pngBase64;
  QString id;
  std::function<double(int)> hotXOf, hotYOf;
  QImage editableImage;
  std::optional<QImage> image;
  std::shared_ptr<CursorData> cursorData;  // null when the PNG did not decode

  void init();
};
struct PredefinedCursors {
  PredefinedCursor preDefaultCursor, preForbiddenCursor;
  static std::shared_ptr<PredefinedCursors> of(SharedRegistry& registry);
};

// The canvas as the touch moves read it: view offset, scale, size of the image area, the
// screen's pixel ratio and the vertical adjustment.
struct CursorCanvasView {
  double x = 0, y = 0, scale = 1;
  QSizeF size;
  double devicePixelRatio = 1;
  double adjustY = 0;
};

// Another remote window of the peer under a finger that left this one: its top-left against
// this window's frame, its canvas scale and its cursor's offset.
struct OtherWindowTarget {
  QPointF relativeOffset;
  double canvasScale = 1;
  QPointF cursorOffset;
};

// What the model needs of its session; a missing function does nothing (or answers the empty
// value). The session object fills it when it creates the model.
struct CursorSessionAccess {
  std::function<QUuid()> sessionId{};                        // null: no session
  std::function<bool()> isPeerLinuxOrWindows{};              // FfiModel's isPeerLinux || isPeerWindows
  std::function<void(double x, double y)> movePeerPointer{};  // InputModel: the peer's pointer to (x, y)
  std::function<void()> resetCanvasOffset{};                  // CanvasModel.resetOffset
  // Touch moves.
  std::function<CursorCanvasView()> canvas{};            // null: no live session
  std::function<std::optional<QRectF>()> displayRect{};  // FfiModel's rect
  std::function<std::optional<OtherWindowTarget>(const std::vector<RemoteWindowCoords>&, QPointF)> findRemoteCoords{};
  // Fills the list with the other windows and answers this window's frame, or none. The list
  // outlives the task.
  std::function<QCoro::Task<std::optional<QRectF>>(std::vector<RemoteWindowCoords>&)> fillRemoteCoordsAndGetCurFrame{};
};

class CursorModel {
 public:
  struct CachedImage {
    QString id;
    QImage image;
    double hotX = 0, hotY = 0;
  };

  // `cursors` is the window's custom-cursor front (may be null: nothing is registered natively).
  CursorModel(WindowContext& context, CursorManager* cursors, CursorSessionAccess session);
  ~CursorModel();
  CursorModel(const CursorModel&) = delete;
  CursorModel& operator=(const CursorModel&) = delete;

  // Every change of what the model shows.
  [[nodiscard]] Subscription listen(std::function<void()> listener);

  const QString& id() const { return id_; }
  void setId(const QString& id);
  const QString& peerId() const { return peerId_; }
  void setPeerId(const QString& id) { peerId_ = id; }

  void updateCursorData(const QString& id, int hotX, int hotY, int width, int height, const QByteArray& rgba);
  void updateCursorId();
  void restorePixels(const QString& id);
  // The core's shape of `id` for this session; none without a session.
  QCoro::Task<bridge::BridgeResult<std::optional<bridge::CursorShape>>> fetchCursorShape(const QString& id);

  // The current image; starts fetching the current shape when its image is gone.
  const std::optional<QImage>& image();
  double hotX() const { return hotX_; }
  double hotY() const { return hotY_; }
  bool showsRemoteCursor() const;

  // A "cursor_position" event; false (later fields unchanged) when "x" or "y" is no number.
  bool updateCursorPosition(const QVariantMap& event, const QString& peerId);
  bool isConnIn2Secs();
  bool isPeerControlProtected() const;
  bool localHasControl() const { return localHasControl_; }
  void setLocalHasControl(bool value) { localHasControl_ = value; }

  void updateDisplayOrigin(double x, double y, bool updateCursorPos = true);
  QPointF offset() const { return {x_, y_}; }
  QPointF displayOrigin() const { return {displayOriginX_, displayOriginY_}; }
  // The cursor to the peer point under the image area's top-left corner (where another window's
  // touch pan measures from).
  void moveLocal();

  // Touch: a point of the image area (logical pixels) as the peer's cursor position.
  bool move(double x, double y);
  bool isInRemoteRect(QPointF viewPoint) const { return getRemotePosInRect(viewPoint).has_value(); }
  std::optional<QPointF> getRemotePosInRect(QPointF viewPoint) const;
  QRectF getVisibleRect() const;
  // The cursor dragged by a finger's view delta, kept on the displays and in view; a finger
  // outside this window drives the peer's window under it.
  void updatePan(QPointF delta, QPointF viewPosition);
  void trySetRemoteWindowCoords();
  void clearRemoteWindowCoords();
  double scale() const { return canvasView().scale; }
  double devicePixelRatio() const { return canvasView().devicePixelRatio; }

  std::vector<RemoteWindowCoords>& otherRemoteWindows() { return otherRemoteWindows_; }
  std::optional<QRectF>& windowFrame() { return windowFrame_; }

  // Bookkeeping of buildCursorOfCache.
  void shown(const CursorData& data, const QString& key);
  void registered(const std::shared_ptr<CursorData>& data);
  // Records a registered key; past 64 the one shown longest ago is deleted from the plugin
  // (never `key` or the one shown now): shown again, its shape is fetched and registered anew.
  void addKey(const QString& key);
  QString nativeKey(CursorData& data, double scale);

  void disposeImages();
  void clear();

  const std::shared_ptr<CursorData>& currentData() const { return currentData_; }
  std::shared_ptr<CursorData> cursorData(const QString& id) const;
  std::shared_ptr<CursorData> preDefaultCursor() const { return predefined_->preDefaultCursor.cursorData; }
  std::shared_ptr<CursorData> preForbiddenCursor() const { return predefined_->preForbiddenCursor.cursorData; }
  const std::list<CachedImage>& images() const { return images_; }
  const std::set<QString>& registeredKeys() const { return registeredKeys_; }
  const std::set<QString>& registeredIds() const { return registeredIds_; }
  const std::list<QString>& recentIds() const { return recentIds_; }
  const std::optional<QString>& shownKey() const { return shownKey_; }
  const std::optional<QString>& unavailableId() const { return unavailableId_; }
  int generation() const { return generation_; }
  int instanceNumber() const { return instanceNumber_; }
  CursorManager* cursors() const { return cursors_; }
  // The image view hands over its window's custom-cursor front (null: none).
  void setCursors(CursorManager* cursors) { cursors_ = cursors; }

 private:
  bool updateCache(int generation, const QByteArray& rgba, const QImage& decoded, const QString& id, int width,
                   int hotX, int hotY, int height);
  bool updateCurData();
  void evictImages();
  void switchedAway(const std::shared_ptr<CursorData>& data);
  void markUnavailable(int generation, const QString& id);
  void notify();
  CursorCanvasView canvasView() const;
  // A point of the image area on the peer, wherever it lies.
  QPointF remoteOf(QPointF viewPoint) const;
  void movePeer(double x, double y);
  static QCoro::Task<> fetchAgain(std::shared_ptr<CursorModel*> self, QString id, int generation);
  QCoro::Task<> fillRemoteWindowCoords(uint64_t generation);

  WindowContext& context_;
  CursorManager* cursors_;
  CursorSessionAccess session_;
  std::shared_ptr<PredefinedCursors> predefined_;
  // Cleared when the model goes, so a fetch that ends later leaves it alone.
  std::shared_ptr<CursorModel*> self_;
  Observable<uint64_t> revision_{0};

  QString id_ = "-1";
  double x_ = -10000, y_ = -10000;
  double displayOriginX_ = 0, displayOriginY_ = 0;
  std::optional<QImage> image_;
  double hotX_ = 0, hotY_ = 0;
  std::list<CachedImage> images_;  // least recently used first
  std::map<QString, std::shared_ptr<CursorData>> cursorData_;
  std::shared_ptr<CursorData> currentData_;
  std::set<QString> registeredKeys_;
  std::list<QString> keyOrder_;  // `registeredKeys_` by their last showing, oldest first
  std::set<QString> registeredIds_;
  std::list<QString> recentIds_;  // oldest first
  std::set<QString> fetchingIds_;
  std::optional<QString> shownKey_;
  std::optional<QString> unavailableId_;
  int generation_ = 0;
  int instanceNumber_;
  QString peerId_;
  std::optional<std::chrono::milliseconds> firstPositionAt_;
  bool localHasControl_ = true;
  std::chrono::milliseconds lastPeerMoveAt_;
  std::vector<RemoteWindowCoords> otherRemoteWindows_;
  std::optional<QRectF> windowFrame_;
  UiTimer remoteCoordsQuery_;
  // Voids a query that a clear (the pan's end) overtook.
  uint64_t remoteCoordsGeneration_ = 0;
};

}  // namespace vantor::ui
