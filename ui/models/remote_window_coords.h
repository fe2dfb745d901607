// The coordinates of one remote window as windows exchange them: its frame, the frame of the
// remote image in it, the canvas and cursor state of its session and that session's peer. The
// canvas and cursor objects belong to the session models and pass through unread.
#pragma once

#include <QJsonObject>
#include <QPointF>
#include <QRectF>
#include <QString>

#include "ui/generated_bridge/bridge_error.h"

namespace vantor::ui {

struct RemoteWindowCoords {
  QRectF windowRect;
  QRectF remoteRect;
  QJsonObject canvas;
  QJsonObject cursor;
  // `windowRect`'s top-left minus the asking window's frame top-left; not written, (0, 0) when read.
  QPointF relativeOffset;
  // The peer the window's selected session shows: every remote window answers, and its
  // displays mean something only to a drag of the same peer.
  QString peerId;

  // {"windowRect", "remoteRect": {"l", "t", "w", "h"}, "canvas", "cursor", "peerId"}; a missing
  // or malformed member is an error.
  static bridge::BridgeResult<RemoteWindowCoords> fromJson(const QJsonObject& json);
  QJsonObject toJson() const;
  bool operator==(const RemoteWindowCoords&) const = default;
};

}  // namespace vantor::ui
