// test-label: ui tsan
// Posts from many core threads reach the GUI thread copied, per port in posting order; closed
// and unknown ports refuse them.
#include "ui/generated_bridge/port_registry.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_fake_core_loop.h"

#include <atomic>
#include <cstring>
#include <numeric>
#include <thread>

namespace vantor::ui::bridge {
namespace {

TEST(PortRegistryTest, KeepsEachPortsOrderAcrossThreads) {
  vantor::testing::fake_core::testApp();
  constexpr int kPorts = 4;
  constexpr int kPosts = 500;
  PortRegistry registry;
  QObject owner;
  std::vector<std::vector<int64_t>> received(kPorts);
  std::vector<int64_t> ports;
  for (int p = 0; p < kPorts; ++p) {
    ports.push_back(registry.open(&owner, [&received, p](std::optional<UiValue> value) {
      if (value) received[p].push_back(std::get<int64_t>(value->as));
    }));
  }
  std::atomic<int> refused{0};
  std::vector<std::thread> threads;
  for (int p = 0; p < kPorts; ++p) {
    // One core thread per port, all at once.
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPosts; ++i) {
        // The posted value is the core's: the registry copies it before post returns.
        PortValue value{};
        value.kind = PORT_VALUE_INT64;
        value.as.as_int64 = i;
        if (!registry.post(ports[p], &value)) ++refused;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int spin = 0; spin < 100; ++spin) QCoreApplication::processEvents();
  EXPECT_EQ(refused.load(), 0);
  std::vector<int64_t> inOrder(kPosts);
  std::iota(inOrder.begin(), inOrder.end(), 0);
  for (int p = 0; p < kPorts; ++p) EXPECT_EQ(received[p], inOrder) << "port " << p;
}

TEST(PortRegistryTest, CopiesTextsAndArraysAndRefusesClosedPorts) {
  vantor::testing::fake_core::testApp();
  PortRegistry registry;
  QObject owner;
  std::vector<std::optional<UiValue>> received;
  const int64_t port = registry.open(&owner, [&](std::optional<UiValue> value) { received.push_back(value); });

  char text[] = "hello";
  PortValue item{};
  item.kind = PORT_VALUE_STRING;
  item.as.as_string = text;
  PortValue* items[] = {&item};
  PortValue array{};
  array.kind = PORT_VALUE_ARRAY;
  array.as.as_array = {1, items};
  ASSERT_TRUE(registry.post(port, &array));
  std::strcpy(text, "XXXXX");  // the core frees its value once post returns
  QCoreApplication::processEvents();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0]->debugText(), "[\"hello\"]");

  EXPECT_FALSE(registry.post(port + 1000, &array));  // unknown
  ASSERT_TRUE(registry.post(port, &array));
  registry.closeAll(&owner);                         // closes before the queued post arrives
  EXPECT_FALSE(registry.post(port, &array));
  QCoreApplication::processEvents();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_FALSE(received[1].has_value());  // the handler heard of the close, and nothing after it
}

}  // namespace
}  // namespace vantor::ui::bridge
