// The last transmission figures the core reported for a session ("update_quality_status") and
// whether the session's quality monitor overlay is on (the session toggle
// "show-quality-monitor"). Owned by the session object, which it holds weakly. GUI thread.
#pragma once

#include <QObject>
#include <QString>
#include <QUuid>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace vantor::ui {

class FFI;

// Each figure stays none until the core first reports it; later reports only overwrite it.
struct QualityMonitorData {
  std::optional<QString> speed;
  std::optional<QString> fps;
  std::optional<QString> delay;
  std::optional<QString> targetBitrate;
  std::optional<QString> codecFormat;
  std::optional<QString> chroma;
};

class QualityMonitorModel : public QObject {
  Q_OBJECT
 public:
  explicit QualityMonitorModel(std::weak_ptr<FFI> parent) : parent_(std::move(parent)) {}

  bool show() const { return show_; }
  const QualityMonitorData& data() const { return data_; }

  // Stores the figures the event holds with a non-empty text, in the order of the data, then
  // tells the listeners. "fps" maps display indexes to frame rates: the shown display's rate,
  // or with all displays shown every display's rate ("0" when missing) joined by spaces. An
  // "fps" that is not such a map ends the update there, untold.
  void updateQualityStatus(const QVariantMap& event);
  // Reads the toggle from the core; the listeners hear only of a change.
  QCoro::Task<> checkShowQualityMonitor(QUuid sessionId);

 signals:
  void changed();

 private:
  bool updateFps(const QString& text);

  std::weak_ptr<FFI> parent_;
  bool show_ = false;
  QualityMonitorData data_;
};

}  // namespace vantor::ui
