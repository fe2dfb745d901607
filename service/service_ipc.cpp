#include "service/service_ipc.h"

#include "libs/zqh_common/src/lib/log.h"
#include "src/common/process.h"
#include "src/common/synced_config.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vantor::service {

namespace asio = boost::asio;
namespace cfg = zqh_common::config;
using ipc::Data;
using zqh_common::Task;

namespace {

asio::thread_pool& record_worker() {
  static asio::thread_pool pool(1);
  return pool;
}

// The pair as this service has it: the main record from memory, the second as stored (the grants
// live only in the file).
Task<Data> configuration_answer() {
  Data answer;
  auto stored = cfg::Config2::read_file();
  if (!stored.ok()) {
    answer.value = Data::SecurityConfigError{stored.error};
  } else {
    answer.value = Data::SyncConfig{std::make_pair(cfg::Config::get(), std::move(*stored.value))};
  }
  co_return answer;
}

Task<Data> store_answer(cfg::Config config, cfg::Config2 config2) {
  Data answer;
  if (auto refused = common::apply_synced_config(config, config2)) {
    answer.value = Data::SecurityConfigError{*refused};
  } else {
    answer.value = Data::SyncConfig{std::nullopt};
  }
  co_return answer;
}

}  // namespace

Task<void> handle_service_request(ipc::IpcConnection& conn, Data data) {
  auto* sync = std::get_if<Data::SyncConfig>(&data.value);
  if (!sync) co_return;
  auto log = zqh_common::log::target("vantor::service");
  Data answer;
  try {
    if (!sync->value) {
      answer = co_await asio::co_spawn(record_worker(), configuration_answer(), asio::use_awaitable);
    } else {
      answer = co_await asio::co_spawn(record_worker(),
                                       store_answer(std::move(sync->value->first), std::move(sync->value->second)),
                                       asio::use_awaitable);
      if (std::holds_alternative<Data::SecurityConfigError>(answer.value))
        log->warn("Refused synced configuration: {}", std::get<Data::SecurityConfigError>(answer.value).value);
    }
  } catch (const std::exception& e) {
    answer.value = Data::SecurityConfigError{e.what()};
  }
  auto sent = co_await conn.send(answer);
  if (!sent) log->debug("sync answer not sent: {}", sent.error().message);
}

bool run_service_ipc() {
  auto log = zqh_common::log::target("vantor::service");
  log->info("Username: {}", common::get_os_username());
  auto served = ipc::start("_service", handle_service_request);
  if (!served) {
    log->error("Failed to start ipc_service: {}", served.error().message);
    return false;
  }
  return true;
}

}  // namespace vantor::service
