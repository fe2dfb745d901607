#include "ui/common/name_colors.h"

#include <algorithm>
#include <array>
#include <utility>

#include "ui/common/theme.h"

namespace vantor::ui {
namespace {

// The tag palette, in the order a free colour is looked for.
constexpr std::array<std::pair<const char*, QRgb>, 12> kTagPalette{{
    {"red", 0xFFF44336},
    {"green", 0xFF4CAF50},
    {"blue", 0xFF2196F3},
    {"orange", 0xFFFF9800},
    {"purple", 0xFF9C27B0},
    {"grey", 0xFF9E9E9E},
    {"cyan", 0xFF00BCD4},
    {"lime", 0xFFCDDC39},
    {"teal", 0xFF009688},
    {"pink", 0xFFF48FB1},
    {"indigo", 0xFF3F51B5},
    {"brown", 0xFF795548},
}};
constexpr QRgb kYellow = 0xFFFFEB3B;

}  // namespace

QColor str2color(const QString& text, int alpha) {
  uint64_t hash = 0;
  for (QChar c : text) hash = hash * 31 + c.unicode();
  const uint32_t rgb = static_cast<uint32_t>(hash & 0xFF7FFF);
  return QColor::fromRgba((static_cast<uint32_t>(alpha & 0xFF) << 24) | rgb);
}

QColor str2color2(const QString& name, const std::vector<QRgb>& taken) {
  const QString lower = name.toLower();
  for (const auto& [key, rgb] : kTagPalette) {
    if (lower == QLatin1String(key)) return QColor::fromRgba(rgb);
  }
  if (lower == "yellow") return QColor::fromRgba(kYellow);
  uint64_t sum = 0;
  for (QChar c : name) sum += c.unicode();
  const QRgb computed = kTagPalette[sum % kTagPalette.size()].second;
  const auto isTaken = [&](QRgb rgb) { return std::find(taken.begin(), taken.end(), rgb) != taken.end(); };
  if (!isTaken(computed)) return QColor::fromRgba(computed);
  for (const auto& [key, rgb] : kTagPalette) {
    if (!isTaken(rgb)) return QColor::fromRgba(rgb);
  }
  return QColor::fromRgba(computed);
}

std::optional<QColor> disabledTextColor(WindowContext& window, bool enabled) {
  if (enabled) return std::nullopt;
  QColor title = MyTheme::of(window).theme().palette.color(QPalette::WindowText);
  title.setAlphaF(title.alphaF() * 0.6);
  return title;
}

}  // namespace vantor::ui
