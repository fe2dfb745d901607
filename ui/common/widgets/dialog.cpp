#include "ui/common/widgets/dialog.h"

#include <algorithm>

#include <QAction>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QShowEvent>
#include <QValidator>
#include <QVBoxLayout>

#include "ui/common/shell_helpers.h"
#include "ui/common/theme.h"
#include "ui/common/widgets/images.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

constexpr Millis kFocusDelay{50};
constexpr int kHelpLines = 8;

// The dialog a field sits in, else its window: where an earlier field may hold the focus already.
QWidget* focusScope(QWidget* field) {
  for (QWidget* up = field->parentWidget(); up; up = up->parentWidget()) {
    if (qobject_cast<CustomAlertDialog*>(up)) return up;
  }
  return field->window();
}

void focusLater(WindowContext& window, UiTimer& timer, QLineEdit* edit) {
  QPointer<QLineEdit> target(edit);
  timer = window.clock().startTimer(kFocusDelay, false, [target] {
    if (target) target->setFocus(Qt::OtherFocusReason);
  });
}

// Runs the filters over every edit before the field takes it, so that nobody watching the text
// sees a character that is dropped.
class FilterValidator : public QValidator {
 public:
  FilterValidator(std::vector<InputFilter> filters, QObject* parent) : QValidator(parent), filters_(std::move(filters)) {}
  State validate(QString& input, int& position) const override {
    QString before = input.left(position);
    for (const InputFilter& filter : filters_) {
      input = filter(input);
      before = filter(before);
    }
    position = static_cast<int>(before.size());
    return Acceptable;
  }

 private:
  std::vector<InputFilter> filters_;
};

// A field never narrower than its hint: a layout squeezing it, or a hint longer than the
// toolkit's default width (a translation), would cut the hint with an ellipsis.
class HintedLineEdit : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;
  QSize minimumSizeHint() const override {
    QSize size = QLineEdit::minimumSizeHint();
    if (placeholderText().isEmpty()) return size;
    // The default hint is room for 17 'x'; what it adds beyond them are the margins, the frame
    // and the icons.
    const QFontMetrics metrics = fontMetrics();
    const int around = QLineEdit::sizeHint().width() - 17 * metrics.horizontalAdvance(QLatin1Char('x'));
    size.setWidth(std::max(size.width(), around + metrics.horizontalAdvance(placeholderText()) + 1));
    return size;
  }
  QSize sizeHint() const override { return QLineEdit::sizeHint().expandedTo(minimumSizeHint()); }
};

}  // namespace

InputFilter allowCharacters(const QString& character) {
  const QRegularExpression allowed("^(?:" + character + ")$");
  return [allowed](const QString& typed) {
    QString kept;
    for (const QChar c : typed) {
      if (allowed.match(QString(c)).hasMatch()) kept.append(c);
    }
    return kept;
  };
}

DialogTextField::DialogTextField(WindowContext& window, Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  if (!options_.title.isEmpty()) {
    auto* label = new QLabel(options_.title, this);
    label->setObjectName("fieldTitle");
    column->addWidget(label);
  }
  edit_ = new HintedLineEdit(this);
  edit_->setObjectName("field");
  edit_->setPlaceholderText(options_.hintText);
  edit_->setInputMethodHints(options_.keyboardType);
  if (!options_.title.isEmpty()) edit_->setAccessibleName(options_.title);
  if (options_.obscureText) {
    edit_->setEchoMode(QLineEdit::Password);
    edit_->setStyleSheet("lineedit-password-character: 8226;");
  }
  if (options_.maxLength) edit_->setMaxLength(*options_.maxLength);
  // The icons are drawn as buttons; they carry the field's name for whoever reads them aloud.
  // In the text's colour, so that they read on light and dark alike.
  const std::optional<ColorFilter> tint = svgColor(MyTheme::of(window).theme().palette.color(QPalette::Text));
  if (!options_.prefixIcon.isEmpty())
    edit_->addAction(QIcon(svgPixmap(options_.prefixIcon, {16, 16}, tint)), QLineEdit::LeadingPosition)
        ->setText(options_.title);
  if (!options_.suffixIcon.isEmpty())
    edit_->addAction(QIcon(svgPixmap(options_.suffixIcon, {16, 16}, tint)), QLineEdit::TrailingPosition)
        ->setText(options_.title);
  if (!options_.inputFormatters.empty()) edit_->setValidator(new FilterValidator(options_.inputFormatters, edit_));
  column->addWidget(edit_);
  if (!options_.helpText.isEmpty()) {
    auto* help = new QLabel(options_.helpText, this);
    help->setObjectName("fieldHelp");
    help->setWordWrap(true);
    help->setProperty("role", "small");
    help->setMaximumHeight(help->fontMetrics().lineSpacing() * kHelpLines);
    column->addWidget(help);
  }
  error_ = new QLabel(this);
  error_->setObjectName("fieldError");
  error_->setTextFormat(Qt::PlainText);  // a server's refusal among the errors
  error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  error_->setWordWrap(true);
  error_->setAlignment(Qt::AlignLeft);
  error_->setStyleSheet(QString("color: %1; font-size: %2px;")
                            .arg(cssColor(MyTheme::of(window).theme().error))
                            .arg(MyTheme::kBodySmall));
  column->addWidget(error_);
  setErrorText(options_.errorText);
}

QString DialogTextField::text() const { return edit_->text(); }

void DialogTextField::setText(const QString& text) { edit_->setText(text); }

void DialogTextField::setErrorText(const std::optional<QString>& error) {
  options_.errorText = error;
  error_->setText(error.value_or(QString()));
  // Hidden, the line takes no room in the layout.
  error_->setVisible(error.has_value());
}

QAction* DialogTextField::addTrailingAction(const QString& icon, const QString& name) {
  QAction* action = edit_->addAction(QIcon(icon), QLineEdit::TrailingPosition);
  action->setText(name);
  action->setToolTip(name);
  return action;
}

void DialogTextField::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!options_.autoFocus || focusedOnce_) return;
  focusedOnce_ = true;
  QWidget* scope = focusScope(this);
  QWidget* focused = window()->focusWidget();
  if (focused && focused != scope && scope->isAncestorOf(focused)) return;
  edit_->setFocus(Qt::OtherFocusReason);
}

DialogVerificationCodeField::DialogVerificationCodeField(WindowContext& window, Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  DialogTextField::Options text;
  text.title = options_.label;
  text.helpText = options_.helpText;
  text.keyboardType = options_.keyboardType;
  text.inputFormatters = options_.inputFormatters;
  text.autoFocus = false;
  field_ = new DialogTextField(window, text, this);
  column->addWidget(field_);
  connect(field_->lineEdit(), &QLineEdit::textChanged, this, &DialogVerificationCodeField::onTextChanged);
  focusLater(window, focusTimer_, field_->lineEdit());
  refresh();
}

QLineEdit* DialogVerificationCodeField::lineEdit() const { return field_->lineEdit(); }

void DialogVerificationCodeField::setErrorText(const std::optional<QString>& error) {
  options_.errorText = error;
  refresh();
}

void DialogVerificationCodeField::onTextChanged(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed == lastSeen_) return;
  if (options_.onChange) options_.onChange(trimmed, held_);
  lastSeen_ = trimmed;
  refresh();
}

void DialogVerificationCodeField::refresh() { field_->setErrorText(options_.errorText ? options_.errorText : held_); }

DialogCodeField::DialogCodeField(QString message, QWidget* parent)
    : ValidationField(parent), message_(std::move(message)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
}

void DialogCodeField::addCodeField(WindowContext& window, DialogVerificationCodeField::Options options) {
  code_ = new DialogVerificationCodeField(window, std::move(options), this);
  layout()->addWidget(code_);
}

QString DialogCodeField::text() const { return code_->lineEdit()->text(); }

Dialog2FaField::Dialog2FaField(WindowContext& window, Options options, QWidget* parent)
    : DialogCodeField(translated(window, "2FA code must be 6 digits."), parent), options_(std::move(options)) {
  DialogVerificationCodeField::Options code;
  code.label = options_.title ? *options_.title : translated(window, "2FA code");
  code.keyboardType = Qt::ImhDigitsOnly;
  code.inputFormatters = {allowCharacters("[0-9]")};
  code.errorText = options_.errorText;
  code.onChange = [this](const QString& text, std::optional<QString>& error) {
    if (options_.onChanged) options_.onChanged();
    if (text.size() > 6) {
      error = message_;
      return;
    }
    if (isAllDigits(text)) {
      if (isReady(text)) {
        if (options_.readyCallback) options_.readyCallback();
      } else {
        error.reset();
      }
      return;
    }
    error = message_;
  };
  addCodeField(window, std::move(code));
}

bool Dialog2FaField::isAllDigits(const QString& text) {
  for (const QChar c : text) {
    if (c < QChar('0') || c > QChar('9')) return false;
  }
  return true;
}

bool Dialog2FaField::isReady(const QString& text) { return text.size() == 6 && isAllDigits(text); }

DialogEmailCodeField::DialogEmailCodeField(WindowContext& window, Options options, QWidget* parent)
    : DialogCodeField(translated(window, "Email verification code must be 6 characters."), parent),
      options_(std::move(options)) {
  DialogVerificationCodeField::Options code;
  code.label = translated(window, "Verification code");
  code.helpText = translated(window, "verification_tip");
  code.keyboardType = Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText;
  code.errorText = options_.errorText;
  code.onChange = [this](const QString& text, std::optional<QString>& error) {
    if (options_.onChanged) options_.onChanged();
    if (text.size() > 6) {
      error = message_;
    } else if (text.size() == 6) {
      if (options_.readyCallback) options_.readyCallback();
    } else {
      error.reset();
    }
  };
  addCodeField(window, std::move(code));
}


PasswordView::PasswordView(WindowContext& window, Options options, QWidget* parent)
    : QWidget(parent), window_(window) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  DialogTextField::Options text;
  text.title = translated(window, options.title.value_or("Password"));
  if (!options.hintText) {
    text.hintText = translated(window, "Enter your password");
  } else if (!options.hintText->isEmpty()) {
    text.hintText = translated(window, *options.hintText);
  }
  text.prefixIcon = ":/assets/lock.svg";
  text.obscureText = true;
  text.errorText = options.errorText;
  text.autoFocus = false;
  field_ = new DialogTextField(window, text, this);
  column->addWidget(field_);
  toggle_ = field_->addTrailingAction(":/assets/visibility_off.svg", QString());
  connect(toggle_, &QAction::triggered, this, [this] { setShown(!shown_); });
  setShown(false);
  if (options.autoFocus) focusLater(window, focusTimer_, field_->lineEdit());
}

QLineEdit* PasswordView::lineEdit() const { return field_->lineEdit(); }

QString PasswordView::text() const { return field_->text(); }

void PasswordView::setErrorText(const std::optional<QString>& error) { field_->setErrorText(error); }

void PasswordView::setShown(bool shown) {
  shown_ = shown;
  lineEdit()->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
  toggle_->setIcon(QIcon(shown ? ":/assets/visibility.svg" : ":/assets/visibility_off.svg"));
  const QString name = translated(window_, shown ? "Hide password" : "Show password");
  toggle_->setText(name);
  toggle_->setToolTip(name);
}

CoolDownTestButton::CoolDownTestButton(WindowContext& window, const QString& text, std::function<void()> action,
                                       int seconds, QWidget* parent)
    : QPushButton(parent), window_(window), text_(text), action_(std::move(action)), seconds_(seconds) {
  setProperty("buttonStyle", "elevated");
  setText(translated(window_, text_));
  connect(this, &QPushButton::clicked, this, &CoolDownTestButton::press);
}

void CoolDownTestButton::press() {
  if (counting_) return;
  if (action_) action_();
  counting_ = true;
  remaining_ = seconds_;
  setEnabled(false);
  setText(QString::number(remaining_) + " s");
  timer_ = window_.clock().startTimer(Millis(1000), true, [this] { tick(); });
}

void CoolDownTestButton::tick() {
  if (remaining_ > 0) {
    --remaining_;
    setText(QString::number(remaining_) + " s");
    return;
  }
  counting_ = false;
  setText(translated(window_, text_));
  setEnabled(true);
  timer_.stop();
}

}  // namespace vantor::ui
