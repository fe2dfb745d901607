#include "ui/common/widgets/setting_widgets.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStyleOptionSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "ui/common/shell_helpers.h"
#include "ui/common/theme.h"
#include "ui/common/widgets/images.h"
#include "ui/desktop/pages/desktop_keyboard_shortcuts_page/desktop_keyboard_shortcuts_page.h"

namespace vantor::ui {
namespace {

constexpr Millis kDebounce{1000};

// A slider's value moved onto its steps from `low`.
int snapped(int value, int low, int step) { return low + static_cast<int>(std::lround((value - low) / double(step))) * step; }

QSlider* stepSlider(int low, int high, int step, QWidget* parent) {
  auto* slider = new QSlider(Qt::Horizontal, parent);
  slider->setRange(low, high);
  slider->setSingleStep(step);
  slider->setPageStep(step);
  return slider;
}

}  // namespace

ComboBox::ComboBox(QStringList keys, QStringList values, const QString& initialKey,
                   std::function<void(const QString&)> onChanged, bool enabled, QWidget* parent)
    : QWidget(parent), keys_(std::move(keys)), values_(std::move(values)), onChanged_(std::move(onChanged)) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  combo_ = new QComboBox(this);
  combo_->setObjectName("comboBox");
  combo_->addItems(values_);
  combo_->setFixedHeight(42);
  combo_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  combo_->view()->setTextElideMode(Qt::ElideRight);
  combo_->setEnabled(enabled);
  // On the card's own background: a styled box otherwise paints a light one under the dark
  // theme's light text.
  combo_->setStyleSheet(enabled ? "QComboBox { border: 1px solid palette(mid); border-radius: 8px; padding: 0 10px; "
                                  "font-size: 15px; background: transparent; }"
                                : "QComboBox { border: 1px solid #d3d3d3; border-radius: 8px; padding: 0 10px; "
                                  "font-size: 15px; background: transparent; color: palette(placeholder-text); }");
  layout->addWidget(combo_);
  const qsizetype at = std::max<qsizetype>(0, keys_.indexOf(initialKey));
  current_ = values_.value(at);
  combo_->setCurrentIndex(static_cast<int>(at));
  connect(combo_, &QComboBox::activated, this, [this](int index) { choose(values_.value(index)); });
}

void ComboBox::choose(const QString& value) {
  if (value.isNull() || value == current_) {
    combo_->setCurrentIndex(static_cast<int>(values_.indexOf(current_)));
    return;
  }
  current_ = value;
  const qsizetype at = values_.indexOf(value);
  combo_->setCurrentIndex(static_cast<int>(at));
  if (onChanged_ && at >= 0) onChanged_(keys_.value(at));
}

TrackpadSpeedControl::TrackpadSpeedControl(WindowContext& window, int& speed, Callbacks callbacks, QWidget* parent)
    : QWidget(parent), speed_(&speed), callbacks_(std::move(callbacks)), debouncer_(window.clock(), kDebounce) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  slider_ = stepSlider(10, 1000, 10, this);
  slider_->setObjectName("trackpadSpeedSlider");
  slider_->setAccessibleName(translated(window, "Trackpad speed"));
  row->addWidget(slider_, 3);
  field_ = new QLineEdit(this);
  field_->setObjectName("trackpadSpeedField");
  field_->setAccessibleName(translated(window, "Trackpad speed"));
  field_->setFixedWidth(56);
  field_->setAlignment(Qt::AlignCenter);
  field_->setStyleSheet("font-size: 13px;");
  field_->setInputMethodHints(Qt::ImhDigitsOnly);
  if (field_->text().isEmpty()) field_->setText(QString::number(*speed_));
  row->addWidget(field_);
  row->addWidget(new QLabel("%", this));
  row->addStretch(2);
  redraw();
  connect(slider_, &QSlider::valueChanged, this, [this](int value) { slide(value); });
  connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { typed(text); });
  connect(field_, &QLineEdit::returnPressed, this, [this] { submitted(field_->text()); });
}

TrackpadSpeedControl::~TrackpadSpeedControl() { flush(); }

void TrackpadSpeedControl::slide(int value) { apply(snapped(value, 10, 10)); }

void TrackpadSpeedControl::typed(const QString& text) {
  if (callbacks_.onTextChanged) callbacks_.onTextChanged(text);
  bool number = false;
  const int n = text.toInt(&number);
  if (number && n >= 10 && n <= 1000) {
    *speed_ = n;
    redraw();
  }
}

void TrackpadSpeedControl::submitted(const QString& text) {
  if (callbacks_.onTextSubmitted) {
    callbacks_.onTextSubmitted(text);
    return;
  }
  bool number = false;
  const int n = text.toInt(&number);
  if (!callbacks_.onTextChanged && number) apply(n);
}

void TrackpadSpeedControl::apply(int speed) {
  *speed_ = std::clamp(speed, 10, 1000);
  field_->setText(QString::number(*speed_));
  if (callbacks_.onDebouncer) {
    const int fed = *speed_;
    std::function<void(int)> deliver = callbacks_.onDebouncer;
    debouncer_.start([deliver, fed] { deliver(fed); });
  }
  redraw();
  if (callbacks_.onTextChanged) callbacks_.onTextChanged(field_->text());
}

void TrackpadSpeedControl::redraw() {
  const QSignalBlocker quiet(slider_);
  slider_->setValue(*speed_);
}

EdgeThicknessControl::EdgeThicknessControl(WindowContext& window, double thickness, std::function<void(double)> onChanged,
                                           std::optional<QColor> color, QWidget* parent)
    : QSlider(Qt::Horizontal, parent),
      color_(color.value_or(MyTheme::of(window).theme().accent)),
      onChanged_(std::move(onChanged)) {
  setObjectName("edgeThicknessSlider");
  setAccessibleName(translated(window, "Edge scroll thickness"));
  setRange(20, 150);
  setSingleStep(1);
  setPageStep(1);
  setMinimumHeight(kThumb.height() + 4);
  // The hover tint follows the pointer.
  setAttribute(Qt::WA_Hover);
  setValue(static_cast<int>(std::lround(std::clamp(thickness, 20.0, 150.0))));
  setEnabled(static_cast<bool>(onChanged_));
  describe();
  connect(this, &QSlider::valueChanged, this, [this](int value) {
    describe();
    if (onChanged_) onChanged_(value);
  });
}

void EdgeThicknessControl::describe() { setAccessibleDescription(QString("%1px").arg(value())); }

void EdgeThicknessControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double fraction = double(value() - minimum()) / double(maximum() - minimum());
  const int half = kThumb.width() / 2;
  const int track = height() / 2;
  const int x = half + static_cast<int>(std::lround(fraction * (width() - kThumb.width())));
  const QColor active = isEnabled() ? color_ : palette().color(QPalette::Disabled, QPalette::WindowText);
  QColor inactive = active;
  inactive.setAlphaF(0.24);
  painter.setPen(Qt::NoPen);
  painter.setBrush(inactive);
  painter.drawRoundedRect(QRectF(half, track - 2, width() - kThumb.width(), 4), 2, 2);
  painter.setBrush(active);
  painter.drawRoundedRect(QRectF(half, track - 2, x - half, 4), 2, 2);
  if (underMouse() && isEnabled()) {
    QColor hover = color_;
    hover.setAlphaF(0.1);
    painter.setBrush(hover);
    painter.drawRoundedRect(QRectF(x - half - 4, track - kThumb.height() / 2.0 - 4, kThumb.width() + 8, kThumb.height() + 8), 6, 6);
  }
  const QRectF thumb(x - half, track - kThumb.height() / 2.0, kThumb.width(), kThumb.height());
  painter.setBrush(active);
  painter.drawRoundedRect(thumb, 4, 4);
  QFont font = painter.font();
  font.setPixelSize(12);
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(thumb, Qt::AlignCenter, QString("%1px").arg(value()));
}

CustomImageQualityControl::CustomImageQualityControl(WindowContext& window, Options options, QWidget* parent)
    : QWidget(parent),
      window_(&window),
      options_(std::move(options)),
      qualityDebouncer_(window.clock(), kDebounce),
      fpsDebouncer_(window.clock(), kDebounce) {
  quality_ = options_.quality;
  const double highest = options_.showMoreQuality ? 2000 : 100;
  if (!(quality_ >= 10 && quality_ <= highest)) quality_ = 50;
  fps_ = options_.fps;
  if (!(fps_ >= 5 && fps_ <= 120)) fps_ = 30;
  more_ = quality_ > 100;

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  auto* qualityRow = new QHBoxLayout();
  qualitySlider_ = new QSlider(Qt::Horizontal, this);
  qualitySlider_->setObjectName("qualitySlider");
  qualitySlider_->setAccessibleName(translated(window, "Bitrate"));
  qualitySlider_->setEnabled(static_cast<bool>(options_.setQuality));
  qualityRow->addWidget(qualitySlider_, 1);
  qualityLabel_ = new QLabel(this);
  qualityLabel_->setObjectName("qualityLabel");
  qualityRow->addWidget(qualityLabel_);
  if (options_.showMoreQuality) {
    moreBox_ = new QCheckBox(translated(window, "More"), this);
    moreBox_->setObjectName("moreQuality");
    moreBox_->setChecked(more_);
    connect(moreBox_, &QCheckBox::toggled, this, [this](bool on) { setMoreQuality(on); });
    qualityRow->addWidget(moreBox_);
  }
  column->addLayout(qualityRow);
  connect(qualitySlider_, &QSlider::valueChanged, this, [this](int value) {
    quality_ = more_ ? snapped(value, 10, 10) : snapped(value, 10, 5);
    showQuality();
    if (options_.setQuality) {
      std::function<void(double)> set = options_.setQuality;
      const double fed = quality_;
      qualityDebouncer_.start([set, fed] { set(fed); });
    }
  });
  if (options_.showFps) {
    auto* fpsRow = new QHBoxLayout();
    fpsSlider_ = stepSlider(5, 120, 5, this);
    fpsSlider_->setObjectName("fpsSlider");
    fpsSlider_->setAccessibleName(translated(window, "FPS"));
    fpsSlider_->setEnabled(static_cast<bool>(options_.setFps));
    fpsRow->addWidget(fpsSlider_, 1);
    fpsLabel_ = new QLabel(this);
    fpsLabel_->setObjectName("fpsLabel");
    fpsRow->addWidget(fpsLabel_);
    column->addLayout(fpsRow);
    connect(fpsSlider_, &QSlider::valueChanged, this, [this](int value) {
      fps_ = snapped(value, 5, 5);
      showFps();
      if (options_.setFps) {
        std::function<void(double)> set = options_.setFps;
        const double fed = fps_;
        fpsDebouncer_.start([set, fed] { set(fed); });
      }
    });
    showFps();
  }
  showQuality();
}

CustomImageQualityControl::~CustomImageQualityControl() { flush(); }

bool CustomImageQualityControl::flush() {
  const bool quality = qualityDebouncer_.flush();
  const bool fps = fpsDebouncer_.flush();
  return quality || fps;
}

void CustomImageQualityControl::setMoreQuality(bool more) {
  more_ = more;
  if (!more && quality_ > 100) quality_ = 100;
  if (moreBox_ && moreBox_->isChecked() != more) {
    const QSignalBlocker quiet(moreBox_);
    moreBox_->setChecked(more);
  }
  showQuality();
  if (options_.setQuality) {
    std::function<void(double)> set = options_.setQuality;
    const double fed = quality_;
    qualityDebouncer_.start([set, fed] { set(fed); });
  }
}

void CustomImageQualityControl::showQuality() {
  const QSignalBlocker quiet(qualitySlider_);
  qualitySlider_->setRange(10, more_ ? 2000 : 100);
  qualitySlider_->setSingleStep(more_ ? 10 : 5);
  qualitySlider_->setPageStep(more_ ? 10 : 5);
  qualitySlider_->setValue(static_cast<int>(std::lround(quality_)));
  qualityLabel_->setText(QString("%1% %2").arg(std::lround(quality_)).arg(translated(*window_, "Bitrate")));
}

void CustomImageQualityControl::showFps() {
  const QSignalBlocker quiet(fpsSlider_);
  fpsSlider_->setValue(static_cast<int>(std::lround(fps_)));
  fpsLabel_->setText(QString("%1 %2").arg(std::lround(fps_)).arg(translated(*window_, "FPS")));
}

CustomImageQualityControl* customImageQualityControl(WindowContext& window, CustomImageQualityControl::Options options,
                                                     QWidget* parent) {
  return new CustomImageQualityControl(window, std::move(options), parent);
}

QString optionNumberText(double value) {
  QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
  if (!text.contains('.') && !text.contains('e') && !text.contains("inf") && !text.contains("nan")) text += ".0";
  return text;
}

CustomImageQualityControl* customImageQualitySetting(WindowContext& window, QWidget* parent,
                                                     std::optional<std::pair<double, double>> shown) {
  bridge::Bridge* core = window.bridge();
  auto number = [core](const char* key, double fallback) {
    if (!core) return fallback;
    const BridgeResult<QString> stored = core->mainGetUserDefaultOption(key);
    bool ok = false;
    const double value = stored ? stored.value().toDouble(&ok) : 0;
    return ok && std::isfinite(value) ? value : fallback;
  };
  auto fixed = [&window](const char* key) {
    const BridgeResult<bool> answer = isOptionFixed(window, key);
    return answer && answer.value();
  };
  auto setter = [&window](QString key) {
    QPointer<WindowContext> guard(&window);
    return [guard, key](double value) {
      if (!guard) return;
      if (bridge::Bridge* bridge = guard->bridge())
        QCoro::Task<BridgeResult<bridge::Unit>> storing = bridge->mainSetUserDefaultOption(key, optionNumberText(value));
    };
  };
  CustomImageQualityControl::Options options;
  options.quality = shown ? shown->first : number("custom_image_quality", 50);
  options.fps = shown ? shown->second : number("custom-fps", 30);
  if (!fixed("custom_image_quality")) options.setQuality = setter("custom_image_quality");
  if (!fixed("custom-fps")) options.setFps = setter("custom-fps");
  options.showFps = true;
  options.showMoreQuality = true;
  return new CustomImageQualityControl(window, std::move(options), parent);
}

QWidget* shortcutsConfigureRow(WindowContext& window, std::function<void(QWidget* page)> push, QWidget* parent) {
  auto* row = new QPushButton(parent);
  row->setObjectName("configureShortcuts");
  row->setFlat(true);
  row->setCursor(Qt::PointingHandCursor);
  row->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  const QString label = translated(window, "Configure shortcuts...");
  row->setAccessibleName(label);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(8, 6, 8, 6);
  auto* text = new QLabel(label, row);
  text->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout->addWidget(text, 1);
  auto* arrow = new QLabel(row);
  arrow->setPixmap(svgPixmap(":/assets/arrow_forward.svg", QSize(16, 16)));
  arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
  layout->addWidget(arrow);
  row->setMinimumHeight(text->sizeHint().height() + 12);
  QPointer<WindowContext> guard(&window);
  QObject::connect(row, &QPushButton::clicked, row, [guard, push = std::move(push)] {
    if (guard && push) push(new DesktopKeyboardShortcutsPage(*guard));
  });
  return row;
}

}  // namespace vantor::ui
