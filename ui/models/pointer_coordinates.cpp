#include "ui/models/pointer_coordinates.h"

#include <QDebug>
#include <QJsonDocument>

#include <cmath>

#include "ui/models/cursor_model.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

constexpr double kSnapDistance = 5;

bridge::BridgeError notCoords(const QString& what) { return {bridge::kDecodeError, what, {}}; }

void appendQuoted(QString& out, const QString& text) {
  out += '"';
  for (const QChar c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c.unicode() < 0x20) {
      out += QString("\\u%1").arg(c.unicode(), 4, 16, QChar('0'));
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace

CanvasCoords CanvasCoords::fromCanvasModel(const CanvasModel& canvas) {
  return {canvas.x(), canvas.y(), canvas.scale.value(), canvas.scrollX(), canvas.scrollY(), canvas.scrollStyle(),
          canvas.size()};
}

QJsonObject CanvasCoords::toJson() const {
  return {{"x", x},
          {"y", y},
          {"scale", scale},
          {"scrollX", scrollX},
          {"scrollY", scrollY},
          {"scrollStyle", scrollStyleText(scrollStyle)},
          {"size", QJsonObject{{"w", size.width()}, {"h", size.height()}}}};
}

bridge::BridgeResult<CanvasCoords> CanvasCoords::fromJson(const QJsonObject& json) {
  for (const char* key : {"x", "y", "scale", "scrollX", "scrollY"}) {
    if (!json.value(key).isDouble()) return notCoords(QString("canvas coordinates without a number \"%1\"").arg(key));
  }
  const QJsonObject size = json.value("size").toObject();
  if (!size.value("w").isDouble() || !size.value("h").isDouble()) return notCoords("canvas coordinates without a size");
  const bridge::BridgeResult<ScrollStyle> style = scrollStyleFromString(json.value("scrollStyle").toString());
  return CanvasCoords{json.value("x").toDouble(),       json.value("y").toDouble(),
                      json.value("scale").toDouble(),   json.value("scrollX").toDouble(),
                      json.value("scrollY").toDouble(), style ? style.value() : ScrollStyle::scrollauto,
                      QSizeF(size.value("w").toDouble(), size.value("h").toDouble())};
}

CursorCoords CursorCoords::fromCursorModel(const CursorModel& cursor) { return {cursor.offset()}; }

QJsonObject CursorCoords::toJson() const { return {{"offset_x", offset.x()}, {"offset_y", offset.y()}}; }

bridge::BridgeResult<CursorCoords> CursorCoords::fromJson(const QJsonObject& json) {
  if (!json.value("offset_x").isDouble() || !json.value("offset_y").isDouble())
    return notCoords("cursor coordinates without an offset");
  return CursorCoords{QPointF(json.value("offset_x").toDouble(), json.value("offset_y").toDouble())};
}

QCoro::Task<bridge::BridgeResult<std::optional<QRectF>>> fillRemoteCoordsAndGetCurFrame(
    WindowContext& window, QString peerId, std::vector<RemoteWindowCoords>& list) {
  std::shared_ptr<OtherRemoteWindows> windows = window.registry().find<OtherRemoteWindows>();
  if (!windows) co_return notCoords("no other remote windows in this window");
  QCoro::Task<bridge::BridgeResult<std::vector<RemoteWindowCoords>>> asking = windows->coordsFromMain();
  bridge::BridgeResult<std::vector<RemoteWindowCoords>> others = co_await asking;
  if (!others) co_return others.error();
  const std::optional<QRectF> frame = windows->currentFrame();
  if (!frame) {
    qDebug().noquote() << "Failed to get frame of window " + QString::number(window.id()) + ", it may be hidden";
    co_return std::optional<QRectF>();
  }
  std::vector<RemoteWindowCoords> records = std::move(others).value();
  std::erase_if(records, [&](const RemoteWindowCoords& coords) { return coords.peerId != peerId; });
  for (const RemoteWindowCoords& coords : records) {
    if (!CanvasCoords::fromJson(coords.canvas)) co_return notCoords("malformed canvas of another remote window");
  }
  for (RemoteWindowCoords& coords : records) {
    coords.relativeOffset = coords.windowRect.topLeft() - frame->topLeft();
    list.push_back(std::move(coords));
  }
  co_return frame;
}

const RemoteWindowCoords* findRemoteCoords(const std::vector<RemoteWindowCoords>& list, double x, double y) {
  for (const RemoteWindowCoords& coords : list) {
    const QPointF at = coords.relativeOffset;
    if (at.x() <= x && x <= at.x() + coords.windowRect.width() && at.y() <= y && y <= at.y() + coords.windowRect.height())
      return &coords;
  }
  return nullptr;
}

std::optional<QPointF> canvasToRemote(const CanvasCoords& canvas, const std::optional<QRectF>& rect, double x,
                                      double y, bool onExit) {
  if (!rect) return std::nullopt;
  const double s = canvas.scale;
  const double width = canvas.size.width(), height = canvas.size.height();
  double rx = 0, ry = 0;
  if (canvas.scrollStyle == ScrollStyle::scrollauto) {
    rx = x - canvas.x;
    ry = y - canvas.y;
  } else {
    const double w = rect->width() * s;
    rx = x + w * canvas.scrollX - (width > w ? (width - w) / 2 : 0);
    const double h = rect->height() * s;
    ry = y + h * canvas.scrollY - (height > h ? (height - h) / 2 : 0);
  }
  rx /= s;
  ry /= s;
  if (s > 0 && s < 1) {
    // The last remote column and row stay reachable near the right and bottom edges.
    if (width - x < 3) rx += 1 / s - 1;
    if (height - y < 3) ry += 1 / s - 1;
  }
  rx += rect->left();
  ry += rect->top();
  if (onExit) return setNearestEdge(*rect, rx, ry);
  return QPointF(rx, ry);
}

std::optional<QPointF> getPointInRemoteRect(bool isLocalDesktop, const std::optional<QString>& peerPlatform,
                                            const QString& kind, const QString& type, const QRectF& rect,
                                            int buttons, double x, double y) {
  const double inset = peerPlatform == QString("Windows") ? 0 : 1;
  const double minX = rect.left(), maxX = rect.right() - inset;
  const double minY = rect.top(), maxY = rect.bottom() - inset;
  const auto snap = [](double v, double low, double high) {
    if (low - kSnapDistance <= v && v < low) return low;
    if (high < v && v <= high + kSnapDistance) return high;
    return v;
  };
  x = snap(x, minX, maxX);
  y = snap(y, minY, maxY);
  const bool xInside = minX <= x && x <= maxX, yInside = minY <= y && y <= maxY;
  if (isLocalDesktop) {
    if (kind == "mouse" && (!xInside || !yInside) && !(type == "up" && buttons == 1)) return std::nullopt;
    return QPointF(x, y);
  }
  if (!xInside && !yInside) return std::nullopt;
  return QPointF(std::clamp(x, minX, maxX), std::clamp(y, minY, maxY));
}

QPointF setNearestEdge(const QRectF& rect, double x, double y) {
  const double left = rect.left(), top = rect.top(), r = rect.right() - 1, b = rect.bottom() - 1;
  const double dL = x - left, dR = r - x, dT = y - top, dB = b - y;
  if (dR > dL && dL < dT && dL < dB) x = left;
  if (dR < dL && dR < dT && dR < dB) x = r;
  if (dL > dT && dR > dT && dB > dT) y = top;
  if (dL > dB && dR > dB && dB < dT) y = b;
  return {x, y};
}

QString buttonName(int buttons) {
  switch (buttons) {
    case 1: return "left";
    case 2: return "right";
    case 4: return "wheel";
    case 8: return "back";
    case 16: return "forward";
    default: return "";
  }
}

void MouseMessage::set(const QString& key, const QString& value) {
  for (auto& [name, text] : fields_) {
    if (name == key) {
      text = value;
      return;
    }
  }
  fields_.emplace_back(key, value);
}

std::optional<QString> MouseMessage::value(const QString& key) const {
  for (const auto& [name, text] : fields_) {
    if (name == key) return text;
  }
  return std::nullopt;
}

QString MouseMessage::toJson() const {
  QString out = "{";
  for (const auto& [name, text] : fields_) {
    if (out.size() > 1) out += ',';
    appendQuoted(out, name);
    out += ':';
    appendQuoted(out, text);
  }
  out += '}';
  return out;
}

QString stepMessage(const QString& type, int x, int y) {
  return QString(R"({"type": "%1", "x": "%2", "y": "%3"})").arg(type).arg(x).arg(y);
}

QJsonObject pointerMessage(const QString& kind, const QString& type, const QJsonValue& value) {
  return {{"k", kind}, {"v", QJsonObject{{"t", type}, {"v", value}}}};
}

}  // namespace vantor::ui
