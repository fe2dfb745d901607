#include "src/server/connection/legacy_login.h"

#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/wire/password_proof.h"
#include "src/qv_migrate/qv_migrate.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vantor::server {

namespace asio = boost::asio;

namespace {

asio::thread_pool& blocking_pool() {
  static asio::thread_pool pool(2);
  return pool;
}

}  // namespace

bool previous_password_route_open(bool secured, std::string_view challenge) {
  return secured && challenge.starts_with(zqh_common::kLegacyChallengePrefix) &&
         qv_migrate::previous_passwords()->has_previous_password_hashes();
}

zqh_common::Task<bool> accept_previous_password(std::string offered, bool secured, std::string challenge) {
  if (offered.empty() || !previous_password_route_open(secured, challenge)) co_return false;
  const bool accepted = co_await asio::co_spawn(
      blocking_pool().get_executor(),
      [](std::string candidate) -> zqh_common::Task<bool> {
        co_return qv_migrate::previous_passwords()->check_previous_password(candidate);
      }(offered),
      asio::use_awaitable);
  if (!accepted) co_return false;
  zqh_common::log::target("vantor::qv_migrate")->info("Previous agent fixed password accepted");
  co_await asio::co_spawn(
      blocking_pool().get_executor(),
      [](std::string password) -> zqh_common::Task<void> {
        qv_migrate::adopt_previous_password(password);
        co_return;
      }(std::move(offered)),
      asio::use_awaitable);
  co_return true;
}

}  // namespace vantor::server
