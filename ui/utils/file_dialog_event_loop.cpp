#include "ui/utils/file_dialog_event_loop.h"

#include "ui/models/job_controller.h"

namespace vantor::ui {
namespace {

QString shown(std::optional<int64_t> value) { return value ? QString::number(*value) : QString("null"); }
QString shown(std::optional<bool> value) { return value ? QString(*value ? "true" : "false") : QString("null"); }

}  // namespace

FileDialogEvent::Callback FileDialogEvent::findCallback(const FileDialogType& type) const {
  if (type != FileDialogType::overwrite || fileModel_.expired()) return {};
  std::weak_ptr<FileDialogTarget> weak = fileModel_;
  const std::optional<bool> answer = overrideConfirm;
  const bool skipping = skip;
  return [weak, answer, skipping](const QVariantMap& data) -> QCoro::Task<> {
    std::shared_ptr<FileDialogTarget> model = weak.lock();
    if (!model) co_return;
    co_await model->overrideFileConfirm(data, answer, skipping);
  };
}

QCoro::Task<> FileDialogEventLoop::onPreConsume(FileDialogEvent& event) {
  bool ok = false;
  const int64_t parsed = event.data.value("id").toString().toLongLong(&ok);
  const std::optional<int64_t> jobId = ok ? std::optional<int64_t>(parsed) : std::nullopt;
  std::shared_ptr<FileDialogTarget> model = event.fileModel();
  std::optional<int> batch;
  if (model && jobId) batch = model->jobController().transferConflictBatchId(*jobId);
  const bool remembered = model && batch && batch == model->jobController().rememberedBatchId();
  if (batchId_ != batch && !remembered) {
    overrideConfirm_.reset();
    skip_ = false;
  }
  batchId_ = batch;
  if (remembered) {
    overrideConfirm_ = model->jobController().transferConflictRememberOverrideConfirm(batch);
    skip_ = !overrideConfirm_.has_value();
  }
  event.overrideConfirm = overrideConfirm_;
  event.skip = skip_;
  qDebug().noquote() << "FileDialogEventLoop: consuming<jobId: " + shown(jobId) + " batchId: " +
                            shown(batch ? std::optional<int64_t>(*batch) : std::nullopt) +
                            " overrideConfirm: " + shown(overrideConfirm_) + ", skip: " + (skip_ ? "true" : "false") +
                            ">";
  co_return;
}

QCoro::Task<> FileDialogEventLoop::onEventsClear() {
  batchId_.reset();
  overrideConfirm_.reset();
  skip_ = false;
  co_return;
}

}  // namespace vantor::ui
