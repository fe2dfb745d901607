#include "src/qv_migrate/qv_migrate.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/qv_migrate/legacy_hashes.h"
#include "src/trusted_devices/policy.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <filesystem>
#include <mutex>
#include <vector>

namespace vantor::qv_migrate {

namespace {

const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = zqh_common::log::target("vantor::qv_migrate");
  return logger;
}

bool pbkdf2_matches(std::string_view candidate, const LegacyPasswordHash& entry) {
  std::array<uint8_t, 32> derived{};
  if (PKCS5_PBKDF2_HMAC(candidate.data(), static_cast<int>(candidate.size()), entry.salt.data(),
                        static_cast<int>(entry.salt.size()), static_cast<int>(entry.iterations), EVP_sha256(),
                        static_cast<int>(derived.size()), derived.data()) != 1)
    return false;
  return CRYPTO_memcmp(derived.data(), entry.hash.data(), derived.size()) == 0;
}

// The hashes in the configuration folder's file. Checks are serialised (a second caller waits
// at most 2 s) and at most ten are admitted in any minute, so the file's slow hashes cannot be
// used to guess the password quickly or to tie up the machine.
class HashFilePasswords final : public PreviousPasswords {
 public:
  bool has_previous_password_hashes() override { return qv_migrate::has_previous_password_hashes(); }

  bool check_previous_password(const std::string& candidate) override {
    auto& clock = zqh_common::clock();
    const auto deadline = clock.now() + std::chrono::seconds(2);
    std::unique_lock lock(check_mutex_, std::try_to_lock);
    while (!lock.owns_lock()) {
      if (clock.now() >= deadline) {
        log()->debug("[qv-migrate] another previous password check is still running; attempt refused");
        return false;
      }
      clock.block_for(std::chrono::milliseconds(50));
      lock.try_lock();
    }
    auto entries = load_previous_password_hashes();
    if (entries.empty()) return false;
    const auto now = clock.now();
    std::erase_if(attempts_, [&](auto at) { return now - at >= std::chrono::seconds(60); });
    if (attempts_.size() >= kAttemptsPerMinute) {
      if (!last_warning_ || now - *last_warning_ >= std::chrono::seconds(60)) {
        last_warning_ = now;
        log()->warn("[qv-migrate] too many previous password checks; further attempts are refused for a minute");
      }
      return false;
    }
    attempts_.push_back(now);
    if (candidate.empty() || candidate.size() > 512) return false;
    bool matched = false;
    for (const auto& entry : entries) matched |= pbkdf2_matches(candidate, entry);  // every entry, no early exit
    return matched;
  }

  void remove_previous_password_hashes() override {
    std::lock_guard lock(remove_mutex_);
    std::error_code error;
    auto path = legacy_hash_file_path();
    if (std::filesystem::remove(path, error))
      log()->info("[qv-migrate] previous password hashes removed");
    else if (error && error != std::errc::no_such_file_or_directory)
      log()->error("[qv-migrate] previous password hashes could not be removed: {}", error.message());
  }

 private:
  static constexpr size_t kAttemptsPerMinute = 10;
  std::mutex check_mutex_, remove_mutex_;
  std::vector<zqh_common::Clock::TimePoint> attempts_;
  std::optional<zqh_common::Clock::TimePoint> last_warning_;
};

std::mutex g_mutex;
std::shared_ptr<PreviousPasswords> g_installed;

}  // namespace

std::shared_ptr<PreviousPasswords> previous_passwords() {
  std::lock_guard lock(g_mutex);
  if (!g_installed) g_installed = std::make_shared<HashFilePasswords>();
  return g_installed;
}

void set_previous_passwords(std::shared_ptr<PreviousPasswords> passwords) {
  std::lock_guard lock(g_mutex);
  g_installed = std::move(passwords);
}

bool legacy_challenge_wanted(bool secured) { return secured && previous_passwords()->has_previous_password_hashes(); }

void adopt_previous_password(const std::string& password) {
  namespace cfg = zqh_common::config;
  auto stored = trusted_devices::set_permanent_password_with_trusted_devices(password);
  if (!stored) log()->error("[qv-migrate] the previous agent password could not be stored: {}", stored.error().message);
  if (!stored || !*stored) {
    log()->warn("[qv-migrate] the previous agent password was not stored; its hashes are kept");
    return;
  }
  if (!cfg::permanent_password_enabled()) {
    cfg::Config::set_option("verification-method", "use-both-passwords");
    log()->info("[qv-migrate] permanent password verification enabled");
  }
  previous_passwords()->remove_previous_password_hashes();
  log()->info("[qv-migrate] the previous agent password is now the permanent password");
}

}  // namespace vantor::qv_migrate
