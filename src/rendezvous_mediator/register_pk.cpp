#include "src/rendezvous_mediator/register_pk.h"

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/config/config.h"
#include "src/qv_sessions/slot_uuid.h"

#include <mutex>

namespace vantor::rendezvous_mediator {

namespace cfg = zqh_common::config;
using zqh_common::Result;
using zqh_common::Task;

std::atomic<bool> SERVER_REQUIRES_DEPLOYMENT{false};
std::atomic<bool> REGISTER_PK_SENT{false};

namespace {
std::mutex g_last_register_pk_mutex;
std::optional<zqh_common::Clock::TimePoint> g_last_register_pk;
}  // namespace

std::optional<zqh_common::Clock::TimePoint> last_register_pk() {
  std::lock_guard lock(g_last_register_pk_mutex);
  return g_last_register_pk;
}

void clear_last_register_pk() {
  std::lock_guard lock(g_last_register_pk_mutex);
  g_last_register_pk.reset();
}

Task<Result<void>> send_rendezvous_message(const zqh::RendezvousMessage& message, MediatorTransport transport) {
  if (auto* stream = std::get_if<zqh_common::Stream*>(&transport)) co_return co_await (*stream)->send(message);
  const auto& udp = std::get<UdpTransport>(transport);
  const std::string bytes = base::encode(message);
  co_return co_await udp.socket->send(base::as_bytes(bytes), udp.server);
}

Task<Result<void>> register_pk(MediatorTransport transport) {
  if (SERVER_REQUIRES_DEPLOYMENT.load()) {
    std::lock_guard lock(g_last_register_pk_mutex);
    const auto now = zqh_common::clock().now();
    if (g_last_register_pk && now - *g_last_register_pk < kDeploymentThrottle) co_return Result<void>{};
    g_last_register_pk = now;
  } else {
    clear_last_register_pk();
  }
  zqh::RendezvousMessage message;
  auto* pk = message.mutable_register_pk();
  pk->set_id(cfg::Config::get_id());
  const auto uuid = qv_sessions::instance_device_uuid();
  pk->set_uuid(std::string(uuid.begin(), uuid.end()));
  const auto pair = cfg::Config::get_key_pair();
  pk->set_pk(std::string(pair.public_key.begin(), pair.public_key.end()));
  pk->set_no_register_device(cfg::Config::no_register_device());
  auto sent = co_await send_rendezvous_message(message, transport);
  if (!sent) co_return sent;
  REGISTER_PK_SENT = true;
  co_return Result<void>{};
}

}  // namespace vantor::rendezvous_mediator
