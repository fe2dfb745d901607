// Trusted-device checks on the host: logins per second checked against 128 stored grants (a
// valid credential, and one the grants do not hold), next to a bare read of the Config2 file
// that every check starts with. Prints "name value unit" lines.

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "src/auth_2fa/two_factor.h"
#include "src/trusted_devices/auth_settings.h"
#include "src/trusted_devices/authority.h"
#include "src/trusted_devices/grants.h"
#include "src/trusted_devices/login_context.h"
#include "tests/fixtures/config_home.h"

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

namespace {

using namespace vantor;
namespace cfg = zqh_common::config;
namespace ps = zqh_common::password_security;
namespace td = trusted_devices;
using Clock = std::chrono::steady_clock;
constexpr auto kRun = std::chrono::seconds(1);

template <class F>
double per_second(F f) {
  long n = 0;
  const auto start = Clock::now();
  while (Clock::now() - start < kRun) {
    if (!f()) return -1;
    ++n;
  }
  return static_cast<double>(n) / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  testkit::TempConfigHome home;
  cfg::Config::set_permanent_password("bench host password");
  std::vector<uint8_t> secret(20, 'k');
  cfg::Config::set_option(
      "2fa", auth_2fa::totp_info_to_json({"id", ps::encrypt_stored_bytes(secret, ps::kVersion, ps::kRecordFieldLimit), 6, 0}));
  auto settings = td::load_trusted_device_settings();
  if (!settings) {
    std::cerr << settings.error().message << "\n";
    return 1;
  }
  const td::Bytes32 scope = settings->scope;
  auto first = td::check_trusted_device_credential(scope, std::nullopt, std::nullopt);
  if (!first) {
    std::cerr << first.error().message << "\n";
    return 1;
  }
  std::vector<td::Bytes32> credentials;
  for (size_t i = 0; i < td::kMaxGrants; ++i) {
    auto issued = td::issue_trusted_device_credential(*first, {"10000" + std::to_string(i), "desk", "Linux"});
    if (!issued) {
      std::cerr << issued.error().message << "\n";
      return 1;
    }
    credentials.push_back(*issued);
  }
  const auto verifier = [](const td::Bytes32& credential) {
    return td::credential_verifier(std::string(credential.begin(), credential.end()));
  };
  const auto held = verifier(credentials[td::kMaxGrants / 2]);
  td::Bytes32 unknown{};
  unknown.fill(7);
  const auto not_held = verifier(unknown);

  const double valid = per_second([&] {
    auto checked = td::check_trusted_device_credential(scope, held, std::nullopt);
    return checked && checked->match == td::TrustedDeviceMatch::Credential;
  });
  const double no_match = per_second([&] {
    auto checked = td::check_trusted_device_credential(scope, not_held, std::nullopt);
    return checked && checked->match == td::TrustedDeviceMatch::NoMatch;
  });
  const double bare = per_second([] { return cfg::Config::get_trusted_device_grants().ok(); });
  if (valid < 0 || no_match < 0 || bare < 0) {
    std::cerr << "a check failed\n";
    return 1;
  }
  std::cout << "trusted_device_check_valid_128_grants " << valid << " checks/s\n";
  std::cout << "trusted_device_check_no_match_128_grants " << no_match << " checks/s\n";
  std::cout << "bare_config2_read " << bare << " reads/s\n";
  return 0;
}
