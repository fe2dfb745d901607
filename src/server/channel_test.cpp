// test-label: server tsan
#include "src/server/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vantor::server {
namespace {

using namespace std::chrono_literals;

TEST(Channel, ItemsArriveInOrderFromEveryCopyOfTheSender) {
  auto [tx, rx] = make_channel<int>();
  ChannelSender<int> copy = tx;
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(copy.send(2));
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.recv_for(1s), 2);
  EXPECT_EQ(rx.try_recv(), std::nullopt);
}

TEST(Channel, SendingFailsOnceTheReceiverIsGone) {
  struct Case {
    const char* how;
    void (*drop)(ChannelReceiver<int>&);
  };
  for (Case c : {Case{"destroyed", [](ChannelReceiver<int>& rx) { ChannelReceiver<int> gone = std::move(rx); }},
                 Case{"replaced", [](ChannelReceiver<int>& rx) { rx = make_channel<int>().second; }}}) {
    auto [tx, rx] = make_channel<int>();
    c.drop(rx);
    EXPECT_TRUE(tx.is_closed()) << c.how;
    EXPECT_FALSE(tx.send(1)) << c.how;
  }
}

TEST(Channel, AWaitingReceiverWakesForAnItemOrWhenEverySenderIsGone) {
  auto [tx, rx] = make_channel<int>();
  std::thread producer([tx = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    tx.send(7);
    std::this_thread::sleep_for(20ms);
  });  // the last sender goes with the thread's lambda
  EXPECT_EQ(rx.recv_for(5s), 7);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(rx.recv_for(5s), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  producer.join();
}

TEST(Channel, ABoundedChannelRefusesOffersWhenFullAndHoldsSendersUntilThereIsRoom) {
  auto [tx, rx] = make_channel<int>(2);
  EXPECT_EQ(tx.try_send(1), TrySend::Sent);
  EXPECT_EQ(tx.try_send(2), TrySend::Sent);
  EXPECT_EQ(tx.try_send(3), TrySend::Full);

  std::atomic<bool> sent{false};
  std::thread blocked([&, tx = tx] {
    EXPECT_TRUE(tx.send(4));
    sent = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(sent) << "a full channel holds the sender";
  EXPECT_EQ(rx.recv(), 1);
  blocked.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(rx.try_recv(), 2);
  EXPECT_EQ(rx.try_recv(), 4);

  // A sender waiting on a full channel gives up when the receiver goes.
  tx.try_send(5);
  tx.try_send(6);
  std::thread waiting([tx = tx] { EXPECT_FALSE(tx.send(7)); });
  std::this_thread::sleep_for(20ms);
  { ChannelReceiver<int> gone = std::move(rx); }
  waiting.join();
  EXPECT_EQ(tx.try_send(8), TrySend::Closed);
}

}  // namespace
}  // namespace vantor::server
