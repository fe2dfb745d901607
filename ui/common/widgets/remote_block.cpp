#include "ui/common/widgets/remote_block.h"

#include <QEnterEvent>
#include <QPointer>
#include <QVBoxLayout>

#include "ui/common/widgets/builders.h"

namespace vantor::ui {

RemoteBlock::RemoteBlock(WindowContext& window, Observable<bool>& block, QWidget* child, bool mask, BlockCheck use,
                         QWidget* parent)
    : QWidget(parent), window_(&window), block_(&block), use_(std::move(use)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  guard_ = preventMouseKeyBuilder(block.value(), child, this);
  layout->addWidget(guard_);
  if (mask) {
    mask_ = new QWidget(this);
    mask_->setObjectName("remoteBlockMask");
    mask_->setAttribute(Qt::WA_StyledBackground);
    mask_->setAttribute(Qt::WA_TransparentForMouseEvents);
    mask_->setStyleSheet("background: rgba(0, 0, 0, 128);");
    mask_->hide();
  }
  subscription_ = block.listen([this](bool blocked) { applyBlock(blocked); });
  applyBlock(block.value());
}

bool RemoteBlock::blocked() const { return guard_->blocked(); }

void RemoteBlock::applyBlock(bool blocked) {
  guard_->setBlock(blocked);
  if (!mask_) return;
  mask_->setGeometry(rect());
  mask_->setVisible(blocked);
  mask_->raise();
}

void RemoteBlock::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  inside_ = true;
  const int entry = ++entries_;
  QPointer<RemoteBlock> self(this);
  [](QPointer<RemoteBlock> self, int entry) -> QCoro::Task<> {
    // The flag this entry decides; a later leave or entry overrides it.
    Observable<bool> decided(self->block_->value());
    QCoro::Task<BridgeResult<bridge::Unit>> deciding = shouldBeBlocked(*self->window_, decided, self->use_);
    co_await deciding;
    if (!self || !self->inside_ || self->entries_ != entry) co_return;
    self->block_->set(decided.value());
  }(self, entry);
}

void RemoteBlock::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  inside_ = false;
  ++entries_;
  block_->set(false);
}

void RemoteBlock::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (mask_) mask_->setGeometry(rect());
}

RemoteBlock* buildRemoteBlock(WindowContext& window, Observable<bool>& block, QWidget* child, bool mask,
                              BlockCheck use, QWidget* parent) {
  return new RemoteBlock(window, block, child, mask, std::move(use), parent);
}

}  // namespace vantor::ui
