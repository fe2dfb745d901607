// test-label: ui tsan
// The call machinery against the stand-in core: argument encoding, the three call styles, reply
// and result decoding, lazy lookup.
#include "ui/generated_bridge/bridge.h"

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <limits>

#include "tests/fixtures/ui_fake_core_loop.h"

namespace vantor::ui::bridge {
namespace {

namespace fake = vantor::testing::fake_core;

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake::testApp();
    fake::reset();
    ASSERT_TRUE(bridge.setUp().ok());
  }
  void TearDown() override {
    fake::waitIdle();
    QCoreApplication::processEvents();
    PortRegistry::process().closeAll(&owner);
    // Every synchronous record handed out was given back exactly once.
    EXPECT_EQ(fake::frees(), fake::syncReturns());
  }

  template <class T>
  T wait(QCoro::Task<T> task) {
    return fake::waitFor(std::move(task));
  }

  std::vector<std::string> lastArgs(const std::string& exportName) {
    std::vector<fake::Call> calls = fake::callsOf(exportName);
    return calls.empty() ? std::vector<std::string>{"<no call>"} : calls.back().args;
  }

  QObject owner;
  Bridge bridge{&owner, PortRegistry::process(), processSymbols()};
};

TEST_F(BridgeTest, EncodesArgumentsIntoTheCoresRecords) {
  const QUuid session = QUuid::createUuid();
  const std::string sessionText = session.toString(QUuid::WithoutBraces).toStdString();
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string exportName;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {"empty text", [&] { (void)wait(bridge.mainGetOption("")); }, "wire_main_get_option", {""}},
      {"UTF-8 text", [&] { (void)wait(bridge.mainGetOption("Grüße")); }, "wire_main_get_option", {"Grüße"}},
      {"absent optional text",
       [&] { (void)wait(bridge.mainHttpRequest("u", "GET", std::nullopt, "h")); },
       "wire_main_http_request",
       {"u", "GET", "null", "h"}},
      {"present optional text",
       [&] { (void)wait(bridge.mainHttpRequest("u", "POST", QString("b"), "h")); },
       "wire_main_http_request",
       {"u", "POST", "b", "h"}},
      {"16-byte session id, 32-bit list, boolean",
       [&] { (void)bridge.sessionAddExistedSync("peer", session, {1, -2}, true); },
       "wire_session_add_existed_sync",
       {"peer", sessionText, "[1, -2]", "true"}},
      {"each text in its own slot",
       [&] { (void)wait(bridge.queryOnlines({"a", "", "b"})); },
       "wire_query_onlines",
       {"[a, , b]"}},
      {"empty list of texts", [&] { (void)wait(bridge.queryOnlines({})); }, "wire_query_onlines", {"[]"}},
      {"unsigned and size integers",
       [&] { (void)wait(bridge.sessionSetSize(session, 1, 1920, 1080)); },
       "wire_session_set_size",
       {sessionText, "1", "1920", "1080"}},
      {"sessionSend2Fa", [&] { (void)wait(bridge.sessionSend2Fa(session, "123456", false)); },
       "wire_session_send2fa", {sessionText, "123456", "false"}},
  };
  for (const Case& c : cases) {
    c.call();
    EXPECT_EQ(lastArgs(c.exportName), c.args) << c.what;
  }
}

TEST_F(BridgeTest, SynchronousResults) {
  struct Case {
    const char* what;
    fake::Value record;
    bool ok;
    QString codeOrValue;
  };
  const std::vector<Case> cases = {
      {"success", fake::list({{std::string("v")}, {true}}), true, "v"},
      {"the core's failure", fake::list({{std::string("no such key")}, {false}}), false, kSyncError},
      {"a value of the wrong kind", fake::list({{int64_t{3}}, {true}}), false, kSyncAbort},
      {"not a pair", fake::list({{std::string("v")}}), false, kSyncAbort},
  };
  for (const Case& c : cases) {
    fake::scriptSync("wire_main_get_option_sync", c.record);
    const int freesBefore = fake::frees();
    BridgeResult<QString> result = bridge.mainGetOptionSync("k");
    EXPECT_EQ(fake::frees(), freesBefore + 1) << c.what;
    ASSERT_EQ(result.ok(), c.ok) << c.what;
    EXPECT_EQ(c.ok ? result.value() : result.error().code, c.codeOrValue) << c.what;
  }
  fake::scriptSync("wire_main_get_option_sync", fake::list({{std::string("no such key")}, {false}}));
  EXPECT_EQ(bridge.mainGetOptionSync("k").error().message, "no such key");
}

TEST_F(BridgeTest, IntegerResultsOutOfTheirRangeAreRefused) {
  struct Case {
    const char* what;
    int64_t value;
    bool ok;
  };
  // The double-click time is a 32-bit integer.
  const std::vector<Case> i32Cases = {
      {"in range", 500, true},
      {"lowest", std::numeric_limits<int32_t>::min(), true},
      {"highest", std::numeric_limits<int32_t>::max(), true},
      {"past the top (would wrap to 500)", (int64_t{1} << 32) + 500, false},
      {"below the bottom", int64_t{std::numeric_limits<int32_t>::min()} - 1, false},
  };
  for (const Case& c : i32Cases) {
    fake::scriptSync("wire_get_double_click_time", fake::list({{c.value}, {true}}));
    BridgeResult<int32_t> result = bridge.getDoubleClickTime();
    ASSERT_EQ(result.ok(), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(result.value(), c.value) << c.what;
    } else {
      EXPECT_EQ(result.error().code, kSyncAbort) << c.what;
    }
  }
  // A size is never negative.
  const std::vector<Case> sizeCases = {{"zero", 0, true}, {"large", int64_t{1} << 40, true}, {"negative", -1, false}};
  for (const Case& c : sizeCases) {
    fake::scriptSync("wire_main_max_encrypt_len", fake::list({{c.value}, {true}}));
    BridgeResult<uint64_t> result = bridge.mainMaxEncryptLen();
    ASSERT_EQ(result.ok(), c.ok) << c.what;
    if (c.ok) {
      EXPECT_EQ(result.value(), static_cast<uint64_t>(c.value)) << c.what;
    } else {
      EXPECT_EQ(result.error().code, kSyncAbort) << c.what;
    }
  }
}

TEST_F(BridgeTest, AsynchronousReplies) {
  struct Case {
    const char* what;
    std::vector<fake::Value> messages;
    bool ok;
    QString codeOrValue;
    QString message;
  };
  const std::vector<Case> cases = {
      {"success", {fake::ok({std::string("id-1")})}, true, "id-1", ""},
      {"error reply", {fake::error("RESULT_ERROR", "boom")}, false, "RESULT_ERROR", "boom"},
      {"end on a one-shot call", {fake::end()}, false, kDecodeError, "Unsupported message, action=2 raw=[2]"},
      {"action 7", {fake::list({{int64_t{7}}, {std::string("x")}})}, false, kDecodeError,
       "Unsupported message, action=7 raw=[7, \"x\"]"},
      {"wrong kind", {fake::ok({true})}, false, kDecodeError, ""},
      {"only the first of two replies", {fake::ok({std::string("a")}), fake::ok({std::string("b")})}, true, "a", ""},
  };
  for (const Case& c : cases) {
    fake::scriptReplies("wire_main_get_my_id", c.messages);
    BridgeResult<QString> result = wait(bridge.mainGetMyId());
    ASSERT_EQ(result.ok(), c.ok) << c.what;
    EXPECT_EQ(c.ok ? result.value() : result.error().code, c.codeOrValue) << c.what;
    if (!c.ok && !c.message.isEmpty()) {
      EXPECT_EQ(result.error().message, c.message) << c.what;
    }
  }
}

TEST_F(BridgeTest, ClosingTheWindowEndsAPendingCall) {
  fake::scriptReplies("wire_main_get_my_id", {});  // the core never answers
  QCoro::Task<BridgeResult<QString>> pending = bridge.mainGetMyId();
  PortRegistry::process().closeAll(&owner);
  BridgeResult<QString> result = wait(std::move(pending));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, kClosedError);
}

// A window that is going holds no port: a call made while it closes (a model's destructor, a
// coroutine resumed by the close) still reaches the core, but its reply is refused instead of
// being queued to the dying window, and a stream is not started.
TEST_F(BridgeTest, CallsAfterTheWindowClosedOpenNoPort) {
  bridge.close();
  fake::scriptReplies("wire_main_get_my_id", {fake::ok({std::string("id-1")})});
  BridgeResult<QString> result = wait(bridge.mainGetMyId());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, kClosedError);
  EXPECT_EQ(fake::callsOf("wire_main_get_my_id").size(), 1u) << "the core still runs the call";
  EXPECT_EQ(PortRegistry::process().openPorts(&owner), 0u);
  fake::waitIdle();
  ASSERT_FALSE(fake::postResults().empty());
  EXPECT_FALSE(fake::postResults().back()) << "the reply is refused";

  BridgeStream<decoders::String> stream = bridge.startGlobalEventStream("main");
  std::optional<BridgeError> ended;
  stream.listen([&](BridgeStream<decoders::String>::Event event) {
    if (auto* error = std::get_if<BridgeError>(&event)) ended = *error;
  });
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->code, kClosedError);
  EXPECT_TRUE(fake::callsOf("wire_start_global_event_stream").empty());
  EXPECT_EQ(PortRegistry::process().openPorts(&owner), 0u);
}

TEST_F(BridgeTest, CursorShapeNeedsFiveElements) {
  const QUuid session = QUuid::createUuid();
  fake::scriptReplies("wire_session_get_cursor_shape",
                      {fake::ok(fake::list({{int64_t{1}}, {int64_t{2}}, {int64_t{1}}, {int64_t{1}},
                                            fake::bytes({255, 0, 0, 255})}))});
  BridgeResult<std::optional<CursorShape>> shape = wait(bridge.sessionGetCursorShape(session, "c"));
  ASSERT_TRUE(shape.ok());
  ASSERT_TRUE(shape.value().has_value());
  EXPECT_EQ(shape.value()->hoty, 2);
  EXPECT_EQ(shape.value()->colors, QByteArray("\xff\x00\x00\xff", 4));

  fake::scriptReplies("wire_session_get_cursor_shape",
                      {fake::ok(fake::list({{int64_t{1}}, {int64_t{2}}, {int64_t{1}}, {int64_t{1}}}))});
  shape = wait(bridge.sessionGetCursorShape(session, "c"));
  ASSERT_FALSE(shape.ok());
  EXPECT_EQ(shape.error().message, "unexpected arr length: expect 5 but see 4");
}

// Collects a stream's events until it ends.
struct Collected {
  std::vector<EventToUi> events;
  std::optional<std::variant<StreamEnd, BridgeError>> end;
};

TEST_F(BridgeTest, StreamsDeliverInOrderAndEndOnce) {
  const QUuid session = QUuid::createUuid();
  struct Case {
    const char* what;
    std::vector<fake::Value> messages;
    size_t events;
    QString error;  // empty: a normal end
  };
  const fake::Value rgba = fake::ok(fake::list({{int64_t{1}}, {int64_t{0}}}));
  const std::vector<Case> cases = {
      {"end first", {fake::end()}, 0, ""},
      {"events then end", {rgba, rgba, fake::end(), rgba}, 2, ""},
      {"error ends", {rgba, fake::error("RESULT_ERROR", "lost"), rgba}, 1, "lost"},
      {"tag 4", {fake::ok(fake::list({{int64_t{4}}}))}, 0, "unreachable"},
  };
  for (const Case& c : cases) {
    fake::scriptReplies("wire_session_start", c.messages);
    BridgeStream<decoders::EventToUi> stream = bridge.sessionStart(session, "peer");
    const size_t callsBefore = fake::callsOf("wire_session_start").size();
    Collected got;
    stream.listen([&](BridgeStream<decoders::EventToUi>::Event event) {
      ASSERT_FALSE(got.end) << c.what << ": event after the end";
      if (auto* value = std::get_if<EventToUi>(&event)) return got.events.push_back(*value);
      if (auto* error = std::get_if<BridgeError>(&event)) return void(got.end = *error);
      got.end = StreamEnd{};
    });
    EXPECT_EQ(fake::callsOf("wire_session_start").size(), callsBefore + 1) << c.what;
    fake::waitIdle();
    QCoreApplication::processEvents();
    ASSERT_TRUE(got.end) << c.what;
    EXPECT_EQ(got.events.size(), c.events) << c.what;
    if (c.error.isEmpty()) {
      EXPECT_TRUE(std::holds_alternative<StreamEnd>(*got.end)) << c.what;
    } else {
      ASSERT_TRUE(std::holds_alternative<BridgeError>(*got.end)) << c.what;
      EXPECT_EQ(std::get<BridgeError>(*got.end).message, c.error) << c.what;
    }
  }
}

TEST_F(BridgeTest, SessionEventsDecodeEachVariant) {
  const QUuid session = QUuid::createUuid();
  using fake::Value;
  fake::scriptReplies(
      "wire_session_start",
      {fake::ok(fake::list({{int64_t{0}}, {std::string(R"({"name":"x"})")}})),
       fake::ok(fake::list({{int64_t{2}}, {int64_t{1}}, {true}})),
       fake::ok(fake::list({{int64_t{3}}, {std::string("c1")}, {int64_t{1}}, {int64_t{2}}, {int64_t{1}},
                            {int64_t{1}}, fake::bytes({1, 2, 3, 4})})),
       fake::end()});
  BridgeStream<decoders::EventToUi> stream = bridge.sessionStart(session, "peer");
  std::vector<EventToUi> events;
  stream.listen([&](BridgeStream<decoders::EventToUi>::Event event) {
    if (auto* value = std::get_if<EventToUi>(&event)) events.push_back(*value);
  });
  fake::settle();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(std::get<EventToUiEvent>(events[0]).field0, R"({"name":"x"})");
  EXPECT_EQ(std::get<EventToUiTexture>(events[1]).field0, 1);
  EXPECT_TRUE(std::get<EventToUiTexture>(events[1]).field1);
  const EventToUiCursor& cursor = std::get<EventToUiCursor>(events[2]);
  EXPECT_EQ(cursor.id, "c1");
  EXPECT_EQ(cursor.hoty, 2);
  EXPECT_EQ(cursor.colors, QByteArray("\x01\x02\x03\x04", 4));
}

TEST_F(BridgeTest, StreamCallsTheCoreOnlyWhenListened) {
  BridgeStream<decoders::String> stream = bridge.startGlobalEventStream("main");
  EXPECT_TRUE(fake::callsOf("wire_start_global_event_stream").empty());
  std::vector<QString> texts;
  stream.listen([&](BridgeStream<decoders::String>::Event event) {
    if (auto* text = std::get_if<QString>(&event)) texts.push_back(*text);
  });
  const std::vector<fake::Call> calls = fake::callsOf("wire_start_global_event_stream");
  ASSERT_EQ(calls.size(), 1u);
  for (const char* text : {"a", "b", "c"}) fake::post(calls[0].port, fake::ok({std::string(text)}));
  fake::waitIdle();
  QCoreApplication::processEvents();
  EXPECT_EQ(texts, (std::vector<QString>{"a", "b", "c"}));
  stream.cancel();
  fake::post(calls[0].port, fake::ok({std::string("late")}));
  fake::waitIdle();
  EXPECT_FALSE(fake::postResults().back());  // a cancelled stream's port is closed
}

TEST(ExportTableTest, AMissingExportFailsOnlyItsCallAndIsLookedUpAgain) {
  int lookups = 0;
  bool present = false;
  int target = 0;
  ExportTable table([&](const char* name) -> void* {
    ++lookups;
    if (std::string_view(name) == "late_export") return present ? &target : nullptr;
    return &target;
  });
  EXPECT_EQ(table.resolve<void (*)()>("late_export").error().code, kLookupError);
  EXPECT_TRUE(table.resolve<void (*)()>("other").ok());
  EXPECT_EQ(table.resolve<void (*)()>("late_export").error().code, kLookupError);
  present = true;
  EXPECT_TRUE(table.resolve<void (*)()>("late_export").ok());
  EXPECT_EQ(lookups, 4);
  EXPECT_TRUE(table.resolve<void (*)()>("late_export").ok());  // held from now on
  EXPECT_EQ(lookups, 4);
}

TEST_F(BridgeTest, AMissingAllocatorFailsTheCallWithoutCallingTheCore) {
  QObject other;
  Bridge partial(&other, PortRegistry::process(), [](const char* name) -> void* {
    return std::string_view(name) == "new_uint_8_list_0" ? nullptr : processSymbols()(name);
  });
  EXPECT_EQ(partial.mainGetOptionSync("k").error().code, kLookupError);
  EXPECT_TRUE(fake::callsOf("wire_main_get_option_sync").empty());
  EXPECT_TRUE(partial.mainGetOptionsSync().ok());  // no list argument: unaffected
}

}  // namespace
}  // namespace vantor::ui::bridge
