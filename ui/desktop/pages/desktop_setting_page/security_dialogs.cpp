#include "ui/desktop/pages/desktop_setting_page/security_dialogs.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <arpa/inet.h>

#include "ui/common/options.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/builders.h"
#include "ui/common/widgets/dialog.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/widgets/toolbar.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {

namespace {

bool says(BridgeResult<bool> answer) { return answer.ok() && answer.value(); }

const QRegularExpression& ipv4() {
  static const QRegularExpression pattern(
      R"(^(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\.)"
      R"((25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0)\.(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9][0-9]?|0))"
      R"((\/([1-9]|[1-2][0-9]|3[0-2])){0,1}$)");
  return pattern;
}

const QRegularExpression& ipv6() {
  static const QRegularExpression pattern(
      R"(^(((?:[0-9A-Fa-f]{1,4}))*((?::[0-9A-Fa-f]{1,4}))*::((?:[0-9A-Fa-f]{1,4}))*((?::[0-9A-Fa-f]{1,4}))*|)"
      R"(((?:[0-9A-Fa-f]{1,4}))((?::[0-9A-Fa-f]{1,4})){7})(\/([1-9]|[1-9][0-9]|1[0-1][0-9]|12[0-8])){0,1}$)");
  return pattern;
}

struct WhitelistKind {
  const char* option;
  const char* title;
  QStringList tips;
  const char* invalid;
  bool dropEmpty;
  bool (*valid)(const QString&);
};

QCoro::Task<> editWhitelist(WindowContext& window, WhitelistKind kind, std::function<void()> refresh) {
  bridge::Bridge* core = window.bridge();
  if (!core) co_return;
  QPointer<WindowContext> guard(&window);
  QCoro::Task<BridgeResult<QString>> reading = core->mainGetOption(kind.option);
  const BridgeResult<QString> stored = co_await reading;
  if (!guard) co_return;
  const BridgeResult<QString> emptyValue = defaultOptionWhitelist(window);
  const QString empty = emptyValue ? emptyValue.value() : QString();
  const QString value = stored ? stored.value() : QString();
  const QString shown = value == empty ? QString() : value.split(',').join('\n');
  const bool fixed = says(isOptionFixed(window, kind.option));
  WindowContext* owner = &window;
  QCoro::Task<BridgeResult<QVariant>> showing =
      OverlayDialogManager::of(window).show([owner, kind, shown, fixed, empty, refresh](DialogHandle handle) {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        column->setSpacing(8);
        for (const QString& tip : QStringList{"whitelist_sep"} + kind.tips) {
          auto* text = new QLabel(translated(*owner, tip));
          text->setWordWrap(true);
          column->addWidget(text);
        }
        auto* field = new QPlainTextEdit(shown);
        field->setObjectName("whitelist");
        field->setAccessibleName(translated(*owner, kind.title));
        field->setEnabled(!fixed);
        field->setTabChangesFocus(true);
        column->addWidget(field);
        auto* error = new QLabel;
        error->setObjectName("whitelistError");
        error->setStyleSheet("color: red;");
        error->hide();
        column->addWidget(error);
        QProgressBar* progress = thinBusyBar();
        column->addWidget(progress);
        field->setFocus();

        const auto store = [owner, kind, refresh, handle, error = QPointer<QLabel>(error),
                            progress = QPointer<QProgressBar>(progress)](QString text) {
          spawnTask([owner, kind, refresh, handle, text, error, progress]() -> QCoro::Task<> {
            bridge::Bridge* core = owner->bridge();
            if (!core) co_return;
            QCoro::Task<BridgeResult<bridge::Unit>> writing = core->mainSetOption(kind.option, text);
            const BridgeResult<bridge::Unit> written = co_await writing;
            if (!written) {
              // Not stored: the dialog stays open and says why.
              if (!error) co_return;
              error->setText(written.error().message);
              error->show();
              progress->hide();
              co_return;
            }
            if (refresh) refresh();
            handle.close(QVariant());
          });
        };
        auto cancel = [handle] { handle.close(QVariant()); };
        auto submit = [owner, kind, field, error, progress, empty, store] {
          error->hide();
          progress->show();
          QString joined = field->toPlainText().trimmed();
          if (!joined.isEmpty()) {
            const QStringList entries = whitelistEntries(joined, kind.dropEmpty);
            for (const QString& entry : entries) {
              if (!kind.valid(entry)) {
                error->setText(translated(*owner, kind.invalid) + " " + entry);
                error->show();
                progress->hide();
                return;
              }
            }
            joined = entries.join(',');
          }
          store(joined.trimmed().isEmpty() ? empty : joined);
        };
        CustomAlertDialog::Options alert;
        alert.title = translated(*owner, kind.title);
        alert.content = content;
        alert.contentBoxWidth = 500;
        alert.onCancel = cancel;
        QPushButton* cancelButton = dialogButton(*owner, "Cancel", cancel, DialogButtonOptions::outlined());
        cancelButton->setObjectName("Cancel");
        alert.actions = {cancelButton};
        if (!fixed) {
          QPushButton* clear = dialogButton(*owner, "Clear", [store, empty] { store(empty); }, DialogButtonOptions::outlined());
          clear->setObjectName("Clear");
          QPushButton* ok = dialogButton(*owner, "OK", submit);
          ok->setObjectName("OK");
          alert.actions.push_back(clear);
          alert.actions.push_back(ok);
        }
        // Enter makes a new line: no submit key.
        auto* dialog = new CustomAlertDialog(alert, handle.parent);
        dialog->setObjectName("whitelistDialog");
        return dialog;
      });
}

}  // namespace

bool isWhitelistIp(const QString& entry) {
  if (ipv4().match(entry).hasMatch()) return true;
  if (!ipv6().match(entry).hasMatch()) return false;
  // The pattern also lets through groups of more than four digits run together, or more than
  // eight groups: the service reads the address as the system does, and an entry it cannot
  // read would match nobody.
  const QByteArray address = entry.section('/', 0, 0).toLatin1();
  in6_addr parsed{};
  return inet_pton(AF_INET6, address.constData(), &parsed) == 1;
}

bool isWhitelistId(const QString& entry) {
  for (const char32_t c : entry.toUcs4()) {
    if (c < 32 || (c >= 127 && c <= 159)) return false;
  }
  return true;
}

QStringList whitelistEntries(const QString& text, bool dropEmpty) {
  static const QRegularExpression separators(R"([\s,;\n]+)");
  return text.split(separators, dropEmpty ? Qt::SkipEmptyParts : Qt::KeepEmptyParts);
}

QCoro::Task<> changeWhiteList(WindowContext& window, std::function<void()> refresh) {
  return editWhitelist(window, {"whitelist", "IP Whitelisting", {"whitelist_cidr_tip"}, "Invalid IP", false, isWhitelistIp},
                       std::move(refresh));
}

QCoro::Task<> changeIdWhiteList(WindowContext& window, std::function<void()> refresh) {
  return editWhitelist(window,
                       {"id-whitelist", "ID whitelisting", {"id_whitelist_wildcard_tip", "id_whitelist_caveat_tip"},
                        "Invalid ID", true, isWhitelistId},
                       std::move(refresh));
}

void changeUnlockPinDialog(WindowContext& window, const QString& pin, std::function<void()> refresh) {
  WindowContext* owner = &window;
  bridge::Bridge* core = window.bridge();
  const BridgeResult<uint64_t> limit = core ? core->mainMaxEncryptLen() : BridgeResult<uint64_t>(uint64_t{128});
  const std::optional<int> maxLength =
      limit && limit.value() > 0 ? std::optional<int>(static_cast<int>(limit.value())) : std::nullopt;
  QCoro::Task<BridgeResult<QVariant>> showing =
      OverlayDialogManager::of(window).show([owner, pin, refresh, maxLength](DialogHandle handle) {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        const auto field = [owner, &pin, maxLength](const QString& title, const char* name) {
          DialogTextField::Options options;
          options.title = title;
          options.obscureText = true;
          options.maxLength = maxLength;
          auto* made = new DialogTextField(*owner, options);
          made->setText(pin);
          made->lineEdit()->setObjectName(name);
          return made;
        };
        DialogTextField* first = field("PIN", "pin");
        DialogTextField* second = field(translated(*owner, "Confirmation"), "pinConfirmation");
        column->addWidget(first);
        column->addWidget(second);
        QPointer<DialogTextField> firstRef(first);
        QPointer<DialogTextField> secondRef(second);
        auto cancel = [handle] { handle.close(QVariant()); };
        auto submit = [owner, handle, refresh, firstRef, secondRef] {
          if (!firstRef || !secondRef) return;
          firstRef->setErrorText(std::nullopt);
          secondRef->setErrorText(std::nullopt);
          const QString typed = firstRef->text().trimmed();
          if (typed != secondRef->text().trimmed()) {
            secondRef->setErrorText(translated(*owner, "The confirmation is not identical."));
            return;
          }
          bridge::Bridge* core = owner->bridge();
          if (!core) return;
          const BridgeResult<QString> answer = core->mainSetUnlockPin(typed);
          const QString refused = answer ? answer.value() : answer.error().message;
          if (!refused.isEmpty()) {
            firstRef->setErrorText(translated(*owner, refused));
            return;
          }
          if (refresh) refresh();
          handle.close(QVariant());
        };
        CustomAlertDialog* dialog =
            cancelOkDialog(*owner, content, cancel, submit, handle.parent, 500, translated(*owner, "Set PIN"));
        dialog->setObjectName("setPin");
        return dialog;
      });
}

}  // namespace vantor::ui
