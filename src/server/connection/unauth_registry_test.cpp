// test-label: server
#include "src/server/connection/unauth_registry.h"

#include <gtest/gtest.h>

namespace vantor::server {
namespace {

boost::asio::ip::address ip(const std::string& text) { return boost::asio::ip::make_address(text); }

TEST(UnauthenticatedRegistry, SixteenPerAddressThenRoomAfterALogin) {
  std::vector<std::unique_ptr<UnauthGuard>> guards;
  for (int i = 0; i < 16; ++i) {
    guards.push_back(register_unauthenticated(i, ip("192.0.2.1")));
    ASSERT_TRUE(guards.back()) << i;
  }
  EXPECT_FALSE(register_unauthenticated(100, ip("192.0.2.1")));
  EXPECT_TRUE(register_unauthenticated(101, ip("::ffff:192.0.2.1"))) << "another family is another address";
  guards[3]->release();
  auto next = register_unauthenticated(102, ip("192.0.2.1"));
  EXPECT_TRUE(next);
  guards.clear();
  next.reset();
  EXPECT_EQ(unauthenticated_count(), 0u);
}

TEST(UnauthenticatedRegistry, FullRegistryEvictsTheOldestOnce) {
  std::vector<std::unique_ptr<UnauthGuard>> guards;
  for (int i = 0; i < 64; ++i) {
    guards.push_back(register_unauthenticated(i, ip("10.0.0." + std::to_string(i + 1))));
    ASSERT_TRUE(guards.back());
  }
  EXPECT_FALSE(register_unauthenticated(64, ip("10.0.1.1")));
  EXPECT_TRUE(guards[0]->signal()->evicted());
  EXPECT_FALSE(register_unauthenticated(65, ip("10.0.1.2")));
  EXPECT_FALSE(guards[1]->signal()->evicted()) << "the oldest is still leaving: nobody else is marked";
  guards[0].reset();
  auto admitted = register_unauthenticated(66, ip("10.0.1.3"));
  EXPECT_TRUE(admitted);
  guards.clear();
  admitted.reset();
  EXPECT_EQ(unauthenticated_count(), 0u);
}

TEST(UnauthenticatedRegistry, PerAddressRefusalEvictsNobody) {
  std::vector<std::unique_ptr<UnauthGuard>> guards;
  for (int i = 0; i < 16; ++i) guards.push_back(register_unauthenticated(i, ip("192.0.2.7")));
  for (int i = 16; i < 64; ++i) guards.push_back(register_unauthenticated(i, ip("10.1.0." + std::to_string(i))));
  EXPECT_FALSE(register_unauthenticated(99, ip("192.0.2.7")));
  for (auto& g : guards) EXPECT_FALSE(g->signal()->evicted());
}

}  // namespace
}  // namespace vantor::server
