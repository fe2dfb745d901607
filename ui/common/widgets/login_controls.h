// The controls of the account login dialog: one button per single-sign-on provider with its
// status (the attempt that polls the core every second, the sign-in URL to copy when the browser
// did not open, the failure box), the user-name and password form, the welcome block with its
// log-out button, and the provider branding. The dialog and the controller that keeps the
// provider logins in order live in login.h; the controls reach the controller through
// `LoginOps`. GUI thread.
#pragma once

#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

#include "ui/common/options.h"
#include "ui/models/native_model/observable.h"
#include "ui/models/native_model/ui_clock.h"

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;

namespace vantor::ui {

class DialogTextField;
class PasswordView;
class UserModel;

// The running login's name while the user-name and password login runs.
inline constexpr char kLumeo[] = "lumeo";

// One login option of the server: the provider's name and its SVG document, if it sent one.
struct ConfigOP {
  QString name;
  std::optional<QString> icon;
};

struct OidcProviderBranding {
  QString displayName;
  QString iconKey;
};
// "azure" shows as "Microsoft", "github" as "GitHub", "gitlab" as "GitLab", any other name with
// its first letter in upper case; the icon key is the name in lower case ("microsoft" for azure).
OidcProviderBranding oidcProviderBranding(const QString& name);
// The resource of a key's picture; keys without one of their own get "default".
QString providerIconAsset(const QString& iconKey);

// What a provider control needs of the dialog: the controller's three operations and the
// handler of the authentication body the core ends a sign-on with.
struct LoginOps {
  std::function<QCoro::Task<BridgeResult<bool>>(QString op)> start;
  std::function<QCoro::Task<BridgeResult<bool>>(QString op)> cancelCurrent;
  std::function<bool()> canStart;
  std::function<void(QJsonObject body)> onAuthBody;
  // Changes of what `canStart` answers.
  Observable<bool>* cancelling = nullptr;
};

// One provider: its button and, below it, the attempt's status. An attempt polls the core's
// result at once and then every second (never two queries at a time) and ends with the
// authentication body, a failure, or being superseded; a superseded attempt's answers are
// dropped. The sign-in URL opens in the browser the first time it arrives.
class WidgetOP : public QWidget {
  Q_OBJECT
 public:
  static constexpr Millis kPollInterval{1000};

  WidgetOP(WindowContext& window, ConfigOP option, Observable<QString>& currentOp, LoginOps ops,
           QWidget* parent = nullptr);

  QPushButton* button() const { return button_; }
  QWidget* statusArea() const { return status_; }
  // The shown URL's button (collapsed) and text (expanded); null when not shown.
  QPushButton* urlButton() const { return urlButton_; }
  QLabel* urlText() const { return urlText_; }
  const QString& stateMessage() const { return stateMessage_; }
  const QString& failureMessage() const { return failureMessage_; }
  const QString& url() const { return url_; }
  int attempt() const { return attempt_; }
  bool polling() const { return poll_.active(); }
  // The button's picture: the option's SVG or the asset.
  const QString& iconSource() const { return iconSource_; }

  void press();

 private:
  QCoro::Task<> pressed();
  bool isCurrent(int attempt) const;
  void beginQuery(int attempt);
  void queryOnce(int attempt);
  QCoro::Task<> query(int attempt);
  void handleAnswer(int attempt, const QString& text);
  QCoro::Task<> handleFailure(int attempt, QString action, QString error);
  void endAttempt();
  void rebuild();
  void copyUrl(int attempt, const QString& shown);

  WindowContext& window_;
  ConfigOP option_;
  Observable<QString>& currentOp_;
  LoginOps ops_;
  QPushButton* button_;
  QWidget* status_;
  QPushButton* urlButton_ = nullptr;
  QLabel* urlText_ = nullptr;
  QString iconSource_;
  UiTimer poll_;
  bool queryRunning_ = false;
  int attempt_ = 0;
  QString stateMessage_;
  QString failureMessage_;
  QString url_;
  QString shownUrl_;
  bool expanded_ = false;
  Subscription opListener_;
  Subscription cancellingListener_;
};

// The providers in server order, a divider between two, in a scrolling column 200 wide.
class LoginWidgetOP : public QWidget {
  Q_OBJECT
 public:
  LoginWidgetOP(WindowContext& window, std::vector<ConfigOP> options, Observable<QString>& currentOp, LoginOps ops,
                QWidget* parent = nullptr);
  const std::vector<WidgetOP*>& providers() const { return providers_; }
  int dividers() const { return dividers_; }

 private:
  std::vector<WidgetOP*> providers_;
  int dividers_ = 0;
};

// The user name with its account icon, the password, a progress bar while logging in, and the
// "Login" button, enabled only while no login of any kind runs.
class LoginWidgetUserPass : public QWidget {
  Q_OBJECT
 public:
  LoginWidgetUserPass(WindowContext& window, Observable<QString>& currentOp, std::function<void()> login,
                      QWidget* parent = nullptr);

  DialogTextField* userName() const { return user_; }
  PasswordView* password() const { return password_; }
  QPushButton* loginButton() const { return login_; }
  QProgressBar* progress() const { return progress_; }
  void setInProgress(bool on);
  bool inProgress() const { return inProgress_; }
  void setUserError(const std::optional<QString>& error);
  void setPasswordError(const std::optional<QString>& error);
  std::optional<QString> userError() const;
  std::optional<QString> passwordError() const;

 private:
  void refresh();

  Observable<QString>& currentOp_;
  DialogTextField* user_;
  PasswordView* password_;
  QProgressBar* progress_;
  QPushButton* login_;
  bool inProgress_ = false;
  Subscription opListener_;
};

// The connection page's welcome: the greeting, the name (two lines at most) and "Logout", which
// asks before logging out.
QWidget* qvWelcomeText(WindowContext& window, UserModel& user, const QString& name, int fontSize,
                       QWidget* parent = nullptr);

}  // namespace vantor::ui
