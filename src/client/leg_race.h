#pragma once

// Racing the connection legs of one attempt (TCP, reliable UDP over IPv4 or IPv6, WebRTC, a
// relay): every leg runs at once, and the first usable stream wins. A relayed stream may be
// held back for a while in case a direct one still comes.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/error.h"
#include "libs/zqh_common/src/stream.h"
#include "src/kcp_stream.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantor::client {

// The stream one leg produced.
struct LegStream {
  zqh_common::StreamPtr stream;
  // The reliable-UDP connection under the stream, kept alive with it.
  std::shared_ptr<kcp_stream::KcpStream> reliable_udp;
  std::string name;  // "TCP", "UDP", "IPv6", "WebRTC", "Relay" or "WebSocket"
  bool direct = false;
};
using LegResult = zqh_common::Result<LegStream>;
using Leg = std::function<zqh_common::Task<LegResult>()>;

// All legs at once; the first success wins, else the error of the leg that failed last.
zqh_common::Task<LegResult> first_success(std::vector<Leg> legs);

// The primary against the first success among the fallback legs. A direct success wins at once;
// a relayed success is held up to `delay_ms` while the other side may still bring a direct
// one; a failure waits for the other side. With no fallback at all, a failed primary is
// "WebRTC failed: <error>".
zqh_common::Task<LegResult> race_with_fallback(std::optional<Leg> primary, std::vector<Leg> fallback,
                                               uint64_t delay_ms);

}  // namespace vantor::client
