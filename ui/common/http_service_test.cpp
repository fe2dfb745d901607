// test-label: ui
// The API HTTP service on the stand-in core (its HTTP result slots emulated) and a loopback
// server: which route a request takes, the headers and method words each route sends, the
// polling of the core's slot on the manual clock and its one-minute limit, the replies the core
// may leave, and two windows asking for one URL through the core at once.
#include "ui/common/http_service.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_http_server.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/models/native_model/window_context.h"
#include "vantor/version.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

using fake::syncText;

// Runs the GUI loop and the core's workers until `done`, for at most a minute; `tick` moves the
// manual clock between rounds.
bool waitUntil(const std::function<bool()>& done, const std::function<void()>& tick = {}) {
  QElapsedTimer waited;
  waited.start();
  while (!done()) {
    if (waited.elapsed() > 60'000) return false;
    fake::settle();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (tick && !done()) tick();
  }
  return true;
}

std::string reply(int status, const std::string& body) {
  QJsonObject object{{"status_code", status}, {"headers", QJsonObject{{"x-served", "core"}}},
                     {"body", QString::fromStdString(body)}};
  return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// The header object a request through the core carried.
QJsonObject headersOf(const fake::Call& request) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(request.args.at(3))).object();
}

class HttpServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::freshBridge(window);
    fake::serveHttpSlots([](const fake::Call&) { return reply(200, "from core"); });
  }
  void TearDown() override { fake::settle(); }

  void routeDirect() { fake::scriptSyncFor("wire_main_get_local_option", {"enable-ui-http-on-core"}, syncText("N")); }

  BridgeResult<HttpResponse> run(QCoro::Task<BridgeResult<HttpResponse>> task) {
    auto untilEnded = [this](const auto& ended) { return waitUntil(ended, [&] { clock.advance(Millis(100)); }); };
    return testkit::resultOr(std::move(task), untilEnded,
                             BridgeResult<HttpResponse>(bridge::BridgeError{"TEST", "never finished", {}}));
  }

  QApplication& app = testkit::qt_application();
  testkit::QtLogLines log;
  testkit::ManualUiClock clock;
  WindowContext window{3, AppType::kMain, {}, bridge::processSymbols(), &clock};
  testkit::TinyHttpServer server;
};

TEST_F(HttpServiceTest, TheOptionAndTheProxyChooseTheRoute) {
  struct Case {
    const char* option;  // nullptr: unset
    bool proxy;
    bool throughCore;
  };
  const Case cases[] = {
      {nullptr, false, true}, {nullptr, true, true}, {"Y", false, true},
      {"N", false, false},    {"N", true, true},
  };
  server.body = "from server";
  for (const Case& c : cases) {
    const std::string label = std::string(c.option ? c.option : "unset") + (c.proxy ? " proxy" : " no proxy");
    fake::reset();
    fake::serveHttpSlots([](const fake::Call&) { return reply(200, "from core"); });
    if (c.option) fake::scriptSyncFor("wire_main_get_local_option", {"enable-ui-http-on-core"}, syncText(c.option));
    fake::scriptReplies("wire_main_get_proxy_status", {fake::ok({c.proxy})});
    server.heads.clear();
    const BridgeResult<HttpResponse> response = run(http::get(window, server.url("/api/currentUser")));
    ASSERT_TRUE(response) << label << ": " << response.error().message.toStdString();
    EXPECT_EQ(response.value().statusCode, 200) << label;
    EXPECT_EQ(response.value().body, c.throughCore ? "from core" : "from server") << label;
    EXPECT_EQ(fake::callsOf("wire_main_http_request").size(), c.throughCore ? 1u : 0u) << label;
    EXPECT_EQ(server.heads.size(), c.throughCore ? 0u : 1u) << label;
  }
}

TEST_F(HttpServiceTest, EachRouteSendsTheMethodTheHeadersAndTheBody) {
  const QString version = QString::fromUtf8(vantor::kVersion);
  struct Case {
    const char* label;
    HttpMethod method;
    std::optional<HttpHeaders> headers;
    std::optional<QString> body;
    const char* word;
    const char* verb;
    HttpHeaders expected;
  };
  const std::vector<Case> cases = {
      {"get, default headers", HttpMethod::kGet, std::nullopt, std::nullopt, "get", "GET",
       {{"Content-Type", "application/json"}, {"X-Vantor-Version", version}, {"X-Vantor-Platform", "linux"}}},
      {"post without body", HttpMethod::kPost, HttpHeaders{{"Authorization", "Bearer t"}}, std::nullopt, "post",
       "POST", {{"Authorization", "Bearer t"}, {"X-Vantor-Version", version}, {"X-Vantor-Platform", "linux"}}},
      {"put, own version header replaced", HttpMethod::kPut,
       HttpHeaders{{"X-Vantor-Platform", "other"}, {"Content-Type", "text/plain"}}, QString("{\"a\":1}"), "put",
       "PUT", {{"Content-Type", "text/plain"}, {"X-Vantor-Version", version}, {"X-Vantor-Platform", "linux"}}},
      {"delete with body", HttpMethod::kDelete, HttpHeaders{}, QString("[\"x\"]"), "delete", "DELETE",
       {{"X-Vantor-Version", version}, {"X-Vantor-Platform", "linux"}}},
  };
  for (const Case& c : cases) {
    // Through the core: the arguments in the core's order.
    fake::reset();
    fake::serveHttpSlots([](const fake::Call&) { return reply(201, "made"); });
    HttpService service(window);
    const QString url = server.url("/api/x?current=1");
    BridgeResult<HttpResponse> response = run(service.sendRequest(url, c.method, c.headers, c.body));
    ASSERT_TRUE(response) << c.label;
    EXPECT_EQ(response.value().statusCode, 201) << c.label;
    EXPECT_EQ(response.value().headers, (std::map<QString, QString>{{"x-served", "core"}})) << c.label;
    const std::vector<fake::Call> requests = fake::callsOf("wire_main_http_request");
    ASSERT_EQ(requests.size(), 1u) << c.label;
    EXPECT_EQ(requests[0].args.at(0), url.toStdString()) << c.label;
    EXPECT_EQ(requests[0].args.at(1), c.word) << c.label;
    EXPECT_EQ(requests[0].args.at(2), c.body ? c.body->toStdString() : "null") << c.label;
    QJsonObject expected;
    for (const auto& [name, value] : c.expected) expected.insert(name, value);
    EXPECT_EQ(headersOf(requests[0]), expected) << c.label;

    // Directly: the same on the wire.
    routeDirect();
    server.heads.clear();
    server.bodies.clear();
    server.status = "500 Internal Server Error";
    server.headers = "X-Served: server\r\n";
    server.body = "broken";
    response = run(service.sendRequest(url, c.method, c.headers, c.body));
    ASSERT_TRUE(response) << c.label << ": " << response.error().message.toStdString();
    EXPECT_EQ(response.value().statusCode, 500) << c.label << ": an error status is a response";
    EXPECT_EQ(response.value().body, "broken") << c.label;
    EXPECT_EQ(response.value().headers.at("x-served"), "server") << c.label;
    ASSERT_EQ(server.heads.size(), 1u) << c.label;
    const QByteArray head = server.heads[0];
    EXPECT_TRUE(head.startsWith(QByteArray(c.verb) + " /api/x?current=1 HTTP/1.1\r\n")) << head.data();
    for (const auto& [name, value] : c.expected)
      EXPECT_TRUE(head.contains("\r\n" + name.toUtf8() + ": " + value.toUtf8() + "\r\n")) << c.label << head.data();
    if (!c.headers) {
      EXPECT_FALSE(head.contains("Authorization")) << c.label;
    }
    EXPECT_EQ(server.bodies.at(0), c.body ? c.body->toUtf8() : QByteArray()) << c.label;
  }
}

TEST_F(HttpServiceTest, TheCoreSlotIsAskedEvery100MsUntilItHoldsTheReply) {
  // The request ends only after the test fills the slot.
  std::string url;
  fake::serveHttpSlots([](const fake::Call&) { return std::nullopt; });
  std::optional<BridgeResult<HttpResponse>> out;
  QCoro::Task<> keeper = [](WindowContext& w, QString u, std::optional<BridgeResult<HttpResponse>>* o) -> QCoro::Task<> {
    QCoro::Task<BridgeResult<HttpResponse>> t = http::get(w, u);
    BridgeResult<HttpResponse> result = co_await t;
    o->emplace(std::move(result));
  }(window, server.url("/api/currentUser"), &out);
  auto asked = [&](size_t times) {
    return waitUntil([&] { return fake::callsOf("wire_main_get_http_status").size() == times && clock.pendingTimers() > 0; });
  };
  ASSERT_TRUE(asked(1));
  // The first question is asked at once.
  EXPECT_EQ(clock.now(), Millis(0));
  for (int round = 2; round <= 5; ++round) {
    clock.advance(Millis(99));
    fake::settle();
    EXPECT_EQ(fake::callsOf("wire_main_get_http_status").size(), size_t(round - 1)) << "asked early";
    clock.advance(Millis(1));
    ASSERT_TRUE(asked(size_t(round)));
  }
  EXPECT_FALSE(out);
  // A core that never ends the request: the service gives up after a minute.
  ASSERT_TRUE(waitUntil([&] { return out.has_value(); }, [&] { clock.advance(Millis(100)); }));
  ASSERT_FALSE(*out);
  EXPECT_EQ(out->error().message, "The HTTP request failed");
  EXPECT_GE(clock.now(), Millis(60'000));
  EXPECT_LT(clock.now(), Millis(60'200));
}

TEST_F(HttpServiceTest, WhatTheCoreMayLeaveInTheSlot) {
  struct Case {
    std::optional<std::string> slot;  // nothing: no request stored for the URL
    std::optional<int> status;        // nothing: an error
    const char* message;
  };
  const Case cases[] = {
      {reply(404, "none"), 404, ""},
      {std::nullopt, std::nullopt, "The HTTP request failed"},
      {"{}", std::nullopt, "Failed to parse response.\n{}"},
      {"error sending request: connection refused", std::nullopt,
       "Failed to parse response.\nerror sending request: connection refused"},
      {R"({"status_code":"200","headers":{},"body":""})", std::nullopt,
       "Failed to parse response.\n{\"status_code\":\"200\",\"headers\":{},\"body\":\"\"}"},
      {R"({"status_code":200,"headers":{"a":1},"body":"x"})", std::nullopt,
       "Failed to parse response.\n{\"status_code\":200,\"headers\":{\"a\":1},\"body\":\"x\"}"},
      {R"({"status_code":200.5,"headers":{},"body":"x"})", std::nullopt,
       "Failed to parse response.\n{\"status_code\":200.5,\"headers\":{},\"body\":\"x\"}"},
  };
  for (const Case& c : cases) {
    fake::reset();
    if (c.slot) {
      fake::serveHttpSlots([c](const fake::Call&) { return c.slot; });
    } else {
      // A core that lost the request: the slot answers nothing.
      fake::scriptReplies("wire_main_get_http_status", {fake::ok({})});
    }
    const BridgeResult<HttpResponse> response = run(http::get(window, server.url("/api/currentUser")));
    const std::string label = c.slot.value_or("no slot");
    ASSERT_EQ(response.ok(), c.status.has_value()) << label;
    if (c.status) {
      EXPECT_EQ(response.value().statusCode, *c.status) << label;
    } else {
      EXPECT_EQ(response.error().message, c.message) << label;
    }
  }
  // A reply that fails to parse may hold a token: its log line names the keys only.
  fake::reset();
  fake::serveHttpSlots([](const fake::Call&) {
    return std::optional<std::string>(R"({"status_code":"x","headers":{},"body":"{\"access_token\":\"secret-token\"}"})");
  });
  log.lines.clear();
  EXPECT_FALSE(run(http::post(window, server.url("/api/login"))));
  const std::vector<QString> lines = log.startingWith("Failed to parse response\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].contains("[body, headers, status_code]")) << lines[0].toStdString();
  for (const QString& line : log.lines) EXPECT_FALSE(line.contains("secret-token")) << line.toStdString();
}

TEST_F(HttpServiceTest, TwoWindowsAskingOneUrlThroughTheCoreGetTheirOwnAnswers) {
  // Each request ends with the bearer token it carried: a shared slot would hand both windows
  // the later request's answer.
  fake::serveHttpSlots([](const fake::Call& request) {
    return reply(200, headersOf(request).value("Authorization").toString().toStdString());
  });
  WindowContext other{4, AppType::kRemote, {}, bridge::processSymbols(), &clock};
  ASSERT_TRUE(other.createBridge());
  const QString url = server.url("/api/currentUser");
  std::optional<BridgeResult<HttpResponse>> first, second;
  auto keep = [](WindowContext& w, QString u, QString token,
                 std::optional<BridgeResult<HttpResponse>>* o) -> QCoro::Task<> {
    QCoro::Task<BridgeResult<HttpResponse>> t = http::get(w, u, HttpHeaders{{"Authorization", token}});
    BridgeResult<HttpResponse> result = co_await t;
    o->emplace(std::move(result));
  };
  QCoro::Task<> a = keep(window, url, "Bearer first", &first);
  QCoro::Task<> b = keep(other, url, "Bearer second", &second);
  ASSERT_TRUE(waitUntil([&] { return first && second; }, [&] { clock.advance(Millis(100)); }));
  ASSERT_TRUE(*first);
  ASSERT_TRUE(*second);
  EXPECT_EQ(first->value().body, "Bearer first");
  EXPECT_EQ(second->value().body, "Bearer second");
  // The second request started only after the first one's answer was read.
  const std::vector<fake::Call> calls = fake::journal();
  std::vector<std::string> order;
  for (const fake::Call& call : calls) {
    if (call.exportName == "wire_main_http_request") order.push_back("request");
    if (call.exportName == "wire_main_get_http_status") order.push_back("poll");
  }
  EXPECT_EQ(order, (std::vector<std::string>{"request", "poll", "poll", "request", "poll", "poll"}));
  // Another URL does not wait for them.
  fake::reset();
  fake::serveHttpSlots([](const fake::Call& request) { return reply(200, request.args.at(0)); });
  first.reset();
  second.reset();
  fake::serveHttpSlots([](const fake::Call&) { return std::nullopt; });
  QCoro::Task<> hanging = keep(window, url, "Bearer first", &first);
  ASSERT_TRUE(waitUntil([&] { return !fake::callsOf("wire_main_get_http_status").empty(); }));
  QCoro::Task<> elsewhere = keep(other, server.url("/api/login-options"), "Bearer second", &second);
  ASSERT_TRUE(waitUntil([&] { return fake::callsOf("wire_main_http_request").size() == 2; }));
  EXPECT_FALSE(first);
}

}  // namespace
}  // namespace vantor::ui
