// The account login dialog: user name and password, or single sign-on through one of the
// providers the API server lists, then an e-mailed or two-factor code when the server asks for
// one. One dialog at a time per window: opening it while it is open waits for that one and gives
// its result. The log-out confirmation and the verification-code dialog. GUI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/common/options.h"
#include "ui/common/zqhs/account.h"
#include "ui/models/native_model/observable.h"

namespace vantor::ui {

class UserModel;

// Keeps the dialog's start and cancel requests to the core's single sign-on in order, one at a
// time, and lets any request overtaken by a newer start, cancel or close give false without
// reaching the core.
class OidcAuthController {
 public:
  explicit OidcAuthController(WindowContext& window);

  // "" for none, "lumeo" for the user-name login, else the provider whose sign-on runs.
  Observable<QString> currentOp;
  Observable<bool> isCancelling{false};

  // Whether the attempt is still current once the core started it.
  QCoro::Task<BridgeResult<bool>> start(QString op);
  // Whether the cancellation concerned the current attempt; `currentOp` keeps the name.
  QCoro::Task<BridgeResult<bool>> cancelCurrent(QString op);
  bool canStart() const { return !isClosed_ && !isCancelling(); }
  // Ends the controller; a sign-on under way is cancelled in the core, again once the queue
  // has run dry. A second call does nothing.
  QCoro::Task<> close();
  bool isClosed() const { return isClosed_; }
  int generation() const { return generation_; }

 private:
  struct Turn {
    bool done = false;
    std::vector<std::coroutine_handle<>> waiting;
    void finish();
  };
  // Holds no ownership: the awaiting frame keeps the turn alive in a named local.
  struct TurnAwaiter {
    Turn* turn;
    bool await_ready() const noexcept { return turn->done; }
    void await_suspend(std::coroutine_handle<> handle) { turn->waiting.push_back(handle); }
    void await_resume() const noexcept {}
  };
  bool isCurrent(int attempt, const QString& op) const;
  QCoro::Task<BridgeResult<bool>> startInTurn(int attempt, QString op, std::shared_ptr<bool> alive);
  QCoro::Task<> cancelBackend();

  WindowContext& window_;
  std::shared_ptr<Turn> opTail_;
  int generation_ = 0;
  bool isClosed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

 public:
  ~OidcAuthController() { *alive_ = false; }
};

// `loginDialog` of a window: true when a login completed, false when cancelled (or a login
// needed a code, which then logged the user in), none when the dialog closed otherwise.
class LoginDialog : public QObject {
  Q_OBJECT
 public:
  using Show = std::function<QCoro::Task<std::optional<bool>>()>;
  // `show` runs the dialog and completes when it closed.
  explicit LoginDialog(Show show) : show_(std::move(show)) {}
  // The account login dialog of `window` over `user`.
  LoginDialog(WindowContext& window, UserModel& user);

  // The result of this call's dialog, or of the one already open.
  QCoro::Task<std::optional<bool>> loginDialog();
  bool isOpen() const { return open_; }

 signals:
  void closed();

 private:
  Show show_;
  bool open_ = false;
  std::optional<bool> last_;
};

// One dialog, built over `user`; after a true or false result the address book and the groups
// are pulled.
QCoro::Task<std::optional<bool>> openLoginDialog(WindowContext& window, UserModel& user);
// True after a successful verification, none when cancelled.
QCoro::Task<std::optional<bool>> verificationCodeDialog(WindowContext& window, UserModel& user,
                                                        std::optional<UserPayload> serverUser,
                                                        std::optional<QString> secret, bool isEmailCode);
// Asks "logout_tip" with Cancel and OK; OK logs the user out.
void logOutConfirmDialog(WindowContext& window, UserModel& user);

}  // namespace vantor::ui
