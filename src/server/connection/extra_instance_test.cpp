// test-label: server
// An extra instance of the program (instance slot "2", set before anything reads it, for this
// whole test program): it takes both kinds of password whatever the verification option says,
// but refuses the permanent one, which is the main instance's; it keeps no trusted devices and
// opens no direct-access port.
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/instance_slot.h"
#include "libs/zqh_common/src/wire/password_proof.h"
#include "src/server/connection/password_checks.h"
#include "src/server/direct_access.h"
#include "src/server/server.h"
#include "src/trusted_devices/authority.h"
#include "tests/fixtures/config_home.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace vantor::server {
namespace {

namespace asio = boost::asio;
namespace cfg = zqh_common::config;

const bool kSlotSet = (cfg::set_instance_slot("2"), true);

class ExtraInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kSlotSet);
    ASSERT_EQ(cfg::get_instance_slot(), "2");
    clear_session_tables_for_tests();
    reset_password_tracker_for_tests();
    cfg::update_temporary_password();
    ASSERT_TRUE(cfg::Config::set_permanent_password("Perm-anent1"));
  }
  PasswordAttempt attempt(const std::string& password) const {
    PasswordAttempt a{"", cfg::Config::get_salt_for_verification(), "abcdef", PeerSessionKey{"111", "alice", 1}, "192.0.2.1"};
    a.answer = zqh_common::password_proof(zqh_common::password_hash(password, a.salt), a.challenge);
    return a;
  }
  testkit::TempConfigHome home;
};

TEST_F(ExtraInstance, TakesTheTemporaryPasswordAndRefusesThePermanentOne) {
  for (const char* method : {"", "use-temporary-password", "use-permanent-password", "use-both-passwords"}) {
    SCOPED_TRACE(method);
    cfg::Config::set_option("verification-method", method);
    EXPECT_TRUE(cfg::temporary_password_enabled());
    EXPECT_TRUE(cfg::permanent_password_enabled());
    EXPECT_EQ(validate_password(attempt(cfg::get_temporary_password()), false), PasswordSource::Temporary);
    EXPECT_EQ(validate_password(attempt("Perm-anent1"), false), PasswordSource::None);
    EXPECT_EQ(validate_password(attempt("Perm-anent1"), true), PasswordSource::None) << "not on the logon screen either";
  }
}

// The extra instance shares the main instance's files: it neither sees nor writes the grants
// kept there, so nothing it does (a device renewed from its window, say) replaces them.
TEST_F(ExtraInstance, KeepsNoTrustedDevices) {
  testkit::write_file(cfg::Config2::file(), "trusted_devices_v2 = \"grants-of-the-main-instance\"\n");
  for (const char* grants : {"", "grants-of-the-extra-instance"}) {
    auto written = cfg::Config::set_trusted_device_grants(grants);
    EXPECT_FALSE(written.ok()) << grants;
    EXPECT_EQ(written.error, "Trusted devices are managed by the machine ID only");
  }
  // A configuration synchronised from the root service goes in; the grants it carries do not.
  cfg::Config2 received = cfg::Config2::get();
  received.options["enable-camera"] = "N";
  received.trusted_devices_v2 = cfg::TomlValue::string("grants-from-the-root-service");
  auto synced = trusted_devices::apply_synced_config_with_trusted_devices(cfg::Config::get(), received);
  EXPECT_TRUE(synced) << synced.error().message;
  EXPECT_EQ(cfg::Config::get_option("enable-camera"), "N");
  EXPECT_NE(testkit::read_file(cfg::Config2::file()).find("grants-of-the-main-instance"), std::string::npos);
  auto grants = cfg::Config::get_trusted_device_grants();
  ASSERT_TRUE(grants.ok());
  EXPECT_EQ(grants.value->first, "");
  EXPECT_EQ(grants.value->second, "");
  auto has = cfg::Config::has_trusted_device_grants();
  ASSERT_TRUE(has.ok());
  EXPECT_FALSE(*has.value);
}

TEST_F(ExtraInstance, OpensNoDirectAccessPort) {
  cfg::Config::set_option("direct-server", "Y");
  asio::io_context io;
  bool ended = false;
  asio::co_spawn(io, run_direct_access_server(std::make_shared<SharedServer>()), [&](std::exception_ptr) { ended = true; });
  io.run_for(std::chrono::seconds(2));
  EXPECT_TRUE(ended) << "the listener task runs on in an extra instance";
}

}  // namespace
}  // namespace vantor::server
