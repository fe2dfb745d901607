// The console line the terminal, port-forward and camera windows print for every cross-window
// call they receive. "password" and "connToken" values (also inside JSON text) never reach the
// line: they show as "<redacted>".
#pragma once

#include <QString>
#include <QVariant>

#include <cstdint>

namespace vantor::ui {

// `tag` + " call " + method + " with args " + the redacted arguments + " from window " + id,
// e.g. tag "[Port Forward]".
QString sessionWindowCallLogLine(const QString& tag, const QString& method, const QVariant& arguments,
                                 int64_t fromWindow);

}  // namespace vantor::ui
