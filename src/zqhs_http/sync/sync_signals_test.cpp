// test-label: account
// The sync-signal channel: every receiver gets every list sent after it subscribed, in order; a
// receiver more than 16 lists behind loses the oldest and is told how many; receivers that are
// gone are not reached.

#include "src/zqhs_http/sync/sync_signals.h"

#include <gtest/gtest.h>

namespace vantor::zqhs_http {
namespace {

std::vector<SyncSignal> drain(SyncSignalReceiver& receiver) {
  std::vector<SyncSignal> lists;
  while (auto list = receiver.try_recv()) lists.push_back(*list);
  return lists;
}

TEST(SyncSignals, EveryReceiverGetsTheListsSentAfterItSubscribed) {
  int woken = 0;
  SyncSignalReceiver early = subscribe_sync_signals([&] { ++woken; });
  broadcast_sync_signal({1});
  SyncSignalReceiver late = subscribe_sync_signals();
  broadcast_sync_signal({3, 5});
  broadcast_sync_signal({});
  EXPECT_EQ(drain(early), (std::vector<SyncSignal>{{1}, {3, 5}, {}}));
  EXPECT_EQ(drain(late), (std::vector<SyncSignal>{{3, 5}, {}}));
  EXPECT_EQ(woken, 3);
  EXPECT_EQ(early.take_lost(), 0u);
}

TEST(SyncSignals, ALaggingReceiverLosesTheOldestLists) {
  SyncSignalReceiver receiver = subscribe_sync_signals();
  for (int32_t i = 0; i < static_cast<int32_t>(kSyncSignalCapacity) + 2; ++i) broadcast_sync_signal({i});
  EXPECT_EQ(receiver.take_lost(), 2u);
  EXPECT_EQ(receiver.take_lost(), 0u) << "told once";
  const auto lists = drain(receiver);
  ASSERT_EQ(lists.size(), kSyncSignalCapacity);
  EXPECT_EQ(lists.front(), SyncSignal{2});
  EXPECT_EQ(lists.back(), SyncSignal{static_cast<int32_t>(kSyncSignalCapacity) + 1});
}

TEST(SyncSignals, ListsWithoutReceiversAreDropped) {
  int woken = 0;
  {
    SyncSignalReceiver gone = subscribe_sync_signals([&] { ++woken; });
    SyncSignalReceiver moved = std::move(gone);
  }
  broadcast_sync_signal({7});
  EXPECT_EQ(woken, 0);
  SyncSignalReceiver now = subscribe_sync_signals();
  EXPECT_FALSE(now.try_recv());
}

}  // namespace
}  // namespace vantor::zqhs_http
