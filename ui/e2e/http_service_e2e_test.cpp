// test-label: ui
// The API HTTP service on the real core against a loopback server: two windows asking for the
// same URL through the core at once each get their own answer, and the direct route gives the
// same response as the core route.
#include "ui/common/http_service.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <optional>

#include "tests/fixtures/config_home.h"
#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_e2e.h"
#include "tests/fixtures/ui_http_server.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

bool waitUntil(const std::function<bool()>& done) { return testkit::runLoopUntil(done, 60); }

class HttpServiceE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::qt_application();
    ASSERT_TRUE(first.createBridge());
    ASSERT_TRUE(second.createBridge());
    // Each request is answered with the bearer token it carried.
    server = std::make_unique<testkit::TinyHttpServer>();
    server->respond = [](const QByteArray& head) {
      QByteArray token;
      for (const QByteArray& line : head.split('\n'))
        if (line.startsWith("Authorization: ")) token = line.mid(15).trimmed();
      return testkit::TinyHttpServer::Reply{"200 OK", token};
    };
  }

  testkit::TempConfigHome home;
  WindowContext first{1, AppType::kMain, {}};
  WindowContext second{2, AppType::kRemote, {}};
  std::unique_ptr<testkit::TinyHttpServer> server;
};

QCoro::Task<> keep(WindowContext& window, QString url, QString token, std::optional<BridgeResult<HttpResponse>>* out) {
  QCoro::Task<BridgeResult<HttpResponse>> asking = http::get(window, url, HttpHeaders{{"Authorization", token}});
  BridgeResult<HttpResponse> result = co_await asking;
  out->emplace(std::move(result));
}

TEST_F(HttpServiceE2eTest, TwoWindowsAskingOneUrlThroughTheCoreGetTheirOwnAnswers) {
  const QString url = server->url("/api/currentUser");
  for (int round = 0; round < 3; ++round) {
    std::optional<BridgeResult<HttpResponse>> a, b;
    QCoro::Task<> asking = keep(first, url, "Bearer first", &a);
    QCoro::Task<> other = keep(second, url, "Bearer second", &b);
    ASSERT_TRUE(waitUntil([&] { return a && b; })) << round;
    ASSERT_TRUE(*a) << a->error().message.toStdString();
    ASSERT_TRUE(*b) << b->error().message.toStdString();
    EXPECT_EQ(a->value().body, "Bearer first") << round;
    EXPECT_EQ(b->value().body, "Bearer second") << round;
    EXPECT_EQ(a->value().statusCode, 200);
  }
  EXPECT_EQ(server->heads.size(), 6u) << "every request went out once";
}

TEST_F(HttpServiceE2eTest, BothRoutesGiveTheSameResponse) {
  const QString url = server->url("/api/login-options");
  std::optional<BridgeResult<HttpResponse>> core, direct;
  QCoro::Task<> viaCore = keep(first, url, "Bearer t", &core);
  ASSERT_TRUE(waitUntil([&] { return core.has_value(); }));
  std::optional<bool> stored;
  QCoro::Task<> storing = [](WindowContext& w, std::optional<bool>* out) -> QCoro::Task<> {
    QCoro::Task<BridgeResult<bridge::Unit>> set = w.bridge()->mainSetLocalOption("enable-ui-http-on-core", "N");
    *out = (co_await set).ok();
  }(first, &stored);
  ASSERT_TRUE(waitUntil([&] { return stored.has_value(); }));
  ASSERT_TRUE(*stored);
  QCoro::Task<> viaQt = keep(first, url, "Bearer t", &direct);
  ASSERT_TRUE(waitUntil([&] { return direct.has_value(); }));
  ASSERT_TRUE(*core && *direct);
  EXPECT_EQ(core->value().statusCode, direct->value().statusCode);
  EXPECT_EQ(core->value().body, direct->value().body);
  EXPECT_EQ(core->value().body, "Bearer t");
  EXPECT_EQ(server->heads.size(), 2u);
  // The core's request carried the same version headers as the direct one.
  for (const QByteArray& head : server->heads)
    EXPECT_TRUE(head.contains("\r\nX-Vantor-Platform: linux\r\n")) << head.data();
}

}  // namespace
}  // namespace vantor::ui
