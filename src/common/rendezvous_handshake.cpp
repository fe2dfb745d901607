#include "src/common/rendezvous_handshake.h"

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/async/timeout.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/wire/handshake.h"
#include "proto/rendezvous.pb.h"

#include <sodium.h>

namespace vantor::common {

using zqh_common::Error;
using zqh_common::Result;
using zqh_common::Task;

namespace {

zqh_common::Bytes to_bytes(const std::string& s) { return zqh_common::Bytes(s.begin(), s.end()); }

}  // namespace

Task<Result<bool>> secure_rendezvous_handshake(zqh_common::Stream& stream, std::string_view server_key_base64,
                                               bool log_success) {
  auto server_key = zqh_common::decode_server_key(server_key_base64);
  if (!server_key) co_return Error::other(std::string(zqh_common::handshake_error::kInvalidServerKey));

  auto frame = co_await zqh_common::timeout(kRendezvousTimeoutMs, stream.next());
  if (!frame && frame.error() == Error::deadline_elapsed()) co_return frame.error();
  if (!frame || !*frame) co_return false;
  auto message = base::parse<zqh::RendezvousMessage>(std::span<const uint8_t>(**frame));
  if (!message || !message.value->has_key_exchange()) co_return false;

  auto server = zqh_common::check_server_key_exchange(message.value->key_exchange(), *server_key);
  if (!server) co_return Error::other(server.error);

  auto answered = zqh_common::answer_server_key_exchange(*server.value);
  if (!answered) co_return Error::other(answered.error);
  auto& answer = *answered.value;
  zqh_common::SecretKey session_key(
      std::span<const uint8_t, 32>(reinterpret_cast<const uint8_t*>(answer.session_key.data()), 32));
  sodium_memzero(answer.session_key.data(), answer.session_key.size());
  const uint32_t chosen = answer.answer.version();

  zqh::RendezvousMessage reply;
  *reply.mutable_key_exchange() = answer.answer;
  auto sent = co_await zqh_common::timeout(kRendezvousTimeoutMs, stream.send(reply));
  if (!sent) co_return sent.error();

  zqh_common::KeyExchangeTranscript transcript{to_bytes(answer.answer.keys(0)), to_bytes(server.value->ephemeral_key),
                                               server.value->version, chosen};
  auto installed = stream.set_key(std::move(session_key), true, transcript);
  if (!installed) co_return installed.error();

  auto log = zqh_common::log::target("vantor::common");
  if (chosen == 0)
    log->warn("Rendezvous server offers only key exchange version 0 (one key for both directions): insecure");
  if (log_success) log->info("Connection secured");
  co_return true;
}

Task<Result<void>> secure_rendezvous_connection(zqh_common::Stream& stream, std::string_view server_key_base64) {
  auto secured = co_await secure_rendezvous_handshake(stream, server_key_base64, true);
  if (!secured) co_return secured.error();
  if (!*secured) co_return Error::other(std::string(kNoKeyExchangeError));
  co_return Result<void>{};
}

}  // namespace vantor::common
