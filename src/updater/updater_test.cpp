// test-label: account
// The older update route stays closed, and the idle test counts both kinds of session.

#include "src/updater/updater.h"

#include "src/server/connection/session_registry.h"

#include <gtest/gtest.h>

namespace vantor::updater {
namespace {

TEST(UpdateGate, NoUrlIsEverVerified) {
  for (const char* url : {"https://updates.example.test/1.4.2/Vantor-linux.tar.zst", "", "x"}) {
    auto refused = verified_update_for_url(url);
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(refused.error().message, "update artifact was not verified");
  }
}

TEST(IdleTest, IncomingConnectionsAndControllingSessionsBothCount) {
  ASSERT_TRUE(server::live_conn_ids().empty());
  set_controlling_session_count(1);
  EXPECT_FALSE(has_no_active_connections());
  set_controlling_session_count(0);
  EXPECT_TRUE(has_no_active_connections());

  server::ConnId id = server::register_live_conn(7);
  EXPECT_FALSE(has_no_active_connections());
  server::unregister_live_conn(id);
  EXPECT_TRUE(has_no_active_connections());
}

}  // namespace
}  // namespace vantor::updater
