#pragma once

// The API server's address (configured, or derived from the rendezvous server), the audit
// endpoints built on it, recognising API traffic, and URLs in a form safe for log lines.

#include <string>
#include <string_view>

namespace vantor::common {

// Default port of the API server when the rendezvous server text carries none.
inline constexpr int kApiPort = 21114;

// "custom-rendezvous-server" when set, else the built-in rendezvous host, else empty.
std::string get_custom_rendezvous_server(const std::string& custom_rendezvous_server);

// The API base URL; empty when device registration is off or no server is known.
std::string get_api_server(const std::string& api_server, const std::string& custom_rendezvous_server);
// A user's picture as a peer or a window shows it: trimmed, and one that is a path on the API
// server ("/avatars/7.png") prefixed with that server's address.
std::string resolve_avatar_url(std::string_view avatar, const std::string& api_server,
                               const std::string& custom_rendezvous_server);
// The API URL followed by "/api/audit/" and the kind ("conn", "file", "alarm"); empty stays empty.
std::string get_audit_server(const std::string& api_server, const std::string& custom_rendezvous_server,
                             const std::string& kind);

// Whether `url` has the configured API server's host (letter case, scheme and port ignored).
bool is_api_server_host(std::string_view url);

// Scheme, host, a non-default port and the path; never user information, query or fragment.
// "<invalid-url>" for text that is not a URL with a host.
std::string url_for_log(std::string_view url);

// A local option as the user interface reads it.
std::string get_local_option_adjusted(const std::string& key);

}  // namespace vantor::common
