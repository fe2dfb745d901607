#pragma once

// Every HTTP client of the core that reaches the account/API server, the update server or a
// download host. A client is a set of settings (TLS kind, certificate verification, the
// configured proxy, time-outs) built fresh by each factory call; `perform` runs one libcurl
// transfer with them on the calling thread.
//
// TLS kinds (both OpenSSL, TLS 1.2 or newer): `StandaloneTls` trusts only the anchors built
// into the program and is tried first; `PlatformTls` uses the system store (and
// SSL_CERT_FILE). `Plain` forces nothing: the platform stack for https:// URLs.
//
// A client that cannot be built as configured (for example a proxy setting that cannot be
// used) is an error, never a client that quietly goes direct. Every client has a connect
// time-out and a low-speed limit; API requests and probes also have a total time-out,
// downloads none.
// The probing factories send one HEAD request to find a kind that works for a host and keep
// it in the per-host TLS cache (libs/zqh_common/src/tls), so later clients skip the probe.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/error.h"
#include "libs/zqh_common/src/proxy/proxy.h"
#include "libs/zqh_common/src/tls/tls.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vantor::zqhs_http {

using zqh_common::Result;
using zqh_common::TlsType;

// A three-valued accept flag: undecided means nothing is remembered for the host and the
// insecure fallback is allowed.
enum class Accept { Yes, No, Undecided };

// Connect time-out and low-speed rule of every client (a transfer slower than
// `low_speed_bytes` per second for `low_speed_seconds` is abandoned), and the time a probe's
// HEAD exchange may take in all: a server that keeps its answer coming slowly but never ends it
// holds the caller no longer than that per attempt.
struct ClientTimeouts {
  long connect_ms = 10'000;
  long low_speed_bytes = 1;
  long low_speed_seconds = 60;
  long probe_ms = 30'000;
};
ClientTimeouts client_timeouts();
// Tests shorten them; applies to clients built afterwards.
void set_client_timeouts(const ClientTimeouts& timeouts);

struct ClientProxy {
  std::string url;  // "http://host:port", "https://host:port" or "socks5://address:port"
  std::optional<zqh_common::ProxyCredentials> credentials;
};

// What one transfer does with the answer. `on_response` runs once the head of the final
// answer arrived (before any body byte); `on_chunk` for each piece of the body. Either may
// stop the transfer by returning an error, which `perform` then answers. `cancelled` is polled
// while the transfer waits; when it answers true the transfer stops with `kCancelled`.
struct Transfer {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::optional<long> total_timeout_ms;
  std::function<Result<void>(uint16_t status)> on_response;
  std::function<Result<void>(std::span<const char> chunk)> on_chunk;
  // Every raw head line as it arrives, interim heads included.
  std::function<void(std::string_view line)> on_header_line;
  std::function<bool()> cancelled;
};

// The text of the error `perform` answers for a cancelled transfer.
inline constexpr std::string_view kCancelled = "transfer cancelled";

class HttpClient {
 public:
  HttpClient(TlsType kind, bool accept_invalid, std::optional<ClientProxy> proxy, ClientTimeouts timeouts)
      : kind_(kind), accept_invalid_(accept_invalid), proxy_(std::move(proxy)), timeouts_(timeouts) {}

  TlsType kind() const { return kind_; }
  // Certificate verification off (never for `Plain`).
  bool accepts_invalid() const { return accept_invalid_; }
  const std::optional<ClientProxy>& proxy() const { return proxy_; }
  const ClientTimeouts& timeouts() const { return timeouts_; }

  // Runs the transfer; the final status, or the transport error / the first callback error.
  Result<uint16_t> perform(const Transfer& transfer) const;
  // A HEAD request within `probe_ms`; any answer is a status. `cancelled` as for a transfer.
  Result<uint16_t> head(const std::string& url, const std::function<bool()>& cancelled = {}) const;

 private:
  TlsType kind_;
  bool accept_invalid_;
  std::optional<ClientProxy> proxy_;
  ClientTimeouts timeouts_;
};

// The configured proxy (Config::get_socks, read anew) in the form the client uses; nothing
// when none is configured, an error when the setting cannot be used.
Result<std::optional<ClientProxy>> configured_proxy();

// A client for a TLS kind and accept flag (ignored for `Plain`), with the configured proxy.
Result<HttpClient> create_blocking_http_client(TlsType kind, bool accept_invalid);

// Probes `url` with HEAD, trying kinds in order (standalone verified, standalone unverified
// while undecided, platform verified, platform unverified while undecided); caches the first
// that answers under `cache_url`. Answers the last client when no attempt succeeded (the
// caller's own request then reports the error); an error only when no client can be built, or
// `kCancelled` once `cancelled` answers true (polled while a probe waits; no more kinds are tried).
Result<HttpClient> create_http_client_with_fallback(const std::string& url, const std::string& cache_url,
                                                    TlsType kind, bool kind_was_cached, Accept accept,
                                                    Accept initial_accept,
                                                    const std::function<bool()>& cancelled = {});

// The probing client for a URL, from what the TLS cache holds for it; `kCancelled` as for the
// fallback above.
Result<HttpClient> create_http_client_for_url(const std::string& url, const std::function<bool()>& cancelled = {});

// HTTPS only, certificates always verified: the parse error, "Strict HTTP client requires
// HTTPS: " + URL, or the probed client; `kCancelled` as for the fallback above.
Result<HttpClient> create_strict_http_client(const std::string& url, const std::function<bool()>& cancelled = {});

// The asynchronous flavours, for callers on a runtime: the same rules, with the probe's HEAD
// requests run on the blocking pool (`zqh_common::run_blocking`) while the caller awaits.
zqh_common::Task<Result<HttpClient>> create_http_client(TlsType kind, bool accept_invalid);
zqh_common::Task<Result<HttpClient>> create_http_client_with_fallback_async(std::string url, std::string cache_url,
                                                                            TlsType kind, bool kind_was_cached,
                                                                            Accept accept, Accept initial_accept);
zqh_common::Task<Result<HttpClient>> create_strict_http_client_async(std::string url);

// The cache key of a request: the URL, or the configured HTTPS proxy's text for an http://
// or ws:// URL.
std::string tls_cache_url(const std::string& url, const std::optional<std::string>& proxy_text);

}  // namespace vantor::zqhs_http
