#include "ui/utils/scale.h"

#include <algorithm>

#include "ui/models/native_model/window_context.h"

namespace vantor::ui {

int clampCustomScalePercent(long long percent) {
  return int(std::clamp<long long>(percent, kMinCustomScalePercent, kMaxCustomScalePercent));
}

int parseCustomScalePercent(const std::optional<QString>& text) {
  if (!text) return kDefaultCustomScalePercent;
  bool ok = false;
  const long long percent = text->trimmed().toLongLong(&ok, 10);
  return clampCustomScalePercent(ok ? percent : kDefaultCustomScalePercent);
}

double percentToScale(int percent) { return clampCustomScalePercent(percent) / 100.0; }

QCoro::Task<bridge::BridgeResult<int>> getSessionCustomScalePercent(WindowContext& window, QUuid sessionId) {
  bridge::Bridge* core = window.bridge();
  if (!core) co_return bridge::BridgeError{bridge::kLookupError, "the window has no bridge", {}};
  QCoro::Task<bridge::BridgeResult<std::optional<QString>>> asking =
      core->sessionGetUiOption(sessionId, kCustomScalePercentOption);
  const bridge::BridgeResult<std::optional<QString>> option = co_await asking;
  if (!option) co_return option.error();
  co_return parseCustomScalePercent(option.value());
}

QCoro::Task<bridge::BridgeResult<double>> getSessionCustomScale(WindowContext& window, QUuid sessionId) {
  QCoro::Task<bridge::BridgeResult<int>> reading = getSessionCustomScalePercent(window, sessionId);
  const bridge::BridgeResult<int> percent = co_await reading;
  if (!percent) co_return percent.error();
  co_return percentToScale(percent.value());
}

}  // namespace vantor::ui
