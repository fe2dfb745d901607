#include "src/qv_migrate/qv_migrate.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/log.h"

#include <mutex>

namespace vantor::qv_migrate {

namespace {

class NothingStored final : public PreviousPasswords {
 public:
  bool has_previous_password_hashes() override { return false; }
  bool check_previous_password(const std::string&) override { return false; }
  void remove_previous_password_hashes() override {}
};

std::mutex g_mutex;
std::shared_ptr<PreviousPasswords> g_installed;

const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = zqh_common::log::target("vantor::qv_migrate");
  return logger;
}

}  // namespace

std::shared_ptr<PreviousPasswords> previous_passwords() {
  std::lock_guard lock(g_mutex);
  if (!g_installed) g_installed = std::make_shared<NothingStored>();
  return g_installed;
}

void set_previous_passwords(std::shared_ptr<PreviousPasswords> passwords) {
  std::lock_guard lock(g_mutex);
  g_installed = std::move(passwords);
}

bool legacy_challenge_wanted(bool secured) { return secured && previous_passwords()->has_previous_password_hashes(); }

void adopt_previous_password(const std::string& password) {
  namespace cfg = zqh_common::config;
  if (!cfg::Config::set_permanent_password(password)) {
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
