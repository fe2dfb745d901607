#include "ui/desktop/pages/desktop_setting_page/change_id_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "ui/common/options.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/builders.h"
#include "ui/common/widgets/dialog.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/widgets/toolbar.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {

namespace {

constexpr int kMaxIdLength = 16;
// The core's answer while the change still runs.
const QString kRunning = " ";
constexpr Millis kStatusPoll{100};

const char* const kKeptStyle = "QLabel { color: #0A9471; background: #D0F7ED; border-radius: 4px; padding: 2px 6px; }";
const char* const kBrokenStyle =
    "QLabel { color: rgb(198, 86, 157); background: rgb(247, 205, 232); border-radius: 4px; padding: 2px 6px; }";

// What the dialog holds while it is open.
struct ChangeIdState {
  QPointer<DialogTextField> field;
  QPointer<QLabel> count;
  QPointer<QProgressBar> progress;
  std::vector<QPointer<QLabel>> chips;
  std::vector<std::unique_ptr<ValidationRule>> rules;
  bool inProgress = false;
};

void showChips(ChangeIdState& state, const QString& typed) {
  for (size_t i = 0; i < state.chips.size(); ++i) {
    if (!state.chips[i]) continue;
    const bool kept = state.rules[i]->validate(typed);
    state.chips[i]->setStyleSheet(kept ? kKeptStyle : kBrokenStyle);
    state.chips[i]->setProperty("kept", kept);
  }
  if (state.count) state.count->setText(QString("%1/%2").arg(typed.length()).arg(kMaxIdLength));
}

QCoro::Task<> submit(WindowContext& window, std::shared_ptr<ChangeIdState> state, DialogHandle handle) {
  if (!state->field || state->inProgress) co_return;
  const QString id = state->field->text().trimmed();
  const QString broken = changeIdRuleMessage(window, id);
  if (!broken.isEmpty()) {
    state->field->setErrorText(broken);
    co_return;
  }
  bridge::Bridge* core = window.bridge();
  if (!core) co_return;
  state->field->setErrorText(std::nullopt);
  state->inProgress = true;
  if (state->progress) state->progress->show();
  QPointer<WindowContext> guard(&window);
  const auto fail = [&window, state](const QString& why) {
    state->inProgress = false;
    if (state->progress) state->progress->hide();
    if (state->field) state->field->setErrorText(translated(window, "Prompt") + ": " + translated(window, why));
  };
  QCoro::Task<BridgeResult<bridge::Unit>> starting = core->mainChangeId(id);
  const BridgeResult<bridge::Unit> started = co_await starting;
  if (!guard || !state->field) co_return;
  if (!started) {
    fail(started.error().message);
    co_return;
  }
  QString status = kRunning;
  while (status == kRunning) {
    QCoro::Task<BridgeResult<QString>> asking = core->mainGetAsyncStatus();
    const BridgeResult<QString> answer = co_await asking;
    // A closed dialog stops waiting; the core still finishes the change.
    if (!guard || !state->field) co_return;
    if (!answer) {
      fail(answer.error().message);
      co_return;
    }
    status = answer.value();
    if (status != kRunning) break;
    QCoro::Task<> pausing = window.clock().sleep(kStatusPoll);
    co_await pausing;
    if (!guard || !state->field) co_return;
  }
  if (!status.isEmpty()) {
    fail(status);
    co_return;
  }
  handle.close(QVariant());
}

}  // namespace

RegexValidationRule::RegexValidationRule(QString name, QString pattern)
    : name_(std::move(name)), pattern_(std::move(pattern)) {}

bool RegexValidationRule::validate(const QString& value) const {
  return !value.isEmpty() && QRegularExpression(pattern_).match(value).hasMatch();
}

LengthRangeValidationRule::LengthRangeValidationRule(const QString& name, int minimum, int maximum)
    : minimum_(minimum), maximum_(maximum) {
  name_ = QString(name).replace("%min%", QString::number(minimum)).replace("%max%", QString::number(maximum));
}

bool LengthRangeValidationRule::validate(const QString& value) const {
  return value.length() >= minimum_ && value.length() <= maximum_;
}

std::vector<std::unique_ptr<ValidationRule>> changeIdRules(WindowContext& window) {
  std::vector<std::unique_ptr<ValidationRule>> rules;
  rules.push_back(std::make_unique<RegexValidationRule>(translated(window, "starts with a letter"), "^[a-zA-Z]"));
  rules.push_back(std::make_unique<LengthRangeValidationRule>(translated(window, "length %min% to %max%"), 6, 16));
  // \w is ASCII here: letters, digits and "_".
  rules.push_back(std::make_unique<RegexValidationRule>(translated(window, "allowed characters"), R"(^[\w-]*$)"));
  return rules;
}

QString changeIdRuleMessage(WindowContext& window, const QString& id) {
  QStringList broken;
  for (const std::unique_ptr<ValidationRule>& rule : changeIdRules(window)) {
    if (!rule->validate(id)) broken << rule->name();
  }
  if (broken.isEmpty()) return {};
  return translated(window, "Prompt") + ":  " + broken.join(", ");
}

void changeIdDialog(WindowContext& window) {
  WindowContext* owner = &window;
  QCoro::Task<BridgeResult<QVariant>> shown = OverlayDialogManager::of(window).show([owner](DialogHandle handle) {
    auto state = std::make_shared<ChangeIdState>();
    state->rules = changeIdRules(*owner);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setSpacing(0);
    auto* tip = new QLabel(translated(*owner, "id_change_tip"));
    tip->setWordWrap(true);
    column->addWidget(tip);
    column->addSpacing(12);

    DialogTextField::Options options;
    options.title = translated(*owner, "Your new ID");
    options.maxLength = kMaxIdLength;
    options.autoFocus = true;
    auto* field = new DialogTextField(*owner, options);
    field->lineEdit()->setObjectName("newId");
    field->lineEdit()->setAccessibleName(options.title);
    state->field = field;
    auto* fieldRow = new QHBoxLayout;
    fieldRow->addWidget(field, 1);
    auto* count = new QLabel;
    count->setObjectName("idLength");
    count->setStyleSheet("QLabel { color: grey; font-size: 12px; }");
    count->setAlignment(Qt::AlignBottom | Qt::AlignRight);
    state->count = count;
    fieldRow->addWidget(count, 0, Qt::AlignBottom);
    column->addLayout(fieldRow);
    column->addSpacing(8);

    auto* chipRow = new QHBoxLayout;
    chipRow->setSpacing(4);
    for (size_t i = 0; i < state->rules.size(); ++i) {
      auto* chip = new QLabel(state->rules[i]->name());
      chip->setObjectName(QString("rule%1").arg(i));
      state->chips.push_back(chip);
      chipRow->addWidget(chip);
    }
    chipRow->addStretch(1);
    column->addLayout(chipRow);
    column->addSpacing(8);
    QProgressBar* progress = thinBusyBar();
    state->progress = progress;
    column->addWidget(progress);
    showChips(*state, QString());

    QObject::connect(field->lineEdit(), &QLineEdit::textChanged, field, [state](const QString& text) {
      if (state->field) state->field->setErrorText(std::nullopt);
      showChips(*state, text.trimmed());
    });
    auto cancel = [handle] { handle.close(QVariant()); };
    auto ok = [owner, state, handle] {
      spawnTask([owner, state, handle] { return submit(*owner, state, handle); });
    };
    CustomAlertDialog* dialog =
        cancelOkDialog(*owner, content, cancel, ok, handle.parent, 500, translated(*owner, "Change ID"));
    dialog->setObjectName("changeId");
    return dialog;
  });
}

}  // namespace vantor::ui
