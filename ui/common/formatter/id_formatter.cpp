#include "ui/common/formatter/id_formatter.h"

#include <QRegularExpression>

namespace vantor::ui {
namespace {

// The integer reading the ID fields have always used: a sign, then decimal digits or a
// hexadecimal literal, within a signed 64-bit integer.
bool readsAsInteger(const QString& text) {
  QStringView rest(text);
  QString sign;
  if (rest.startsWith('+') || rest.startsWith('-')) {
    sign = rest.first(1).toString();
    rest = rest.mid(1);
  }
  if (rest.isEmpty()) return false;
  const bool hex = rest.startsWith(QStringLiteral("0x")) || rest.startsWith(QStringLiteral("0X"));
  const QStringView digits = hex ? rest.mid(2) : rest;
  if (digits.isEmpty()) return false;
  for (const QChar c : digits) {
    const bool decimal = c >= '0' && c <= '9';
    const bool hexDigit = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!decimal && !(hex && hexDigit)) return false;
  }
  bool fits = false;
  (sign + digits.toString()).toLongLong(&fits, hex ? 16 : 10);
  return fits;
}

}  // namespace

QString formatID(const QString& id) {
  // Unicode whitespace, no-break spaces included.
  static const QRegularExpression whitespace(QStringLiteral("\\s"), QRegularExpression::UseUnicodePropertiesOption);
  QString bare = id;
  bare.remove(whitespace);
  QString suffix;
  if (bare.endsWith(QStringLiteral("\\r")) || bare.endsWith(QStringLiteral("/r"))) {
    suffix = bare.right(2);
    bare.chop(2);
  }
  if (!readsAsInteger(bare)) return id;
  if (bare.size() <= 3) return bare + suffix;
  const qsizetype head = bare.size() % 3 == 0 ? 3 : bare.size() % 3;
  QString grouped = bare.left(head);
  for (qsizetype at = head; at < bare.size(); at += 3) grouped += ' ' + bare.mid(at, 3);
  return grouped + suffix;
}

}  // namespace vantor::ui
