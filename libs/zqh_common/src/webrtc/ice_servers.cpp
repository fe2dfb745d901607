#include "libs/zqh_common/src/webrtc/ice_servers.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/options.h"
#include "libs/zqh_common/src/lib/log.h"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

namespace zqh_common::webrtc {
namespace {

constexpr uint16_t kDefaultPort = 3478;

std::string builtin_stun_host() { return config::BUILTIN_SETTINGS.get("stun-server").value_or(""); }

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::optional<uint16_t> parse_port(std::string_view text) {
  uint16_t port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return port;
}

std::string lower(std::string s) {
  std::ranges::transform(s, s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

struct Item {
  std::string scheme;
  std::string host;
  uint16_t port = kDefaultPort;
  std::string username;
  std::string credential;
};

// The URL's scheme: a letter, then letters, digits, "+", "-" or "."; then ":".
std::optional<std::pair<std::string, std::string_view>> split_scheme(std::string_view item) {
  size_t colon = item.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(item[0])))
    return std::nullopt;
  for (size_t i = 1; i < colon; ++i) {
    char c = item[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return std::pair{lower(std::string(item.substr(0, colon))), item.substr(colon + 1)};
}

std::optional<Item> parse_item(std::string_view text) {
  auto split = split_scheme(text);
  if (!split) return std::nullopt;
  Item item;
  item.scheme = split->first;
  if (item.scheme != "stun" && item.scheme != "stuns" && item.scheme != "turn" && item.scheme != "turns")
    return std::nullopt;
  std::string_view rest = split->second;
  if (rest.starts_with("//")) {
    auto url = boost::urls::parse_uri(text);
    if (!url) return std::nullopt;
    item.host = url->host_type() == boost::urls::host_type::ipv6 ? "[" + std::string(url->host_address()) + "]"
                                                                  : lower(std::string(url->host_address()));
    if (url->has_port() && !url->port().empty()) {
      auto port = parse_port(url->port());
      if (!port) return std::nullopt;
      item.port = *port;
    }
    if (url->has_userinfo()) {
      item.username = url->user();
      item.credential = url->password();
    }
  } else {
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (rest.empty()) return std::nullopt;
    if (rest.starts_with('[')) {
      size_t close = rest.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      item.host = "[" + std::string(rest.substr(1, close - 1)) + "]";
      std::string_view after = rest.substr(close + 1);
      if (after.starts_with(':')) item.port = parse_port(after.substr(1)).value_or(kDefaultPort);
    } else if (std::ranges::count(rest, ':') >= 2) {
      ZLOG_WARN("zqh_common::webrtc", "Ignoring ICE server {}: bracket IPv6 literals as [addr]:port", rest);
      return std::nullopt;
    } else if (size_t colon = rest.find(':'); colon != std::string_view::npos && colon > 0) {
      item.host = std::string(rest.substr(0, colon));
      auto port = parse_port(rest.substr(colon + 1));
      if (!port) {
        ZLOG_WARN("zqh_common::webrtc", "Ignoring ICE server {}: invalid port", rest);
        return std::nullopt;
      }
      item.port = *port;
    } else {
      item.host = std::string(rest);
    }
  }
  if (item.host.empty() || item.host == "[]") return std::nullopt;
  return item;
}

}  // namespace

std::vector<IceServer> parse_ice_servers(std::string_view option) {
  std::vector<IceServer> servers;
  bool has_stun = false;
  size_t pos = 0;
  while (pos <= option.size()) {
    size_t comma = option.find(',', pos);
    std::string_view text = trim(option.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    pos = comma == std::string_view::npos ? option.size() + 1 : comma + 1;
    if (text.empty()) continue;
    auto item = parse_item(text);
    if (!item) continue;
    std::string url = item->scheme + ":" + item->host + ":" + std::to_string(item->port);
    bool turn = item->scheme == "turn" || item->scheme == "turns";
    if (turn && (item->username.empty() || item->credential.empty())) {
      ZLOG_WARN("zqh_common::webrtc", "Ignoring TURN server without credentials: {} (use {}://user:pass@host:port)", url,
                item->scheme);
      continue;
    }
    has_stun = has_stun || !turn;
    servers.push_back(IceServer{{url}, item->username, item->credential});
  }
  if (!has_stun) {
    std::string host = builtin_stun_host();
    if (!host.empty()) servers.insert(servers.begin(), IceServer{{"stun:" + host + ":3478"}, "", ""});
  }
  return servers;
}

bool has_turn_server() {
  auto servers = parse_ice_servers(config::Config::get_option("ice-servers"));
  return std::ranges::any_of(servers, [](const IceServer& s) {
    return s.urls.front().starts_with("turn:") || s.urls.front().starts_with("turns:");
  });
}

std::vector<std::string> default_stun_servers() {
  std::string host = builtin_stun_host();
  if (host.empty()) return {};
  return {host + ":3478"};
}

}  // namespace zqh_common::webrtc
