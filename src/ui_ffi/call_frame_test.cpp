// test-label: api tsan
// The call frame of the UI's exports: how arguments are decoded and refused, the shapes of
// synchronous results and of replies on a port, and many callers at once.
#include "src/ui_ffi/call_frame.h"
#include "src/ui_ffi/vantor_wire.h"
#include "tests/fixtures/port_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <numeric>
#include <thread>

namespace vantor::ui_ffi {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testkit::PortCapture;

wire_uint_8_list* bytes_list(const std::string& bytes) {
  auto* list = new_uint_8_list_0(static_cast<int32_t>(bytes.size()));
  if (!bytes.empty()) std::memcpy(list->ptr, bytes.data(), bytes.size());
  return list;
}

json sync_result(WireSyncReturn r) {
  json j = PortCapture::to_json(*r);
  free_WireSyncReturn(r);
  return j;
}

class CallFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    PortCapture::instance().clear();
    vantor_set_post_routine(&PortCapture::routine);
  }
  void TearDown() override { vantor_set_post_routine(&PortCapture::routine); }
};

TEST_F(CallFrame, StringArgumentsDecodeAsTheUiWroteThem) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nothing: a null list
    std::optional<std::string> text;   // as an optional string
  } cases[] = {
      {"empty list", std::string(), std::string()},
      {"ascii", std::string("main"), std::string("main")},
      {"two-byte", std::string("f\xc3\xa4"), std::string("f\xc3\xa4")},
      {"stray continuation", std::string("a\x80z"), std::string("a\xef\xbf\xbdz")},
      {"truncated sequence", std::string("a\xe2\x82"), std::string("a\xef\xbf\xbd")},
      {"overlong", std::string("\xc0\xaf"), std::string("\xef\xbf\xbd\xef\xbf\xbd")},
      {"surrogate", std::string("\xed\xa0\x80"), std::string("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd")},
      {"overlong start before a letter", std::string("\xe0\x80z"), std::string("\xef\xbf\xbd\xef\xbf\xbdz")},
      {"truncated surrogate", std::string("\xed\xa0"), std::string("\xef\xbf\xbd\xef\xbf\xbd")},
      {"lead byte past U+10FFFF", std::string("\xf5\x80z"), std::string("\xef\xbf\xbd\xef\xbf\xbdz")},
      {"valid start of four bytes", std::string("\xf0\x9f\x98z"), std::string("\xef\xbf\xbdz")},
      {"four bytes", std::string("\xf0\x9f\x98\x80"), std::string("\xf0\x9f\x98\x80")},
      {"above U+10FFFF", std::string("\xf4\x90\x80\x80"),
       std::string("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd")},
      {"null pointer", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto decoded = wire::OptString::decode(c.bytes ? bytes_list(*c.bytes) : nullptr);
    ASSERT_TRUE(decoded) << c.name;
    EXPECT_EQ(*decoded, c.text) << c.name;
  }
}

TEST_F(CallFrame, SessionIdsOfAnyOtherLengthAreRefusedBeforeTheBodyRuns) {
  for (size_t len : {0u, 15u, 17u}) {
    auto decoded = wire::SessionId::decode(bytes_list(std::string(len, 'x')));
    ASSERT_FALSE(decoded) << len;
    EXPECT_EQ(decoded.error().message, "invalid uuid slice");
  }
  auto ok = wire::SessionId::decode(bytes_list(std::string("\x01\x23\x45\x67\x89\xab\xcd\xef\x01\x23\x45\x67\x89\xab\xcd\xef", 16)));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->to_text(), "01234567-89ab-cdef-0123-456789abcdef");

  int ran = 0;
  auto body = [&](ui_session_interface::SessionId) -> Reply<bool> { return ++ran > 0; };
  EXPECT_EQ(sync_result(call_sync(body, wire::SessionId::decode(bytes_list("short")))),
            json::array({"RESULT_ERROR: invalid uuid slice", false}));
  call_async(7, body, wire::SessionId::decode(bytes_list("short")));
  call_stream(8, [&](PortSink, ui_session_interface::SessionId) -> Reply<void> { ++ran; return {}; },
              wire::SessionId::decode(bytes_list(std::string(17, 'x'))));
  ASSERT_TRUE(PortCapture::instance().wait_total(2, 5s));
  EXPECT_EQ(PortCapture::instance().posts(7), (std::vector<json>{json::array({1, "RESULT_ERROR", "invalid uuid slice", nullptr})}));
  EXPECT_EQ(PortCapture::instance().posts(8), (std::vector<json>{json::array({1, "RESULT_ERROR", "invalid uuid slice", nullptr})}));
  EXPECT_EQ(ran, 0);
}

TEST_F(CallFrame, ResultsAndErrorsHaveOneShape) {
  struct Case {
    const char* name;
    std::function<Reply<Value>()> body;
    json sync;
    json async;
  } cases[] = {
      {"nothing", [] { return Reply<Value>(Value()); }, json::array({nullptr, true}), json::array({0, nullptr})},
      {"text", [] { return Reply<Value>(encode(std::string("ok"))); }, json::array({"ok", true}), json::array({0, "ok"})},
      {"text with NUL", [] { return Reply<Value>(encode(std::string("a\0b", 3))); }, json::array({"", true}),
       json::array({0, ""})},
      {"u64", [] { return Reply<Value>(encode(uint64_t{1} << 40)); }, json::array({int64_t{1} << 40, true}),
       json::array({0, int64_t{1} << 40})},
      {"none", [] { return Reply<Value>(encode(std::optional<bool>())); }, json::array({nullptr, true}),
       json::array({0, nullptr})},
      {"bytes", [] { return Reply<Value>(encode(std::vector<uint8_t>{1, 2})); }, json::array({json::array({1, 2}), true}),
       json::array({0, json::array({1, 2})})},
      {"error", [] { return Reply<Value>(op_error("No session")); }, json::array({"RESULT_ERROR: No session", false}),
       json::array({1, "RESULT_ERROR", "No session", nullptr})},
  };
  int64_t port = 100;
  for (const auto& c : cases) {
    EXPECT_EQ(sync_result(call_sync(c.body)), c.sync) << c.name;
    call_async(++port, c.body);
    ASSERT_TRUE(PortCapture::instance().wait(port, 5s, [](auto& p) { return !p.empty(); })) << c.name;
    std::this_thread::sleep_for(1ms);
    EXPECT_EQ(PortCapture::instance().posts(port), std::vector<json>{c.async}) << c.name;
  }
}

TEST_F(CallFrame, AStreamThatStartsPostsNothingUntilItsItems) {
  std::optional<PortSink> kept;
  std::mutex mutex;
  call_stream(42, [&](PortSink sink) -> Reply<void> {
    std::lock_guard lock(mutex);
    kept = sink;
    return {};
  });
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard lock(mutex);
      if (kept) break;
    }
    std::this_thread::sleep_for(5ms);
  }
  std::lock_guard lock(mutex);
  ASSERT_TRUE(kept);
  EXPECT_TRUE(PortCapture::instance().posts(42).empty());
  EXPECT_TRUE(kept->add(Value("first")));
  EXPECT_EQ(PortCapture::instance().posts(42), std::vector<json>{json::array({0, "first"})});
}

TEST_F(CallFrame, WithoutARoutineNothingIsDeliveredAndPostsReportFalse) {
  vantor_set_post_routine(nullptr);
  EXPECT_FALSE(PortSink{5}.add(Value(true)));
  EXPECT_FALSE(post(5, Value(int32_t{1})));
  vantor_set_post_routine(&PortCapture::routine);
  PortCapture::instance().refuse(true);
  EXPECT_FALSE(PortSink{5}.add(Value(true)));
  PortCapture::instance().refuse(false);
  EXPECT_EQ(PortCapture::instance().total(), 0u);
}

TEST_F(CallFrame, ListAllocatorsGiveZeroedListsOfTheAskedLength) {
  auto* empty = new_uint_8_list_0(0);
  EXPECT_EQ(empty->len, 0);
  EXPECT_EQ(*wire::String::decode(empty), "");
  auto* ints = new_int_32_list_0(3);
  ASSERT_EQ(ints->len, 3);
  ints->ptr[1] = -7;
  EXPECT_EQ(*wire::I32List::decode(ints), (std::vector<int32_t>{0, -7, 0}));
  auto* strings = new_StringList_0(2);
  strings->ptr[0] = bytes_list("a");
  strings->ptr[1] = bytes_list("");
  EXPECT_EQ(*wire::StringList::decode(strings), (std::vector<std::string>{"a", ""}));
}

// Eight UI threads calling at once: every call gets exactly one reply, on its own port.
TEST_F(CallFrame, EightCallersGetOneReplyEach) {
  constexpr int kThreads = 8, kCalls = 10'000;
  std::atomic<int> ran{0};
  auto body = [&](int32_t) -> Reply<void> {
    ran.fetch_add(1);
    return {};
  };
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) call_async(1'000'000 + t * kCalls + i, body, wire::I32::decode(i));
    });
  }
  for (auto& c : callers) c.join();
  ASSERT_TRUE(PortCapture::instance().wait_total(kThreads * kCalls, 60s)) << PortCapture::instance().total();
  std::this_thread::sleep_for(20ms);
  const auto counts = PortCapture::instance().counts();
  EXPECT_EQ(counts.size(), size_t{kThreads * kCalls});
  for (auto& [port, n] : counts) ASSERT_EQ(n, 1u) << port;
  EXPECT_EQ(ran.load(), kThreads * kCalls);
}

// Ordered calls (the user's input), and keyed calls of one key, run one at a time in call order,
// however long one takes, while other calls go on beside them.
TEST_F(CallFrame, OrderedCallsRunOneAfterAnotherInCallOrder) {
  using Body = std::function<Reply<void>(int32_t)>;
  using Queue = void (*)(int64_t, Body, int32_t);
  struct Case {
    const char* name;
    Queue queue;
  } cases[] = {
      {"ordered", [](int64_t port, Body body, int32_t i) { call_ordered(port, body, wire::I32::decode(i)); }},
      {"keyed", [](int64_t port, Body body, int32_t i) {
         call_keyed(port, [body](std::string, int32_t n) { return body(n); }, Reply<std::string>(std::string("one key")),
                    wire::I32::decode(i));
       }},
  };
  constexpr int kCalls = 200;
  int64_t port = 2'000'000;
  for (const auto& c : cases) {
    PortCapture::instance().clear();
    std::mutex mutex;
    std::vector<int> seen;
    std::atomic<int> running{0}, overlaps{0};
    auto body = [&](int32_t i) -> Reply<void> {
      if (running.fetch_add(1) != 0) overlaps.fetch_add(1);
      if (i % 20 == 0) std::this_thread::sleep_for(2ms);  // a slow one must not be overtaken
      {
        std::lock_guard lock(mutex);
        seen.push_back(i);
      }
      running.fetch_sub(1);
      return {};
    };
    std::atomic<int> beside{0};
    auto other = [&](int32_t) -> Reply<void> {
      beside.fetch_add(1);
      return {};
    };
    for (int i = 0; i < kCalls; ++i) {
      c.queue(++port, body, i);
      call_async(++port, other, wire::I32::decode(i));
    }
    ASSERT_TRUE(PortCapture::instance().wait_total(2 * kCalls, 60s)) << c.name << ": " << PortCapture::instance().total();
    std::vector<int> expected(kCalls);
    std::iota(expected.begin(), expected.end(), 0);
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen, expected) << c.name;
    EXPECT_EQ(overlaps.load(), 0) << c.name;
    EXPECT_EQ(beside.load(), kCalls) << c.name;
  }
}

// A slow call (a login waiting on the network, a key waiting for its session, a switch writing
// its file) holds up no other call but those of its own order: each slow one below waits for the
// call queued after it.
TEST_F(CallFrame, ASlowCallDoesNotHoldUpTheCallsQueuedAfterIt) {
  using Queue = void (*)(int64_t, std::function<Reply<bool>()>);
  const Queue async = [](int64_t port, std::function<Reply<bool>()> body) { call_async(port, body); };
  const Queue ordered = [](int64_t port, std::function<Reply<bool>()> body) { call_ordered(port, body); };
  const Queue keyed = [](int64_t port, std::function<Reply<bool>()> body) {
    call_keyed(port, [body](std::string) { return body(); }, Reply<std::string>(std::string("a key")));
  };
  struct Case {
    const char* name;
    Queue slow, later;
  } cases[] = {
      {"asynchronous", async, async},
      {"ordered", ordered, async},
      {"keyed", keyed, async},
      {"keyed before input", keyed, ordered},
      {"input before keyed", ordered, keyed},
  };
  int64_t port = 4'000'000;
  for (const auto& c : cases) {
    std::mutex mutex;
    std::condition_variable changed;
    bool later_ran = false;
    const int64_t slow_port = ++port, later_port = ++port;
    c.slow(slow_port, [&]() -> Reply<bool> {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, 3s, [&] { return later_ran; });
    });
    c.later(later_port, [&]() -> Reply<bool> {
      {
        std::lock_guard lock(mutex);
        later_ran = true;
      }
      changed.notify_all();
      return true;
    });
    ASSERT_TRUE(PortCapture::instance().wait(slow_port, 10s, [](auto& p) { return !p.empty(); })) << c.name;
    ASSERT_TRUE(PortCapture::instance().wait(later_port, 10s, [](auto& p) { return !p.empty(); })) << c.name;
    EXPECT_EQ(PortCapture::instance().posts(slow_port), std::vector<json>{json::array({0, true})}) << c.name;
  }
}

}  // namespace
}  // namespace vantor::ui_ffi
