#include "ui/models/remote_window_coords.h"

#include <optional>

namespace vantor::ui {
namespace {

std::optional<QRectF> rectFromJson(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject rect = value.toObject();
  for (const char* key : {"l", "t", "w", "h"}) {
    if (!rect.value(key).isDouble()) return std::nullopt;
  }
  return QRectF(rect.value("l").toDouble(), rect.value("t").toDouble(), rect.value("w").toDouble(),
                rect.value("h").toDouble());
}

QJsonObject rectToJson(const QRectF& rect) {
  return {{"l", rect.left()}, {"t", rect.top()}, {"w", rect.width()}, {"h", rect.height()}};
}

}  // namespace

bridge::BridgeResult<RemoteWindowCoords> RemoteWindowCoords::fromJson(const QJsonObject& json) {
  const std::optional<QRectF> window = rectFromJson(json.value("windowRect"));
  const std::optional<QRectF> remote = rectFromJson(json.value("remoteRect"));
  if (!window || !remote || !json.value("canvas").isObject() || !json.value("cursor").isObject() ||
      !json.value("peerId").isString()) {
    return bridge::BridgeError{bridge::kDecodeError, "not remote window coordinates", {}};
  }
  return RemoteWindowCoords{*window, *remote, json.value("canvas").toObject(), json.value("cursor").toObject(),
                            QPointF(), json.value("peerId").toString()};
}

QJsonObject RemoteWindowCoords::toJson() const {
  return {{"windowRect", rectToJson(windowRect)},
          {"remoteRect", rectToJson(remoteRect)},
          {"canvas", canvas},
          {"cursor", cursor},
          {"peerId", peerId}};
}

}  // namespace vantor::ui
