#include "src/client/relay.h"

#include "libs/zqh_common/src/socket_client.h"
#include "libs/zqh_common/src/wire/rendezvous_rules.h"
#include "src/client/log.h"
#include "src/common/rendezvous_handshake.h"
#include "src/common/rendezvous_stream.h"
#include "src/rendezvous_mediator/answer_routes.h"

namespace vantor::client {

using zqh_common::Error;
using zqh_common::Result;
using zqh_common::StreamPtr;
using zqh_common::Task;

Task<Result<StreamPtr>> request_relay(RelayRequest request) {
  for (int attempt = 1; attempt <= 3; ++attempt) {
    auto opened = co_await zqh_common::open_stream(request.rendezvous_server, kRelayTimeoutMs);
    if (!opened) co_return Error::other("Failed to connect to rendezvous server: " + opened.error().message);
    StreamPtr stream = std::move(*opened);
    if (!request.rendezvous_key.empty() && (!request.token.empty() || !request.switch_code.empty())) {
      auto secured = co_await common::secure_rendezvous_connection(*stream, request.rendezvous_key);
      if (!secured) co_return secured.error();
    }
    std::string uuid = rendezvous_mediator::new_relay_uuid();
    client_log()->info("#{} request relay attempt, id: {}, uuid: {}, relay_server: {}, secure: {}", attempt,
                       request.peer_id, uuid, request.relay_server, request.secure);
    zqh::RendezvousMessage message;
    auto* relay = message.mutable_request_relay();
    relay->set_id(request.peer_id);
    relay->set_uuid(uuid);
    relay->set_relay_server(request.relay_server);
    relay->set_secure(request.secure);
    // The account's token only goes over a secured connection (none without a rendezvous key).
    if (stream->is_secured()) relay->set_token(request.token);
    relay->set_switch_code(request.switch_code);
    relay->set_conn_type(zqh::DEFAULT_CONN);
    auto sent = co_await stream->send(message);
    if (!sent) co_return sent.error();
    auto answer = co_await common::next_rendezvous_message(*stream, kRelayTimeoutMs);
    if (!answer || !answer->has_relay_response()) continue;
    const auto& response = answer->relay_response();
    if (!response.refuse_reason().empty()) co_return Error::other(response.refuse_reason());
    // The answer may name another relay; ours is the one the peer was told about.
    co_return co_await create_relay(std::move(uuid), request.relay_server, request.peer_id, request.rendezvous_key,
                                    request.conn_type);
  }
  co_return Error::other("Timeout");
}

Task<Result<StreamPtr>> create_relay(std::string uuid, std::string relay_server, std::string peer_id,
                                     std::string rendezvous_key, zqh::ConnType conn_type) {
  if (auto bad = zqh_common::check_relay_uuid(uuid)) co_return Error::invalid_input(*bad);
  const std::string address = zqh_common::with_default_port(relay_server, kRelayPort);
  auto opened = co_await zqh_common::open_stream(address, kRelayTimeoutMs);
  if (!opened) co_return Error::other("Failed to connect to relay server: " + opened.error().message);
  zqh::RendezvousMessage message;
  auto* relay = message.mutable_request_relay();
  relay->set_id(peer_id);
  relay->set_uuid(uuid);
  relay->set_licence_key(rendezvous_key);
  relay->set_conn_type(conn_type);
  auto sent = co_await (*opened)->send(message);
  if (!sent) co_return sent.error();
  co_return std::move(*opened);
}

}  // namespace vantor::client
