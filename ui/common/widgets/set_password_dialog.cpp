#include "ui/common/widgets/set_password_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QDebug>
#include <QIcon>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <optional>

#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/custom_password.h"
#include "ui/common/widgets/dialog.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {

namespace {

constexpr char kRulesError[] = "Use at least 8 characters with both letters and digits.";

// The form's state; the content widget owns it, so it lives as long as the fields.
class PasswordForm : public QWidget {
 public:
  PasswordForm(WindowContext& window, std::optional<int> maxLength, const QString& tip) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    auto field = [&](const QString& title, const char* name, bool focused) {
      DialogTextField::Options options;
      options.title = title;
      options.obscureText = true;
      options.maxLength = maxLength;
      options.autoFocus = focused;
      auto* made = new DialogTextField(window, options, this);
      made->lineEdit()->setObjectName(name);
      made->lineEdit()->setAccessibleName(title);
      return made;
    };
    password = field(translated(window, "Password"), "password", true);
    column->addWidget(password);
    column->addWidget(new PasswordStrengthIndicator(window, current, 0.33, 0.67, this));
    confirmation = field(translated(window, "Confirmation"), "confirmation", false);
    column->addWidget(confirmation);
    if (!tip.isEmpty()) {
      auto* row = new QHBoxLayout;
      auto* icon = new QLabel(this);
      icon->setPixmap(QIcon(":/assets/info.svg").pixmap(16, 16));
      icon->setStyleSheet("color: #f59e0b;");
      auto* text = new QLabel(tip, this);
      text->setObjectName("tip");
      text->setWordWrap(true);
      row->addWidget(icon, 0, Qt::AlignTop);
      row->addWidget(text, 1);
      column->addLayout(row);
    }
    auto* chips = new QHBoxLayout;
    for (const QvPasswordRule& rule : permanentPasswordRules()) {
      auto* chip = new QLabel(rule.label, this);
      chip->setObjectName("rule");
      chips_.push_back(chip);
      chips->addWidget(chip);
    }
    chips->addStretch();
    column->addLayout(chips);
    paintChips();
  }

  void paintChips() {
    const std::vector<QvPasswordRule>& rules = permanentPasswordRules();
    for (size_t i = 0; i < rules.size() && i < chips_.size(); ++i) {
      const bool met = rules[i].test(current.value());
      chips_[i]->setProperty("met", met);
      chips_[i]->setStyleSheet(met ? "color: rgb(10,148,113); background: rgb(208,247,237); border-radius: 10px; "
                                     "padding: 2px 8px;"
                                   : "color: rgb(198,86,157); background: rgb(247,205,232); border-radius: 10px; "
                                     "padding: 2px 8px;");
    }
  }

  Observable<QString> current;
  Observable<bool> canSubmit{false};
  QPointer<QPushButton> ok;
  DialogTextField* password = nullptr;
  DialogTextField* confirmation = nullptr;

 private:
  std::vector<QLabel*> chips_;
};

QString failed(WindowContext& window) {
  return translated(window, "Prompt") + ": " + translated(window, "Failed");
}

// Stores `password` (empty removes it); a refusal leaves the dialog open with the error.
QCoro::Task<> storePassword(WindowContext* owner, DialogHandle handle, QPointer<PasswordForm> form,
                            std::function<void()> notEmptyCallback, QString password) {
  bridge::Bridge* core = owner->bridge();
  if (!core) co_return;
  QCoro::Task<BridgeResult<bool>> storing = core->mainSetPermanentPasswordWithResult(password);
  const BridgeResult<bool> stored = co_await storing;
  if (!form) co_return;
  if (stored && stored.value()) {
    if (!password.isEmpty() && notEmptyCallback) notEmptyCallback();
    handle.close(QVariant());
    co_return;
  }
  if (!stored) qWarning().noquote() << "[setPasswordDialog] storing failed:" << stored.error().message;
  form->password->setErrorText(failed(*owner));
}

}  // namespace

const std::vector<QvPasswordRule>& permanentPasswordRules() {
  static const std::vector<QvPasswordRule> rules{
      {"At least 8 characters", [](const QString& p) { return p.size() >= 8; }},
      {"Letters", [](const QString& p) { return p.contains(QRegularExpression("[A-Za-z]")); }},
      {"Digits", [](const QString& p) { return p.contains(QRegularExpression("[0-9]")); }},
  };
  return rules;
}

QCoro::Task<> setPasswordDialog(WindowContext& window, std::function<void()> notEmptyCallback) {
  bridge::Bridge* core = window.bridge();
  if (!core) co_return;
  QCoro::Task<BridgeResult<QString>> askingLocal = core->mainGetCommon("local-permanent-password-set");
  const BridgeResult<QString> local = co_await askingLocal;
  QCoro::Task<BridgeResult<QString>> askingPreset = core->mainGetCommon("permanent-password-set");
  const BridgeResult<QString> preset = co_await askingPreset;
  const bool localSet = local && local.value() == "true";
  const bool presetSet = !localSet && preset && preset.value() == "true";
  const BridgeResult<uint64_t> limit = core->mainMaxEncryptLen();
  const std::optional<int> maxLength =
      limit && limit.value() > 0 ? std::optional<int>(static_cast<int>(limit.value())) : std::nullopt;
  const QString tip = localSet    ? translated(window, "password-hidden-tip")
                      : presetSet ? translated(window, "preset-password-in-use-tip")
                                  : QString();
  WindowContext* owner = &window;
  QCoro::Task<BridgeResult<QVariant>> showing = OverlayDialogManager::of(window).show(
      [owner, localSet, maxLength, tip, notEmptyCallback](DialogHandle handle) -> QWidget* {
        auto* form = new PasswordForm(*owner, maxLength, tip);
        QPointer<PasswordForm> ref(form);
        auto recompute = [ref] {
          if (!ref) return;
          ref->canSubmit.set(!ref->password->text().trimmed().isEmpty() ||
                             !ref->confirmation->text().trimmed().isEmpty());
          if (ref->ok) ref->ok->setEnabled(ref->canSubmit.value());
        };
        QObject::connect(form->password->lineEdit(), &QLineEdit::textChanged, form, [ref, recompute](const QString& text) {
          ref->current.set(text.trimmed());
          ref->paintChips();
          ref->password->setErrorText(std::nullopt);
          recompute();
        });
        QObject::connect(form->confirmation->lineEdit(), &QLineEdit::textChanged, form, [ref, recompute](const QString&) {
          ref->confirmation->setErrorText(std::nullopt);
          recompute();
        });
        auto store = [owner, handle, ref, notEmptyCallback](const QString& password) {
          QCoro::Task<> storing = storePassword(owner, handle, ref, notEmptyCallback, password);
        };
        auto submit = [owner, ref, store] {
          if (!ref || !ref->canSubmit.value()) return;
          ref->password->setErrorText(std::nullopt);
          ref->confirmation->setErrorText(std::nullopt);
          const QString password = ref->password->text().trimmed();
          if (!password.isEmpty()) {
            for (const QvPasswordRule& rule : permanentPasswordRules()) {
              if (rule.test(password)) continue;
              ref->password->setErrorText(QString(kRulesError));
              return;
            }
          }
          if (ref->confirmation->text().trimmed() != password) {
            ref->confirmation->setErrorText(translated(*owner, "Prompt") + ": " +
                                            translated(*owner, "The confirmation is not identical."));
            return;
          }
          store(password);
        };
        auto remove = [ref, store] {
          if (!ref) return;
          ref->password->setErrorText(std::nullopt);
          ref->confirmation->setErrorText(std::nullopt);
          store(QString());
        };
        auto cancel = [handle] { handle.close(QVariant()); };

        DialogButtonOptions cancelStyle = DialogButtonOptions::outlined();
        cancelStyle.icon = ":/assets/close.svg";
        QPushButton* cancelButton = dialogButton(*owner, "Cancel", cancel, cancelStyle);
        cancelButton->setObjectName("cancel");
        std::vector<QPushButton*> actions{cancelButton};
        if (localSet) {
          DialogButtonOptions red;
          red.icon = ":/assets/delete.svg";
          red.style = "background: #d32f2f; color: white;";
          QPushButton* removeButton = dialogButton(*owner, "Remove", remove, red);
          removeButton->setObjectName("remove");
          actions.push_back(removeButton);
        }
        DialogButtonOptions done;
        done.icon = ":/assets/check.svg";
        QPushButton* ok = dialogButton(*owner, "OK", submit, done);
        ok->setObjectName("ok");
        ok->setEnabled(false);
        actions.push_back(ok);
        form->ok = ok;

        auto* title = new QWidget;
        auto* titleRow = new QHBoxLayout(title);
        titleRow->setContentsMargins(0, 0, 0, 0);
        auto* key = new QLabel(title);
        key->setPixmap(QIcon(":/assets/password.svg").pixmap(20, 20));
        titleRow->addWidget(key);
        titleRow->addWidget(new QLabel(translated(*owner, "Set Password"), title));
        titleRow->addStretch();

        CustomAlertDialog::Options options;
        options.titleWidget = title;
        options.content = form;
        options.actions = std::move(actions);
        options.onSubmit = submit;
        options.onCancel = cancel;
        options.contentBoxWidth = 500;
        auto* dialog = new CustomAlertDialog(std::move(options), handle.parent);
        dialog->setObjectName("setPassword");
        return dialog;
      });
  // The dialog runs on; nobody waits for its result.
  co_return;
}

}  // namespace vantor::ui
