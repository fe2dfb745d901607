#include "ui/common/frame_view.h"

#include <QDebug>
#include <QPainter>

namespace vantor::ui {

FrameView::FrameView(QWidget* parent) : QWidget(parent) {
  // Paint events that bring no new picture leave the last one in the backing store.
  setAttribute(Qt::WA_OpaquePaintEvent);
  connect(&texture_, &TexturePainter::changed, this, qOverload<>(&QWidget::update));
}

void FrameView::paintLent(const QImage& frame) {
  if (!isVisible()) return;
  lent_ = &frame;
  repaint();
  lent_ = nullptr;
}

bool FrameView::showTexture(int64_t key) {
  const bool following = texture_.setTexture(key);
  update();
  return following;
}

void FrameView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (lent_) {
    painter.drawImage(QRectF(rect()), *lent_);
    hasPicture_ = true;
  } else if (texture_.paint(painter, QRectF(rect()))) {
    hasPicture_ = true;
  } else if (!hasPicture_) {
    painter.fillRect(rect(), Qt::black);
  }
}

void FrameView::resizeEvent(QResizeEvent*) { hasPicture_ = false; }

DisplayFrames::DisplayFrames(PlatformFfi& ffi, QUuid session, int64_t display, QSize size)
    : ffi_(ffi), session_(session), display_(display), size_(size), core_(ffi, session) {
  bridge::Bridge* bridge = ffi.context().bridge();
  if (!bridge) return;
  const bridge::BridgeResult<QString> option = bridge->mainGetLocalOption("use-texture-render");
  if (!option || option.value() != "Y") return;
  texture_ = std::make_unique<DisplayTexture>(renderer_, core_, display);
  // Without a texture the frames still come lent.
  if (!texture_->create()) texture_.reset();
}

DisplayFrames::~DisplayFrames() {
  if (!texture_ || !texture_->created()) return;
  core_.registerPixelbufferTexture(display_, 0);
  // Without the pause the close runs to its end here.
  QCoro::Task<> closing = texture_->destroy(false);
}

void DisplayFrames::addView(FrameView* view) {
  views_.emplace_back(view);
  if (texture_) view->showTexture(texture_->key());
}

void DisplayFrames::removeView(FrameView* view) {
  std::erase_if(views_, [view](const QPointer<FrameView>& held) { return !held || held == view; });
  if (texture_) view->showTexture(-1);
}

std::vector<FrameView*> DisplayFrames::liveViews() {
  std::erase_if(views_, [](const QPointer<FrameView>& held) { return !held; });
  std::vector<FrameView*> live;
  for (const QPointer<FrameView>& view : views_) live.push_back(view.data());
  return live;
}

void DisplayFrames::onRgba() {
  // Given back when it goes out of scope, whether or not a frame was ready.
  FrameLoan loan(ffi_, session_, static_cast<uint64_t>(display_), size_);
  if (!loan.image()) return;
  for (FrameView* view : liveViews()) view->paintLent(*loan.image());
}

QCoro::Task<> DisplayFrames::close() {
  if (!texture_) co_return;
  for (FrameView* view : liveViews()) view->showTexture(-1);
  QCoro::Task<> destroying = texture_->destroy(true);
  co_await destroying;
}

}  // namespace vantor::ui
