#include "ui/common/screens.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QGuiApplication>
#include <QScreen>

namespace vantor::ui {

namespace {

std::optional<QJsonArray> jsonArray(const QString& json, const char* what) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isArray()) {
    qWarning().noquote() << QString(what) + (error.error != QJsonParseError::NoError ? error.errorString()
                                                                                   : QStringLiteral("not a list"));
    return std::nullopt;
  }
  return document.array();
}

std::optional<ScreenRect> ltrb(const QJsonValue& value) {
  const QJsonObject o = value.toObject();
  for (const char* key : {"l", "t", "r", "b"}) {
    if (!o.value(key).isDouble()) return std::nullopt;
  }
  return ScreenRect{o.value("l").toDouble(), o.value("t").toDouble(), o.value("r").toDouble(), o.value("b").toDouble()};
}

}  // namespace

QVariantMap ScreenRect::toMap() const { return {{"l", left}, {"t", top}, {"r", right}, {"b", bottom}}; }

bool isPointInRect(QPointF point, const ScreenRect& rect) {
  return rect.left <= point.x() && point.x() <= rect.right && rect.top <= point.y() && point.y() <= rect.bottom;
}

QList<ScreenRect> parseDisplayList(const QString& json) {
  QList<ScreenRect> rects;
  if (json.isEmpty()) return rects;
  const char* failed = "Failed to parse displays: ";
  std::optional<QJsonArray> list = jsonArray(json, failed);
  if (!list) return rects;
  for (const QJsonValue& entry : *list) {
    const QJsonObject d = entry.toObject();
    if (!d.value("x").isDouble() || !d.value("y").isDouble() || !d.value("w").isDouble() || !d.value("h").isDouble()) {
      qWarning().noquote() << QString(failed) + "an entry without x, y, w and h";
      break;
    }
    const double x = d.value("x").toDouble(), y = d.value("y").toDouble();
    rects.append({x, y, x + d.value("w").toDouble(), y + d.value("h").toDouble()});
  }
  return rects;
}

QList<ScreenRect> parseScreenList(const QString& json) {
  QList<ScreenRect> rects;
  const char* failed = "Failed to parse screenList: ";
  std::optional<QJsonArray> list = jsonArray(json, failed);
  if (!list) return rects;
  for (const QJsonValue& entry : *list) {
    std::optional<ScreenRect> frame = ltrb(entry.toObject().value("frame"));
    if (!frame) {
      qWarning().noquote() << QString(failed) + "an entry without a frame";
      break;
    }
    rects.append(*frame);
  }
  return rects;
}

QString screenListJson() {
  auto ltrbOf = [](const QRect& r) {
    return QJsonObject{{"l", r.left()}, {"t", r.top()}, {"r", r.left() + r.width()}, {"b", r.top() + r.height()}};
  };
  QJsonArray screens;
  for (QScreen* screen : QGuiApplication::screens()) {
    screens.append(QJsonObject{{"frame", ltrbOf(screen->geometry())},
                               {"visibleFrame", ltrbOf(screen->availableGeometry())},
                               {"scaleFactor", screen->devicePixelRatio()}});
  }
  return QString::fromUtf8(QJsonDocument(screens).toJson(QJsonDocument::Compact));
}

QList<QRectF> visibleScreenFrames() {
  QList<QRectF> frames;
  for (QScreen* screen : QGuiApplication::screens()) frames.push_back(QRectF(screen->availableGeometry()));
  return frames;
}

QCoro::Task<QList<ScreenRect>> getScreenRectList(bridge::Bridge& bridge, bool ownScreens,
                                                 std::function<QCoro::Task<QString>()> askMain) {
  bridge::BridgeResult<bool> wayland = bridge.mainCurrentIsWayland();
  if (!wayland || !wayland.value()) {
    bridge::BridgeResult<QString> displays = bridge.mainGetDisplays();
    co_return displays ? parseDisplayList(displays.value()) : QList<ScreenRect>{};
  }
  if (ownScreens || !askMain) co_return parseScreenList(screenListJson());
  QCoro::Task<QString> asked = askMain();
  const QString answer = co_await asked;
  co_return parseScreenList(answer);
}

std::optional<ScreenRect> parseParamScreenRect(const QVariantMap& params) {
  const QVariant value = params.value("screen_rect");
  if (!value.isValid() || value.isNull()) return std::nullopt;
  const QVariantMap rect = value.toMap();
  return ScreenRect{rect.value("l").toDouble(), rect.value("t").toDouble(), rect.value("r").toDouble(),
                    rect.value("b").toDouble()};
}

QString monitorRequest(int64_t windowId, const QString& peerId, int display, int displayCount, int windowType,
                       const std::optional<ScreenRect>& screenRect) {
  QJsonObject request{{"window_id", static_cast<qint64>(windowId)},
                      {"peer_id", peerId},
                      {"display", display},
                      {"display_count", displayCount},
                      {"window_type", windowType}};
  if (screenRect) request.insert("screen_rect", QJsonObject::fromVariantMap(screenRect->toMap()));
  return QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact));
}

QRectF frameOnScreen(const ScreenRect& screen) { return QRectF(screen.left + 30, screen.top + 30, 600, 400); }

bool alreadyOnScreen(const QRectF& current, const QRectF& target) {
  // Covering the target frame, not only starting above and left of it: a window full screen on
  // the screen to the left of or above the target also starts there.
  return current.contains(target);
}

}  // namespace vantor::ui
