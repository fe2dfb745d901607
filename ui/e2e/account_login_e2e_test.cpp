// test-label: ui
// The account login dialog on the real core against a loopback API server: single sign-on opens
// the sign-in page once, the browser's fetch of it completes the login and the core's answer logs
// the window in; a sign-in nobody completes ends with the core's "timeout"; a user-name login with
// a two-factor code logs in through the core's HTTP route. The main window's connection page
// shows the login card while the API server asks for an account and the signed-in user beside
// the ID card once logged in through it; with no API server, the ID card and nobody signed in.
#include "ui/common/widgets/login.h"

#include <QDesktopServices>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QUrl>
#include <QWidget>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "src/zqhs_http/account/account.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/http_server.h"
#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_e2e.h"
#include "ui/common/widgets/dialog.h"
#include "ui/common/widgets/login_controls.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/desktop/pages/connection_page.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/user_model/user_model.h"

namespace vantor::ui {
namespace {

using testkit::LocalHttpServer;
using namespace std::chrono_literals;

bool waitUntil(const std::function<bool()>& done, int seconds = 30) { return testkit::runLoopUntil(done, seconds); }

// The browser: fetches every page the UI opens, as a user's browser would.
class FetchingBrowser : public QObject {
  Q_OBJECT
 public:
  FetchingBrowser() { QDesktopServices::setUrlHandler("http", this, "open"); }
  ~FetchingBrowser() override { QDesktopServices::unsetUrlHandler("http"); }
  int opened = 0;

 public slots:
  void open(const QUrl& url) {
    ++opened;
    QNetworkReply* reply = network_.get(QNetworkRequest(url));
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
  }

 private:
  QNetworkAccessManager network_;
};

// The API server: sign-on pages, the auth query (answered with a token once the page was
// fetched) and the password login with its two-factor step.
class AccountServer {
 public:
  AccountServer()
      : server_([this](const LocalHttpServer::Request& r) {
          const std::string target(r.target());
          std::lock_guard lock(mutex_);
          targets_.push_back(target);
          if (target == "/api/login-options") return LocalHttpServer::answer(200, R"(["oidc/github"])");
          if (target == "/api/oidc/auth") {
            return LocalHttpServer::answer(200, R"({"code":"c1","url":")" + url() + R"(/sso/page"})");
          }
          if (target == "/sso/page") {
            fetched_ = true;
            return LocalHttpServer::answer(200, "<html>signed in</html>");
          }
          if (target.starts_with("/api/oidc/auth-query")) {
            if (!fetched_) return LocalHttpServer::answer(200, R"({"error":"No authed oidc is found"})");
            return LocalHttpServer::answer(
                200, R"({"access_token":"sso-token","type":"access_token","tfa_type":"","secret":"",)"
                     R"("user":{"name":"gh-user","display_name":null,"avatar":null,"email":null,"note":null,)"
                     R"("status":1,"info":{},"is_admin":false,"third_auth_type":null}})");
          }
          if (target == "/api/login") {
            const std::string body = r.body();
            if (body.find("\"tfaCode\":\"246810\"") != std::string::npos) {
              return LocalHttpServer::answer(200, R"({"type":"access_token","access_token":"pw-token","user":{"name":"ann"}})");
            }
            if (body.find("\"password\":\"right\"") != std::string::npos) {
              return LocalHttpServer::answer(200, R"({"type":"email_check","tfa_type":"tfa_check","secret":"s1"})");
            }
            return LocalHttpServer::answer(401, R"({"error":"Wrong password"})");
          }
          return LocalHttpServer::answer(404, "{}");
        }) {}
  std::string url() const { return server_.url(); }
  size_t count(const std::string& target) {
    std::lock_guard lock(mutex_);
    return std::count(targets_.begin(), targets_.end(), target);
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> targets_;
  bool fetched_ = false;
  LocalHttpServer server_;
};

class AccountLoginE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::qt_application();
    ASSERT_TRUE(window.createBridge());
    overlay = std::make_unique<QWidget>();
    overlay->resize(900, 700);
    overlay->show();
    OverlayDialogManager::of(window).setOverlayState(overlay.get());
    auto& shared = account::account_auth_state_global();
    {
      std::unique_lock lock(shared.mutex);
      shared.poll_interval = 100ms;
      shared.wait_interval = 50ms;
      shared.state.query_timeout = 180s;
    }
    setOption("api-server", QString::fromStdString(server.url()));
  }
  void TearDown() override {
    OverlayDialogManager::of(window).dismissAll();
    if (keeper) waitUntil([&] { return done; }, 10);
  }
  void open() {
    keeper.emplace([](LoginDialog& d, std::optional<bool>& out, bool& finished) -> QCoro::Task<> {
      QCoro::Task<std::optional<bool>> shown = d.loginDialog();
      out = co_await shown;
      finished = true;
    }(dialog, result, done));
  }
  void setOption(const QString& key, const QString& value) {
    std::optional<bool> set;
    QCoro::Task<> setting = [](WindowContext& w, QString k, QString v, std::optional<bool>* out) -> QCoro::Task<> {
      QCoro::Task<BridgeResult<bridge::Unit>> stored = w.bridge()->mainSetOption(k, v);
      *out = (co_await stored).ok();
    }(window, key, value, &set);
    ASSERT_TRUE(waitUntil([&] { return set.has_value(); }));
    ASSERT_TRUE(*set) << key.toStdString();
  }
  // The user-name form of the open dialog: a wrong password, the right one, then the code.
  void signInWithPassword() {
    LoginWidgetUserPass* form = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (form = overlay->findChild<LoginWidgetUserPass*>()) != nullptr; }));
    form->userName()->setText("ann");
    form->password()->lineEdit()->setText("wrong");
    form->loginButton()->click();
    ASSERT_TRUE(waitUntil([&] { return form->passwordError().has_value(); }));
    EXPECT_EQ(*form->passwordError(), "Wrong password");
    form->password()->lineEdit()->setText("right");
    form->loginButton()->click();
    Dialog2FaField* code = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (code = overlay->findChild<Dialog2FaField*>("code")) != nullptr; }));
    code->lineEdit()->setText("246810");
    ASSERT_TRUE(waitUntil([&] { return done; }));
  }
  // The main window's connection page with this account, its Login opening the dialog.
  std::unique_ptr<ConnectionPage> connectionPage() {
    ConnectionPageServices services;
    services.user = &user;
    services.login = [this] { open(); };
    auto page = std::make_unique<ConnectionPage>(window, std::move(services), overlay.get());
    page->resize(overlay->size());
    page->show();
    return page;
  }
  WidgetOP* provider() { return overlay ? overlay->findChild<WidgetOP*>() : nullptr; }

  testkit::TempConfigHome home;
  AccountServer server;
  WindowContext window{0, AppType::kMain, {}};
  std::unique_ptr<QWidget> overlay;
  UserModel user{window};
  LoginDialog dialog{window, user};
  std::optional<bool> result;
  bool done = false;
  std::optional<QCoro::Task<>> keeper;
};

TEST_F(AccountLoginE2eTest, SignOnOpensThePageOnceAndLogsInWhenItIsFetched) {
  FetchingBrowser browser;
  open();
  ASSERT_TRUE(waitUntil([&] { return provider() != nullptr; })) << "the options came through the core";
  provider()->button()->click();
  ASSERT_TRUE(waitUntil([&] { return done; }, 60));
  EXPECT_EQ(result, std::optional<bool>(true));
  EXPECT_EQ(browser.opened, 1);
  EXPECT_EQ(server.count("/sso/page"), 1u);
  EXPECT_EQ(user.userName(), "gh-user");
}

TEST_F(AccountLoginE2eTest, ASignOnNobodyCompletesTimesOut) {
  {
    auto& shared = account::account_auth_state_global();
    std::unique_lock lock(shared.mutex);
    shared.state.query_timeout = 2s;  // the core's 180 s, shortened
  }
  open();
  ASSERT_TRUE(waitUntil([&] { return provider() != nullptr; }));
  provider()->button()->click();
  ASSERT_TRUE(waitUntil([&] { return provider()->failureMessage() == "timeout"; }, 60));
  EXPECT_FALSE(provider()->polling());
  EXPECT_FALSE(done);
}

TEST_F(AccountLoginE2eTest, PasswordThenTwoFactorCode) {
  open();
  signInWithPassword();
  EXPECT_EQ(result, std::optional<bool>(false)) << "logged in through the code";
  BridgeResult<QString> token = window.bridge()->mainGetLocalOption("access_token");
  ASSERT_TRUE(token);
  EXPECT_EQ(token.value(), "pw-token");
}

TEST_F(AccountLoginE2eTest, TheConnectionPageShowsWhoIsSignedInOnTheApiServer) {
  std::unique_ptr<ConnectionPage> page = connectionPage();
  auto shows = [&](const char* name) {
    QWidget* part = page->findChild<QWidget*>(name);
    return part && part->isVisibleTo(page.get());
  };
  ASSERT_TRUE(waitUntil([&] { return shows("loginCard"); })) << "the API server asks for an account";
  EXPECT_FALSE(shows("idCard"));
  EXPECT_FALSE(shows("welcome")) << "nobody signed in yet";

  page->findChild<QPushButton*>("login")->click();
  signInWithPassword();
  ASSERT_TRUE(waitUntil([&] { return shows("idCard") && shows("welcome"); }));
  EXPECT_FALSE(shows("loginCard"));
  QLabel* name = page->findChild<QWidget*>("welcome")->findChild<QLabel*>("name");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text(), "ann") << "the user the API server signed in";
}

TEST_F(AccountLoginE2eTest, WithNoApiServerTheConnectionPageShowsTheIdCardAndNobodySignedIn) {
  setOption("api-server", "");
  std::optional<BridgeResult<QString>> api;
  QCoro::Task<> asking = [](WindowContext& w, std::optional<BridgeResult<QString>>* out) -> QCoro::Task<> {
    QCoro::Task<BridgeResult<QString>> answer = w.bridge()->mainGetApiServer();
    *out = co_await answer;
  }(window, &api);
  ASSERT_TRUE(waitUntil([&] { return api.has_value(); }));
  ASSERT_TRUE(*api && api->value().isEmpty()) << "the core still names an API server";
  std::unique_ptr<ConnectionPage> page = connectionPage();
  auto shows = [&](const char* name) {
    QWidget* part = page->findChild<QWidget*>(name);
    return part && part->isVisibleTo(page.get());
  };
  // The page's question to the core settles within the loop's first turns; nothing changes after.
  waitUntil([&] { return shows("loginCard"); }, 2);
  EXPECT_TRUE(shows("idCard"));
  EXPECT_FALSE(shows("loginCard"));
  EXPECT_FALSE(shows("welcome"));
  EXPECT_FALSE(user.isLogin());
}

}  // namespace
}  // namespace vantor::ui

#include "account_login_e2e_test.moc"
