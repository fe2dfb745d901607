// How the pages write sizes, durations and short texts. Pure text work, any thread.
#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace vantor::ui {

// Two decimals and the largest unit of B, KB, MB, GB (powers of 1024) below which the count lies.
QString readableFileSize(double bytes);
// "HH:MM:SS" of the whole seconds; hours take more digits when they need them.
QString formatDurationToTime(std::chrono::milliseconds duration);
// The first character upper-cased, the rest as it is.
QString toCapitalized(const QString& text);
// Every space made a no-break space, so a label does not wrap inside the text.
QString nonBreaking(QString text);
// A tooltip that shows `text` as it is: Qt renders a tooltip that looks like markup as rich text.
QString plainToolTip(const QString& text);
// The family for texts with Arabic-block characters; nothing (the theme's font) otherwise.
std::optional<QString> qvFont(const QString& text);

}  // namespace vantor::ui
