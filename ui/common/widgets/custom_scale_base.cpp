#include "ui/common/widgets/custom_scale_base.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QPainter>
#include <QSlider>
#include <QStyleOptionSlider>
#include <QToolButton>

#include <cmath>

#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/toolbar.h"
#include "ui/models/ffi.h"
#include "ui/utils/scale.h"

namespace vantor::ui {
namespace {

constexpr double kOneThird = 1.0 / 3.0;
constexpr double kSnapDistance = 0.006;

// A slider whose thumb is a small rounded box showing the percent of its position.
class ValueThumbSlider : public QSlider {
 public:
  explicit ValueThumbSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setRange(0, CustomScaleControls::kSliderDivisions);
    setMinimumHeight(26);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = isEnabled() ? palette().color(QPalette::Highlight) : palette().color(QPalette::Mid);
    const double span = std::max(1, width() - kThumbWidth);
    const double pos = double(value() - minimum()) / std::max(1, maximum() - minimum());
    const double centreX = kThumbWidth / 2.0 + pos * span;
    const double centreY = height() / 2.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::Mid));
    painter.drawRoundedRect(QRectF(kThumbWidth / 2.0, centreY - 2, span, 4), 2, 2);
    painter.setBrush(accent);
    painter.drawRoundedRect(QRectF(kThumbWidth / 2.0, centreY - 2, centreX - kThumbWidth / 2.0, 4), 2, 2);
    const QRectF thumb(centreX - kThumbWidth / 2.0, centreY - kThumbHeight / 2.0, kThumbWidth, kThumbHeight);
    painter.drawRoundedRect(thumb, 4, 4);
    QFont font = painter.font();
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QString text = QString::number(CustomScaleControls::_mapPosToPercent(pos)) + "%";
    painter.drawText(thumb.adjusted(2, 0, -2, 0), Qt::AlignCenter, painter.fontMetrics().elidedText(text, Qt::ElideRight, 48));
  }

 private:
  static constexpr int kThumbWidth = 52;
  static constexpr int kThumbHeight = 24;
};

QToolButton* iconButton(QWidget* parent, const QString& text, const QString& tooltip) {
  auto* button = new QToolButton(parent);
  button->setText(text);
  button->setToolTip(tooltip);
  button->setAutoRaise(true);
  return button;
}

}  // namespace

double CustomScaleControls::_mapPercentToPos(int percent) {
  const int p = clampCustomScalePercent(percent);
  if (p > 100) return (p - 100) / 900.0 * (2.0 / 3.0) + kOneThird;
  return (p - 5) / 95.0 * kOneThird;
}

int CustomScaleControls::_mapPosToPercent(double pos) {
  if (pos <= 0) return kMinCustomScalePercent;
  if (pos >= 1) return kMaxCustomScalePercent;
  const double y = pos <= kOneThird ? pos / kOneThird * 95 + 5 : (pos - kOneThird) / (2.0 / 3.0) * 900 + 100;
  return clampCustomScalePercent(std::llround(y));
}

double CustomScaleControls::_snapNormalizedPos(double pos) {
  if (std::abs(pos - kOneThird) <= kSnapDistance) return kOneThird;
  return std::clamp(pos, 0.0, 1.0);
}

CustomScaleControls::CustomScaleControls(std::shared_ptr<FFI> ffi, std::function<void(int)> onChanged, QWidget* parent)
    : QWidget(parent), ffi_(ffi), onChanged_(std::move(onChanged)), debouncerScale_(ffi->window().clock(), kApplyDelay) {
  WindowContext& window = ffi->window();
  setMinimumWidth(240);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 2, 8, 2);
  minus_ = iconButton(this, "-", translated(window, "Decrease"));
  slider_ = new ValueThumbSlider(this);
  slider_->setAccessibleName(translated(window, "Custom scale slider"));
  plus_ = iconButton(this, "+", translated(window, "Increase"));
  row->addWidget(minus_);
  row->addWidget(slider_, 1);
  row->addWidget(plus_);
  connect(minus_, &QToolButton::clicked, this, [this] { nudgeScale(-1); });
  connect(plus_, &QToolButton::clicked, this, [this] { nudgeScale(+1); });
  connect(slider_, &QSlider::valueChanged, this, [this](int value) {
    if (!updating_) onSliderChanged(double(value) / kSliderDivisions);
  });
  show(scaleValue_, pos_);
  // The session's stored percent, once it is known; the control may be gone by then.
  std::weak_ptr<bool> alive = alive_;
  spawnTask([this, alive, weak = ffi_]() -> QCoro::Task<> {
    std::shared_ptr<FFI> held = weak.lock();
    if (!held) co_return;
    QCoro::Task<bridge::BridgeResult<int>> reading = getSessionCustomScalePercent(held->window(), held->sessionId());
    const bridge::BridgeResult<int> read = co_await reading;
    if (alive.expired()) co_return;
    if (!read) {
      qDebug().noquote() << "[CustomScale] Failed to get initial value: " + read.error().message;
      co_return;
    }
    show(read.value(), _mapPercentToPos(read.value()));
  });
}

CustomScaleControls::~CustomScaleControls() {
  alive_.reset();
  debouncerScale_.cancel();
}

void CustomScaleControls::show(int percent, double pos) {
  scaleValue_ = percent;
  pos_ = pos;
  updating_ = true;
  slider_->setValue(int(std::lround(pos * kSliderDivisions)));
  updating_ = false;
  slider_->setAccessibleDescription(QString::number(percent) + "%");
  slider_->update();
}

void CustomScaleControls::feed(int percent) {
  pending_ = percent;
  debouncerScale_.start([this] { _applyScale(pending_); });
}

void CustomScaleControls::onSliderChanged(double value) {
  const double x = _snapNormalizedPos(value);
  const int p = _mapPosToPercent(x);
  if (p == scaleValue_ && x == pos_) return;
  show(p, x);
  if (onChanged_) onChanged_(p);
  feed(p);
}

void CustomScaleControls::nudgeScale(int step) {
  const int p = clampCustomScalePercent(static_cast<long long>(scaleValue_) + step);
  show(p, _mapPercentToPos(p));
  if (onChanged_) onChanged_(p);
  feed(p);
}

void CustomScaleControls::_applyScale(int percent) {
  const int p = clampCustomScalePercent(percent);
  show(p, _mapPercentToPos(p));
  std::weak_ptr<bool> alive = alive_;
  spawnTask([this, alive, p, weak = ffi_]() -> QCoro::Task<> {
    std::shared_ptr<FFI> held = weak.lock();
    if (!held || !held->window().bridge()) co_return;
    bridge::Bridge& core = *held->window().bridge();
    const QUuid sid = held->sessionId();
    auto storing = core.sessionSetUiOption(sid, kCustomScalePercentOption, QString::number(p));
    const auto stored = co_await storing;
    if (!stored) {
      qDebug().noquote() << "[CustomScale] Apply failed: " + stored.error().message;
      co_return;
    }
    auto reading = core.sessionGetViewStyle(sid);
    const auto style = co_await reading;
    if (!style) {
      qDebug().noquote() << "[CustomScale] Apply failed: " + style.error().message;
      co_return;
    }
    if (style.value().value_or(QString()) != "custom") {
      auto setting = core.sessionSetViewStyle(sid, "custom");
      const auto set = co_await setting;
      if (!set) {
        qDebug().noquote() << "[CustomScale] Apply failed: " + set.error().message;
        co_return;
      }
    }
    if (weak.expired()) co_return;
    QCoro::Task<> updating = held->canvasModel().updateViewStyle();
    co_await updating;
    if (alive.expired()) co_return;
    if (onChanged_) onChanged_(p);
  });
}

}  // namespace vantor::ui
