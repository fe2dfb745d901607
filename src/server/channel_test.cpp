// test-label: server tsan
#include "src/server/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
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

// A hook may hold the receiver's own event loop: a sender's call must end before the receiver
// is gone, and what the hook holds must go with the receiver, not with the sender's last call.
TEST(Channel, TheReceiverOutlivesEveryCallOfItsHook) {
  struct Held {
    std::thread::id* released_on;
    ~Held() { *released_on = std::this_thread::get_id(); }
  };
  std::thread::id released_on;
  auto [tx, rx] = make_channel<int>();
  auto receiver = std::make_unique<ChannelReceiver<int>>(std::move(rx));
  std::promise<void> entered;
  std::promise<void> release;
  receiver->set_on_send([held = std::make_shared<Held>(&released_on), &entered, go = release.get_future().share()] {
    entered.set_value();
    go.wait();
  });
  std::thread sender([tx = tx] { EXPECT_TRUE(tx.send(1)); });
  entered.get_future().wait();

  std::thread::id closer_id;
  auto closed = std::async(std::launch::async, [&] {
    closer_id = std::this_thread::get_id();
    receiver.reset();
  });
  EXPECT_EQ(closed.wait_for(50ms), std::future_status::timeout) << "the receiver went while its hook ran";
  release.set_value();
  closed.wait();
  sender.join();
  EXPECT_EQ(released_on, closer_id);
  EXPECT_FALSE(tx.send(2));
}

}  // namespace
}  // namespace vantor::server
