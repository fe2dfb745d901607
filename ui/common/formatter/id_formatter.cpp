#include "ui/common/formatter/id_formatter.h"

namespace vantor::ui {

QString formatID(const QString& id) {
  QString bare = id;
  bare.remove(' ');
  QString suffix;
  if (bare.endsWith(QStringLiteral("\\r")) || bare.endsWith(QStringLiteral("/r"))) {
    suffix = bare.right(2);
    bare.chop(2);
  }
  const bool digits = !bare.isEmpty() && std::all_of(bare.begin(), bare.end(), [](QChar c) {
    return c >= '0' && c <= '9';
  });
  if (!digits || bare.size() < 4) return bare + suffix;
  const qsizetype head = bare.size() % 3 == 0 ? 3 : bare.size() % 3;
  QString grouped = bare.left(head);
  for (qsizetype at = head; at < bare.size(); at += 3) grouped += ' ' + bare.mid(at, 3);
  return grouped + suffix;
}

}  // namespace vantor::ui
