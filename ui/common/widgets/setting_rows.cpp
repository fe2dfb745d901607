#include "ui/common/widgets/setting_rows.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QVBoxLayout>

#include "ui/common/name_colors.h"
#include "ui/common/options.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/dialog.h"
#include "ui/common/widgets/images.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/widgets/toolbar.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui::settings {

namespace {

constexpr int kCardWidth = 540;

// A label dimmed while its control is inactive.
QLabel* rowLabel(WindowContext& window, const QString& text, bool enabled, int pixelSize = 0) {
  auto* label = new QLabel(text);
  if (pixelSize > 0) {
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
  }
  if (std::optional<QColor> dimmed = disabledTextColor(window, enabled)) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, *dimmed);
    label->setPalette(palette);
  }
  return label;
}

bool tapped(QWidget& row, QMouseEvent* event) {
  return event->button() == Qt::LeftButton && row.rect().contains(event->position().toPoint());
}

}  // namespace

void setTabContent(QScrollArea& tab, QWidget* content) {
  tab.setFrameShape(QFrame::NoFrame);
  tab.setWidgetResizable(true);
  tab.setWidget(content);  // deletes the content shown before
  tab.viewport()->setAutoFillBackground(false);
  content->setAutoFillBackground(false);
}

QWidget* card(WindowContext& window, const QString& title, const std::vector<QWidget*>& rows) {
  auto* outer = new QWidget;
  auto* margins = new QHBoxLayout(outer);
  margins->setContentsMargins(15, 15, 0, 0);
  margins->setSpacing(0);
  auto* card = new QFrame;
  card->setObjectName("settingsCard");
  card->setFrameShape(QFrame::StyledPanel);
  card->setMaximumWidth(kCardWidth);
  card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 15, 10);
  column->setSpacing(4);
  auto* heading = new QLabel(translated(window, title));
  heading->setObjectName("settingsCardTitle");
  QFont font = heading->font();
  font.setPixelSize(20);
  heading->setFont(font);
  heading->setContentsMargins(15, 10, 0, 10);
  column->addWidget(heading);
  for (QWidget* row : rows) {
    if (row) column->addWidget(row);
  }
  // As wide as it may be; a narrower window shrinks it.
  margins->addWidget(card, 1);
  margins->addStretch(0);
  return outer;
}

OptionCheckBox::OptionCheckBox(WindowContext& window, const QString& label, QString key, Options options,
                               QWidget* parent)
    : QWidget(parent), window_(window), key_(std::move(key)), options_(std::move(options)) {
  setObjectName(key_);
  const BridgeResult<bool> fixed = isOptionFixed(window, key_);
  fixed_ = fixed.ok() && fixed.value();
  bool shown = read() != options_.reverse;
  if (options_.fakeValue) {
    shown = *options_.fakeValue;
    options_.enabled = false;
  }
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 0, 0, 0);
  box_ = new QCheckBox;
  box_->setChecked(shown);
  box_->setEnabled(changeable());
  const QString text = translated(window, label);
  box_->setAccessibleName(text);
  row->addWidget(box_);
  QLabel* name = rowLabel(window, text, options_.enabled);
  name->setBuddy(box_);
  row->addWidget(name, options_.trailing ? 0 : 1);
  if (options_.trailing) {
    name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    row->addWidget(options_.trailing);
    row->addStretch(1);
  }
  // The box's own click and a tap on the row both ask for the opposite of what shows.
  connect(box_, &QCheckBox::clicked, this, [this](bool ticked) { QCoro::Task<> changing = change(ticked); });
}

OptionCheckBox::~OptionCheckBox() { *alive_ = false; }

bool OptionCheckBox::changeable() const { return options_.enabled && !fixed_; }

bool OptionCheckBox::read() const {
  if (options_.optGetter) return options_.optGetter();
  const BridgeResult<bool> value =
      options_.isServer ? mainGetBoolOptionSync(window_, key_) : mainGetLocalBoolOptionSync(window_, key_);
  return value.ok() && value.value();
}

QCoro::Task<> OptionCheckBox::change(bool ticked) {
  std::shared_ptr<bool> alive = alive_;
  const bool on = ticked != options_.reverse;
  if (options_.optSetter) {
    QCoro::Task<> writing = options_.optSetter(key_, on);
    co_await writing;
  } else if (options_.isServer) {
    QCoro::Task<BridgeResult<bridge::Unit>> writing = mainSetBoolOption(window_, key_, on);
    BridgeResult<bridge::Unit> written = co_await writing;
    if (!written) qWarning().noquote() << "setting" << key_ << "failed:" << written.error().message;
  } else {
    QCoro::Task<BridgeResult<bridge::Unit>> writing = mainSetLocalBoolOption(window_, key_, on);
    BridgeResult<bridge::Unit> written = co_await writing;
    if (!written) qWarning().noquote() << "setting" << key_ << "failed:" << written.error().message;
  }
  if (!*alive) co_return;
  const bool readBack = read();
  box_->setChecked(readBack != options_.reverse);
  if (options_.update) options_.update(readBack);
}

void OptionCheckBox::mouseReleaseEvent(QMouseEvent* event) {
  if (changeable() && tapped(*this, event)) {
    QCoro::Task<> changing = change(!box_->isChecked());
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

Radio::Radio(WindowContext& window, QString value, const QString& groupValue, const QString& label,
             std::function<void(QString)> onChanged, QWidget* parent)
    : QWidget(parent), value_(std::move(value)), onChanged_(std::move(onChanged)) {
  setObjectName(value_);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(10, 0, 0, 0);
  radio_ = new QRadioButton;
  radio_->setAutoExclusive(false);
  radio_->setChecked(value_ == groupValue);
  radio_->setEnabled(static_cast<bool>(onChanged_));
  const QString text = translated(window, label);
  radio_->setAccessibleName(text);
  row->addWidget(radio_);
  row->addWidget(rowLabel(window, text, radio_->isEnabled(), 15), 1);
  // The radio shows the group's value, never the click: the owner draws it again once the choice
  // is stored.
  connect(radio_, &QRadioButton::clicked, this, [this, selected = radio_->isChecked()] {
    radio_->setChecked(selected);
    if (onChanged_) onChanged_(value_);
  });
}

void Radio::mouseReleaseEvent(QMouseEvent* event) {
  if (onChanged_ && tapped(*this, event)) {
    onChanged_(value_);
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

QPushButton* button(WindowContext& window, const QString& label, std::function<void()> action, bool enabled,
                    const QString& tip) {
  auto* button = new QPushButton(translated(window, label));
  button->setObjectName(label);
  button->setStyleSheet("QPushButton { padding: 4px 15px; margin-left: 15px; }");
  button->setEnabled(enabled);
  if (!tip.isEmpty()) button->setToolTip(translated(window, tip));
  if (enabled && action) QObject::connect(button, &QPushButton::clicked, button, [action] { action(); });
  return button;
}

QWidget* labelledRow(WindowContext& window, const QString& label, QWidget* content, bool enabled) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(48, 0, 0, 0);
  layout->setSpacing(10);
  QLabel* name = rowLabel(window, translated(window, label) + ": ", enabled);
  name->setBuddy(content);
  layout->addWidget(name);
  layout->addWidget(content, 1);
  return row;
}

QWidget* lock(WindowContext& window, bool locked, const QString& label, std::function<void()> onUnlock) {
  if (!locked) return nullptr;
  auto* banner = new QFrame;
  banner->setObjectName("settingsLock");
  banner->setMaximumWidth(kCardWidth);
  auto* row = new QHBoxLayout(banner);
  row->setContentsMargins(15, 15, 15, 15);
  auto* press = new QPushButton(translated(window, label));
  press->setObjectName("unlock");
  press->setFixedHeight(25);
  press->setIcon(QIcon(svgPixmap(":/assets/lock.svg", QSize(20, 20), svgColor(Qt::white))));
  WindowContext* owner = &window;
  QObject::connect(press, &QPushButton::clicked, press, [owner, onUnlock] {
    spawnTask([owner, onUnlock]() -> QCoro::Task<> { return unlock(*owner, onUnlock); });
  });
  row->addWidget(press, 1);
  return banner;
}

QCoro::Task<> unlock(WindowContext& window, std::function<void()> onUnlock) {
  bridge::Bridge* core = window.bridge();
  const BridgeResult<QString> pin = core ? core->mainGetUnlockPin() : BridgeResult<QString>(QString());
  const BridgeResult<bool> pinDisabled = isUnlockPinDisabled(window);
  if (pin.ok() && !pin.value().isEmpty() && !(pinDisabled.ok() && pinDisabled.value())) {
    checkUnlockPinDialog(window, pin.value(), std::move(onUnlock));
    co_return;
  }
  QPointer<WindowContext> guard(&window);
  QCoro::Task<BridgeResult<bool>> asking = callMainCheckSuperUserPermission(window);
  const BridgeResult<bool> granted = co_await asking;
  if (guard && granted.ok() && granted.value() && onUnlock) onUnlock();
}

void checkUnlockPinDialog(WindowContext& window, QString pin, std::function<void()> onUnlock) {
  WindowContext* owner = &window;
  QCoro::Task<BridgeResult<QVariant>> shown = OverlayDialogManager::of(window).show(
      [owner, pin, onUnlock](DialogHandle handle) {
        PasswordView::Options fieldOptions;
        fieldOptions.autoFocus = true;
        fieldOptions.hintText = QString();
        fieldOptions.title = translated(*owner, "PIN");
        auto* view = new PasswordView(*owner, fieldOptions);
        view->lineEdit()->setObjectName("pin");
        QPointer<PasswordView> field(view);
        auto cancel = [handle] { handle.close(QVariant()); };
        auto submit = [owner, pin, onUnlock, handle, field] {
          if (!field) return;
          if (field->text().trimmed() != pin) {
            field->setErrorText(translated(*owner, "Wrong PIN"));
            return;
          }
          if (onUnlock) onUnlock();
          handle.close(QVariant());
        };
        CustomAlertDialog* dialog = cancelOkDialog(*owner, view, cancel, submit, handle.parent, 500);
        dialog->setObjectName("checkUnlockPin");
        return dialog;
      });
}

}  // namespace vantor::ui::settings
