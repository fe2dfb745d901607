#include "src/ipc/sync_handle.h"

#include "libs/zqh_common/src/config/config.h"
#include "src/ipc/device_trust.h"
#include "src/ipc/reply.h"

namespace vantor::ipc {

using detail::make;
using detail::on_pool;
namespace cfg = zqh_common::config;

Task<void> handle_sync_config(IpcConnection& conn, std::optional<ConfigPair> pair) {
  if (!pair) {
    const std::function<cfg::Result<cfg::Config2>()> work = [] { return cfg::Config2::read_file(); };
    auto loaded = co_await on_pool(work);
    if (auto* text = std::get_if<std::string>(&loaded)) {
      VANTOR_IPC_REPLY(conn, make(Data::SecurityConfigError{*text}));
    } else if (auto& r = std::get<0>(loaded); !r.ok()) {
      VANTOR_IPC_REPLY(conn, make(Data::SecurityConfigError{r.error}));
    } else {
      VANTOR_IPC_REPLY(conn, make(Data::SyncConfig{ConfigPair{cfg::Config::get(), *r.value}}));
    }
    co_return;
  }
  const std::function<std::optional<std::string>()> work = [pair = std::move(*pair)] {
    return device_trust().apply_synced_config(pair.first, pair.second);
  };
  auto result = co_await on_pool(work);
  std::optional<std::string> error;
  if (auto* text = std::get_if<std::string>(&result)) error = *text;
  else error = std::get<0>(result);
  if (error) VANTOR_IPC_REPLY(conn, make(Data::SecurityConfigError{*error}));
  else VANTOR_IPC_REPLY(conn, make(Data::SyncConfig{std::nullopt}));
}

Task<void> handle_service_request(IpcConnection& conn, Data data) {
  if (auto* sync = std::get_if<Data::SyncConfig>(&data.value)) co_await handle_sync_config(conn, std::move(sync->value));
}

}  // namespace vantor::ipc
