#pragma once

// A relayed peer stream: the rendezvous server is asked to have the peer meet us at a relay
// server under a fresh UUID, then we open our side there.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/error.h"
#include "libs/zqh_common/src/stream.h"
#include "proto/rendezvous.pb.h"

#include <string>

namespace vantor::client {

inline constexpr int32_t kRelayPort = 21117;
inline constexpr uint64_t kRelayTimeoutMs = 18'000;

struct RelayRequest {
  std::string relay_server;
  std::string peer_id;
  std::string rendezvous_server;
  std::string rendezvous_key;
  std::string token;
  std::string switch_code;
  bool secure = false;  // the punch answer carried a signed peer key
  zqh::ConnType conn_type = zqh::DEFAULT_CONN;
};

// Up to three requests (one connection each) until the rendezvous server accepts one; then
// our side of the relay. Errors: the refusal's reason, "Timeout", or the connect failures.
zqh_common::Task<zqh_common::Result<zqh_common::StreamPtr>> request_relay(RelayRequest request);

// Opens our side of the relay `relay_server` (default port 21117) for `uuid`.
zqh_common::Task<zqh_common::Result<zqh_common::StreamPtr>> create_relay(std::string uuid, std::string relay_server,
                                                                        std::string peer_id,
                                                                        std::string rendezvous_key,
                                                                        zqh::ConnType conn_type);

}  // namespace vantor::client
