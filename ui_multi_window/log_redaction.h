#pragma once

// Window arguments and cross-window calls carry connection requests: their "password" and
// "connToken" values are never written to a log. JSON object texts are redacted inside.

#include <QString>
#include <QVariant>

namespace vantor::ui {

// `value` with every "password" and "connToken" value, at any depth, replaced by "<redacted>".
QVariant redactedForLog(const QVariant& value);
// The same for a text that may hold a JSON object or array; other texts are kept.
QString redactedForLog(const QString& text);

}  // namespace vantor::ui
