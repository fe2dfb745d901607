#include "src/common/api_server.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/socket_client.h"

#include <boost/algorithm/string/trim.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>

namespace vantor::common {

namespace cfg = zqh_common::config;

namespace {

// The maker's API endpoint used when no rendezvous server is known: none in this build.
constexpr std::string_view kDefaultApiUrl = "";

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void replace_all(std::string& text, std::string_view from) {
  for (size_t at; (at = text.find(from)) != std::string::npos;) text.erase(at, from.size());
}

uint16_t scheme_default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return 0;
}

}  // namespace

std::string get_custom_rendezvous_server(const std::string& custom_rendezvous_server) {
  if (!custom_rendezvous_server.empty()) return custom_rendezvous_server;
  return cfg::default_rendezvous_host();
}

std::string get_api_server(const std::string& api_server, const std::string& custom_rendezvous_server) {
  if (cfg::Config::no_register_device()) return {};
  std::string url;
  if (!api_server.empty()) {
    url = api_server;
  } else {
    std::string server = get_custom_rendezvous_server(custom_rendezvous_server);
    if (server.empty()) {
      url = kDefaultApiUrl;
    } else if (auto lowered = zqh_common::increase_port(server, -2); lowered != server) {
      url = "http://" + lowered;
    } else {
      if (zqh_common::is_ipv6_addr_text(server) && !server.starts_with('[')) server = "[" + server + "]";
      url = "http://" + server + ":" + std::to_string(kApiPort);
    }
  }
  if (!url.empty() && url.ends_with('/')) url.pop_back();
  if (url.size() > 5 && url.starts_with("https") && url.ends_with(":21114") &&
      !cfg::BUILTIN_SETTINGS.equals("allow-https-21114", "Y"))
    replace_all(url, ":21114");
  return url;
}

std::string resolve_avatar_url(std::string_view avatar, const std::string& api_server,
                               const std::string& custom_rendezvous_server) {
  std::string text = boost::algorithm::trim_copy(std::string(avatar));
  if (!text.starts_with('/')) return text;
  std::string api = get_api_server(api_server, custom_rendezvous_server);
  while (api.ends_with('/')) api.pop_back();
  return api + text;
}

std::string get_audit_server(const std::string& api_server, const std::string& custom_rendezvous_server,
                             const std::string& kind) {
  std::string url = get_api_server(api_server, custom_rendezvous_server);
  if (url.empty()) return {};
  return url + "/api/audit/" + kind;
}

bool is_api_server_host(std::string_view url) {
  std::string api = get_api_server(cfg::Config::get_option("api-server"),
                                   cfg::Config::get_option("custom-rendezvous-server"));
  if (api.empty()) return false;
  auto a = boost::urls::parse_uri(url);
  auto b = boost::urls::parse_uri(api);
  if (!a || !b || a->encoded_host().empty() || b->encoded_host().empty()) return false;
  return lower(a->encoded_host_address()) == lower(b->encoded_host_address());
}

namespace {

// A chat-bot API carries its token as a path segment "bot<id>:<secret>"; log lines keep
// "bot<redacted>" in its place.
std::string redact_bot_token(const std::string& path) {
  std::string out;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start + 1);
    if (end == std::string::npos) end = path.size();
    std::string_view segment(path.data() + start, end - start);
    const bool token = segment.starts_with("/bot") && segment.find(':') != std::string_view::npos;
    out += token ? std::string_view("/bot<redacted>") : segment;
    start = end;
  }
  return out;
}

}  // namespace

std::string url_for_log(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || parsed->encoded_host().empty()) return "<invalid-url>";
  std::string scheme = lower(parsed->scheme());
  std::string out = scheme + "://" + lower(parsed->encoded_host());
  if (parsed->has_port() && !parsed->port().empty() && parsed->port_number() != scheme_default_port(scheme))
    out += ":" + std::string(parsed->port());
  std::string path(parsed->encoded_path());
  out += path.empty() ? "/" : redact_bot_token(path);
  return out;
}

std::string get_local_option_adjusted(const std::string& key) {
  std::string value = cfg::LocalConfig::get_option(key);
  if (key == "lang" && (value == "pt" || value == "br")) return "pt-br";
  if ((key == "enable-webrtc" || key == "enable-udp-punch" || key == "enable-ipv6-punch") && value.empty()) return "N";
  return value;
}

}  // namespace vantor::common
