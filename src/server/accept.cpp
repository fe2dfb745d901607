#include "src/server/accept.h"

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/async/timeout.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/wire/handshake.h"
#include "proto/message.pb.h"
#include "proto/rendezvous.pb.h"
#include "src/server/connection/connection.h"
#include "src/server/connection/log.h"
#include "src/server/connection/unauth_registry.h"

#include <sodium.h>

namespace vantor::server {

namespace asio = boost::asio;
namespace cfg = zqh_common::config;
using zqh_common::Error;
using zqh_common::Result;
using zqh_common::Task;

namespace {

// Wipes a string's bytes before it goes away.
struct Wiped {
  std::string& s;
  ~Wiped() { sodium_memzero(s.data(), s.size()); }
};

}  // namespace

Task<Result<void>> secure_accepted_stream(zqh_common::Stream& stream) {
  auto pair = cfg::Config::get_key_pair();
  if (pair.public_key.size() != 32 || pair.secret_key.size() != 64) {
    co_return Error::other("Handshake failed: this machine has no valid signing key");
  }
  std::string sign_secret(pair.secret_key.begin(), pair.secret_key.end());
  Wiped wipe_sign{sign_secret};
  sodium_memzero(pair.secret_key.data(), pair.secret_key.size());
  auto box = zqh_common::make_box_key_pair();
  Wiped wipe_box{box.secret_key};

  auto fingerprint = co_await stream.webrtc_fingerprint(false);
  const uint32_t offered = fingerprint ? 0 : 1;
  if (fingerprint && fingerprint->empty()) co_return Error::other("WebRTC local DTLS fingerprint unavailable");

  zqh::SignedIdentity identity;
  identity.set_device_id(cfg::Config::get_id());
  identity.set_public_key(box.public_key);
  if (fingerprint) identity.set_webrtc_fingerprint(*fingerprint);
  identity.set_kx_version(offered);
  zqh::Message signed_msg;
  signed_msg.mutable_signed_id()->set_id(zqh_common::sign_identity(identity, sign_secret));
  auto sent = co_await zqh_common::timeout(kHandshakeTimeoutMs, stream.send(signed_msg));
  if (!sent) co_return sent.error();

  auto next = co_await zqh_common::timeout(kHandshakeTimeoutMs, stream.next());
  if (!next) co_return next.error();
  if (!*next) co_return Error::other("Failed to receive public key");
  auto reply = base::parse<zqh::Message>(std::span<const uint8_t>(**next));
  if (!reply) co_return Error::other("Handshake failed: invalid message format");
  if (!reply.value->has_public_key()) co_return Error::other("Handshake failed: invalid message type");
  const auto& pk = reply.value->public_key();
  // No session runs in clear text, so a stranger's empty key only ends this connection: it
  // does not get to mark our registered key unconfirmed.
  if (pk.asymmetric_value().empty()) co_return Error::other("Handshake failed: the peer sent no session key");
  auto accepted = zqh_common::accept_public_key(pk, box.secret_key, offered);
  if (!accepted) co_return Error::other(accepted.error);
  if (!accepted.value->session_key) co_return Error::other("Handshake failed: the peer sent no session key");
  // The opened key is wiped on every way out, a refusal below included.
  Wiped wipe_session{*accepted.value->session_key};
  if (offered == 1 && accepted.value->kx_version == 0) {
    co_return Error::other("Handshake failed: key exchange version 0 refused, 1 was offered");
  }
  auto key = zqh_common::SecretKey::from(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(accepted.value->session_key->data()), accepted.value->session_key->size()));
  if (!key) co_return Error::other("Handshake failed: invalid secret key length from peer");
  zqh_common::KeyExchangeTranscript transcript;
  transcript.initiator_public_key.assign(pk.asymmetric_value().begin(), pk.asymmetric_value().end());
  transcript.acceptor_public_key.assign(box.public_key.begin(), box.public_key.end());
  transcript.advertised_version = offered;
  transcript.chosen_version = accepted.value->kx_version;
  co_return stream.set_key(std::move(*key), false, transcript);
}

Task<Result<void>> accept_peer_connection(ServerPtr server, zqh_common::StreamPtr stream, asio::ip::tcp::endpoint peer,
                                          AcceptOptions options) {
  using namespace asio::experimental::awaitable_operators;
  peer = normalize_peer(options.relayed_peer.value_or(peer));
  const ConnId id = server->write([](Server& s) { return ++s.id_count; });
  auto guard = register_unauthenticated(id, peer.address());
  if (!guard) {
    stream->close();
    co_return Error::other("too many unauthenticated connections from " + peer.address().to_string());
  }
  stream->set_max_frame_size(kUnauthenticatedFrameCap);
  auto signal = guard->signal();
  auto evicted = [signal]() -> Task<void> { co_await signal->wait(); };
  auto raced = co_await (secure_accepted_stream(*stream) || evicted());
  if (raced.index() == 1) {
    stream->close();
    co_return Error::other("evicted to make room for a newer unauthenticated connection");
  }
  if (auto& handshake = std::get<0>(raced); !handshake) {
    stream->close();
    co_return handshake.error();
  }
  server_log()->info("wake up display");
  ConnectionArgs args;
  args.peer = peer;
  args.stream = std::move(stream);
  args.id = id;
  args.server = server;
  args.guard = std::move(guard);
  args.control_permissions = options.control_permissions;
  args.conn_audit_ref = std::move(options.conn_audit_ref);
  co_await run_connection(std::move(args));
  co_return Result<void>{};
}

}  // namespace vantor::server
