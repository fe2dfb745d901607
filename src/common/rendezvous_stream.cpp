#include "src/common/rendezvous_stream.h"

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/config/config.h"
#include "src/common/builtin_config.h"
#include "src/common/ipc_services.h"
#include "src/common/rendezvous_handshake.h"

namespace vantor::common {

zqh_common::Task<std::optional<zqh::RendezvousMessage>> next_rendezvous_message(zqh_common::Stream& stream,
                                                                                std::optional<uint64_t> timeout_ms) {
  for (int read = 0; read < 2; ++read) {
    auto frame = co_await stream.next_timeout(timeout_ms.value_or(kRendezvousTimeoutMs));
    if (!frame || !*frame) co_return std::nullopt;
    auto message = base::parse<zqh::RendezvousMessage>(std::span<const uint8_t>(**frame));
    if (!message) co_return std::nullopt;
    if (!message.value->has_key_exchange()) co_return std::move(*message.value);
  }
  co_return std::nullopt;
}

zqh_common::Task<std::string> rendezvous_server_key(bool from_local_config) {
  std::string key;
  if (from_local_config) {
    key = zqh_common::config::Config::get_option("key");
  } else {
    auto options = co_await ipc_services().get_options_async();
    if (auto it = options.find("key"); it != options.end()) key = it->second;
  }
  if (key.empty()) key = kBuiltinRendezvousKey;
  co_return key;
}

}  // namespace vantor::common
