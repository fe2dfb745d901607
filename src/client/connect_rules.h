#pragma once

// The choices of the connect path that follow from options, the rendezvous answer and the peer's
// record alone: which legs run, how long the direct attempt may take, how long a relayed stream
// is held back for a direct one, and how the peer's direct-failure count moves.

#include "proto/rendezvous.pb.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::client {

inline constexpr uint64_t kMinConnectTimeoutMs = 1'000;
inline constexpr uint64_t kLongConnectTimeoutMs = 18'000;
inline constexpr uint64_t kDefaultRelayFallbackDelayMs = 2'500;

// A local option of the leg switches ("enable-tcp-punch", "enable-udp-punch", ...) as a bool.
bool leg_option_enabled(const std::string& key);

// TCP punching runs when it is enabled, or when no other leg (UDP, IPv6, WebRTC) is.
bool tcp_punch_enabled();

// Seconds as text to milliseconds; anything but a finite positive number gives the default.
uint64_t parse_relay_fallback_delay_ms(std::string_view seconds);
// The option "relay-fallback-delay" through the rule above.
uint64_t relay_fallback_delay_ms();

struct ConnectTimeoutInputs {
  bool is_local = false;
  zqh::NatType peer_nat = zqh::UNKNOWN_NAT;
  bool has_relay_server = false;
  int32_t local_nat = zqh::UNKNOWN_NAT;
  int32_t direct_failures = 0;
  uint64_t punch_time_ms = 0;
};

// How long the direct legs may try. `ask_local_nat` is asked only when the local type is still
// unknown and the answer needs it.
uint64_t connect_timeout_ms(const ConnectTimeoutInputs& in, const std::function<int32_t()>& ask_local_nat);

struct LegsAdvertised {
  bool udp = false;  // the NAT test found the public port
  bool tcp = false;
  bool ipv6 = false;
  bool webrtc = false;
};
// "UDP+TCP+IPv6+WebRTC" for what is advertised, "Relay" for nothing.
std::string legs_text(const LegsAdvertised& legs);

// The new stored direct-failure count after a punched connection, or nothing when it stays.
std::optional<int32_t> updated_direct_failures(int32_t stored, bool direct, bool relay_only);

// Who the session connects to, from the identifier the user typed: "id@server?key=K" names
// another rendezvous server; a trailing "/r" or "\r" forces relay.
struct PeerTarget {
  std::string id;  // what the session is known by ("real@server" with another server)
  struct OtherServer {
    std::string real_id, server, key;
  };
  std::optional<OtherServer> other_server;
  bool force_relay = false;
};
PeerTarget parse_peer_target(std::string_view typed);

}  // namespace vantor::client
