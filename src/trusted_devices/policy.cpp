#include "src/trusted_devices/policy.h"

#include "libs/zqh_common/src/async/blocking.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/permanent_password/permanent_password.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "libs/zqh_common/src/rate_limiter.h"
#include "src/trusted_devices/auth_settings.h"
#include "src/trusted_devices/grants_store.h"
#include "src/trusted_devices/login_context.h"

#include <atomic>

namespace vantor::trusted_devices {
namespace {

namespace cfg = zqh_common::config;
namespace ps = zqh_common::password_security;
using zqh_common::Error;
using zqh_common::Result;

bool differs(const cfg::OptionMap& a, const cfg::OptionMap& b, const std::string& key) {
  auto x = a.find(key);
  auto y = b.find(key);
  if ((x == a.end()) != (y == b.end())) return true;
  return x != a.end() && x->second != y->second;
}

Result<void> revoke_without_scope() {
  Grants grants;
  if (auto reset = reset_grants(grants, std::nullopt); !reset) return reset.error();
  return save_grants(grants);
}

// After the change: new grants under the new settings' scope.
Result<void> revoke_with_current_scope() {
  auto settings = load_trusted_device_settings();
  if (!settings) return settings.error();
  Grants grants;
  if (auto reset = reset_grants(grants, settings->scope); !reset) return reset.error();
  return save_grants(grants);
}

// The revoking path of a change: revoke, change, revoke again under the new settings' scope (with
// nothing stored, only the change).
template <class Change>
Result<void> change_revoking_grants(Change change) {
  auto guard = lock_grants_storage();
  if (!guard) return guard.error();
  auto stored = grants_or_legacy_stored();
  if (!stored) return stored.error();
  if (!*stored) {
    change();
    note_trust_basis_changed();
    return {};
  }
  if (auto revoked = revoke_without_scope(); !revoked) return revoked.error();
  change();
  note_trust_basis_changed();
  return revoke_with_current_scope();
}

std::atomic<uint64_t> g_trust_basis_generation{0};

}  // namespace

bool trusted_device_options_changed(const cfg::OptionMap& a, const cfg::OptionMap& b) {
  return differs(a, b, "2fa") || differs(a, b, kEnableOption);
}

bool trusted_device_policy_changed(const cfg::OptionMap& options) {
  const cfg::OptionMap current = cfg::Config::get_options();
  const cfg::OptionMap next = effective_options_from(options);
  return trusted_device_options_changed(current, next) ||
         trusted_device_expiration_days(current) != trusted_device_expiration_days(next);
}

Result<void> apply_options_checked(const cfg::OptionMap& options) {
  // A revoking change is refused while memory and files disagree: the grants could not follow.
  if (trusted_device_options_changed(cfg::Config::get_options(), effective_options_from(options))) {
    bool stored = false;
    {
      auto guard = lock_grants_storage();
      if (!guard) return guard.error();
      auto found = grants_or_legacy_stored();
      if (!found) return found.error();
      stored = *found;
    }
    if (stored)
      if (auto settings = load_trusted_device_settings(); !settings) return settings.error();
  }
  return apply_options_with_trusted_devices(options);
}

zqh_common::Task<Result<void>> apply_options_async(cfg::OptionMap options) {
  auto work = [options = std::move(options)] { return apply_options_checked(options); };
  Result<void> applied = co_await zqh_common::run_blocking(std::move(work));
  co_return applied;
}

Result<void> apply_options_with_trusted_devices(const cfg::OptionMap& options) {
  const cfg::OptionMap next = effective_options_from(options);
  const cfg::OptionMap current = cfg::Config::get_options();
  auto store = [&] { cfg::Config::set_options(options); };

  if (!trusted_device_options_changed(current, next)) {
    const uint32_t days = trusted_device_expiration_days(next);
    if (days == trusted_device_expiration_days(current)) {
      store();
      return {};
    }
    auto guard = lock_grants_storage();
    if (!guard) return guard.error();
    auto stored = grants_or_legacy_stored();
    if (!stored) return stored.error();
    if (!*stored) {
      store();
      return {};
    }
    const int64_t now = now_millis();
    auto settings = load_trusted_device_settings();
    if (!settings) return settings.error();
    auto grants = load_grants();
    if (!grants) return grants.error();
    if (!grants->scope || !equal_in_constant_time(*grants->scope, settings->scope)) {
      static zqh_common::RateLimiter limiter(std::chrono::seconds(30));
      if (auto count = limiter.check())
        ZLOG_WARN("vantor::trusted_devices::policy", "{}",
                  zqh_common::RateLimiter::with_count(
                      "Trusted-device grants remain out of sync; applying options without changing those grants", *count));
      store();
      return {};
    }
    cap_grant_expiry(*grants, days, now);
    if (auto saved = save_grants(*grants); !saved) return saved.error();
    store();
    note_trust_basis_changed();
    return {};
  }

  return change_revoking_grants(store);
}

bool permanent_password_would_change(const std::string& password) {
  if (cfg::Config::is_disable_change_permanent_password()) return false;
  auto [storage, salt] = cfg::Config::get_permanent_password_storage();
  if (password.empty() || !storage.empty()) return !storage.empty();
  auto preset = derive_password_verifier("", salt, false);
  if (!preset.hash) return true;
  return !equal_in_constant_time(ps::sha256_concat(password, salt), *preset.hash);
}

Result<bool> set_permanent_password_with_trusted_devices(const std::string& password) {
  if (!permanent_password_would_change(password)) return cfg::Config::set_permanent_password(password);
  bool stored = false;
  auto changed = change_revoking_grants([&] { stored = cfg::Config::set_permanent_password(password); });
  if (!changed) return changed.error();
  return stored;
}

Result<void> set_salt_with_trusted_devices(const std::string& salt) {
  // A salt the store keeps (the same one, or the one a hashed password rests on) changes
  // nothing the grants were made under: they stay.
  if (!cfg::salt_would_change(salt)) {
    cfg::Config::set_salt(salt);
    return {};
  }
  return change_revoking_grants([&] { cfg::Config::set_salt(salt); });
}

uint64_t trust_basis_generation() { return g_trust_basis_generation.load(); }

void note_trust_basis_changed() { g_trust_basis_generation.fetch_add(1); }

}  // namespace vantor::trusted_devices
