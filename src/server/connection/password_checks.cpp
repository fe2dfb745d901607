#include "src/server/connection/password_checks.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/instance_slot.h"
#include "libs/zqh_common/src/config/permanent_password/permanent_password.h"
#include "libs/zqh_common/src/wire/password_proof.h"
#include "src/server/connection/log.h"

#include <cstring>
#include <mutex>

namespace vantor::server {

namespace cfg = zqh_common::config;

namespace {

struct TemporaryPasswordTracker {
  std::mutex mutex;
  std::string password;
  int32_t failures = 0;
};

TemporaryPasswordTracker& tracker() {
  static TemporaryPasswordTracker t;
  return t;
}

}  // namespace

bool password_hash_matches(const PasswordAttempt& a, std::span<const uint8_t, 32> hash) {
  if (a.answer.size() != 32) return false;
  zqh_common::PasswordHash h;
  std::memcpy(h.data(), hash.data(), 32);
  return zqh_common::proof_matches(a.answer, h, a.challenge);
}

bool password_matches(const PasswordAttempt& a, std::string_view password) {
  auto h = zqh_common::password_hash(password, a.salt);
  return password_hash_matches(a, h);
}

PasswordSource validate_password(const PasswordAttempt& a, bool logon_screen) {
  if (cfg::temporary_password_enabled()) {
    auto temporary = cfg::get_temporary_password();
    if (!temporary.empty() && password_matches(a, temporary)) {
      auto now = zqh_common::clock().now();
      with_session_record(
          a.key,
          [&](RecentSession* r) {
            r->password = temporary;
            r->tfa = false;
          },
          [&] {
            auto instant = std::make_shared<SharedInstant>();
            instant->at = now;
            return std::optional<RecentSession>(RecentSession{temporary, instant, false});
          });
      note_temporary_password_result(true, a.ip);
      return PasswordSource::Temporary;
    }
  }
  const bool permanent_enabled = cfg::permanent_password_enabled();
  if (!permanent_enabled && !logon_screen) return PasswordSource::None;
  if (cfg::get_instance_slot()) return PasswordSource::None;
  auto [stored, salt] = cfg::Config::get_permanent_password_storage();
  bool matched = false;
  if (!stored.empty()) {
    if (!cfg::is_valid_permanent_password_storage(stored, salt)) return PasswordSource::None;
    if (auto hash = cfg::decode_permanent_password_hash(stored)) {
      matched = password_hash_matches(a, *hash);
    } else {
      matched = password_matches(a, stored);
    }
  } else {
    // The built-in password setting (empty unless the deployment sets one).
    auto [hard, hard_salt] = cfg::Config::get_hard_password_and_salt();
    if (hard.empty() || !cfg::is_hash_storage_consistent(hard, hard_salt)) return PasswordSource::None;
    if (hard_salt.empty()) {
      matched = password_matches(a, hard);
    } else if (auto hash = cfg::decode_plain_password_hash(hard)) {
      matched = password_hash_matches(a, *hash);
    }
  }
  if (!matched) return PasswordSource::None;
  if (logon_screen && !permanent_enabled) conn_log()->info("Permanent password accepted via logon-screen fallback");
  return PasswordSource::Permanent;
}

void note_temporary_password_result(bool success, const std::string& ip) {
  if (!cfg::temporary_password_enabled()) return;
  auto& t = tracker();
  std::lock_guard lock(t.mutex);
  auto current = cfg::get_temporary_password();
  if (current.empty()) return;
  if (current != t.password) {
    t.password = current;
    t.failures = success ? 0 : 1;
    return;
  }
  if (success) {
    t.failures = 0;
    return;
  }
  if (++t.failures >= kWrongTemporaryAnswersBeforeRotation) {
    cfg::update_temporary_password();
    conn_log()->warn("Temporary password rotated after too many consecutive wrong attempts: failures={}, ip={}",
                     t.failures, ip);
    t.password = cfg::get_temporary_password();
    t.failures = 0;
  }
}

bool is_recent_session(const PasswordAttempt& a) {
  prune_session_records(zqh_common::clock().now(), kRecentSessionWindow);
  std::string password;
  bool found = false;
  with_session_record(a.key, [&](RecentSession* r) {
    if (!r) return;
    found = true;
    password = r->password;
  });
  // A record without a password (made for the second factor) never admits a login.
  if (!found || a.answer.empty() || password.empty()) return false;
  if (!password_matches(a, password)) return false;
  conn_log()->info("is recent session");
  return true;
}

bool is_recent_session_tfa(const PeerSessionKey& key) {
  prune_session_records(zqh_common::clock().now(), kRecentSessionWindow);
  bool tfa = false;
  with_session_record(key, [&](RecentSession* r) { tfa = r && r->tfa; });
  if (tfa) conn_log()->info("is recent session");
  return tfa;
}

void reset_password_tracker_for_tests() {
  auto& t = tracker();
  std::lock_guard lock(t.mutex);
  t.password.clear();
  t.failures = 0;
}

}  // namespace vantor::server
