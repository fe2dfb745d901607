#include "src/client/connect.h"

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/async/timeout.h"
#include "libs/zqh_common/src/config/options.h"
#include "libs/zqh_common/src/socket_client.h"
#include "libs/zqh_common/src/tcp/session_cipher.h"
#include "libs/zqh_common/src/wire/handshake.h"
#include "src/client/log.h"
#include "src/client/login.h"
#include "src/client/session.h"

#include <sodium.h>

#include <regex>

namespace vantor::client {

using zqh_common::Error;
using zqh_common::Result;
using zqh_common::Task;

namespace {

const std::regex& ipv4_pattern() {
  static const std::regex re(
      R"(^(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)(:\d+)?$)");
  return re;
}
const std::regex& ipv6_pattern() {
  static const std::regex re(zqh_common::kIpv6AddrPattern);
  return re;
}
const std::regex& domain_pattern() {
  static const std::regex re(R"(^([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z][a-z-]{0,61}[a-z]:\d{1,5}$)",
                             std::regex::icase);
  return re;
}

}  // namespace

std::optional<std::string> direct_dial_target(std::string_view peer_id) {
  const std::string id(peer_id);
  if (std::regex_match(id, ipv4_pattern()) || std::regex_match(id, ipv6_pattern())) {
    return zqh_common::with_default_port(id, kDirectDialPort);
  }
  if (std::regex_match(id, domain_pattern())) return id;
  return std::nullopt;
}

Task<Result<SecuredPeer>> secure_connection(zqh_common::Stream& stream, std::string peer_id,
                                            std::optional<std::string> signing_key) {
  auto frame = co_await zqh_common::timeout(kConnectTimeoutMs, stream.next());
  if (!frame) co_return frame.error();
  if (!*frame) co_return Error::broken_pipe("Reset by the peer");
  const auto& bytes = **frame;
  std::optional<base::Result<zqh::Message>> first = base::parse<zqh::Message>(std::span<const uint8_t>(bytes));
  if (!*first) co_return Error::invalid_data("Handshake failed: invalid message format");
  auto identity = zqh_common::check_peer_first_message(first, signing_key, peer_id, false, std::nullopt);
  if (!identity.identity) co_return Error::other(identity.error);

  const auto& id = *identity.identity;
  const uint32_t version = zqh_common::choose_kx_version(id.kx_version(), false);
  auto made = zqh_common::make_session_offer(id.public_key(), version);
  if (!made) co_return Error::other(made.error);
  auto& offer = *made.value;
  zqh::Message answer;
  *answer.mutable_public_key() = offer.answer;
  auto wipe = [&offer] { sodium_memzero(offer.session_key.data(), offer.session_key.size()); };
  auto sent = co_await zqh_common::timeout(kConnectTimeoutMs, stream.send(answer));
  if (!sent) {
    wipe();
    co_return sent.error();
  }
  auto key = zqh_common::SecretKey::from(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(offer.session_key.data()), offer.session_key.size()));
  wipe();
  if (!key) co_return Error::other("Handshake failed: invalid session key");
  zqh_common::KeyExchangeTranscript transcript;
  transcript.initiator_public_key.assign(offer.answer.asymmetric_value().begin(), offer.answer.asymmetric_value().end());
  transcript.acceptor_public_key.assign(id.public_key().begin(), id.public_key().end());
  transcript.advertised_version = id.kx_version();
  transcript.chosen_version = version;
  if (version == 0) client_log()->warn("peer offers only key-exchange version 0");
  auto installed = stream.set_key(std::move(*key), true, transcript);
  if (!installed) co_return installed.error();
  co_return SecuredPeer{signing_key, identity.verified, id.device_id()};
}

Task<bool> incoming_only_allows(Session& session) {
  auto current = [&session] {
    return session.read([](const SessionLoginState& s) { return std::make_tuple(s.conn_type, s.peer_id, s.switch_uuid); });
  };
  const auto [conn_type, peer_id, uuid] = current();
  if (conn_type != zqh::DEFAULT_CONN || !uuid || !parse_switch_uuid(*uuid)) co_return false;
  if (!co_await confirm_switch_sides_uuid(peer_id, *uuid, false)) co_return false;
  // The session must still be the one the switch was confirmed for.
  const auto [_, peer_id_now, uuid_now] = current();
  co_return peer_id_now == peer_id && uuid_now == uuid;
}

Task<Result<StartOutcome>> start_connection(std::shared_ptr<Session> session) {
  const std::string peer_id = session->write([](SessionLoginState& s) {
    s.direct = DirectState::Unknown;
    s.peer_data_received = false;
    return s.peer_id;
  });
  auto establish = [&]() -> Task<Result<StartOutcome>> {
    if (zqh_common::config::is_incoming_only() && !co_await incoming_only_allows(*session)) {
      co_return Error::other("Incoming only mode");
    }
    auto target = direct_dial_target(peer_id);
    if (!target) {
      co_return Error::other("Failed to connect via rendezvous server: no rendezvous server is configured");
    }
    auto stream = co_await zqh_common::open_stream(*target, kConnectTimeoutMs);
    if (!stream) co_return stream.error();
    auto secured = co_await secure_connection(**stream, peer_id, std::nullopt);
    if (!secured) {
      (*stream)->close();
      co_return secured.error();
    }
    StartOutcome outcome;
    outcome.stream = std::move(*stream);
    outcome.direct = true;
    outcome.leg = "TCP";
    outcome.identity_verified = secured->verified;
    outcome.peer_device_id = secured->device_id;
    co_return outcome;
  };
  auto result = co_await establish();
  if (!result) {
    auto error = result.error();
    if (error.message.size() > 5 && error.message.starts_with("Failed")) error.message += ": Please try later";
    co_return error;
  }
  co_return result;
}

}  // namespace vantor::client
