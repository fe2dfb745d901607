// Where a pointer over the remote image lands on the peer, and the texts the core gets for mouse
// and pointer input. A local position (logical pixels of the window) becomes a canvas position,
// then a position in the peer's display space, snapped to the shown displays' edges; a drag that
// leaves the window for another remote window of the same peer is mapped with that window's
// canvas (`OtherRemoteWindows`, registered in the window's registry by the remote page). Mouse
// messages keep their keys in the order they were set; every value is a text. Pure functions
// except `fillRemoteCoordsAndGetCurFrame`. GUI thread.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>
#include <vector>

#include "ui/generated_bridge/bridge_error.h"
#include "ui/models/canvas_model.h"
#include "ui/models/remote_window_coords.h"

namespace vantor::ui {

class CursorModel;
class WindowContext;

// A snapshot of a session's canvas.
struct CanvasCoords {
  double x = 0, y = 0;
  double scale = 1;
  double scrollX = 0, scrollY = 0;
  ScrollStyle scrollStyle = ScrollStyle::scrollauto;
  QSizeF size;

  static CanvasCoords fromCanvasModel(const CanvasModel& canvas);
  QJsonObject toJson() const;
  // An unknown or missing "scrollStyle" is scroll-auto; every other key must hold a number.
  static bridge::BridgeResult<CanvasCoords> fromJson(const QJsonObject& json);
};

// The session cursor's position, as "offset_x" and "offset_y".
struct CursorCoords {
  QPointF offset;

  static CursorCoords fromCursorModel(const CursorModel& cursor);
  QJsonObject toJson() const;
  static bridge::BridgeResult<CursorCoords> fromJson(const QJsonObject& json);
};

// The other remote windows of this window's peer and this window's own frame on the screen.
class OtherRemoteWindows {
 public:
  virtual ~OtherRemoteWindows() = default;
  // Through the main window's "remote_window_coords".
  virtual QCoro::Task<bridge::BridgeResult<std::vector<RemoteWindowCoords>>> coordsFromMain() = 0;
  // None while the window is hidden.
  virtual std::optional<QRectF> currentFrame() = 0;
};

// Appends the records of the other windows that show `peerId` to `list`, each with its offset
// from this window's frame; completes with the frame. Windows of other peers are left out: their
// displays are not this peer's. None, and `list` unchanged, when the frame is not known; the
// error when the main window's answer fails or a kept record's canvas is malformed.
QCoro::Task<bridge::BridgeResult<std::optional<QRectF>>> fillRemoteCoordsAndGetCurFrame(
    WindowContext& window, QString peerId, std::vector<RemoteWindowCoords>& list);
// The first record whose window (placed at its relative offset) holds (x, y).
const RemoteWindowCoords* findRemoteCoords(const std::vector<RemoteWindowCoords>& list, double x, double y);

// A canvas position (image area coordinates) in the peer's display space, before clamping; with
// `onExit` on the nearest edge of `rect`. None without a rect.
std::optional<QPointF> canvasToRemote(const CanvasCoords& canvas, const std::optional<QRectF>& rect, double x,
                                      double y, bool onExit);
// Snaps a remote point within 5 pixels onto the shown displays and drops (or, for another
// desktop's touch panning, clamps) one outside them. A "Windows" peer's right and bottom edges
// are reachable.
std::optional<QPointF> getPointInRemoteRect(bool isLocalDesktop, const std::optional<QString>& peerPlatform,
                                            const QString& kind, const QString& type, const QRectF& rect,
                                            int buttons, double x, double y);
QPointF setNearestEdge(const QRectF& rect, double x, double y);

// The message name of a pointer's button bits: "left", "right", "wheel", "back", "forward" for
// one button, "" for none or several.
QString buttonName(int buttons);

// A mouse message: text values in the order they were set.
class MouseMessage {
 public:
  MouseMessage() = default;
  MouseMessage(std::initializer_list<std::pair<QString, QString>> fields) : fields_(fields) {}
  // Replaces the value of a key already set, in its place.
  void set(const QString& key, const QString& value);
  std::optional<QString> value(const QString& key) const;
  const std::vector<std::pair<QString, QString>>& fields() const { return fields_; }
  // Compact JSON, keys in order.
  QString toJson() const;
  bool operator==(const MouseMessage&) const = default;

 private:
  std::vector<std::pair<QString, QString>> fields_;
};

// The hand-laid form of a "wheel" or "trackpad" step: {"type": "wheel", "x": "0", "y": "-1"}.
QString stepMessage(const QString& type, int x, int y);
// {"k": kind, "v": {"t": type, "v": value}}.
QJsonObject pointerMessage(const QString& kind, const QString& type, const QJsonValue& value);

}  // namespace vantor::ui
