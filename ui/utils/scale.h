// The custom scale of a session's view: the session UI option "custom_scale_percent" (a decimal
// integer text), limited to 5..1000 percent, 100 when missing or unreadable. The canvas and the
// display menu's custom-scale control share these. GUI thread.
#pragma once

#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>

#include "ui/generated_bridge/bridge_error.h"

namespace vantor::ui {

class WindowContext;

inline constexpr char kCustomScalePercentOption[] = "custom_scale_percent";
inline constexpr int kMinCustomScalePercent = 5;
inline constexpr int kMaxCustomScalePercent = 1000;
inline constexpr int kDefaultCustomScalePercent = 100;

int clampCustomScalePercent(long long percent);
int parseCustomScalePercent(const std::optional<QString>& text);
double percentToScale(int percent);

// From the window's core; an error when the window has no bridge or the core refuses.
QCoro::Task<bridge::BridgeResult<int>> getSessionCustomScalePercent(WindowContext& window, QUuid sessionId);
QCoro::Task<bridge::BridgeResult<double>> getSessionCustomScale(WindowContext& window, QUuid sessionId);

}  // namespace vantor::ui
