#include "ui/models/quality_monitor_model.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QStringList>

#include "ui/models/ffi.h"

namespace vantor::ui {

void QualityMonitorModel::updateQualityStatus(const QVariantMap& event) {
  auto given = [&event](const char* key) {
    const QString value = event.value(key).toString();
    return value.isEmpty() ? std::nullopt : std::optional<QString>(value);
  };
  if (std::optional<QString> speed = given("speed")) data_.speed = speed;
  if (std::optional<QString> fps = given("fps")) {
    if (!updateFps(*fps)) return;
  }
  if (std::optional<QString> delay = given("delay")) data_.delay = delay;
  if (std::optional<QString> bitrate = given("target_bitrate")) data_.targetBitrate = bitrate;
  if (std::optional<QString> codec = given("codec_format")) data_.codecFormat = codec;
  if (std::optional<QString> chroma = given("chroma")) data_.chroma = chroma;
  emit changed();
}

bool QualityMonitorModel::updateFps(const QString& text) {
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
  if (!document.isObject()) return false;
  const QJsonObject rates = document.object();
  std::shared_ptr<FFI> parent = parent_.lock();
  if (!parent) {
    data_.fps.reset();
    return true;
  }
  const PeerInfo& pi = parent->ffiModel().pi();
  auto rate = [&rates](int display) { return rates.value(QString::number(display)).toVariant().toString(); };
  if (pi.currentDisplay != -1) {
    if (rates.contains(QString::number(pi.currentDisplay))) data_.fps = rate(pi.currentDisplay);
  } else if (!rates.isEmpty()) {
    QStringList all;
    for (int display = 0; display < pi.displaysCount.value(); ++display) {
      all << (rates.contains(QString::number(display)) ? rate(display) : QString("0"));
    }
    data_.fps = all.join(' ');
  }
  return true;
}

QCoro::Task<> QualityMonitorModel::checkShowQualityMonitor(QUuid sessionId) {
  std::shared_ptr<FFI> parent = parent_.lock();
  bridge::Bridge* bridge = parent ? parent->window().bridge() : nullptr;
  parent.reset();
  if (!bridge) co_return;
  QPointer<QualityMonitorModel> self(this);
  QCoro::Task<bridge::BridgeResult<std::optional<bool>>> asking =
      bridge->sessionGetToggleOption(sessionId, "show-quality-monitor");
  const bridge::BridgeResult<std::optional<bool>> toggle = co_await asking;
  if (!self) co_return;
  if (!toggle) {
    qDebug().noquote() << "show-quality-monitor not read: " + toggle.error().message;
    co_return;
  }
  const bool show = toggle.value().value_or(false);
  if (show == show_) co_return;
  show_ = show;
  emit changed();
}

}  // namespace vantor::ui
