#include "ui/common/session_prompts.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDebug>
#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <memory>
#include <optional>

#include "ui/common/shell_helpers.h"
#include "ui/common/theme.h"
#include "ui/common/widgets/audit_dialogs.h"
#include "ui/common/widgets/dialog.h"
#include "ui/common/widgets/msgbox.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/common/widgets/toolbar_controls_neighbours.h"
#include "ui/desktop/widgets/desktop_tab_controller.h"
#include "ui/models/ffi.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

constexpr int kDescriptionLines = 3;
constexpr int kDescriptionPoints = 16;
constexpr int kNotePoints = 13;

// Shows the dialog `build` makes under `tag` (the next number when empty) without waiting for it.
void present(OverlayDialogManager& dialogs, const QString& tag, OverlayDialogManager::Builder build) {
  DialogOptions options;
  options.tag = tag;
  QCoro::Task<BridgeResult<QVariant>> shown = dialogs.show(std::move(build), options);
}

QString titleWithIcon(const QString& icon, const QString& title) {
  return QString("<img src=\"%1\" width=\"20\" height=\"20\" style=\"vertical-align: middle\">&nbsp;%2")
      .arg(icon, title.toHtmlEscaped());
}

// At most three lines, an ellipsis ending a longer text, then an 8-point gap.
QLabel* description(const QString& text, QWidget* parent, int width) {
  auto* label = new QLabel(parent);
  label->setObjectName("description");
  QFont font = label->font();
  font.setPointSize(kDescriptionPoints);
  label->setFont(font);
  label->setWordWrap(true);
  const QFontMetrics metrics(font);
  label->setText(metrics.elidedText(text, Qt::ElideRight, width * kDescriptionLines - metrics.averageCharWidth() * 4));
  label->setMaximumHeight(metrics.lineSpacing() * kDescriptionLines);
  label->setContentsMargins(0, 0, 0, 8);
  return label;
}

QLabel* smallNote(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  QFont font = label->font();
  font.setPointSize(kNotePoints);
  label->setFont(font);
  return label;
}

QPushButton* named(QPushButton* button, const QString& key) {
  button->setObjectName(key);
  return button;
}

// A prompt with Cancel and `answer`: Enter presses `answer`, Escape cancels.
CustomAlertDialog* cancelOrAnswerDialog(WindowContext& window, QString title, QWidget* content, const QString& answer,
                                        std::function<void()> submit, std::function<void()> cancel, QWidget* parent) {
  CustomAlertDialog::Options alert;
  alert.title = std::move(title);
  alert.content = content;
  alert.actions = {named(dialogButton(window, "Cancel", cancel, DialogButtonOptions::outlined()), "Cancel"),
                   named(dialogButton(window, answer, submit), answer)};
  alert.onSubmit = submit;
  alert.onCancel = cancel;
  alert.contentBoxWidth = kMaxBoxWidth;
  return new CustomAlertDialog(alert, parent);
}

void login(WindowContext& window, const QString& sessionId, const QString& osUsername, const QString& osPassword,
           const QString& password, bool remember) {
  bridge::Bridge* bridge = window.bridge();
  if (!bridge) return;
  QCoro::Task<BridgeResult<bridge::Unit>> sent =
      bridge->sessionLogin(QUuid(sessionId), osUsername, osPassword, password, remember);
}

void showLoggingIn(WindowContext& window, const QString& peerId, OverlayDialogManager& dialogs) {
  QPointer<WindowContext> context(&window);
  dialogs.showLoading("Logging in...", true, [context, peerId] {
    if (context) closeConnection(*context, peerId);
  });
}

struct ConnectForm {
  bool osAccount = false;  // the OS username and password fields
  bool password = false;
  QString osAccountDescTip{};
  bool waitForAccept = false;
};

QCoro::Task<> showConnectForm(WindowContext& window, QString sessionId, QString peerId, OverlayDialogManager& dialogs,
                              ConnectForm form) {
  QPointer<WindowContext> context(&window);
  QPointer<OverlayDialogManager> manager(&dialogs);
  bool remember = false;
  if (form.password) {
    if (bridge::Bridge* bridge = window.bridge()) {
      QCoro::Task<BridgeResult<std::optional<bool>>> asking = bridge->sessionGetRemember(QUuid(sessionId));
      const BridgeResult<std::optional<bool>> answer = co_await asking;
      remember = answer && answer.value().value_or(false);
    }
  }
  if (!context || !manager) co_return;
  manager->dismissAll();
  present(*manager, {}, [context, manager, sessionId, peerId, form, remember](DialogHandle handle) -> QWidget* {
    WindowContext& window = *context;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QPointer<DialogTextField> osUsername;
    QPointer<PasswordView> osPassword;
    QPointer<PasswordView> password;
    QPointer<QCheckBox> rememberBox;
    if (form.osAccount) {
      if (!form.osAccountDescTip.isEmpty())
        column->addWidget(description(translated(window, form.osAccountDescTip), content, kMaxBoxWidth - 48));
      DialogTextField::Options user;
      user.title = translated(window, "Username");
      user.prefixIcon = ":/assets/person.svg";
      osUsername = new DialogTextField(window, user, content);
      osUsername->setObjectName("osUsername");
      column->addWidget(osUsername);
      // A new username takes the old complaint away at once.
      QObject::connect(osUsername->lineEdit(), &QLineEdit::textChanged, osUsername, [osUsername] {
        if (osUsername && osUsername->errorText()) osUsername->setErrorText(std::nullopt);
      });
      osPassword = new PasswordView(window, {}, content);
      osPassword->setObjectName("osPassword");
      column->addWidget(osPassword);
    }
    if (form.osAccount && form.password) column->addSpacing(12);
    if (form.password) {
      column->addWidget(description(translated(window, "verify_lumeo_password_tip"), content, kMaxBoxWidth - 48));
      password = new PasswordView(window, {!form.osAccount, {}, {}, {}}, content);
      password->setObjectName("password");
      column->addWidget(password);
      rememberBox = new QCheckBox(translated(window, "Remember password"), content);
      rememberBox->setObjectName("remember");
      rememberBox->setChecked(remember);
      column->addWidget(rememberBox);
    }
    auto cancel = [context, handle, peerId] {
      handle.close({});
      if (context) closeConnection(*context, peerId);
    };
    auto submit = [context, manager, handle, sessionId, peerId, form, osUsername, osPassword, password, rememberBox] {
      if (!context || !manager) return;
      if (form.osAccount && osUsername && osUsername->text().trimmed().isEmpty()) {
        osUsername->setErrorText(translated(*context, "Empty Username"));
        return;
      }
      const QString user = osUsername ? osUsername->text().trimmed() : QString();
      const QString osPass = osPassword ? osPassword->text().trimmed() : QString();
      const QString pass = password ? password->text().trimmed() : QString();
      if (form.password && pass.isEmpty()) return;
      login(*context, sessionId, user, osPass, pass, rememberBox && rememberBox->isChecked());
      handle.close({});
      if (form.waitForAccept) {
        showWaitAcceptDialog(*context, peerId, "wait-remote-accept-nook", "Prompt",
                             "Please wait for the remote side to accept your session request...", *manager);
      } else {
        showLoggingIn(*context, peerId, *manager);
      }
    };
    return cancelOrAnswerDialog(window, titleWithIcon(":/assets/password.svg", translated(window, "Password Required")),
                                content, "OK", submit, cancel, handle.parent);
  });
}

// The request dialog's tag, and the others built from the session id.
QString requestTag(const QString& sessionId) { return sessionId + "-request-elevation"; }
QString waitUacTag(const QString& sessionId) { return sessionId + "-wait-uac"; }

}  // namespace

void enterPasswordDialog(WindowContext& window, const QString& sessionId, const QString& peerId,
                         OverlayDialogManager& dialogs) {
  QCoro::Task<> showing = showConnectForm(window, sessionId, peerId, dialogs, {false, true, {}, false});
}

void enterUserLoginDialog(WindowContext& window, const QString& sessionId, const QString& peerId,
                          OverlayDialogManager& dialogs, bool waitForAccept) {
  QCoro::Task<> showing =
      showConnectForm(window, sessionId, peerId, dialogs, {true, false, "terminal-admin-login-tip", waitForAccept});
}

void enterUserLoginAndPasswordDialog(WindowContext& window, const QString& sessionId, const QString& peerId,
                                     OverlayDialogManager& dialogs) {
  QCoro::Task<> showing =
      showConnectForm(window, sessionId, peerId, dialogs, {true, true, "terminal-admin-login-tip", false});
}

void enter2FaDialog(WindowContext& window, const QString& sessionId, const QString& peerId,
                    OverlayDialogManager& dialogs) {
  dialogs.dismissAll();
  bool trustedDevices = false;
  if (bridge::Bridge* bridge = window.bridge()) {
    const BridgeResult<bool> answer = bridge->sessionGetEnableTrustedDevices(QUuid(sessionId));
    trustedDevices = answer && answer.value();
  }
  QPointer<WindowContext> context(&window);
  QPointer<OverlayDialogManager> manager(&dialogs);
  present(dialogs, {}, [context, manager, sessionId, peerId, trustedDevices](DialogHandle handle) -> QWidget* {
    WindowContext& window = *context;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* ok = named(dialogButton(window, "OK", {}), "OK");
    ok->setEnabled(false);
    QPointer<QPushButton> okButton(ok);
    Dialog2FaField::Options options;
    options.title = translated(window, "Verification code");
    QPointer<Dialog2FaField> field = new Dialog2FaField(window, options, content);
    field->setObjectName("code");
    QObject::connect(field->lineEdit(), &QLineEdit::textChanged, ok, [field, okButton] {
      if (field && okButton) okButton->setEnabled(field->isReady());
    });
    column->addWidget(field);
    QPointer<QCheckBox> trust;
    if (trustedDevices) {
      trust = new QCheckBox(translated(window, "Trust this device"), content);
      trust->setObjectName("trust");
      column->addWidget(trust);
    }
    auto cancel = [context, handle, peerId] {
      handle.close({});
      if (context) closeConnection(*context, peerId);
    };
    auto submit = [context, manager, handle, sessionId, peerId, field, trust] {
      if (!context || !manager || !field || !field->isReady()) return;
      if (bridge::Bridge* bridge = context->bridge()) {
        QCoro::Task<BridgeResult<bridge::Unit>> sent =
            bridge->sessionSend2Fa(QUuid(sessionId), field->text().trimmed(), trust && trust->isChecked());
      }
      handle.close({});
      showLoggingIn(*context, peerId, *manager);
    };
    QObject::connect(ok, &QPushButton::clicked, ok, submit);
    const QColor bodyText = MyTheme::of(window).theme().palette.color(QPalette::WindowText);
    DialogButtonOptions outline = DialogButtonOptions::outlined();
    outline.style = QString("color: %1;").arg(cssColor(bodyText));
    CustomAlertDialog::Options alert;
    alert.title = translated(window, "enter-2fa-title");
    alert.content = content;
    alert.actions = {named(dialogButton(window, "Cancel", cancel, outline), "Cancel"), ok};
    alert.onSubmit = submit;
    alert.onCancel = cancel;
    return new CustomAlertDialog(alert, handle.parent);
  });
}

void wrongPasswordDialog(WindowContext& window, const QString& sessionId, const QString& peerId,
                         OverlayDialogManager& dialogs, const QString& type, const QString& title,
                         const QString& text) {
  dialogs.dismissAll();
  QPointer<WindowContext> context(&window);
  QPointer<OverlayDialogManager> manager(&dialogs);
  present(dialogs, {}, [context, manager, sessionId, peerId, type, title, text](DialogHandle handle) -> QWidget* {
    WindowContext& window = *context;
    auto cancel = [context, handle, peerId] {
      handle.close({});
      if (context) closeConnection(*context, peerId);
    };
    auto retry = [context, manager, sessionId, peerId] {
      if (context && manager) enterPasswordDialog(*context, sessionId, peerId, *manager);
    };
    return cancelOrAnswerDialog(window, {}, msgboxContent(window, type, title, text), "Retry", retry, cancel,
                                handle.parent);
  });
}

void showWaitAcceptDialog(WindowContext& window, const QString& peerId, const QString& type, const QString& title,
                          const QString& text, OverlayDialogManager& dialogs) {
  dialogs.dismissAll();
  QPointer<WindowContext> context(&window);
  present(dialogs, {}, [context, peerId, type, title, text](DialogHandle handle) -> QWidget* {
    WindowContext& window = *context;
    // The dialog would go with the session's tab; it is closed here too, so that nothing stays
    // over a window whose tab could not be closed.
    auto cancel = [context, handle, peerId] {
      handle.close({});
      if (context) closeConnection(*context, peerId);
    };
    CustomAlertDialog::Options alert;
    alert.content = msgboxContent(window, type, title, text);
    alert.actions = {named(dialogButton(window, "Cancel", cancel, DialogButtonOptions::outlined()), "Cancel")};
    alert.onCancel = cancel;
    alert.contentBoxWidth = kMaxBoxWidth;
    return new CustomAlertDialog(alert, handle.parent);
  });
}

void showRequestElevationDialog(WindowContext& window, const QString& sessionId, OverlayDialogManager& dialogs) {
  dialogs.dismissAll();
  QPointer<WindowContext> context(&window);
  QPointer<OverlayDialogManager> manager(&dialogs);
  present(dialogs, requestTag(sessionId), [context, manager, sessionId](DialogHandle handle) -> QWidget* {
    WindowContext& window = *context;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* group = new QButtonGroup(content);
    auto* direct = new QRadioButton(translated(window, "Ask the remote user for authentication"), content);
    direct->setObjectName("direct");
    direct->setChecked(true);
    group->addButton(direct);
    column->addWidget(direct);
    auto* note = smallNote(translated(window, "Choose this if the remote account is administrator"), content);
    note->setContentsMargins(24, 0, 0, 0);
    column->addWidget(note);
    auto* logon = new QRadioButton(translated(window, "Transmit the username and password of administrator"), content);
    logon->setObjectName("logon");
    group->addButton(logon);
    column->addWidget(logon);

    auto* account = new QWidget(content);
    account->setObjectName("account");
    auto* accountColumn = new QVBoxLayout(account);
    accountColumn->setContentsMargins(0, 0, 0, 0);
    auto* tip = new QFrame(account);
    tip->setObjectName("tip");
    tip->setFrameShape(QFrame::StyledPanel);
    auto* tipRow = new QHBoxLayout(tip);
    auto* info = new QLabel(tip);
    info->setPixmap(QIcon(":/assets/info.svg").pixmap(16, 16));
    tipRow->addWidget(info, 0, Qt::AlignTop);
    tipRow->addWidget(smallNote(translated(window, "still_click_uac_tip"), tip), 1);
    accountColumn->addWidget(tip);
    DialogTextField::Options user;
    user.title = translated(window, "Username");
    user.hintText = translated(window, "elevation_username_tip");
    user.prefixIcon = ":/assets/person.svg";
    QPointer<DialogTextField> username = new DialogTextField(window, user, account);
    username->setObjectName("username");
    accountColumn->addWidget(username);
    QPointer<PasswordView> password = new PasswordView(window, {}, account);
    password->setObjectName("password");
    accountColumn->addWidget(password);
    account->setVisible(false);
    column->addWidget(account);
    QPointer<QWidget> accountBlock(account);
    QObject::connect(logon, &QRadioButton::toggled, account, [accountBlock, username](bool on) {
      if (!accountBlock) return;
      accountBlock->setVisible(on);
      if (on && username) username->lineEdit()->setFocus();
    });
    QPointer<QRadioButton> logonChoice(logon);

    auto cancel = [handle] { handle.close({}); };
    auto submit = [context, manager, handle, sessionId, logonChoice, username, password] {
      if (!context || !manager) return;
      bridge::Bridge* bridge = context->bridge();
      if (logonChoice && logonChoice->isChecked()) {
        if (!username || !password) return;
        // Each complaint stands for the field as it is now.
        username->setErrorText(std::nullopt);
        password->setErrorText(std::nullopt);
        if (username->text().isEmpty()) {
          username->setErrorText(translated(*context, "Empty Username"));
          return;
        }
        if (password->text().isEmpty()) {
          password->setErrorText(translated(*context, "Empty Password"));
          return;
        }
        if (bridge) {
          QCoro::Task<BridgeResult<bridge::Unit>> sent =
              bridge->sessionElevateWithLogon(QUuid(sessionId), username->text(), password->text());
        }
      } else if (bridge) {
        QCoro::Task<BridgeResult<bridge::Unit>> sent = bridge->sessionElevateDirect(QUuid(sessionId));
      }
      handle.close({});
      showWaitUacDialog(*context, sessionId, *manager, "wait-uac");
    };
    return cancelOrAnswerDialog(window, translated(window, "Request Elevation"), content, "OK", submit, cancel,
                                handle.parent);
  });
}

void showRequestElevationDialog(FFI& session) {
  showRequestElevationDialog(session.window(), session.sessionId().toString(QUuid::WithoutBraces),
                             session.dialogManager());
}

void showWaitUacDialog(WindowContext& window, const QString& sessionId, OverlayDialogManager& dialogs,
                       const QString& type) {
  dialogs.dismissAll();
  QPointer<WindowContext> context(&window);
  present(dialogs, waitUacTag(sessionId), [context, type](DialogHandle handle) -> QWidget* {
    WindowContext& window = *context;
    CustomAlertDialog::Options alert;
    alert.content = msgboxContent(window, type, "Wait", "wait_accept_uac_tip");
    alert.actions = {named(dialogButton(window, "OK", [handle] { handle.close({}); }), "OK")};
    alert.contentBoxWidth = kMaxBoxWidth;
    return new CustomAlertDialog(alert, handle.parent);
  });
}

void showElevationError(WindowContext& window, const QString& sessionId, const QString& type, const QString& title,
                        const QString& text, OverlayDialogManager& dialogs) {
  QPointer<WindowContext> context(&window);
  QPointer<OverlayDialogManager> manager(&dialogs);
  present(dialogs, sessionId + "-" + type,
          [context, manager, sessionId, type, title, text](DialogHandle handle) -> QWidget* {
            WindowContext& window = *context;
            auto cancel = [handle] { handle.close({}); };
            CustomAlertDialog::Options alert;
            alert.content = msgboxContent(window, type, title, text);
            alert.actions = {
                named(dialogButton(window, "Cancel", cancel, DialogButtonOptions::outlined()), "Cancel")};
            // The peer refused for good: nothing to try again, Enter does nothing either.
            if (text != "No permission") {
              auto retry = [context, manager, handle, sessionId] {
                handle.close({});
                if (context && manager) showRequestElevationDialog(*context, sessionId, *manager);
              };
              alert.actions.push_back(named(dialogButton(window, "Retry", retry), "Retry"));
              alert.onSubmit = retry;
            }
            alert.onCancel = cancel;
            alert.contentBoxWidth = kMaxBoxWidth;
            return new CustomAlertDialog(alert, handle.parent);
          });
}

void showOnBlockDialog(WindowContext& window, const QString& sessionId, const QString& type, const QString& title,
                       const QString& text, OverlayDialogManager& dialogs) {
  if (dialogs.existing(waitUacTag(sessionId)) || dialogs.existing(requestTag(sessionId))) return;
  QPointer<WindowContext> context(&window);
  QPointer<OverlayDialogManager> manager(&dialogs);
  const QString shown = translated(window, text) + (type.contains("uac") ? "\n" : "\n\n") +
                        translated(window, "request_elevation_tip");
  present(dialogs, sessionId + "-" + type,
          [context, manager, sessionId, type, title, shown](DialogHandle handle) -> QWidget* {
            WindowContext& window = *context;
            auto wait = [handle] { handle.close({}); };
            auto request = [context, manager, handle, sessionId] {
              handle.close({});
              if (context && manager) showRequestElevationDialog(*context, sessionId, *manager);
            };
            CustomAlertDialog::Options alert;
            alert.content = msgboxContentShown(type, translated(window, title), shown);
            alert.actions = {named(dialogButton(window, "Wait", wait, DialogButtonOptions::outlined()), "Wait"),
                             named(dialogButton(window, "Request Elevation", request), "Request Elevation")};
            alert.onSubmit = request;
            alert.onCancel = wait;
            alert.contentBoxWidth = kMaxBoxWidth;
            return new CustomAlertDialog(alert, handle.parent);
          });
}

void qvShowSessionRedirectUnsupported(WindowContext& window, OverlayDialogManager& dialogs, const QString& newId,
                                      const QString& peerId) {
  dialogs.dismissAll();
  QPointer<WindowContext> context(&window);
  present(dialogs, {}, [context, newId, peerId](DialogHandle handle) -> QWidget* {
    auto* content = new QLabel(QString::fromUtf8("این نوع اتصال به نشست دیگر هدایت نمیشود؛ مستقیم به شناسهٔ ") + newId +
                               QString::fromUtf8(" وصل شوید."));
    content->setObjectName("redirectNotice");
    content->setTextFormat(Qt::PlainText);  // the id is the peer's
    content->setWordWrap(true);
    content->setLayoutDirection(Qt::RightToLeft);
    content->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont font("Vazirmatn");
    font.setPointSize(kNotePoints);
    content->setFont(font);
    auto closeAll = [context, handle, peerId] {
      handle.close({});
      if (context) closeConnection(*context, peerId);
    };
    auto* button = new QPushButton(QString::fromUtf8("بستن اتصال"));
    button->setObjectName("closeConnection");
    button->setFont(font);
    QObject::connect(button, &QPushButton::clicked, button, closeAll);
    CustomAlertDialog::Options alert;
    alert.content = content;
    alert.actions = {button};
    alert.contentBoxWidth = kMaxBoxWidth;
    auto* box = new CustomAlertDialog(alert, handle.parent);
    box->setLayoutDirection(Qt::RightToLeft);
    return box;
  });
}

DialogSessionPrompts::DialogSessionPrompts(WindowContext& window, QString peerId, SessionNoteHooks notes)
    : window_(window), peerId_(std::move(peerId)), notes_(std::move(notes)) {}

void DialogSessionPrompts::enterPasswordDialog(const QString& sessionId, OverlayDialogManager& dialogs) {
  ui::enterPasswordDialog(window_, sessionId, peerId_, dialogs);
}

void DialogSessionPrompts::enter2FaDialog(const QString& sessionId, OverlayDialogManager& dialogs) {
  ui::enter2FaDialog(window_, sessionId, peerId_, dialogs);
}

void DialogSessionPrompts::wrongPasswordDialog(const QString& sessionId, OverlayDialogManager& dialogs,
                                               const QString& type, const QString& title, const QString& text) {
  ui::wrongPasswordDialog(window_, sessionId, peerId_, dialogs, type, title, text);
}

void DialogSessionPrompts::enterUserLoginDialog(const QString& sessionId, OverlayDialogManager& dialogs,
                                                bool waitForAccept) {
  ui::enterUserLoginDialog(window_, sessionId, peerId_, dialogs, waitForAccept);
}

void DialogSessionPrompts::enterUserLoginAndPasswordDialog(const QString& sessionId, OverlayDialogManager& dialogs) {
  ui::enterUserLoginAndPasswordDialog(window_, sessionId, peerId_, dialogs);
}

void DialogSessionPrompts::showWaitAcceptDialog(const QString& type, const QString& title, const QString& text,
                                                OverlayDialogManager& dialogs) {
  ui::showWaitAcceptDialog(window_, peerId_, type, title, text, dialogs);
}

void DialogSessionPrompts::showWaitUacDialog(const QString& sessionId, OverlayDialogManager& dialogs,
                                             const QString& type) {
  ui::showWaitUacDialog(window_, sessionId, dialogs, type);
}

void DialogSessionPrompts::showOnBlockDialog(const QString& sessionId, const QString& type, const QString& title,
                                             const QString& text, OverlayDialogManager& dialogs) {
  ui::showOnBlockDialog(window_, sessionId, type, title, text, dialogs);
}

void DialogSessionPrompts::showElevationError(const QString& sessionId, const QString& type, const QString& title,
                                              const QString& text, OverlayDialogManager& dialogs) {
  ui::showElevationError(window_, sessionId, type, title, text, dialogs);
}

void DialogSessionPrompts::qvShowSessionRedirectUnsupported(OverlayDialogManager& dialogs, const QString& newId,
                                                            const QString& peerId) {
  ui::qvShowSessionRedirectUnsupported(window_, dialogs, newId, peerId);
}

bool DialogSessionPrompts::allowAskForNoteAtEndOfConnection(const QString& sessionId, bool closeSession) {
  if (notes_.allow) return notes_.allow(sessionId, closeSession);
  return ui::allowAskForNoteAtEndOfConnection(window_, QUuid(sessionId), closeSession);
}

QCoro::Task<bool> DialogSessionPrompts::showConnEndAuditDialogCloseCanceled(const QString& sessionId,
                                                                            const QString& type,
                                                                            const QString& title,
                                                                            const QString& text) {
  if (notes_.ask) {
    QCoro::Task<bool> asking = notes_.ask(sessionId, type, title, text);
    co_return co_await asking;
  }
  QCoro::Task<bool> asking =
      ui::showConnEndAuditDialogCloseCanceled(window_, QUuid(sessionId), ConnEndMessage{type, title, text});
  co_return co_await asking;
}

}  // namespace vantor::ui
