// test-label: clipboard platform

#include "src/clipboard/listener.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "src/clipboard/pasteboard.h"
#include "libs/zqh_common/src/lib/log.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/xvfb.h"

namespace vantor::clipboard {
namespace {

using namespace std::chrono_literals;
using Kind = ListenerNotice::Kind;

using Got = std::variant<Kind, NoticeQueue::Wait>;

struct Subscriber {
  std::shared_ptr<NoticeQueue> queue = std::make_shared<NoticeQueue>();
  NoticeSender sender() const { return NoticeSender(queue); }
  // The next notice within a second, or what the wait ended with.
  Got next(std::chrono::milliseconds wait = 1000ms) const {
    ListenerNotice n;
    auto got = queue->pop(wait, n);
    if (got != NoticeQueue::Wait::Notice) return got;
    return n.kind;
  }
};

class Listener : public ::testing::Test {
 protected:
  void take_clipboard(const std::string& text) {
    std::string error;
    auto owner = selection_owner(xvfb_.name(), error);
    ASSERT_TRUE(owner) << error;
    ASSERT_TRUE(owner->offer({::clipboard::platform::unix::x11::Offer::bytes("UTF8_STRING", Bytes(text.begin(), text.end()))},
                             error))
        << error;
  }
  vantor::testkit::XvfbServer xvfb_{320, 240};
};

TEST_F(Listener, SubscribersTable) {
  ASSERT_TRUE(xvfb_.running());
  ClipboardListener listener(xvfb_.name());
  Subscriber one, two;
  ASSERT_FALSE(listener.subscribe("one", one.sender()));
  ASSERT_FALSE(listener.subscribe("two", two.sender()));
  EXPECT_TRUE(listener.watcher_running());

  // A change reaches both, and raises the counter by one.
  take_clipboard("a");
  EXPECT_EQ(one.next(), Got(Kind::Changed));
  EXPECT_EQ(two.next(), Got(Kind::Changed));
  EXPECT_EQ(listener.change_count(), 1u);

  // One leaves: it gets Stop, the other still gets changes, the watcher runs on.
  listener.unsubscribe("one");
  EXPECT_EQ(one.next(), Got(Kind::Stop));
  EXPECT_TRUE(listener.watcher_running());
  take_clipboard("b");
  EXPECT_EQ(two.next(), Got(Kind::Changed));
  EXPECT_EQ(one.next(50ms), Got(NoticeQueue::Wait::Closed));  // its sender is gone

  // The same name again: one entry, the first receiver's channel closes.
  Subscriber again;
  ASSERT_FALSE(listener.subscribe("two", again.sender()));
  EXPECT_EQ(two.next(), Got(NoticeQueue::Wait::Closed));
  take_clipboard("c");
  EXPECT_EQ(again.next(), Got(Kind::Changed));

  // The last one leaves: the watcher stops. A name that is not registered changes nothing.
  listener.unsubscribe("two");
  EXPECT_FALSE(listener.watcher_running());
  testkit::LogCapture logs;
  listener.unsubscribe("nobody");
  EXPECT_EQ(logs.count("Unsubscribe clipboard listener: nobody"), 1u);
  EXPECT_EQ(logs.count("Clipboard listener unsubscribed: nobody"), 1u);

  // Every notice counts, with or without subscribers.
  const uint64_t before = listener.change_count();
  listener.notify();
  listener.notify();
  EXPECT_EQ(listener.change_count(), before + 2);
}

TEST(ListenerWithoutDisplay, StaleWatcherIsReplacedAtTheNextSubscribe) {
  // A display that does not exist: the watcher reports its start, then ends by itself.
  ClipboardListener listener(":4095");
  Subscriber sub;
  ASSERT_FALSE(listener.subscribe("client-clipboard", sub.sender()));
  for (int i = 0; i < 200 && listener.watcher_running(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(listener.watcher_running());
  testkit::LogCapture logs;
  Subscriber next;
  ASSERT_FALSE(listener.subscribe("clipboard", next.sender()));
  EXPECT_EQ(logs.count("Cleaning up stale clipboard listener handle"), 1u);
  EXPECT_EQ(logs.count("Start clipboard listener thread"), 1u);
  listener.unsubscribe("clipboard");
  listener.unsubscribe("client-clipboard");
}

TEST(NoticeQueueChange, WhatALoopReadsAndWhatEndingItLogs) {
  struct Case {
    const char* name;
    std::optional<ListenerNotice> queued;
    bool closed;
    NoticeQueue::Change expected;
    const char* log;
  };
  const Case cases[] = {
      {"a change", ListenerNotice{Kind::Changed, ""}, false, NoticeQueue::Change::Changed, nullptr},
      {"nothing yet", std::nullopt, false, NoticeQueue::Change::Timeout, nullptr},
      {"listener gone", std::nullopt, true, NoticeQueue::Change::Ended, "Clipboard listener disconnected"},
      {"stopped", ListenerNotice{Kind::Stop, ""}, false, NoticeQueue::Change::Ended, "Clipboard listener stopped"},
      {"failed", ListenerNotice{Kind::Failed, "no display"}, false, NoticeQueue::Change::Ended,
       "Clipboard listener stopped with error: no display"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::LogCapture log;
    NoticeQueue queue;
    if (c.queued) queue.push(*c.queued);
    if (c.closed) queue.close();
    EXPECT_EQ(queue.next_change(10ms, *zqh_common::log::target("vantor::clipboard")), c.expected);
    if (c.log) {
      EXPECT_EQ(log.count(c.log), 1u);
    } else {
      EXPECT_TRUE(log.lines().empty());
    }
  }
}

}  // namespace
}  // namespace vantor::clipboard
