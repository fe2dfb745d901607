// test-label: ui
// The per-window holder against the stand-in core: start-up order per window kind, the handler
// table of global events, contexts kept apart, closed contexts refusing posts, frame loans.
#include "ui/models/platform_model/platform_ffi.h"

#include <QCoreApplication>

#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_testkit.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

using fake::settle;

void run(QCoro::Task<> task) { fake::waitFor(std::move(task)); }

// Completes after `ms` on the GUI loop.
QCoro::Task<> pause(int ms) {
  QCoro::Task<> sleep = QCoro::sleepFor(std::chrono::milliseconds(ms));
  co_await sleep;
}

const DeviceInfo kDevice{"desk-1", "guid-1", "/home/u/Documents"};

struct Window {
  Window(int64_t id, AppType kind) : context(id, kind, {}), ffi(context, kDevice) { run(ffi.init()); }
  // Posts a global event to this window's stream.
  void postEvent(const QString& json) {
    QString appType = appTypeName(context.kind());
    if (context.kind() == AppType::kRemote) appType += "," + QString::number(context.id());
    for (const fake::Call& call : fake::callsOf("wire_start_global_event_stream")) {
      if (call.args == std::vector<std::string>{appType.toStdString()}) {
        fake::post(call.port, fake::ok({json.toStdString()}));
      }
    }
    settle();
  }
  WindowContext context;
  PlatformFfi ffi;
};

class PlatformFfiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::testApp();
    fake::reset();
  }
  void TearDown() override {
    settle();
    EXPECT_EQ(fake::frees(), fake::syncReturns());
  }
};

std::vector<std::string> exportsCalled() {
  std::vector<std::string> names;
  for (const fake::Call& call : fake::journal()) {
    names.push_back(call.exportName == "wire_start_global_event_stream" ? call.exportName + "(" + call.args[0] + ")"
                                                                         : call.exportName);
  }
  return names;
}

TEST_F(PlatformFfiTest, StartsTheCoreSidePerWindowKind) {
  const std::vector<std::string> identity = {"wire_main_device_id", "wire_main_device_name",
                                             "wire_main_set_home_dir", "wire_main_init"};
  auto with = [&](std::vector<std::string> head) {
    head.insert(head.end(), identity.begin(), identity.end());
    return head;
  };
  struct Case {
    int64_t id;
    AppType kind;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {0, AppType::kMain,
       with({"wire_main_start_ipc_url_server", "wire_start_global_event_stream(main)"})},
      {1, AppType::kCm, with({"wire_start_global_event_stream(cm)", "wire_cm_init"})},
      {3, AppType::kRemote, with({"wire_start_global_event_stream(remote,3)"})},
      {4, AppType::kFileTransfer, with({"wire_start_global_event_stream(file transfer)"})},
  };
  for (const Case& c : cases) {
    fake::reset();
    Window window(c.id, c.kind);
    EXPECT_EQ(exportsCalled(), c.expected) << appTypeName(c.kind).toStdString();
    EXPECT_EQ(fake::callsOf("wire_main_init").back().args, (std::vector<std::string>{"/home/u/Documents", ""}));
    EXPECT_EQ(fake::callsOf("wire_main_device_id").back().args, std::vector<std::string>{"guid-1"});
    EXPECT_FALSE(window.ffi.version().isEmpty());
  }
}

TEST_F(PlatformFfiTest, AFailingStepEndsTheStartButTheVersionIsRead) {
  fake::scriptReplies("wire_main_device_name", {fake::error("RESULT_ERROR", "no")});
  Window window(0, AppType::kMain);
  EXPECT_TRUE(fake::callsOf("wire_main_set_home_dir").empty());
  EXPECT_FALSE(window.ffi.version().isEmpty());
}

// The shell's windows let their FFI go before their context, whose closing ends the calls still
// out: the start-up resumed then must stop without touching the FFI (it wrote into freed memory).
TEST_F(PlatformFfiTest, AStartEndedByTheWindowGoingStopsWithoutTouchingItsHolder) {
  fake::scriptReplies("wire_main_device_name", {});  // never answered
  testkit::QtLogLines log;
  auto context = std::make_unique<WindowContext>(0, AppType::kMain, QVariantMap{});
  auto ffi = std::make_unique<PlatformFfi>(*context, kDevice);
  QCoro::Task<> starting = ffi->init();
  settle();
  ASSERT_EQ(fake::callsOf("wire_main_device_name").size(), 1u);
  ffi.reset();
  context.reset();
  settle();
  EXPECT_TRUE(log.startingWith("initialize failed").empty());
  EXPECT_TRUE(log.startingWith("the window starts without").empty());
}

TEST_F(PlatformFfiTest, HandlerTableReplacesKeepsOrderAndFallsBack) {
  Window window(0, AppType::kMain);
  std::vector<std::string> ran;
  auto handler = [&](std::string tag) {
    return [&ran, tag](QVariantMap) -> QCoro::Task<> {
      ran.push_back(tag + " start");
      QCoro::Task<> wait = pause(5);
      co_await wait;
      ran.push_back(tag + " end");
    };
  };
  PlatformFfi& ffi = window.ffi;
  EXPECT_TRUE(ffi.registerEventHandler("e", "x", handler("x1")));
  EXPECT_FALSE(ffi.registerEventHandler("e", "x", handler("x2")));
  EXPECT_TRUE(ffi.registerEventHandler("e", "y", handler("y")));
  EXPECT_TRUE(ffi.registerEventHandler("e", "x", handler("x3"), /*replace=*/true));
  ffi.setEventCallback([&](QVariantMap event) -> QCoro::Task<> {
    ran.push_back("fallback " + event.value("name", "-").toString().toStdString());
    co_return;
  });

  struct Case {
    QString json;
    std::vector<std::string> ran;
  };
  const std::vector<Case> cases = {
      {R"({"name":"e"})", {"x3 start", "x3 end", "y start", "y end"}},
      {R"({"name":"other"})", {"fallback other"}},
      {R"({"nameless":1})", {"fallback -"}},
      {R"(not json)", {}},
  };
  for (const Case& c : cases) {
    ran.clear();
    window.postEvent(c.json);
    run(pause(30));
    EXPECT_EQ(ran, c.ran) << c.json.toStdString();
  }
  ffi.unregisterEventHandler("e", "x");
  ffi.unregisterEventHandler("e", "y");
  ran.clear();
  window.postEvent(R"({"name":"e"})");
  EXPECT_EQ(ran, std::vector<std::string>{"fallback e"});
}

TEST_F(PlatformFfiTest, AHandlerAddedDuringDispatchCountsFromTheNextEvent) {
  Window window(0, AppType::kMain);
  std::vector<std::string> ran;
  window.ffi.registerEventHandler("e", "adder", [&](QVariantMap) -> QCoro::Task<> {
    ran.push_back("adder");
    window.ffi.registerEventHandler("e", "late", [&](QVariantMap) -> QCoro::Task<> {
      ran.push_back("late");
      co_return;
    });
    window.ffi.unregisterEventHandler("e", "gone");
    co_return;
  });
  window.ffi.registerEventHandler("e", "gone", [&](QVariantMap) -> QCoro::Task<> {
    ran.push_back("gone");
    co_return;
  });
  window.postEvent(R"({"name":"e"})");
  EXPECT_EQ(ran, (std::vector<std::string>{"adder", "gone"}));
  ran.clear();
  window.postEvent(R"({"name":"e"})");
  EXPECT_EQ(ran, (std::vector<std::string>{"adder", "late"}));
}

TEST_F(PlatformFfiTest, ContextsAreKeptApartAndAClosedOneRefusesPosts) {
  Window first(0, AppType::kMain);
  Window second(5, AppType::kRemote);
  std::vector<std::string> ran;
  first.ffi.registerEventHandler("e", "w", [&](QVariantMap) -> QCoro::Task<> {
    ran.push_back("first");
    co_return;
  });
  second.ffi.registerEventHandler("e", "w", [&](QVariantMap) -> QCoro::Task<> {
    ran.push_back("second");
    co_return;
  });
  second.postEvent(R"({"name":"e"})");
  EXPECT_EQ(ran, std::vector<std::string>{"second"});
  EXPECT_EQ(fake::postResults().back(), true);

  EXPECT_GT(bridge::PortRegistry::process().openPorts(&second.context), 0u);
  second.context.close();
  EXPECT_EQ(bridge::PortRegistry::process().openPorts(&second.context), 0u);
  ran.clear();
  second.postEvent(R"({"name":"e"})");
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(fake::postResults().back(), false);
  first.postEvent(R"({"name":"e"})");
  EXPECT_EQ(ran, std::vector<std::string>{"first"});
}

TEST_F(PlatformFfiTest, ASecondBridgeInOneContextFailsAndTheFirstKeepsWorking) {
  Window window(0, AppType::kMain);
  bridge::BridgeResult<bridge::Bridge*> second = window.context.createBridge();
  ASSERT_FALSE(second.ok());
  EXPECT_NE(second.error().message.indexOf("singleton"), -1);
  EXPECT_TRUE(window.context.bridge()->mainGetOptionSync("k").ok());
}

TEST_F(PlatformFfiTest, FrameLoansReadTheCoresRowsAndGiveThemBackOnce) {
  const QUuid session = QUuid::createUuid();
  const std::string id = session.toString(QUuid::WithoutBraces).toStdString();
  Window window(3, AppType::kRemote);
  // A 2x1 frame: a red pixel and a blue one, B,G,R,A.
  fake::lendFrame(id, 0, {0, 0, 255, 255, 255, 0, 0, 255});
  {
    FrameLoan loan(window.ffi, session, 0, QSize(2, 1));
    ASSERT_NE(loan.image(), nullptr);
    EXPECT_EQ(loan.image()->pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(loan.image()->pixelColor(1, 0), QColor(0, 0, 255));
    EXPECT_EQ(loan.image()->format(), QImage::Format_RGB32);
    EXPECT_EQ(loan.image()->constBits(), session_get_rgba(id.c_str(), 0));  // the core's rows, not a copy
    EXPECT_EQ(fake::nextRgbaCalls(id, 0), 0);
    loan.release();
    EXPECT_EQ(loan.image(), nullptr);
    EXPECT_TRUE(fake::framePoisoned(id, 0));
  }
  EXPECT_EQ(fake::nextRgbaCalls(id, 0), 1);

  // No frame ready: the loan is empty and still gives the display back.
  {
    FrameLoan loan(window.ffi, session, 1, QSize(2, 1));
    EXPECT_EQ(loan.image(), nullptr);
  }
  EXPECT_EQ(fake::nextRgbaCalls(id, 1), 1);
}

TEST_F(PlatformFfiTest, TexturesRegisterAndUnregisterWithTheCore) {
  const QUuid session = QUuid::createUuid();
  const std::string id = session.toString(QUuid::WithoutBraces).toStdString();
  Window window(3, AppType::kRemote);
  EXPECT_TRUE(window.ffi.registerPixelbufferTexture(session, 1, 7).ok());
  EXPECT_TRUE(window.ffi.registerPixelbufferTexture(session, 1, 0).ok());
  EXPECT_TRUE(window.ffi.registerGpuTexture(session, 0, 9).ok());
  const std::vector<fake::Call> pixel = fake::callsOf("wire_session_register_pixelbuffer_texture");
  ASSERT_EQ(pixel.size(), 2u);
  EXPECT_EQ(pixel[0].args, (std::vector<std::string>{id, "1", "7"}));
  EXPECT_EQ(pixel[1].args, (std::vector<std::string>{id, "1", "0"}));
  EXPECT_EQ(fake::callsOf("wire_session_register_gpu_texture").back().args, (std::vector<std::string>{id, "0", "9"}));
  EXPECT_FALSE(fake::waitFor(window.ffi.invokeMethod("anything")));
}

TEST_F(PlatformFfiTest, ALoanOutlivingItsHolderIsGivenBackWhenTheHolderGoes) {
  const QUuid session = QUuid::createUuid();
  const std::string id = session.toString(QUuid::WithoutBraces).toStdString();
  fake::lendFrame(id, 0, std::vector<uint8_t>(16, 7));
  auto window = std::make_unique<Window>(3, AppType::kRemote);
  auto loan = std::make_unique<FrameLoan>(window->ffi, session, 0, QSize(2, 2));
  ASSERT_NE(loan->image(), nullptr);
  window.reset();
  EXPECT_EQ(fake::nextRgbaCalls(id, 0), 1);
  loan.reset();
  EXPECT_EQ(fake::nextRgbaCalls(id, 0), 1);
}

}  // namespace
}  // namespace vantor::ui
