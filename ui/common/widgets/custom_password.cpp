#include "ui/common/widgets/custom_password.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

#include <zxcvbn.h>

#include <cmath>

#include "ui/common/shell_helpers.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {

namespace {

constexpr int kBarHeight = 8;
constexpr int kLabelGap = 8;

QColor barColour(PasswordStrengthLevel level, int bar) {
  const QColor grey(0xBD, 0xBD, 0xBD);
  switch (level) {
    case PasswordStrengthLevel::kNone: return grey;
    case PasswordStrengthLevel::kWeak: return bar == 0 ? QColor(0xFF, 0xEB, 0x3B) : grey;
    case PasswordStrengthLevel::kMedium: return bar < 2 ? QColor(0x21, 0x96, 0xF3) : grey;
    case PasswordStrengthLevel::kStrong: return QColor(0x4C, 0xAF, 0x50);
  }
  return grey;
}

QCoro::Task<> fillPresetWarning(WindowContext* window, QPointer<QWidget> box) {
  bridge::Bridge* core = window->bridge();
  if (!core) co_return;
  QCoro::Task<BridgeResult<bool>> asking = core->isPresetPassword();
  const BridgeResult<bool> preset = co_await asking;
  if (!box) co_return;
  QLayout* layout = box->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  if (!preset) {
    layout->addWidget(new QLabel("Error: " + preset.error().message));
    co_return;
  }
  if (!preset.value()) co_return;
  const BridgeResult<QString> keep = core->mainGetBuildinOption("remove-preset-password-warning");
  if (!keep || keep.value() != "N") co_return;
  auto* banner = new QFrame;
  banner->setObjectName("presetPasswordWarning");
  banner->setStyleSheet("#presetPasswordWarning { background: #FFEB3B; } QLabel { color: red; }");
  auto* column = new QVBoxLayout(banner);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(8);
  auto* title = new QLabel(translated(*window, "Security Alert"));
  QFont font = title->font();
  font.setPixelSize(18);
  font.setWeight(QFont::Bold);
  title->setFont(font);
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  auto* text = new QLabel(translated(*window, "preset_password_warning"));
  text->setWordWrap(true);
  column->addWidget(text);
  layout->addWidget(banner);
}

}  // namespace

double passwordStrength(const QString& password) {
  if (password.isEmpty()) return 0;
  const QByteArray text = password.toUtf8();
  const double bits = ZxcvbnMatch(text.constData(), nullptr, nullptr);
  const double guessesLog10 = bits * std::log10(2.0);
  int score = 0;
  for (double threshold : {3.0, 6.0, 8.0, 10.0}) {
    if (guessesLog10 >= threshold) ++score;
  }
  return score / 4.0;
}

PasswordStrengthLevel PasswordStrengthIndicator::levelOf(bool empty, double strength, double weak, double strong) {
  if (empty) return PasswordStrengthLevel::kNone;
  if (strength < weak) return PasswordStrengthLevel::kWeak;
  if (strength < strong) return PasswordStrengthLevel::kMedium;
  return PasswordStrengthLevel::kStrong;
}

PasswordStrengthIndicator::PasswordStrengthIndicator(WindowContext& window, Observable<QString>& password, double weak,
                                                     double strong, QWidget* parent)
    : QWidget(parent), window_(window), weak_(weak), strong_(strong) {
  setObjectName("passwordStrength");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  subscription_ = password.listen([this](const QString& text) { rebuild(text); });
  rebuild(password.value());
}

void PasswordStrengthIndicator::rebuild(const QString& password) {
  level_ = levelOf(password.isEmpty(), passwordStrength(password), weak_, strong_);
  setAccessibleName(label());
  updateGeometry();
  update();
}

QString PasswordStrengthIndicator::label() const {
  switch (level_) {
    case PasswordStrengthLevel::kNone: return {};
    case PasswordStrengthLevel::kWeak: return translated(window_, "Weak");
    case PasswordStrengthLevel::kMedium: return translated(window_, "Medium");
    case PasswordStrengthLevel::kStrong: return translated(window_, "Strong");
  }
  return {};
}

QSize PasswordStrengthIndicator::sizeHint() const {
  return {200, std::max(kBarHeight, fontMetrics().height())};
}

void PasswordStrengthIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QString text = label();
  const int labelWidth = text.isEmpty() ? 0 : fontMetrics().horizontalAdvance(text) + kLabelGap;
  const int barsWidth = std::max(0, width() - labelWidth);
  const int top = (height() - kBarHeight) / 2;
  for (int bar = 0; bar < 3; ++bar) {
    const int left = bar * barsWidth / 3;
    const int right = (bar + 1) * barsWidth / 3;
    painter.fillRect(QRect(left, top, right - left - (bar < 2 ? 2 : 0), kBarHeight), barColour(level_, bar));
  }
  if (!text.isEmpty()) {
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRect(barsWidth + kLabelGap, 0, labelWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, text);
  }
}

QWidget* buildPresetPasswordWarning(WindowContext& window, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName("presetPasswordBox");
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* waiting = new QProgressBar;
  waiting->setRange(0, 0);
  waiting->setTextVisible(false);
  waiting->setFixedSize(16, 16);
  layout->addWidget(waiting);
  QCoro::Task<> filling = fillPresetWarning(&window, QPointer<QWidget>(box));
  return box;
}

}  // namespace vantor::ui
