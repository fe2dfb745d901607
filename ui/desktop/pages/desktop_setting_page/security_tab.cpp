/*
 * Builds the security settings page as a column of cards for permissions, passwords, ID and
 * further access options, with their controls disabled while the tab is locked. Changes go to the
 * core or the server model in coroutine tasks, and the controls are then redrawn from what is
 * stored and not from the click. An access mode change rebuilds the whole tab, a change in the
 * server model refills only the password and ID cards, and the whitelist and PIN rows get their
 * tick from a refresh callback. Tasks can outlast the tab or its widgets, so they hold guarded
 * pointers and test them after each wait.
 */
#include "ui/desktop/pages/desktop_setting_page/security_tab.h"

#include <QCheckBox>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/common/name_colors.h"
#include "ui/common/options.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/builders.h"
#include "ui/common/widgets/images.h"
#include "ui/common/widgets/setting_rows.h"
#include "ui/common/widgets/setting_widgets.h"
#include "ui/common/widgets/toolbar.h"
#include "ui/desktop/pages/desktop_setting_page/change_id_dialog.h"
#include "ui/desktop/pages/desktop_setting_page/security_dialogs.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/server_model.h"

namespace vantor::ui {

namespace {

constexpr QRgb kAmber = 0xFFFFC107;

// A card's chooser row, set in from the card's edge.
QWidget* indentedChooser(QWidget* chooser) {
  auto* row = new QWidget;
  auto* indent = new QHBoxLayout(row);
  indent->setContentsMargins(15, 0, 0, 0);
  indent->addWidget(chooser);
  indent->addStretch(1);
  return row;
}

// A failed call gives the same answer as a plain no. A row that asks whether its option is fixed
// therefore stays editable when the core cannot tell.
bool says(BridgeResult<bool> answer) { return answer.ok() && answer.value(); }

// A failed read becomes empty text, so callers cannot tell it from an option that is stored empty.
QString textOr(BridgeResult<QString> answer) { return answer ? answer.value() : QString(); }

// The verification methods in the order of their radios.
struct Method {
  const char* key;
  const char* label;
};
// passwordCard() picks these by index to put other rows between the radios, so the order here is
// part of the layout. The key is what gets stored; the label is translated for display.
constexpr Method kMethods[] = {{"use-temporary-password", "Use one-time password"},
                               {"use-permanent-password", "Use permanent password"},
                               {"use-both-passwords", "Use both passwords"}};

// A label dimmed while its control is inactive.
QLabel* dimmableLabel(WindowContext& window, const QString& text, bool enabled) {
  auto* label = new QLabel(text);
  // Without a colour from the helper the label keeps its normal palette.
  if (std::optional<QColor> dimmed = disabledTextColor(window, enabled)) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, *dimmed);
    label->setPalette(palette);
  }
  return label;
}

// A checkbox row whose box does not change anything by itself: a click on the box (while
// `boxActive`) or on the row (while `rowActive`) runs `open`, and the caller's refresh sets the
// tick.
class OpeningCheckRow : public QWidget {
 public:
  OpeningCheckRow(WindowContext& window, const QString& name, const QString& label, bool ticked, bool boxActive,
                  bool rowActive, bool warnWhileTicked, std::function<void()> open)
      : open_(std::move(open)), rowActive_(rowActive) {
    setObjectName(name);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 0, 0);
    box_ = new QCheckBox;
    box_->setChecked(ticked);
    box_->setEnabled(boxActive);
    const QString text = translated(window, label);
    // The box carries no text of its own, since the title is a separate label, so a screen reader
    // needs the name set here.
    box_->setAccessibleName(text);
    row->addWidget(box_);
    warning_ = new QLabel;
    warning_->setObjectName("whitelistWarning");
    warning_->setPixmap(svgPixmap(":/assets/warning.svg", QSize(16, 16), svgColor(QColor::fromRgba(kAmber))));
    warning_->setVisible(warnWhileTicked && ticked);
    warn_ = warnWhileTicked;
    row->addWidget(warning_);
    QLabel* title = dimmableLabel(window, text, rowActive);
    title->setBuddy(box_);
    row->addWidget(title, 1);
    // The box shows what is stored, never the click.
    QObject::connect(box_, &QCheckBox::clicked, this, [this](bool) {
      // clicked arrives after the box has toggled, so a second toggle restores it: a ticked box
      // goes to unticked by the click and back to ticked here. setChecked() does not emit clicked,
      // so this does not run again.
      box_->setChecked(!box_->isChecked());
      if (open_) open_();
    });
  }
  QCheckBox* box() const { return box_; }
  // Changes the tick and the warning icon together. The refresh callbacks call it with the state
  // they have just read from the core.
  void setTicked(bool ticked) {
    box_->setChecked(ticked);
    warning_->setVisible(warn_ && ticked);
  }

 protected:
  // A press that is dragged off the row and released outside does nothing. The row asks rowActive_
  // and not the box, so it can open its dialog while the box is disabled.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (rowActive_ && open_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
      open_();
      return;
    }
    QWidget::mouseReleaseEvent(event);
  }

 private:
  std::function<void()> open_;
  bool rowActive_;
  bool warn_ = false;
  QCheckBox* box_;
  QLabel* warning_;
};

}  // namespace

// Text other than "full" or "view" means custom, including the empty text that a failed read
// yields.
AccessMode accessModeOf(const QString& stored) {
  if (stored == "full") return AccessMode::kFull;
  if (stored == "view") return AccessMode::kView;
  return AccessMode::kCustom;
}

// Each alternative covers one stretch of 0 to 65535 without leading zeros. 65535 matches the last
// one and 65536 matches none; "080" and empty text fail as well.
bool isPortNumberText(const QString& text) {
  static const QRegularExpression pattern(
      R"(^([0-9]|[1-9]\d|[1-9]\d{2}|[1-9]\d{3}|[1-5]\d{4}|6[0-4]\d{3}|65[0-4]\d{2}|655[0-2]\d|6553[0-5])$)");
  return pattern.match(text).hasMatch();
}

// The tab starts locked only when the core reports an installed program; without a core it starts
// open. locked_ has to be set before build(), which reads it for the banner and the cards.
SecurityTab::SecurityTab(WindowContext& window, SettingsHooks hooks, QWidget* parent)
    : RebuiltTab(parent), window_(window), hooks_(std::move(hooks)), model_(ServerModel::of(window)) {
  setObjectName("settingsTab.safety");
  bridge::Bridge* core = window.bridge();
  locked_ = core && says(core->mainIsInstalled());
  connect(&model_, &ServerModel::changed, this, [this] { rebuildModelCards(); });
  build();
}

// The callbacks of the password card hold alive_ weakly and ask whether it has expired; they do
// not read the flag's value.
SecurityTab::~SecurityTab() { *alive_ = false; }

// Only the cards that show the model; the rows being clicked elsewhere stay as they are.
void SecurityTab::rebuildModelCards() {
  // Several changed signals in one turn of the event loop lead to a single refill. A queued full
  // rebuild makes the cards anew anyway, so nothing is queued beside it.
  if (modelCardsQueued_ || rebuildQueued_) return;
  modelCardsQueued_ = true;
  // The refill waits for the event loop, so a control whose click changed the model is not
  // replaced while its own handler still runs.
  QTimer::singleShot(0, this, [this] {
    modelCardsQueued_ = false;
    fillModelCards();
  });
}

void SecurityTab::fillModelCards() {
  // The holders exist only once build() has made them. They stay in the column while their cards
  // change, which keeps the cards between permissions and security.
  if (!passwordHolder_ || !idHolder_) return;
  for (QVBoxLayout* holder : {passwordHolder_, idHolder_}) {
    // takeAt() hands over the layout item but not its widget, so the two are released separately.
    // The widget goes by deleteLater() because events for it may still be pending.
    while (QLayoutItem* item = holder->takeAt(0)) {
      if (QWidget* widget = item->widget()) widget->deleteLater();
      delete item;
    }
  }
  passwordHolder_->addWidget(passwordCard());
  // There is no ID card when changing the ID is disabled; the holder then stays empty.
  if (QWidget* card = idCard()) idHolder_->addWidget(card);
}

void SecurityTab::build() {
  auto* column = new QWidget;
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 15);
  layout->setSpacing(0);
  QPointer<SecurityTab> self(this);
  if (QWidget* banner = settings::lock(window_, locked_, "Unlock Security Settings", [self] {
        if (!self) return;
        // The lock has to be cleared before the rebuild, since the new cards take their enabled
        // state from it.
        self->locked_ = false;
        self->rebuild();
      })) {
    layout->addWidget(banner);
  }
  auto* content = new QWidget;
  auto* cards = new QVBoxLayout(content);
  cards->setContentsMargins(0, 0, 0, 0);
  cards->setSpacing(0);
  cards->addWidget(permissionsCard());
  passwordHolder_ = new QVBoxLayout;
  passwordHolder_->setContentsMargins(0, 0, 0, 0);
  idHolder_ = new QVBoxLayout;
  idHolder_->setContentsMargins(0, 0, 0, 0);
  cards->addLayout(passwordHolder_);
  cards->addLayout(idHolder_);
  // Must come after both holders are created, because fillModelCards() returns without doing
  // anything when one is missing.
  fillModelCards();
  cards->addWidget(securityCard());
  // Only the cards go into this wrapper. The unlock banner was added to the outer column and stays
  // outside it.
  layout->addWidget(preventMouseKeyBuilder(locked_, content));
  layout->addStretch(1);
  settings::setTabContent(*this, column);
}

QWidget* SecurityTab::permissionsCard() {
  const bool enabled = !locked_;
  bridge::Bridge* core = window_.bridge();
  const QString stored = core ? textOr(core->mainGetOptionSync("access-mode")) : QString();
  const AccessMode mode = accessModeOf(stored);
  const QString customKey = textOr(defaultOptionAccessMode(window_));
  const QString initial = mode == AccessMode::kFull ? "full" : mode == AccessMode::kView ? "view" : "";
  WindowContext* window = &window_;
  QPointer<SecurityTab> self(this);
  auto* chooser = new ComboBox(
      {customKey, "full", "view"},
      {translated(window_, "Custom"), translated(window_, "Full Access"), translated(window_, "Screen Share")},
      initial,
      [window, self](const QString& key) {
        // The write is awaited before the rebuild, so the new cards read the mode that is really
        // stored. The rebuild also follows a failed write, which puts the chooser back to the old
        // mode. The window is held by a plain pointer and must outlive the task.
        spawnTask([window, self, key]() -> QCoro::Task<> {
          bridge::Bridge* core = window->bridge();
          if (!core) co_return;
          QCoro::Task<BridgeResult<bridge::Unit>> writing = core->mainSetOption("access-mode", key);
          co_await writing;
          if (self) self->rebuild();
        });
      },
      enabled && !says(isOptionFixed(window_, "access-mode")));
  chooser->setObjectName("access-mode");
  chooser->chooser()->setAccessibleName(translated(window_, "Permissions"));
  std::vector<QWidget*> rows{indentedChooser(chooser)};
  struct Permission {
    const char* label;
    const char* key;
  };
  std::vector<Permission> permissions{{"Enable keyboard/mouse", "enable-keyboard"},
                                      {"Enable clipboard", "enable-clipboard"},
                                      {"Enable file transfer", "enable-file-transfer"},
                                      {"Enable terminal", "enable-terminal"},
                                      {"Enable TCP tunneling", "enable-tunnel"},
                                      {"Enable remote restart", "enable-remote-restart"}};
  // Only the literal answer "[]" hides the privacy row. A failed call gives empty text, which
  // differs from "[]", so the row is shown then, as it is without a core.
  if (!core || textOr(core->mainSupportedPrivacyModeImpls()) != "[]") {
    permissions.push_back({"Enable privacy mode", "enable-privacy-mode"});
  }
  permissions.push_back({"Enable remote configuration modification", "allow-remote-config-modification"});
  for (const Permission& permission : permissions) {
    settings::OptionCheckBox::Options options;
    options.enabled = enabled;
    // Full access hands each row true and view hands each row false, whatever the row's own option
    // holds. In custom mode no fakeValue is set.
    if (mode == AccessMode::kFull) options.fakeValue = true;
    if (mode == AccessMode::kView) options.fakeValue = false;
    rows.push_back(new settings::OptionCheckBox(window_, permission.label, permission.key, options));
  }
  return settings::card(window_, "Permissions", rows);
}

QWidget* SecurityTab::passwordCard() {
  const bool unlocked = !locked_;
  const QString approveMode = model_.approveMode();
  const QString bothKey = textOr(defaultOptionApproveMode(window_));
  const QStringList modeKeys{"password", "click", bothKey};
  // A mode the chooser does not list is shown as accepting both, so the chooser always has a valid
  // selection.
  const QString initial = modeKeys.contains(approveMode) ? approveMode : bothKey;
  ServerModel* model = &model_;
  std::weak_ptr<bool> alive = alive_;
  auto* chooser = new ComboBox(
      modeKeys,
      {translated(window_, "Accept sessions via password"), translated(window_, "Accept sessions via click"),
       translated(window_, "Accept sessions via both")},
      initial,
      [model, alive](const QString& key) {
        if (alive.expired()) return;
        QCoro::Task<> setting = model->setApproveMode(key);
      },
      unlocked && !says(isOptionFixed(window_, "approve-mode")));
  chooser->setObjectName("approve-mode");
  chooser->chooser()->setAccessibleName(translated(window_, "Password"));
  std::vector<QWidget*> rows{indentedChooser(chooser)};

  // When sessions are accepted by click only, the card ends after the chooser and has no password
  // rows.
  if (approveMode != "click") {
    const QString method = model_.verificationMethod();
    // Each flag excludes only the other method, so "use-both-passwords" makes both true and keeps
    // the length row and the permanent password button active together.
    const bool oneTime = method != "use-permanent-password";
    const bool permanent = method != "use-temporary-password";
    // The radios are matched by translated label and not by key. A method that is not in the table
    // leaves this empty, so no radio is selected.
    QString groupValue;
    for (const Method& entry : kMethods) {
      if (method == entry.key) groupValue = translated(window_, entry.label);
    }
    QPointer<SecurityTab> self(this);
    const auto methodRadio = [&](const Method& entry) {
      // Stays empty while the tab is locked, so the radios are built without a handler.
      std::function<void(QString)> onChanged;
      if (unlocked) {
        onChanged = [self](const QString& label) {
          if (self) self->chooseVerificationMethod(label);
        };
      }
      auto* radio = new settings::Radio(window_, translated(window_, entry.label), groupValue, entry.label, onChanged);
      radio->setObjectName(entry.key);
      return radio;
    };
    rows.push_back(methodRadio(kMethods[0]));

    // The one-time password's length, as the radios' own texts (numbers, not translated).
    const bool lengthActive = oneTime && unlocked;
    auto* lengths = new QWidget;
    lengths->setObjectName("temporary-password-length");
    auto* lengthRow = new QHBoxLayout(lengths);
    lengthRow->setContentsMargins(0, 0, 0, 0);
    const QString currentLength = model_.temporaryPasswordLength();
    for (const char* length : {"6", "8", "10"}) {
      auto* radio = new QRadioButton(length);
      radio->setObjectName(QString("length-") + length);
      // The three radios share a parent, and Qt would otherwise untick the others on a click.
      // Setting the clicked one back would then not restore the earlier choice.
      radio->setAutoExclusive(false);
      radio->setChecked(currentLength == length);
      radio->setEnabled(lengthActive);
      const QString value = length;
      // The state when the card was built. A click on "10" while "8" is stored puts "10" back to
      // unticked, and the tick moves only when the card is filled again.
      const bool selected = radio->isChecked();
      // Shown as the model reads it back.
      QObject::connect(radio, &QRadioButton::clicked, radio, [model, alive, value, radio, selected] {
        radio->setChecked(selected);
        if (alive.expired()) return;
        spawnTask([model, alive, value]() -> QCoro::Task<> {
          QCoro::Task<> setting = model->setTemporaryPasswordLength(value);
          co_await setting;
          // The model is a plain pointer, so the tab's life is tested again after the wait before
          // the model is used to read the passwords back.
          if (alive.expired()) co_return;
          QCoro::Task<> updating = model->updatePasswordModel();
          co_await updating;
        });
      });
      lengthRow->addWidget(radio);
    }
    lengthRow->addStretch(1);
    rows.push_back(settings::labelledRow(window_, "One-time password length", lengths, lengthActive));

    // Numeric one-time password, under the length row.
    const bool numericActive = oneTime && unlocked && !says(isOptionFixed(window_, "allow-numeric-one-time-password"));
    auto* numeric = new QWidget;
    numeric->setObjectName("allow-numeric-one-time-password");
    auto* numericRow = new QHBoxLayout(numeric);
    numericRow->setContentsMargins(43, 0, 0, 0);
    // The box's own text, so that a tap on it acts like the box.
    auto* box = new QCheckBox(translated(window_, "Numeric one-time password"));
    box->setChecked(model_.allowNumericOneTimePassword());
    box->setEnabled(numericActive);
    numericRow->addWidget(box, 1);
    QObject::connect(box, &QCheckBox::clicked, box, [model, alive, box](bool) {
      // Shown as the model reads it back.
      box->setChecked(model->allowNumericOneTimePassword());
      if (alive.expired()) return;
      spawnTask([model, alive]() -> QCoro::Task<> {
        // The call takes no value, so the clicked state is not passed on; the model works from its
        // own setting.
        QCoro::Task<> switching = model->switchAllowNumericOneTimePassword();
        co_await switching;
        if (alive.expired()) co_return;
        QCoro::Task<> updating = model->updatePasswordModel();
          co_await updating;
      });
    });
    rows.push_back(numeric);

    rows.push_back(methodRadio(kMethods[1]));
    if (!says(isChangePermanentPasswordDisabled(window_))) {
      const auto open = [self] {
        if (!self || !self->hooks_.setPasswordDialog) {
          qWarning() << "no permanent-password dialog in this window";
          return;
        }
        // The dialog function is copied into the task, so it stays valid if the tab goes away. The
        // empty callback means that storing a password from here does not change the verification
        // method.
        spawnTask([dialog = self->hooks_.setPasswordDialog] { return dialog({}); });
      };
      QPushButton* set = settings::button(window_, "Set permanent password", open, permanent && unlocked);
      set->setObjectName("setPermanentPassword");
      auto* sub = new QWidget;
      auto* subRow = new QHBoxLayout(sub);
      subRow->setContentsMargins(33, 0, 0, 0);
      subRow->addWidget(set);
      subRow->addStretch(1);
      rows.push_back(sub);
    }
    rows.push_back(methodRadio(kMethods[2]));
  }
  QWidget* card = settings::card(window_, "Password", rows);
  card->setObjectName("passwordCard");
  return card;
}

// Turns the radio's translated label back into its key. A label that matches no method is ignored.
void SecurityTab::chooseVerificationMethod(const QString& label) {
  QString key;
  for (const Method& entry : kMethods) {
    if (translated(window_, entry.label) == label) key = entry.key;
  }
  if (key.isEmpty()) return;
  WindowContext* window = &window_;
  ServerModel* model = &model_;
  std::weak_ptr<bool> alive = alive_;
  // Can run at once or much later from the password dialog, so it captures no pointer to the tab
  // and tests alive itself before it touches the model.
  const auto apply = [model, alive, key] {
    spawnTask([model, alive, key]() -> QCoro::Task<> {
      if (alive.expired()) co_return;
      QCoro::Task<> setting = model->setVerificationMethod(key);
      co_await setting;
      if (alive.expired()) co_return;
      QCoro::Task<> updating = model->updatePasswordModel();
          co_await updating;
    });
  };
  // Only the permanent method on its own needs the check below; the other two also accept a
  // one-time password.
  if (key != "use-permanent-password") {
    apply();
    return;
  }
  std::function<QCoro::Task<>(std::function<void()>)> dialog = hooks_.setPasswordDialog;
  spawnTask([window, alive, apply, dialog]() -> QCoro::Task<> {
    bridge::Bridge* core = window->bridge();
    if (!core) co_return;
    QCoro::Task<BridgeResult<QString>> asking = core->mainGetCommon("permanent-password-set");
    const BridgeResult<QString> set = co_await asking;
    if (alive.expired()) co_return;
    // A failed query counts as no password being set. If changing the password is disabled, the
    // dialog is skipped and the method is applied directly.
    if ((!set || set.value() != "true") && !says(isChangePermanentPasswordDisabled(*window))) {
      // The method changes only once a permanent password is stored.
      if (!dialog) {
        qWarning() << "no permanent-password dialog in this window";
        co_return;
      }
      co_await dialog(apply);
      co_return;
    }
    apply();
  });
}

QWidget* SecurityTab::idCard() {
  if (says(isChangeIdDisabled(window_))) return nullptr;
  WindowContext* window = &window_;
  // Needs an unlocked tab and a connection status above zero. The card is filled again when the
  // model changes, which is how the button follows the status.
  QPushButton* change = settings::button(
      window_, "Change ID", [window] { changeIdDialog(*window); }, !locked_ && model_.connectStatus() > 0);
  change->setObjectName("changeId");
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->addWidget(change);
  line->addStretch(1);
  QWidget* card = settings::card(window_, "ID", {row});
  card->setObjectName("idCard");
  return card;
}

// Builds an option checkbox and, only while that option is on, a field with an Apply button for
// its value. Switching the box rebuilds the tab, which makes the field appear or disappear.
QWidget* SecurityTab::valueRow(const QString& checkKey, const QString& label, const QString& valueKey,
                               const QString& hint, const QString& tip) {
  const bool enabled = !locked_;
  QPointer<SecurityTab> self(this);
  settings::OptionCheckBox::Options options;
  options.enabled = enabled;
  options.update = [self](bool) {
    if (self) self->rebuild();
  };
  auto* check = new settings::OptionCheckBox(window_, label, checkKey, options);
  if (!tip.isEmpty()) check->setToolTip(translated(window_, tip));
  auto* group = new QWidget;
  group->setObjectName(checkKey + "-group");
  auto* column = new QVBoxLayout(group);
  column->setContentsMargins(0, 0, 0, 0);
  column->addWidget(check);
  if (!says(mainGetBoolOptionSync(window_, checkKey))) return group;

  bridge::Bridge* core = window_.bridge();
  // The value can be fixed separately from the checkbox, so this asks about the value's own key.
  const bool active = enabled && !says(isOptionFixed(window_, valueKey));
  auto* content = new QWidget;
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  auto* field = new QLineEdit(core ? textOr(core->mainGetOptionSync(valueKey)) : QString());
  field->setObjectName(valueKey);
  field->setPlaceholderText(hint);
  field->setFixedWidth(80);
  field->setEnabled(active);
  // The untranslated label decides the name, and each label but the direct access one counts as a
  // timeout. A third kind of value would need a change both here and at the sub-label below.
  field->setAccessibleName(translated(window_, label == "Enable direct IP access" ? "Port" : "Timeout in minutes"));
  row->addWidget(field);
  row->addSpacing(15);
  QPushButton* apply = settings::button(window_, "Apply", {}, false);
  apply->setObjectName(valueKey + "-apply");
  row->addWidget(apply);
  // Why the core did not store the value; the value stays typed for another try.
  auto* refused = new QLabel;
  refused->setObjectName(valueKey + "-error");
  refused->setStyleSheet("color: red;");
  refused->setWordWrap(true);
  refused->hide();
  row->addSpacing(10);
  row->addWidget(refused);
  row->addStretch(1);
  // Anything but a number from 0 to 65535 without leading zeros empties the field.
  QObject::connect(field, &QLineEdit::textEdited, field, [field, apply, active](const QString& text) {
    if (!text.isEmpty() && !isPortNumberText(text)) field->clear();
    apply->setEnabled(active);
  });
  WindowContext* window = &window_;
  QObject::connect(apply, &QPushButton::clicked, apply, [window, valueKey, field, apply, refused] {
    // Disabled at once so that a second click cannot start another write while the first is under
    // way.
    apply->setEnabled(false);
    spawnTask([window, valueKey, text = field->text(), field = QPointer<QLineEdit>(field),
               apply = QPointer<QPushButton>(apply), refused = QPointer<QLabel>(refused)]() -> QCoro::Task<> {
      bridge::Bridge* core = window->bridge();
      if (!core) co_return;
      QCoro::Task<BridgeResult<bridge::Unit>> writing = core->mainSetOption(valueKey, text);
      const BridgeResult<bridge::Unit> written = co_await writing;
      // The row can be replaced during the write, for example by a rebuild of the tab, and the
      // guarded pointers are then null.
      if (!field || !apply || !refused) co_return;
      if (!written) {
        refused->setText(written.error().message);
        refused->show();
        apply->setEnabled(true);
        co_return;
      }
      refused->hide();
      // Shows the value as the core holds it now. setText() does not emit textEdited, so Apply
      // stays disabled until the next edit.
      field->setText(textOr(core->mainGetOptionSync(valueKey)));
    });
  });
  const QString subLabel = label == "Enable direct IP access" ? "Port" : "Timeout in minutes";
  column->addWidget(settings::labelledRow(window_, subLabel, content, active));
  return group;
}

QWidget* SecurityTab::securityCard() {
  const bool enabled = !locked_;
  bridge::Bridge* core = window_.bridge();
  const bool installed = core && says(core->mainIsInstalled());
  WindowContext* window = &window_;
  std::vector<QWidget*> rows;

  settings::OptionCheckBox::Options lan;
  lan.enabled = enabled;
  // The label speaks of denying while the option key speaks of enabling, so the box works the
  // other way round.
  lan.reverse = true;
  rows.push_back(new settings::OptionCheckBox(window_, "Deny LAN discovery", "enable-lan-discovery", lan));
  rows.push_back(valueRow("direct-server", "Enable direct IP access", "direct-access-port", "21118"));

  struct Whitelist {
    const char* name;
    const char* label;
    const char* tip;
    BridgeResult<bool> (*notEmpty)(WindowContext&);
    QCoro::Task<> (*change)(WindowContext&, std::function<void()>);
  };
  for (const Whitelist& list :
       {Whitelist{"whitelist", "Use IP Whitelisting", "whitelist_tip", whitelistNotEmpty, changeWhiteList},
        Whitelist{"id-whitelist", "Use ID whitelisting", "id_whitelist_tip", idWhitelistNotEmpty, changeIdWhiteList}}) {
    // The row's constructor takes a callback that contains refresh, so refresh has to exist before
    // the row does. The shared holder is filled right after construction, and its guarded pointer
    // turns null when a rebuild deletes the row.
    auto holder = std::make_shared<QPointer<OpeningCheckRow>>();
    const auto refresh = [window, holder, notEmpty = list.notEmpty] {
      if (*holder) (*holder)->setTicked(says(notEmpty(*window)));
    };
    // A fixed list disables the box but not the row, so a tap on the row still opens the dialog,
    // which then only shows the entries.
    auto* row = new OpeningCheckRow(
        window_, list.name, list.label, says(list.notEmpty(window_)), enabled && !says(isOptionFixed(window_, list.name)),
        enabled, true, [window, refresh, change = list.change] {
          // The function pointer is copied into the callback, since the loop's list entry is gone
          // by the time of a click.
          spawnTask([window, refresh, change] { return change(*window, refresh); });
        });
    *holder = row;
    row->setToolTip(translated(window_, list.tip));
    rows.push_back(row);
  }

  rows.push_back(valueRow("allow-auto-disconnect", "auto_disconnect_option_tip", "auto-disconnect-timeout", "10"));
  settings::OptionCheckBox::Options plain;
  plain.enabled = enabled;
  rows.push_back(new settings::OptionCheckBox(window_, "keep-awake-during-incoming-sessions-label",
                                              "keep-awake-during-incoming-sessions", plain));
  if (installed) {
    rows.push_back(
        new settings::OptionCheckBox(window_, "allow-only-conn-window-open-tip", "allow-only-conn-window-open", plain));
  }
  // The PIN row needs an installed program and a PIN feature that is not disabled.
  if (installed && !says(isUnlockPinDisabled(window_))) {
    auto holder = std::make_shared<QPointer<OpeningCheckRow>>();
    // Read anew at each use, so the dialog opens with the PIN stored at that moment and not the
    // one from when the card was built.
    const auto pinOf = [window] {
      bridge::Bridge* core = window->bridge();
      return core ? textOr(core->mainGetUnlockPin()) : QString();
    };
    // The tick stands for a non-empty PIN, so storing an empty one in the dialog unticks the row.
    const auto refresh = [holder, pinOf] {
      if (*holder) (*holder)->setTicked(!pinOf().isEmpty());
    };
    // The box follows the IP whitelist's fixed flag; a tap on the row opens the dialog regardless.
    auto* row = new OpeningCheckRow(window_, "unlock-pin", "Unlock with PIN", !pinOf().isEmpty(),
                                    enabled && !says(isOptionFixed(window_, "whitelist")), enabled, false,
                                    [window, pinOf, refresh] { changeUnlockPinDialog(*window, pinOf(), refresh); });
    *holder = row;
    rows.push_back(row);
  }
  return settings::card(window_, "Security", rows);
}

}  // namespace vantor::ui
