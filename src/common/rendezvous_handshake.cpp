#include "src/common/rendezvous_handshake.h"

#include "libs/zqh_common/src/async/timeout.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/wire/handshake.h"
#include "proto/rendezvous.pb.h"

#include <sodium.h>

namespace vantor::common {

using zqh_common::Error;
using zqh_common::Result;
using zqh_common::Task;

std::string rendezvous_server_key() { return zqh_common::config::Config::get_option("key"); }

Task<Result<void>> secure_rendezvous_connection(zqh_common::Stream& stream, const std::string& key_text) {
  auto server_key = zqh_common::decode_server_key(key_text);
  if (!server_key) co_return Error::other(std::string(zqh_common::handshake_error::kInvalidServerKey));
  auto frame = co_await zqh_common::timeout(kRendezvousHandshakeTimeoutMs, stream.next());
  if (!frame) co_return frame.error();
  zqh::RendezvousMessage message;
  if (!*frame || !message.ParseFromArray((*frame)->data(), static_cast<int>((*frame)->size())) ||
      !message.has_key_exchange())
    co_return Error::other("The rendezvous server did not start a key exchange");
  auto checked = zqh_common::check_server_key_exchange(message.key_exchange(), *server_key);
  if (!checked) co_return Error::other(checked.error);
  auto answer = zqh_common::answer_server_key_exchange(*checked.value);
  zqh::RendezvousMessage reply;
  *reply.mutable_key_exchange() = answer.answer;
  auto sent = co_await zqh_common::timeout(kRendezvousHandshakeTimeoutMs, stream.send(reply));
  if (!sent) {
    sodium_memzero(answer.session_key.data(), answer.session_key.size());
    co_return sent.error();
  }
  auto key = zqh_common::SecretKey::from(
      {reinterpret_cast<const uint8_t*>(answer.session_key.data()), answer.session_key.size()});
  sodium_memzero(answer.session_key.data(), answer.session_key.size());
  const std::string& ours = answer.answer.keys(0);
  const std::string& theirs = checked.value->ephemeral_key;
  zqh_common::KeyExchangeTranscript transcript{
      zqh_common::Bytes(ours.begin(), ours.end()), zqh_common::Bytes(theirs.begin(), theirs.end()),
      checked.value->version, answer.answer.version()};
  auto installed = stream.set_key(std::move(*key), true, transcript);
  if (!installed) co_return installed.error();
  ZLOG_INFO("vantor::common", "Connection secured");
  co_return Result<void>{};
}

}  // namespace vantor::common
