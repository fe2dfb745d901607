// The decode of an event's JSON text from the core's event streams (a session's and the
// window's) into the map its handler takes. Most events are one flat object of string values;
// those are read straight from the text, and every other text goes through QJsonDocument, so a
// handler receives the same map either way. Any thread; pure.
#pragma once

#include <QString>
#include <QVariantMap>

namespace vantor::ui {

struct DecodedEvent {
  QVariantMap event;
  // Empty when `event` was decoded; else why the text is not a JSON object.
  QString error;
};

DecodedEvent decodeEventJson(const QString& text);

}  // namespace vantor::ui
