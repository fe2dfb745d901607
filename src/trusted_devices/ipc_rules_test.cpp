// test-label: account
// The trusted-device rules behind the IPC request handler, as the handler reaches them.

#include "src/trusted_devices/ipc_rules.h"

#include "libs/zqh_common/src/config/config.h"
#include "src/ipc/device_trust.h"
#include "src/zqhs_http/sync/heartbeat.h"
#include "tests/fixtures/config_home.h"

#include <gtest/gtest.h>

namespace vantor::trusted_devices {
namespace {

namespace cfg = zqh_common::config;

class TrustedDeviceIpcRules : public ::testing::Test {
 protected:
  TrustedDeviceIpcRules() { install_ipc_rules(); }
  ~TrustedDeviceIpcRules() override { ipc::set_device_trust(nullptr); }

  testkit::TempConfigHome home_;
};

// The store keeps the salt of a hashed permanent password: the asker is told so instead of
// being answered as if the salt had been set.
TEST_F(TrustedDeviceIpcRules, ASaltTheStoreKeepsIsReportedAsRefused) {
  ASSERT_EQ(ipc::device_trust().set_salt("salt without a password", true), std::nullopt);
  EXPECT_EQ(cfg::Config::get_permanent_password_storage().second, "salt without a password");

  ASSERT_TRUE(cfg::Config::set_permanent_password("host password 1"));
  const std::string kept = cfg::Config::get_permanent_password_storage().second;
  EXPECT_EQ(ipc::device_trust().set_salt("another salt", true),
            std::optional<std::string>("Refusing to set salt because permanent password is hashed"));
  EXPECT_EQ(cfg::Config::get_permanent_password_storage().second, kept);
}

// Whether the manager may be hidden is told only once the API server holds this device's
// system information.
TEST_F(TrustedDeviceIpcRules, TheHeartbeatIsConfirmedOnceTheServerHoldsTheSystemInformation) {
  for (const bool accepted : {true, false}) {
    zqhs_http::set_sysinfo_accepted(accepted);
    EXPECT_EQ(ipc::device_trust().heartbeat_confirmed(), accepted);
  }
}

}  // namespace
}  // namespace vantor::trusted_devices
