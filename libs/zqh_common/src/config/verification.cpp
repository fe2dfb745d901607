// The temporary password of this process and the verification policy of the server options.

#include <shared_mutex>

#include "libs/zqh_common/src/config/instance_slot.h"
#include "libs/zqh_common/src/config/state.h"

namespace zqh_common::config {
namespace {

struct TemporaryPassword {
  std::shared_mutex mu;
  std::string value = new_temporary_password();
};
TemporaryPassword& temporary() {
  static TemporaryPassword* t = new TemporaryPassword;
  return *t;
}

}  // namespace

std::string new_temporary_password() {
  std::string len = Config::get_option("temporary-password-length");
  size_t length = len == "10" ? 10 : len == "8" ? 8 : 6;
  bool numeric = Config::get_option("allow-numeric-one-time-password") == "Y";
  return random_text(length, numeric ? std::string_view("0123456789") : kSaltAlphabet);
}

void update_temporary_password() {
  std::string fresh = new_temporary_password();
  auto& t = temporary();
  std::unique_lock lock(t.mu);
  t.value = std::move(fresh);
}

std::string get_temporary_password() {
  auto& t = temporary();
  std::shared_lock lock(t.mu);
  return t.value;
}

// An extra instance (an instance slot) takes both kinds whatever the option says; the login then
// refuses its permanent password (it would be the main instance's).
bool temporary_password_enabled() {
  return get_instance_slot() || Config::get_option("verification-method") != "use-permanent-password";
}

bool permanent_password_enabled() {
  return get_instance_slot() || Config::get_option("verification-method") != "use-temporary-password";
}

bool has_valid_password() {
  if (temporary_password_enabled() && !get_temporary_password().empty()) return true;
  return permanent_password_enabled() && Config::has_permanent_password();
}

int approve_mode() {
  std::string mode = Config::get_option("approve-mode");
  if (mode == "password") return 1;
  if (mode == "click") return 2;
  return 0;
}

bool hide_cm() {
  return approve_mode() == 1 && Config::get_option("verification-method") == "use-permanent-password" &&
         Config::get_option("allow-hide-cm") == "Y";
}

}  // namespace zqh_common::config
