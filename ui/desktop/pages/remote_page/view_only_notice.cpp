#include "ui/desktop/pages/remote_page/view_only_notice.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QStyle>

#include "ui/models/ffi.h"

namespace vantor::ui {

QvViewOnlyNotice::QvViewOnlyNotice(std::shared_ptr<FFI> ffi, QWidget* parent)
    : QWidget(parent), ffi_(std::move(ffi)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setObjectName("viewOnlyNotice");
  setMaximumWidth(kMaxWidth);
  setStyleSheet("#viewOnlyNotice { background: rgba(20, 20, 20, 220); border-radius: 16px; }");
  setAttribute(Qt::WA_StyledBackground);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(14, 8, 14, 8);
  auto* eye = new QLabel(QString::fromUtf8("\U0001F441"), this);
  eye->setStyleSheet("color: #ff9800;");
  text_ = new QLabel(QString::fromUtf8(kText), this);
  text_->setStyleSheet("color: white;");
  text_->setWordWrap(true);
  layout->addWidget(eye);
  layout->addWidget(text_, 1);
  connect(&ffi_->ffiModel(), &FfiModel::changed, this, [this] { refresh(); });
  peerInfoChanges_ = ffi_->ffiModel().pi().isSet.listen([this](bool) { refresh(); });
  refresh();
}

bool QvViewOnlyNotice::wanted() const {
  FfiModel& model = ffi_->ffiModel();
  return model.pi().isSet.value() && model.isPeerAndroid() && !model.keyboard();
}

void QvViewOnlyNotice::refresh() {
  const bool show = wanted();
  if (isHidden() == show) setVisible(show);
}

}  // namespace vantor::ui
