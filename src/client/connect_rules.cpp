#include "src/client/connect_rules.h"

#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/options.h"
#include "src/common/api_server.h"
#include "src/common/builtin_config.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace vantor::client {

bool leg_option_enabled(const std::string& key) {
  return zqh_common::config::option_value_to_bool(key, common::get_local_option_adjusted(key));
}

bool tcp_punch_enabled() {
  if (leg_option_enabled("enable-tcp-punch")) return true;
  if (leg_option_enabled("enable-udp-punch") || leg_option_enabled("enable-ipv6-punch")) return false;
  return !leg_option_enabled("enable-webrtc");
}

uint64_t parse_relay_fallback_delay_ms(std::string_view seconds) {
  auto is_blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!seconds.empty() && is_blank(seconds.front())) seconds.remove_prefix(1);
  while (!seconds.empty() && is_blank(seconds.back())) seconds.remove_suffix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), value);
  if (seconds.empty() || ec != std::errc() || end != seconds.data() + seconds.size()) return kDefaultRelayFallbackDelayMs;
  if (!std::isfinite(value) || value <= 0) return kDefaultRelayFallbackDelayMs;
  return static_cast<uint64_t>(std::round(value * 1000));
}

uint64_t relay_fallback_delay_ms() {
  return parse_relay_fallback_delay_ms(zqh_common::config::LocalConfig::get_option("relay-fallback-delay"));
}

uint64_t connect_timeout_ms(const ConnectTimeoutInputs& in, const std::function<int32_t()>& ask_local_nat) {
  uint64_t t = 0;
  if (in.is_local || in.peer_nat == zqh::SYMMETRIC) {
    t = kMinConnectTimeoutMs;
  } else if (!in.has_relay_server) {
    return kLongConnectTimeoutMs;
  } else if (in.peer_nat == zqh::ASYMMETRIC) {
    int32_t local = in.local_nat;
    if (local == zqh::UNKNOWN_NAT && ask_local_nat) local = ask_local_nat();
    if (local == zqh::ASYMMETRIC) {
      if (in.direct_failures < 1) return kLongConnectTimeoutMs;
      t = in.punch_time_ms * 6;
    } else if (local == zqh::SYMMETRIC) {
      t = kMinConnectTimeoutMs;
    }
  }
  if (t == 0) t = in.direct_failures > 0 ? in.punch_time_ms * 3 : in.punch_time_ms * 6;
  return std::max(t, kMinConnectTimeoutMs);
}

std::string legs_text(const LegsAdvertised& legs) {
  std::string text;
  auto add = [&text](bool on, const char* name) {
    if (!on) return;
    if (!text.empty()) text += '+';
    text += name;
  };
  add(legs.udp, "UDP");
  add(legs.tcp, "TCP");
  add(legs.ipv6, "IPv6");
  add(legs.webrtc, "WebRTC");
  return text.empty() ? "Relay" : text;
}

std::optional<int32_t> updated_direct_failures(int32_t stored, bool direct, bool relay_only) {
  if (relay_only || (stored == 0) == direct) return std::nullopt;
  return direct ? 0 : 1;
}

namespace {

// Removes a trailing "/r" or "\r"; true when there was one.
bool strip_relay_suffix(std::string& id) {
  if (id.size() < 2 || id.back() != 'r') return false;
  const char slash = id[id.size() - 2];
  if (slash != '/' && slash != '\\') return false;
  id.resize(id.size() - 2);
  return true;
}

std::string up_to(std::string_view text, char separator) {
  return std::string(text.substr(0, text.find(separator)));
}

}  // namespace

PeerTarget parse_peer_target(std::string_view typed) {
  PeerTarget target;
  const auto at = typed.find('@');
  if (at == std::string_view::npos) {
    target.id = std::string(typed);
    target.force_relay = strip_relay_suffix(target.id);
    return target;
  }
  std::string raw_id(typed.substr(0, at));
  const std::string server_part = up_to(typed.substr(at + 1), '@');
  const auto question = server_part.find('?');
  const std::string server = server_part.substr(0, question);
  std::string key;
  if (server == "public") {
    key = std::string(common::kBuiltinRendezvousKey);
  } else if (question != std::string::npos) {
    const std::string args = up_to(std::string_view(server_part).substr(question + 1), '?');
    size_t start = 0;
    while (start <= args.size()) {
      const size_t end = std::min(args.find('&', start), args.size());
      const std::string piece = args.substr(start, end - start);
      if (const auto eq = piece.find('='); eq != std::string::npos) {
        std::string name = piece.substr(0, eq);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (name == "key") key = piece.substr(eq + 1);
      }
      start = end + 1;
    }
  }
  target.force_relay = strip_relay_suffix(raw_id);
  target.id = raw_id + "@" + server;
  target.other_server = PeerTarget::OtherServer{raw_id, server, key};
  return target;
}

}  // namespace vantor::client
