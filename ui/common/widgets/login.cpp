#include "ui/common/widgets/login.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include "ui/common/shell_helpers.h"
#include "ui/common/theme.h"
#include "ui/common/widgets/dialog.h"
#include "ui/common/widgets/login_controls.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/user_model/user_model.h"

namespace vantor::ui {
namespace {


struct Machine {
  QString id;
  QString uuid;
};
QCoro::Task<Machine> machine(WindowContext* window) {
  Machine found;
  if (!window->bridge()) co_return found;
  QCoro::Task<BridgeResult<QString>> askId = window->bridge()->mainGetMyId();
  BridgeResult<QString> id = co_await askId;
  if (id) found.id = id.value();
  if (!window->bridge()) co_return found;
  QCoro::Task<BridgeResult<QString>> askUuid = window->bridge()->mainGetUuid();
  BridgeResult<QString> uuid = co_await askUuid;
  if (uuid) found.uuid = uuid.value();
  co_return found;
}

QCoro::Task<> storeLocalOption(WindowContext* window, QString key, QString value) {
  if (!window->bridge()) co_return;
  QCoro::Task<BridgeResult<bridge::Unit>> setting = window->bridge()->mainSetLocalOption(key, value);
  BridgeResult<bridge::Unit> set = co_await setting;
  if (!set) qWarning().noquote() << "Failed to set local option " + key + ": " + set.error().message;
}

// The text a failed account request shows: the server's error translated, anything else as
// "Unknown Error: " and the failure.
QString failureText(WindowContext& window, const AccountError& error) {
  if (error.request) return translated(window, error.request->error);
  return "Unknown Error: " + error.message;
}

// A body's keys, for a debug line that must not carry its values (tokens, user data).
QString keysOf(const QJsonObject& body) { return "{" + body.keys().join(", ") + "}"; }

// What one open login dialog holds.
struct LoginState {
  LoginState(WindowContext& w, UserModel& u) : window(&w), user(&u), controller(w) {}
  WindowContext* window;
  QPointer<UserModel> user;
  OidcAuthController controller;
  QPointer<LoginWidgetUserPass> form;
  QPointer<QWidget> providerArea;
  QPointer<QWidget> dialog;
  std::function<void(QVariant)> close;
  std::vector<QVariantMap> options;
  std::optional<AccountError> loadError;
  bool loading = false;
  bool inProgress = false;
  UiTimer refocus;

  void setInProgress(bool on) {
    inProgress = on;
    if (form) form->setInProgress(on);
  }
  void setPasswordError(const QString& error) {
    if (form) form->setPasswordError(error);
  }
};

void rebuildProviderArea(const std::shared_ptr<LoginState>& state);

// The dialog was placed at the size it had when shown; the provider area comes later. Its new
// controls take their style when shown, so the size is taken once the loop has run.
void refit(QWidget* dialog) {
  if (!dialog) return;
  QPointer<QWidget> target = dialog;
  QTimer::singleShot(0, dialog, [target] {
    if (!target || !target->parentWidget()) return;
    QWidget* around = target->parentWidget();
    if (target->layout()) target->layout()->activate();
    const QSize size = target->sizeHint().expandedTo(target->minimumSizeHint()).boundedTo(around->size());
    target->setGeometry(
        QRect(QPoint((around->width() - size.width()) / 2, (around->height() - size.height()) / 2), size));
  });
}

QCoro::Task<> loadOptions(std::shared_ptr<LoginState> state) {
  if (!state->user) co_return;
  state->loading = true;
  rebuildProviderArea(state);
  QCoro::Task<AccountResult<std::vector<QVariantMap>>> asking = state->user->queryOidcLoginOptions();
  AccountResult<std::vector<QVariantMap>> options = co_await asking;
  if (options) {
    state->options = options.value();
    state->loadError.reset();
  } else {
    qDebug().noquote() << "queryOidcLoginOptions failed: " + options.error().message;
    state->loadError = options.error();
  }
  state->loading = false;
  rebuildProviderArea(state);
}

// The response of a login: a token ends the dialog, a code request opens the verification.
QCoro::Task<> handleLoginResponse(std::shared_ptr<LoginState> state, LoginResponse response, bool store,
                                  std::function<void(QVariant)> close) {
  WindowContext* window = state->window;
  if (response.type == QString("access_token")) {
    if (!response.accessToken) co_return;
    if (store) {
      QCoro::Task<> token = storeLocalOption(window, "access_token", *response.accessToken);
      co_await token;
      const QString user = response.user ? response.user->toJsonText() : QString("{}");
      QCoro::Task<> info = storeLocalOption(window, "user_info", user);
      co_await info;
    }
    if (close) close(QVariant(true));
    co_return;
  }
  if (response.type == QString("email_check")) {
    bool isEmailCode = true;
    if (!response.tfaType || *response.tfaType == "email_check") {
      isEmailCode = true;
    } else if (*response.tfaType == "tfa_check") {
      isEmailCode = false;
    } else {
      state->setPasswordError("Failed, bad tfa type from server");
      co_return;
    }
    state->setInProgress(false);
    if (!state->user) co_return;
    QCoro::Task<std::optional<bool>> verifying =
        verificationCodeDialog(*window, *state->user, response.user, response.secret, isEmailCode);
    std::optional<bool> verified = co_await verifying;
    if (verified == true && close) close(QVariant(false));
    co_return;
  }
  state->setPasswordError("Failed, bad response from server");
}

QCoro::Task<> userNameLogin(std::shared_ptr<LoginState> state) {
  if (!state->controller.currentOp().isEmpty() || state->inProgress || !state->form || !state->user) co_return;
  WindowContext* window = state->window;
  const QString name = state->form->userName()->text();
  const QString password = state->form->password()->text();
  if (name.isEmpty()) {
    state->form->setUserError(translated(*window, "Username missed"));
    co_return;
  }
  if (password.isEmpty()) {
    state->form->setPasswordError(translated(*window, "Password missed"));
    co_return;
  }
  state->controller.currentOp.set(kLumeo);
  state->setInProgress(true);
  QCoro::Task<Machine> asking = machine(window);
  const Machine me = co_await asking;
  LoginRequest request;
  request.username = name;
  request.password = password;
  request.id = me.id;
  request.uuid = me.uuid;
  request.autoLogin = true;
  request.type = "account";
  if (state->user) {
    QCoro::Task<AccountResult<LoginResponse>> logging = state->user->login(request);
    AccountResult<LoginResponse> result = co_await logging;
    if (result) {
      QCoro::Task<> handling = handleLoginResponse(state, result.value(), true, state->close);
      co_await handling;
    } else {
      state->setPasswordError(failureText(*window, result.error()));
    }
  }
  state->controller.currentOp.set({});
  state->setInProgress(false);
}

void onAuthBody(const std::shared_ptr<LoginState>& state, const QJsonObject& body) {
  std::optional<LoginResponse> response;
  if (state->user) {
    AccountResult<LoginResponse> read = state->user->getLoginResponseFromAuthBody(body);
    if (read) {
      response = read.value();
    } else {
      // The body may hold a token: its keys only.
      qDebug().noquote() << "Failed to parse oidc login body: \"" + keysOf(body) + "\"";
    }
  }
  if (state->close) state->close(QVariant(true));
  if (response) QCoro::Task<> handling = handleLoginResponse(state, *response, false, {});
}

void rebuildProviderArea(const std::shared_ptr<LoginState>& state) {
  QWidget* area = state->providerArea;
  if (!area) return;
  WindowContext& window = *state->window;
  QLayout* layout = area->layout();
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* widget = item->widget()) widget->deleteLater();
    delete item;
  }
  if (!state->loadError) {
    area->setVisible(!state->options.empty());
    if (state->options.empty()) return;
    auto* orLabel = new QLabel(translated(window, "or"), area);
    orLabel->setObjectName("or");
    orLabel->setAlignment(Qt::AlignCenter);
    layout->addWidget(orLabel);
    std::vector<ConfigOP> options;
    for (const QVariantMap& provider : state->options) {
      ConfigOP option{provider.value("name").toString(), std::nullopt};
      if (provider.contains("icon") && !provider.value("icon").isNull()) option.icon = provider.value("icon").toString();
      options.push_back(option);
    }
    std::weak_ptr<LoginState> weak = state;
    OidcAuthController* controller = &state->controller;
    LoginOps ops;
    ops.start = [controller](QString op) { return controller->start(op); };
    ops.cancelCurrent = [controller](QString op) { return controller->cancelCurrent(op); };
    ops.canStart = [controller] { return controller->canStart(); };
    ops.onAuthBody = [weak](QJsonObject body) {
      if (std::shared_ptr<LoginState> held = weak.lock()) onAuthBody(held, body);
    };
    ops.cancelling = &controller->isCancelling;
    auto* list = new LoginWidgetOP(window, options, controller->currentOp, ops, area);
    list->setObjectName("providers");
    layout->addWidget(list);
    refit(state->dialog);
    return;
  }
  area->setVisible(true);
  if (state->loading) {
    auto* progress = new QProgressBar(area);
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumHeight(4);
    layout->addWidget(progress);
  } else if (!state->loadError->request) {
    auto* tip = new QLabel(translated(window, "network_error_tip"), area);
    tip->setObjectName("networkErrorTip");
    tip->setWordWrap(true);
    layout->addWidget(tip);
  }
  std::weak_ptr<LoginState> weak = state;
  QPushButton* retry = dialogButton(window, "Retry", [weak] {
    if (std::shared_ptr<LoginState> held = weak.lock()) QCoro::Task<> loading = loadOptions(held);
  });
  retry->setObjectName("retry");
  retry->setParent(area);
  retry->setEnabled(!state->loading);
  layout->addWidget(retry);
  if (!state->loading) {
    auto* error = new QLabel(state->loadError->message, area);
    error->setObjectName("loadError");
    error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error->setWordWrap(true);
    error->setStyleSheet(QString("color: %1;").arg(cssColor(MyTheme::of(window).theme().error)));
    layout->addWidget(error);
  }
  refit(state->dialog);
}

}  // namespace

// --- the controller -------------------------------------------------------------------------

OidcAuthController::OidcAuthController(WindowContext& window) : window_(window), opTail_(std::make_shared<Turn>()) {
  opTail_->done = true;
}

void OidcAuthController::Turn::finish() {
  done = true;
  for (std::coroutine_handle<> handle : std::exchange(waiting, {})) handle.resume();
}

bool OidcAuthController::isCurrent(int attempt, const QString& op) const {
  return !isClosed_ && attempt == generation_ && currentOp() == op;
}

QCoro::Task<BridgeResult<bool>> OidcAuthController::start(QString op) {
  if (!canStart()) co_return false;
  const int attempt = ++generation_;
  currentOp.set(op);
  std::shared_ptr<Turn> mine = std::make_shared<Turn>();
  std::shared_ptr<Turn> previous = std::exchange(opTail_, mine);
  std::shared_ptr<bool> alive = alive_;
  co_await TurnAwaiter{previous.get()};
  QCoro::Task<BridgeResult<bool>> running = startInTurn(attempt, op, alive);
  BridgeResult<bool> started = co_await running;
  // Hands the turn on however the operation ended.
  mine->finish();
  co_return started;
}

QCoro::Task<BridgeResult<bool>> OidcAuthController::startInTurn(int attempt, QString op, std::shared_ptr<bool> alive) {
  if (!*alive || !isCurrent(attempt, op)) co_return false;
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return bridge::BridgeError{"LOOKUP_ERROR", "the window has no core", {}};
  QCoro::Task<BridgeResult<bridge::Unit>> cancelling = core->mainAccountAuthCancel();
  BridgeResult<bridge::Unit> cancelled = co_await cancelling;
  if (!*alive) co_return false;
  if (!cancelled) co_return cancelled.error();
  if (!isCurrent(attempt, op)) co_return false;
  core = window_.bridge();
  if (!core) co_return bridge::BridgeError{"LOOKUP_ERROR", "the window has no core", {}};
  QCoro::Task<BridgeResult<bridge::Unit>> starting = core->mainAccountAuth(op, true);
  BridgeResult<bridge::Unit> started = co_await starting;
  if (!*alive) co_return false;
  if (!started) co_return started.error();
  co_return isCurrent(attempt, op);
}

QCoro::Task<BridgeResult<bool>> OidcAuthController::cancelCurrent(QString op) {
  if (!canStart() || currentOp() != op) co_return false;
  const int attempt = ++generation_;
  isCancelling.set(true);
  std::shared_ptr<Turn> mine = std::make_shared<Turn>();
  std::shared_ptr<Turn> previous = std::exchange(opTail_, mine);
  std::shared_ptr<bool> alive = alive_;
  co_await TurnAwaiter{previous.get()};
  BridgeResult<bridge::Unit> cancelled = bridge::BridgeError{"LOOKUP_ERROR", "the window has no core", {}};
  if (*alive && window_.bridge()) {
    QCoro::Task<BridgeResult<bridge::Unit>> cancelling = window_.bridge()->mainAccountAuthCancel();
    cancelled = co_await cancelling;
  }
  mine->finish();
  if (!*alive) co_return false;
  isCancelling.set(false);
  if (!cancelled) co_return cancelled.error();
  co_return isCurrent(attempt, op);
}

QCoro::Task<> OidcAuthController::cancelBackend() {
  bridge::Bridge* core = window_.bridge();
  if (!core) co_return;
  QCoro::Task<BridgeResult<bridge::Unit>> cancelling = core->mainAccountAuthCancel();
  BridgeResult<bridge::Unit> cancelled = co_await cancelling;
  if (!cancelled) qWarning().noquote() << "Failed to cancel account authentication " + cancelled.error().message;
}

QCoro::Task<> OidcAuthController::close() {
  if (isClosed_) co_return;
  const bool signOnRunning = !currentOp().isEmpty() && currentOp() != kLumeo;
  isClosed_ = true;
  ++generation_;
  currentOp.set({});
  std::shared_ptr<bool> alive = alive_;
  if (signOnRunning) {
    QCoro::Task<> first = cancelBackend();
    co_await first;
    if (!*alive) co_return;
  }
  std::shared_ptr<Turn> tail = opTail_;
  co_await TurnAwaiter{tail.get()};
  if (!*alive) co_return;
  if (signOnRunning) {
    QCoro::Task<> second = cancelBackend();
    co_await second;
  }
}

// --- the dialogs ----------------------------------------------------------------------------

LoginDialog::LoginDialog(WindowContext& window, UserModel& user) {
  WindowContext* w = &window;
  QPointer<UserModel> account = &user;
  show_ = [w, account]() -> QCoro::Task<std::optional<bool>> {
    if (!account) co_return std::nullopt;
    QCoro::Task<std::optional<bool>> shown = openLoginDialog(*w, *account);
    std::optional<bool> result = co_await shown;
    co_return result;
  };
}

QCoro::Task<std::optional<bool>> LoginDialog::loginDialog() {
  QPointer<LoginDialog> guard = this;
  if (open_) {
    co_await qCoro(this, &LoginDialog::closed);
    if (!guard) co_return std::nullopt;
    co_return last_;
  }
  open_ = true;
  std::optional<bool> result;
  if (show_) {
    QCoro::Task<std::optional<bool>> shown = show_();
    result = co_await shown;
  }
  if (!guard) co_return result;
  open_ = false;
  last_ = result;
  emit closed();
  co_return result;
}

QCoro::Task<std::optional<bool>> openLoginDialog(WindowContext& window, UserModel& user) {
  auto state = std::make_shared<LoginState>(window, user);
  QPointer<UserModel> account = &user;
  WindowContext* w = &window;
  std::weak_ptr<LoginState> weak = state;
  bool built = false;
  QCoro::Task<BridgeResult<QVariant>> shown =
      OverlayDialogManager::of(window).show([w, weak, &built](DialogHandle handle) -> QWidget* {
        std::shared_ptr<LoginState> state = weak.lock();
        if (!state) return new QWidget(handle.parent);
        built = true;
        state->close = handle.close;
        auto* content = new QWidget;
        content->setObjectName("loginContent");
        content->setMinimumWidth(400);
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        auto* closeRow = new QHBoxLayout;
        closeRow->addStretch();
        auto* closeButton = new QToolButton(content);
        closeButton->setObjectName("close");
        closeButton->setText(QString::fromUtf8("×"));
        closeButton->setAutoRaise(true);
        closeButton->setToolTip(translated(*w, "Close"));
        closeButton->setAccessibleName(closeButton->toolTip());
        closeRow->addWidget(closeButton);
        column->addLayout(closeRow);
        auto cancel = [weak] {
          std::shared_ptr<LoginState> held = weak.lock();
          if (!held) return;
          held->setInProgress(false);
          if (held->close) held->close(QVariant(false));
        };
        QObject::connect(closeButton, &QToolButton::clicked, content, cancel);
        auto submit = [weak] {
          if (std::shared_ptr<LoginState> held = weak.lock()) QCoro::Task<> logging = userNameLogin(held);
        };
        state->form = new LoginWidgetUserPass(*w, state->controller.currentOp, submit, content);
        column->addWidget(state->form);
        if (state->user) {
          const std::optional<QJsonObject> stored = state->user->getLocalUserInfo();
          if (stored) state->form->userName()->setText(stored->value("name").toString());
        }
        auto* area = new QWidget(content);
        area->setObjectName("providerArea");
        new QVBoxLayout(area);
        area->layout()->setContentsMargins(0, 8, 0, 0);
        area->setVisible(false);
        state->providerArea = area;
        column->addWidget(area);
        CustomAlertDialog::Options options;
        options.title = translated(*w, "Login");
        options.content = content;
        options.onSubmit = submit;
        options.onCancel = cancel;
        options.contentBoxWidth = 400;
        auto* dialog = new CustomAlertDialog(std::move(options), handle.parent);
        dialog->setObjectName("loginDialog");
        state->dialog = dialog;
        QPointer<QLineEdit> name = state->form->userName()->lineEdit();
        if (name) name->setFocus();
        state->refocus = w->clock().startTimer(Millis(100), false, [name] {
          if (name) name->setFocus();
        });
        return dialog;
      });
  if (built) QCoro::Task<> loading = loadOptions(state);
  BridgeResult<QVariant> closed = co_await shown;
  QCoro::Task<> closing = state->controller.close();
  co_await closing;
  std::optional<bool> result;
  if (closed && closed.value().isValid()) result = closed.value().toBool();
  if (result && account) {
    QCoro::Task<> pulling = account->updateOtherModels();
    co_await pulling;
  }
  co_return result;
}

QCoro::Task<std::optional<bool>> verificationCodeDialog(WindowContext& window, UserModel& user,
                                                        std::optional<UserPayload> serverUser,
                                                        std::optional<QString> secret, bool isEmailCode) {
  struct Verify {
    WindowContext* window = nullptr;
    QPointer<UserModel> user;
    std::optional<UserPayload> serverUser;
    std::optional<QString> secret;
    bool isEmailCode = true;
    std::function<void(QVariant)> close;
    QPointer<ValidationField> code;
    QPointer<QProgressBar> progress;
    bool verifying = false;
    void setError(const std::optional<QString>& error) {
      if (!code) return;
      if (auto* email = qobject_cast<DialogEmailCodeField*>(code.data())) email->codeField()->setErrorText(error);
      if (auto* tfa = qobject_cast<Dialog2FaField*>(code.data())) tfa->codeField()->setErrorText(error);
    }
    void setVerifying(bool on) {
      verifying = on;
      if (progress) progress->setVisible(on);
    }
  };
  auto verify = std::make_shared<Verify>();
  verify->window = &window;
  verify->user = &user;
  verify->serverUser = std::move(serverUser);
  verify->secret = std::move(secret);
  verify->isEmailCode = isEmailCode;
  std::weak_ptr<Verify> weak = verify;
  auto run = [weak]() -> QCoro::Task<> {
    std::shared_ptr<Verify> v = weak.lock();
    if (!v || v->verifying || !v->code || !v->code->isReady() || !v->user) co_return;
    const QString code = v->code->text();
    v->setVerifying(true);
    QCoro::Task<Machine> asking = machine(v->window);
    const Machine me = co_await asking;
    LoginRequest request;
    if (v->serverUser) request.username = v->serverUser->name;
    request.id = me.id;
    request.uuid = me.uuid;
    request.autoLogin = true;
    request.type = "email_code";
    request.verificationCode = code;
    if (!v->isEmailCode) request.tfaCode = code;
    request.secret = v->secret;
    if (!v->user) co_return;
    QCoro::Task<AccountResult<LoginResponse>> logging = v->user->login(request);
    AccountResult<LoginResponse> result = co_await logging;
    if (result) {
      const LoginResponse& response = result.value();
      if (response.type == QString("access_token")) {
        if (response.accessToken) {
          QCoro::Task<> storing = storeLocalOption(v->window, "access_token", *response.accessToken);
          co_await storing;
          if (v->close) v->close(QVariant(true));
          co_return;
        }
      } else {
        v->setError(QString("Failed, bad response from server"));
      }
    } else {
      v->setError(failureText(*v->window, result.error()));
    }
    v->setVerifying(false);
  };
  QCoro::Task<BridgeResult<QVariant>> shown =
      OverlayDialogManager::of(window).show([verify, run](DialogHandle handle) -> QWidget* {
        WindowContext& w = *verify->window;
        verify->close = handle.close;
        auto* content = new QWidget;
        content->setObjectName("verificationContent");
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        if (verify->isEmailCode && verify->serverUser && !verify->serverUser->email.isEmpty()) {
          DialogTextField::Options email;
          email.title = "Email";
          email.prefixIcon = ":/assets/mail.svg";
          email.autoFocus = false;
          auto* field = new DialogTextField(w, email, content);
          field->setObjectName("email");
          field->setText(verify->serverUser->email);
          field->lineEdit()->setReadOnly(true);
          column->addWidget(field);
        }
        auto ready = [run] { QCoro::Task<> running = run(); };
        std::weak_ptr<Verify> weak = verify;
        auto changed = [weak] {
          if (std::shared_ptr<Verify> v = weak.lock()) v->setError(std::nullopt);
        };
        if (verify->isEmailCode) {
          DialogEmailCodeField::Options options;
          options.onChanged = changed;
          options.readyCallback = ready;
          verify->code = new DialogEmailCodeField(w, options, content);
        } else {
          Dialog2FaField::Options options;
          options.onChanged = changed;
          options.readyCallback = ready;
          verify->code = new Dialog2FaField(w, options, content);
        }
        verify->code->setObjectName("code");
        column->addWidget(verify->code);
        verify->progress = new QProgressBar(content);
        verify->progress->setRange(0, 0);
        verify->progress->setTextVisible(false);
        verify->progress->setMaximumHeight(4);
        verify->progress->setVisible(false);
        column->addWidget(verify->progress);
        auto cancel = [close = handle.close] { close({}); };
        QPushButton* cancelButton = dialogButton(w, "Cancel", cancel, DialogButtonOptions::outlined());
        cancelButton->setObjectName("cancel");
        QPushButton* verifyButton = dialogButton(w, "Verify", ready);
        verifyButton->setObjectName("verify");
        CustomAlertDialog::Options options;
        options.title = translated(w, "Verification code");
        options.content = content;
        options.actions = {cancelButton, verifyButton};
        options.onSubmit = ready;
        options.onCancel = cancel;
        options.contentBoxWidth = 300;
        auto* dialog = new CustomAlertDialog(std::move(options), handle.parent);
        dialog->setObjectName("verificationDialog");
        return dialog;
      });
  BridgeResult<QVariant> closed = co_await shown;
  if (closed && closed.value().isValid() && closed.value().toBool()) co_return true;
  co_return std::nullopt;
}

void logOutConfirmDialog(WindowContext& window, UserModel& user) {
  WindowContext* w = &window;
  QPointer<UserModel> account = &user;
  QCoro::Task<BridgeResult<QVariant>> shown =
      OverlayDialogManager::of(window).show([w, account](DialogHandle handle) -> QWidget* {
        auto* content = new QLabel(translated(*w, "logout_tip"));
        content->setWordWrap(true);
        auto cancel = [close = handle.close] { close({}); };
        auto ok = [close = handle.close, account] {
          close({});
          if (account) QCoro::Task<> out = account->logOut();
        };
        QPushButton* cancelButton = dialogButton(*w, "Cancel", cancel, DialogButtonOptions::outlined());
        cancelButton->setObjectName("cancel");
        QPushButton* okButton = dialogButton(*w, "OK", ok);
        okButton->setObjectName("ok");
        CustomAlertDialog::Options options;
        options.content = content;
        options.actions = {cancelButton, okButton};
        options.onSubmit = ok;
        options.onCancel = cancel;
        options.contentBoxWidth = 500;
        auto* dialog = new CustomAlertDialog(std::move(options), handle.parent);
        dialog->setObjectName("logOutConfirm");
        return dialog;
      });
}

}  // namespace vantor::ui
