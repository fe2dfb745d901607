#pragma once

// Client TLS of the core (HTTPS proxies, wss:// servers, HTTPS requests): the three connector
// kinds, the per-host memory of which kind worked, and the TLS byte stream.
//
//  - Plain: no TLS (ws://, http://).
//  - PlatformTls: OpenSSL with the system's default verify paths (honours SSL_CERT_FILE).
//  - StandaloneTls: OpenSSL trusting only the anchors compiled into the program.
// Either verifying kind can be told to accept any certificate (verification off); that is
// only ever tried when the option "allow-insecure-tls-fallback" is "Y".

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/error.h"
#include "libs/zqh_common/src/tcp/byte_stream.h"

#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zqh_common {

enum class TlsType { Plain, PlatformTls, StandaloneTls };

std::string_view to_string(TlsType kind);

// The host key of a URL: the authority (cut at the first "/", "?" or "#"), without user
// information, with the port as written.
std::string tls_cache_key(std::string_view url);

// Plain for "ws://" and "http://" URLs; else the kind that last worked for the host.
std::optional<TlsType> get_cached_tls_type(std::string_view url);
// false when the insecure fallback is not allowed or for plain URLs; else the remembered flag,
// nothing when the host has no entry (the caller may then try accepting invalid certificates).
std::optional<bool> get_cached_tls_accept_invalid_cert(std::string_view url);
// Remembers what worked for the host. A success that needed verification switched off is
// never remembered: the next connection to that host tries verified TLS again.
void upsert_tls_cache(std::string_view url, TlsType kind, bool accept_invalid);
void reset_tls_cache();

using TlsContextPtr = std::shared_ptr<boost::asio::ssl::context>;

// The standalone stack: built-in anchors only, or no verification at all.
Result<TlsContextPtr> build_standalone_tls_config(bool accept_invalid);
// The platform stack: the system's default verify paths, or no verification at all.
Result<TlsContextPtr> build_platform_tls_config(bool accept_invalid);
// The context of a verifying kind (not Plain).
Result<TlsContextPtr> tls_config_for(TlsType kind, bool accept_invalid);

// Client handshake over `io`. When the context verifies, the certificate must match
// `server_name` (a DNS name or an IP address); SNI is sent for DNS names.
Task<Result<std::unique_ptr<ByteStream>>> tls_connect(std::unique_ptr<ByteStream> io, TlsContextPtr ctx,
                                                      std::string server_name);

// Server handshake over `io` (our test servers).
Task<Result<std::unique_ptr<ByteStream>>> tls_accept(std::unique_ptr<ByteStream> io, TlsContextPtr ctx);

}  // namespace zqh_common
