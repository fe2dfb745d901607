// Colours derived from names (avatars, tags) and the colour of disabled texts. The names' colours
// are pure; `disabledTextColor` reads the window's theme on the GUI thread.
#pragma once

#include <QColor>
#include <QString>

#include <optional>
#include <vector>

namespace vantor::ui {

class WindowContext;

// A stable colour per text: a 31-multiplier hash of its UTF-16 units, green kept below 128.
QColor str2color(const QString& text, int alpha = 255);
// A tag's colour: the palette colour the name names, else one picked by the name and moved off
// the colours already taken while a palette colour is free.
QColor str2color2(const QString& name, const std::vector<QRgb>& taken = {});
// Nothing while enabled; else the theme's large-title colour at 0.6 opacity.
std::optional<QColor> disabledTextColor(WindowContext& window, bool enabled);

}  // namespace vantor::ui
