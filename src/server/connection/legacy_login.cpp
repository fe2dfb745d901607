#include "src/server/connection/legacy_login.h"

#include "libs/zqh_common/src/async/blocking.h"
#include "libs/zqh_common/src/config/instance_slot.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/wire/password_proof.h"
#include "src/qv_migrate/qv_migrate.h"


namespace vantor::server {

bool previous_password_route_open(bool secured, std::string_view challenge) {
  return secured && challenge.starts_with(zqh_common::kLegacyChallengePrefix) && !zqh_common::config::get_instance_slot() &&
         qv_migrate::previous_passwords()->has_previous_password_hashes();
}

zqh_common::Task<bool> accept_previous_password(std::string offered, bool secured, std::string challenge) {
  if (offered.empty() || !previous_password_route_open(secured, challenge)) co_return false;
  auto check = [candidate = offered] { return qv_migrate::previous_passwords()->check_previous_password(candidate); };
  const bool accepted = co_await zqh_common::run_blocking(std::move(check));
  if (!accepted) co_return false;
  zqh_common::log::target("vantor::qv_migrate")->info("Previous agent fixed password accepted");
  auto adopt = [password = std::move(offered)] { qv_migrate::adopt_previous_password(password); };
  co_await zqh_common::run_blocking(std::move(adopt));
  co_return true;
}

}  // namespace vantor::server
