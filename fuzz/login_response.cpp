// Hands arbitrary bytes, read as the peer's answer to a login, to the controlling side's readers
// in the order the session loop runs them: the trusted-device result, then the login error or
// the peer's information (what it tells of the peer, whether the peer serves the session, and
// what the session keeps of it). Nothing may crash, leak or hang, whatever the answer holds, and
// the peer's names that the session keeps read back from the peer's profile as they came.
//
// Input: one byte choosing the session kind (low three bits) and the trusted-device state of the
// connection (the next three), then the frame the peer sent.
#include "fuzz/client_session.h"
#include "fuzz/temp_home.h"
#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/config/peer_profile.h"
#include "proto/message.pb.h"
#include "src/client/io_loop/peer_notices.h"
#include "src/client/session.h"
#include "src/trusted_devices/client.h"

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <span>

namespace client = vantor::client;
namespace trusted = vantor::trusted_devices;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vantor::fuzz::use_temp_home();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  auto msg = base::parse<zqh::Message>(std::span(data + 1, size - 1));
  if (!msg || !msg.value->has_login_response()) return 0;
  const zqh::LoginResponse& response = msg.value->login_response();

  constexpr zqh::ConnType kinds[] = {zqh::DEFAULT_CONN, zqh::FILE_TRANSFER, zqh::PORT_FORWARD,
                                     zqh::RDP,          zqh::VIEW_CAMERA,   zqh::TERMINAL};
  auto session = vantor::fuzz::headless_session(kinds[(choice & 7) % std::size(kinds)]);

  std::optional<trusted::TrustedHostContext> context;
  if (choice & 0x08) {
    context.emplace(trusted::TrustedHostContext{"127.0.0.1:21118", {"direct-ip:127.0.0.1:21118", {}}, std::nullopt});
    context->enrollment_requested = (choice & 0x10) != 0;
    context->credential_presented = (choice & 0x20) != 0;
  }
  trusted::handle_trusted_device_login_result(context ? &*context : nullptr, response, *session);
  if (response.union_case() == zqh::LoginResponse::kError) {
    (void)session->handle_login_error(response.error());
  } else if (response.has_peer_info()) {
    client::PeerFacts facts;
    client::record_peer_facts(facts, response.peer_info());
    if (client::peer_serves_session(*session, facts, response.peer_info())) {
      session->handle_peer_info(response.peer_info());
    } else {
      session->write([&](client::SessionLoginState& s) { s.handle_peer_info(response.peer_info()); });
    }
  }
  const auto [kept, peer_id] = session->read([](const client::SessionLoginState& s) {
    return std::make_pair(s.peer_info.has_value(), s.peer_id);
  });
  if (kept) {
    const auto stored = zqh_common::config::PeerProfile::load(peer_id).info;
    const auto& info = response.peer_info();
    if (stored.username != info.username() || stored.hostname != info.hostname() || stored.platform != info.platform()) {
      std::abort();
    }
  }
  session->close();
  return 0;
}
