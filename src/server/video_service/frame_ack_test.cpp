// test-label: video
#include "src/server/video_service/frame_ack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "proto/message.pb.h"

namespace vantor::server {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each test uses displays of its own: the registries live for the whole process.
SentRecord sent_to(size_t display, std::set<ConnId> conns, SteadyTime at = Clock::now()) {
  ensure_frame_fetched_channel(display);
  SentRecord record;
  record.display = display;
  record_sent_frame(record, at, std::move(conns));
  return record;
}

std::set<ConnId> wait(const SentRecord& sent, std::chrono::milliseconds budget = 50ms) {
  std::set<ConnId> acked;
  wait_display_frame_ack(sent, budget, acked);
  return acked;
}

TEST(FrameAck, AcknowledgementReachesOnlyDisplaysWhoseFrameWentToTheConnection) {
  SentRecord d10 = sent_to(10, {3, 5});
  SentRecord d11 = sent_to(11, {3});
  notify_frame_fetched_all(5, Clock::now());
  EXPECT_EQ(wait(d10), (std::set<ConnId>{5}));
  EXPECT_TRUE(wait(d11, 10ms).empty());
  clear_sent_frame_conns(10);
  clear_sent_frame_conns(11);
}

TEST(FrameAck, AnEndedConnectionReleasesEveryWaitingDisplay) {
  SentRecord d12 = sent_to(12, {5, 6});
  notify_frame_fetched_all(5, std::nullopt);  // the connection ended
  EXPECT_EQ(wait(d12), (std::set<ConnId>{5}));
  clear_sent_frame_conns(12);
  notify_frame_fetched_all(6, std::nullopt);  // nothing waits any more: dropped
  EXPECT_TRUE(wait(d12, 10ms).empty());
}

TEST(FrameAck, QueuedReportsAreTakenInOneCall) {
  SentRecord d13 = sent_to(13, {1, 2, 3});
  for (ConnId id : {1, 2, 3}) notify_frame_fetched(13, id, Clock::now());
  EXPECT_EQ(wait(d13), (std::set<ConnId>{1, 2, 3}));
}

TEST(FrameAck, ReportsOfOtherFramesOrOtherConnectionsDoNotCount) {
  const auto earlier = Clock::now();
  SentRecord d14 = sent_to(14, {1, 2}, earlier + 1s);
  notify_frame_fetched(14, 1, earlier);          // took the previous frame
  notify_frame_fetched(14, 9, earlier + 2s);     // never got this frame
  notify_frame_fetched(14, 2, earlier + 2s);     // took this one
  EXPECT_EQ(wait(d14), (std::set<ConnId>{2}));
  // The stale report was consumed, not left for the next wait.
  notify_frame_fetched(14, 1, earlier + 3s);
  EXPECT_EQ(wait(d14), (std::set<ConnId>{1}));
}

TEST(FrameAck, NothingToWaitFor) {
  SentRecord nobody;
  nobody.display = 15;
  ensure_frame_fetched_channel(15);
  notify_frame_fetched(15, 1, Clock::now());
  const auto start = Clock::now();
  EXPECT_TRUE(wait(nobody, 5s).empty());  // an empty sent set returns at once
  SentRecord no_channel;
  no_channel.display = 9999;
  no_channel.conns = {1};
  EXPECT_TRUE(wait(no_channel, 5s).empty());
  EXPECT_LT(Clock::now() - start, 1s);
}

TEST(FrameAck, SilentReceiversLeaveTheSetUnchanged) {
  SentRecord d16 = sent_to(16, {1});
  EXPECT_TRUE(wait(d16, 20ms).empty());
}

TEST(FrameAck, RecordingAnEmptySetChangesNothing) {
  SentRecord record = sent_to(17, {4});
  const auto at = record.sent_at;
  record_sent_frame(record, at + 1s, {});
  EXPECT_EQ(record.conns, (std::set<ConnId>{4}));
  EXPECT_EQ(record.sent_at, at);
  notify_frame_fetched_all(4, at + 2s);  // still published
  EXPECT_EQ(wait(record), (std::set<ConnId>{4}));
}

// A connection's main queue, as the screenshot answers reach it, and the thread that queued the last answer.
struct Requester {
  std::pair<OutboundSender, OutboundReceiver> channel = make_channel<OutboundItem>();
  std::shared_ptr<std::atomic<std::thread::id>> answered_on = std::make_shared<std::atomic<std::thread::id>>();

  Requester() {
    channel.second.set_on_send([answered_on = answered_on] { answered_on->store(std::this_thread::get_id()); });
  }

  std::optional<zqh::ScreenshotResponse> answer(std::chrono::milliseconds wait = 2s) {
    auto item = channel.second.recv_for(wait);
    if (!item) return std::nullopt;
    return item->message->screenshot_response();
  }
};

TEST(ScreenshotRequests, ANewerRequestReplacesTheOlderOfTheSameRequester) {
  Requester first;
  register_screenshot_request(VideoSourceKind::Display, 1, 2, "s1", first.channel.first);
  register_screenshot_request(VideoSourceKind::Display, 1, 2, "s2", first.channel.first);
  auto request = take_screenshot_request(VideoSourceKind::Display, 1);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->sid, "s2");
  EXPECT_FALSE(request->deferred);
  EXPECT_FALSE(take_screenshot_request(VideoSourceKind::Display, 1));
  EXPECT_FALSE(first.answer(20ms));
}

// Two peers asking for the same display both wait for its next frame, oldest first.
TEST(ScreenshotRequests, RequestsOfOtherRequestersWaitBesideEachOther) {
  Requester a, b;
  register_screenshot_request(VideoSourceKind::Display, 3, 4, "a", a.channel.first);
  register_screenshot_request(VideoSourceKind::Display, 3, 4, "b", b.channel.first);
  auto first = take_screenshot_request(VideoSourceKind::Display, 3);
  auto second = take_screenshot_request(VideoSourceKind::Display, 3);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->sid, "a");
  EXPECT_TRUE(first->reply.same_channel(a.channel.first));
  EXPECT_EQ(second->sid, "b");
  EXPECT_TRUE(second->reply.same_channel(b.channel.first));
  EXPECT_FALSE(take_screenshot_request(VideoSourceKind::Display, 3));
}

TEST(ScreenshotRequests, PuttingBackKeepsANewerRequest) {
  Requester a, b;
  register_screenshot_request(VideoSourceKind::Display, 0, 1, "old", a.channel.first);
  auto taken = take_screenshot_request(VideoSourceKind::Display, 0);
  register_screenshot_request(VideoSourceKind::Display, 0, 1, "new", a.channel.first);
  register_screenshot_request(VideoSourceKind::Display, 0, 1, "other", b.channel.first);
  taken->deferred = true;
  put_back_screenshot_request(VideoSourceKind::Display, 0, std::move(*taken));
  auto next_sid = [] {
    auto request = take_screenshot_request(VideoSourceKind::Display, 0);
    return request ? request->sid : std::string("(none)");
  };
  EXPECT_EQ(next_sid(), "new");
  EXPECT_EQ(next_sid(), "other");
  EXPECT_EQ(next_sid(), "(none)");
}

TEST(ScreenshotRequests, UnknownSourcesAreAnsweredAtOnce) {
  struct Case {
    VideoSourceKind kind;
    int64_t index;
    size_t count;
    std::string msg;
  };
  for (const Case& c : {Case{VideoSourceKind::Display, 2, 2, "Failed to get display 2, displays len: 2"},
                        Case{VideoSourceKind::Display, -1, 2, "Failed to get display -1, displays len: 2"},
                        Case{VideoSourceKind::Camera, -7, 1, "Failed to get camera -7, cameras len: 1"},
                        Case{VideoSourceKind::Camera, 0, 0, "Failed to get camera 0, cameras len: 0"}}) {
    Requester requester;
    register_screenshot_request(c.kind, c.index, c.count, "sid-x", requester.channel.first);
    auto answer = requester.answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->sid(), "sid-x");
    EXPECT_EQ(answer->msg(), c.msg);
    EXPECT_TRUE(answer->data().empty());
    EXPECT_EQ(requester.answered_on->load(), std::this_thread::get_id());  // no thread of its own
    if (c.index >= 0) EXPECT_FALSE(take_screenshot_request(c.kind, static_cast<size_t>(c.index)));
  }
}

TEST(ScreenshotRequests, TheTableIsBounded) {
  std::vector<Requester> waiting(kMaxScreenshotRequests);
  for (size_t i = 0; i < kMaxScreenshotRequests; ++i) {
    register_screenshot_request(VideoSourceKind::Display, 100 + i, 1000, "w",
                                waiting[i].channel.first);
  }
  Requester late;
  register_screenshot_request(VideoSourceKind::Display, 500, 1000, "late", late.channel.first);
  auto answer = late.answer();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->msg(), "Too many screenshot requests, please try again later.");
  EXPECT_EQ(late.answered_on->load(), std::this_thread::get_id());
  // A requester's newer request for a source it already waits for still replaces its older one.
  register_screenshot_request(VideoSourceKind::Display, 100, 1000, "again", waiting[0].channel.first);
  EXPECT_FALSE(waiting[0].answer(20ms));
  EXPECT_FALSE(take_screenshot_request(VideoSourceKind::Display, 500));
  for (size_t i = 0; i < kMaxScreenshotRequests; ++i) {
    take_screenshot_request(VideoSourceKind::Display, 100 + i);
  }
}

// Requests of connections that ended before a frame came (a display nobody watches) have no
// one to answer; they must not keep a live peer's request out.
TEST(ScreenshotRequests, EndedRequestersMakeRoom) {
  for (size_t i = 0; i < kMaxScreenshotRequests; ++i) {
    Requester ended;
    register_screenshot_request(VideoSourceKind::Display, 600 + i, 1000, "gone", ended.channel.first);
  }  // each requester's queue closes here, its request still waiting
  Requester waiting, live;
  register_screenshot_request(VideoSourceKind::Display, 700, 1000, "waiting", waiting.channel.first);
  register_screenshot_request(VideoSourceKind::Display, 701, 1000, "live", live.channel.first);
  auto refused = live.answer(20ms);
  EXPECT_FALSE(refused) << refused->msg();
  auto request = take_screenshot_request(VideoSourceKind::Display, 701);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->sid, "live");
  ASSERT_TRUE(take_screenshot_request(VideoSourceKind::Display, 700));
  for (size_t i = 0; i < kMaxScreenshotRequests; ++i) {
    EXPECT_FALSE(take_screenshot_request(VideoSourceKind::Display, 600 + i)) << "ended request " << i << " kept";
  }
}

}  // namespace
}  // namespace vantor::server
