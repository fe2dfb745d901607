#include "src/custom_server.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace vantor::custom_server {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

zqh_common::Result<CustomServer> get_custom_server_from_string(const std::string& name) {
  std::string rest = name;
  const std::string lower = ascii_lower(name);
  if (ends_with(lower, ".exe.exe")) {
    rest.resize(rest.size() - 8);
  } else if (ends_with(lower, ".exe")) {
    rest.resize(rest.size() - 4);
  }
  // Anything before the first "host=" (a product prefix, earlier settings) is not read.
  const auto start = ascii_lower(rest).find("host=");
  if (start == std::string::npos) return zqh_common::Error::other("Failed to parse");
  rest.erase(0, start);

  CustomServer server;
  struct Field {
    std::string_view prefix;
    std::string CustomServer::*value;
  };
  static constexpr Field kFields[] = {{"host=", &CustomServer::host},
                                      {"key=", &CustomServer::key},
                                      {"api=", &CustomServer::api},
                                      {"relay=", &CustomServer::relay}};
  std::size_t at = 0;
  for (;;) {
    const std::size_t comma = rest.find(',', at);
    const std::string piece = rest.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    const std::string lower_piece = ascii_lower(piece);
    for (const auto& field : kFields) {
      if (lower_piece.starts_with(field.prefix)) {
        server.*field.value = piece.substr(field.prefix.size());
        break;
      }
    }
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return server;
}

void apply_custom_server_text(std::string text,
                              const std::function<void(const std::string&, const std::string&)>& change_option) {
  if (!ends_with(text, ".exe")) text += ".exe";
  auto server = get_custom_server_from_string(text);
  if (!server || server->host.empty()) return;
  change_option("key", server->key);
  change_option("custom-rendezvous-server", server->host);
  change_option("api-server", server->api);
  change_option("relay-server", server->relay);
}

}  // namespace vantor::custom_server
