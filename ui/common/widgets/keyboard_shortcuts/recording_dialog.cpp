#include "ui/common/widgets/keyboard_shortcuts/recording_dialog.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <coroutine>
#include <memory>

#include "ui/common/shell_helpers.h"
#include "ui/common/theme.h"
#include "ui/common/widgets/keyboard_shortcuts/display.h"
#include "ui/common/widgets/keyboard_shortcuts/shortcut_utils.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/widgets/remote_input.h"

namespace vantor::ui {
namespace {

const QColor kWarning{0xF5, 0x7C, 0x00};
const QColor kValid{0x2E, 0x9D, 0x47};

// Logical keys that may be pressed alone without an error.
bool isModifierKey(int key) {
  switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock: return true;
    default: return false;
  }
}

// The held modifiers, the pressed one included (X11 reports the state before the press).
QSet<QString> heldModifiers(const QKeyEvent& event) {
  QSet<QString> mods;
  const Qt::KeyboardModifiers held = event.modifiers();
  const int key = event.key();
  if (held & Qt::ControlModifier || key == Qt::Key_Control) mods.insert("primary");
  if (held & Qt::MetaModifier || key == Qt::Key_Meta || key == Qt::Key_Super_L || key == Qt::Key_Super_R)
    mods.insert("ctrl");
  if (held & Qt::AltModifier || key == Qt::Key_Alt) mods.insert("alt");
  if (held & Qt::ShiftModifier || key == Qt::Key_Shift) mods.insert("shift");
  return mods;
}

QString keyLabel(const QKeyEvent& event) {
  QString label = QKeySequence(event.key()).toString(QKeySequence::NativeText);
  if (label.isEmpty()) label = event.text().trimmed();
  return label.isEmpty() ? QStringLiteral("this key") : label;
}

QString colored(const QColor& color) { return QStringLiteral("color: %1;").arg(cssColor(color)); }

}  // namespace

RecordingDialog::RecordingDialog(WindowContext& window, QString actionId, const QString& actionLabel,
                                 ShortcutLabelFor labelFor, QList<QJsonObject> existingBindings, QWidget* parent)
    : QDialog(parent),
      window_(&window),
      actionId_(std::move(actionId)),
      labelFor_(std::move(labelFor)),
      existingBindings_(std::move(existingBindings)) {
  setModal(true);
  setFocusPolicy(Qt::StrongFocus);
  const QString title = translated(window, "Set shortcut") + ": " + actionLabel;
  setWindowTitle(title);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 20, 24, 20);
  column->setSpacing(12);
  auto* heading = new QLabel(title);
  QFont headingFont = heading->font();
  headingFont.setPixelSize(MyTheme::kTitleLarge);
  headingFont.setWeight(QFont::DemiBold);
  heading->setFont(headingFont);
  column->addWidget(heading);
  auto* instruction = new QLabel(translated(window, "shortcut-recording-instruction"));
  instruction->setWordWrap(true);
  column->addWidget(instruction);

  auto* box = new QFrame;
  box->setObjectName("recordingBox");
  box->setMinimumWidth(380);
  box->setStyleSheet(QStringLiteral("QFrame#recordingBox { border: 1px solid %1; border-radius: 8px; }")
                         .arg(cssColor(MyTheme::of(window).color().border)));
  auto* boxLayout = new QVBoxLayout(box);
  boxLayout->setContentsMargins(16, 18, 16, 18);
  combo_ = new QLabel;
  combo_->setAlignment(Qt::AlignCenter);
  QFont comboFont = combo_->font();
  comboFont.setPixelSize(22);
  comboFont.setWeight(QFont::DemiBold);
  combo_->setFont(comboFont);
  boxLayout->addWidget(combo_);
  column->addWidget(box);

  auto* statusRow = new QHBoxLayout;
  statusIcon_ = new QLabel;
  status_ = new QLabel;
  status_->setWordWrap(true);
  statusRow->addWidget(statusIcon_);
  statusRow->addWidget(status_, 1);
  column->addLayout(statusRow);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  QPushButton* cancel = dialogButton(window, "Cancel", [this] { reject(); }, DialogButtonOptions::outlined());
  save_ = dialogButton(window, "Save", [this] { onSave(); });
  // The keyboard belongs to the recording: Tab, Enter and Space are keys to bind here.
  for (QPushButton* button : {cancel, save_}) {
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoDefault(false);
    buttons->addWidget(button);
  }
  column->addLayout(buttons);
  rebuild();
}

void RecordingDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  QTimer::singleShot(0, this, [this] {
    activateWindow();
    setFocus(Qt::OtherFocusReason);
  });
}

bool RecordingDialog::event(QEvent* event) {
  // Every key is the dialog's, before any shortcut or the focus chain sees it.
  if (event->type() == QEvent::ShortcutOverride) {
    event->accept();
    return true;
  }
  if (event->type() == QEvent::KeyPress) {
    keyPressEvent(static_cast<QKeyEvent*>(event));
    return true;
  }
  return QDialog::event(event);
}

void RecordingDialog::keyPressEvent(QKeyEvent* event) {
  event->accept();
  if (event->isAutoRepeat()) return;
  if (event->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  mods_ = heldModifiers(*event);
  key_ = shortcutKeyNameForEvent(keyEventFrom(*event));
  unsupportedKey_.reset();
  if (!key_ && !isModifierKey(event->key())) unsupportedKey_ = keyLabel(*event);
  rebuild();
}

void RecordingDialog::keyReleaseEvent(QKeyEvent* event) { event->accept(); }

std::optional<QString> RecordingDialog::conflictActionId() const {
  if (!recordable()) return std::nullopt;
  for (const QJsonObject& binding : existingBindings_) {
    const QJsonValue action = binding.value("action");
    if (!action.isString() || action.toString() == actionId_) continue;
    if (binding.value("key") == QJsonValue(*key_) && shortcutModSetFrom(binding.value("mods")) == mods_)
      return action.toString();
  }
  return std::nullopt;
}

QString RecordingDialog::comboText() const { return combo_->text(); }
QString RecordingDialog::statusText() const { return status_->text(); }

void RecordingDialog::rebuild() {
  const QString combo = formatShortcutCombo(mods_, key_);
  combo_->setText(combo.isEmpty() ? translated(*window_, "shortcut-recording-press-keys-tip") : combo);
  const QPalette& palette = this->palette();
  combo_->setStyleSheet(colored(key_ ? palette.color(QPalette::WindowText) : palette.color(QPalette::PlaceholderText)));

  const std::optional<QString> conflict = conflictActionId();
  const QColor error = MyTheme::of(*window_).theme().error;
  QString icon, text;
  QColor color = palette.color(QPalette::PlaceholderText);
  if (unsupportedKey_) {
    icon = QStringLiteral("✕");
    text = translated(*window_, "shortcut-key-not-supported").replace("{}", *unsupportedKey_);
    color = error;
  } else if (key_ && mods_.isEmpty()) {
    icon = QStringLiteral("✕");
    text = translated(*window_, "shortcut-must-include-modifiers").replace("{}", kShortcutModifierPrefix);
    color = error;
  } else if (conflict) {
    icon = QStringLiteral("⚠");
    text = translated(*window_, "shortcut-already-bound-to") + " \"" + labelFor_(*conflict) + "\"";
    color = kWarning;
  } else if (key_) {
    icon = QStringLiteral("✓");
    text = translated(*window_, "Valid");
    color = kValid;
  } else {
    text = translated(*window_, "shortcut-recording-press-keys-tip");
  }
  statusIcon_->setText(icon);
  statusIcon_->setVisible(!icon.isEmpty());
  statusIcon_->setStyleSheet(colored(color) + "font-weight: bold;");
  status_->setText(text);
  status_->setStyleSheet(colored(color));
  save_->setText(translated(*window_, conflict ? "Replace" : "Save"));
  save_->setEnabled(recordable());
}

void RecordingDialog::onSave() {
  if (!recordable()) return;
  QJsonObject binding{{"action", actionId_},
                      {"mods", QJsonArray::fromStringList(canonicalShortcutModsForSave(mods_))},
                      {"key", *key_}};
  result_ = RecordingResult{std::move(binding), conflictActionId()};
  accept();
}

namespace {

// Waits until the dialog finished or was deleted, which it is with the page it was opened over
// (then it never finishes). The waiter goes on from the event loop, never from inside a deletion.
class DialogEnd {
 public:
  explicit DialogEnd(QDialog* dialog) : dialog_(dialog) {}
  bool await_ready() const { return !dialog_; }
  void await_suspend(std::coroutine_handle<> waiter) {
    auto resumed = std::make_shared<bool>(false);
    auto resume = [waiter, resumed] {
      if (*resumed) return;
      *resumed = true;
      QTimer::singleShot(0, qApp, [waiter] { waiter.resume(); });
    };
    QObject::connect(dialog_, &QDialog::finished, qApp, resume);
    QObject::connect(dialog_, &QObject::destroyed, qApp, resume);
  }
  void await_resume() const {}

 private:
  QPointer<QDialog> dialog_;
};

}  // namespace

QCoro::Task<std::optional<RecordingResult>> showRecordingDialog(WindowContext& window, QString actionId,
                                                                QString actionLabel, ShortcutLabelFor labelFor,
                                                                QList<QJsonObject> existingBindings,
                                                                QWidget* parent) {
  QPointer<RecordingDialog> dialog = new RecordingDialog(window, std::move(actionId), actionLabel,
                                                         std::move(labelFor), std::move(existingBindings), parent);
  // Deleted here, not on close, once the waiting went on.
  dialog->open();
  co_await DialogEnd(dialog.data());
  if (!dialog) co_return std::nullopt;
  std::optional<RecordingResult> result = dialog->result();
  dialog->deleteLater();
  co_return result;
}

}  // namespace vantor::ui
