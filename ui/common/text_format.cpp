/*
 * Small stateless conversions from byte counts, durations and short strings to display text; each
 * works on its argument alone.
 */
#include "ui/common/text_format.h"

#include <QTextDocument>

namespace vantor::ui {

QString readableFileSize(double bytes) {
  constexpr double kUnit = 1024;
  // The unit is chosen before rounding, so 1048575 bytes stays in KB.
  if (bytes < kUnit) return QString::number(bytes, 'f', 2) + " B";
  if (bytes < kUnit * kUnit) return QString::number(bytes / kUnit, 'f', 2) + " KB";
  if (bytes < kUnit * kUnit * kUnit) return QString::number(bytes / (kUnit * kUnit), 'f', 2) + " MB";
  return QString::number(bytes / (kUnit * kUnit * kUnit), 'f', 2) + " GB";
}

QString formatDurationToTime(std::chrono::milliseconds duration) {
  // The cast truncates, so 999 ms counts as 0 seconds.
  const int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
  const auto twoDigits = [](int64_t n) { return QString::number(n).rightJustified(2, '0'); };
  return twoDigits(seconds / 3600) + ":" + twoDigits(seconds / 60 % 60) + ":" + twoDigits(seconds % 60);
}

QString toCapitalized(const QString& text) {
  if (text.isEmpty()) return text;
  return text.left(1).toUpper() + text.mid(1);
}

QString nonBreaking(QString text) { return text.replace(QChar(' '), QChar(0x00A0)); }

QString plainToolTip(const QString& text) {
  // Markup characters get escaped only when Qt would otherwise interpret them; other text passes
  // through unchanged.
  return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

std::optional<QString> qvFont(const QString& text) {
  for (QChar c : text) {
    // One character in the range decides for the whole text, digits included.
    if (c.unicode() >= 0x0600 && c.unicode() <= 0x06FF) return QString("Vazirmatn");
  }
  return std::nullopt;
}

}  // namespace vantor::ui
