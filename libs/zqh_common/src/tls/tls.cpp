#include "libs/zqh_common/src/tls/tls.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/tcp/read_ahead.h"
#include "libs/zqh_common/src/verifier/root_store.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <map>
#include <shared_mutex>

namespace zqh_common {
namespace {

bool is_plain_url(std::string_view url) { return url.starts_with("ws://") || url.starts_with("http://"); }

template <class V>
struct HostCache {
  std::shared_mutex mu;
  std::map<std::string, V, std::less<>> map;
};

HostCache<TlsType>& type_cache() {
  static HostCache<TlsType> cache;
  return cache;
}
HostCache<bool>& accept_cache() {
  static HostCache<bool> cache;
  return cache;
}

template <class V>
std::optional<V> lookup(HostCache<V>& cache, const std::string& key) {
  std::shared_lock lock(cache.mu);
  auto it = cache.map.find(key);
  if (it == cache.map.end()) return std::nullopt;
  return it->second;
}

// The TLS layer over a byte stream. A reader task pulls decrypted bytes ahead into a channel,
// so that a cancelled read_some never leaves a TLS record half consumed.
class TlsByteStream final : public ByteStream {
 public:
  using Ssl = asio::ssl::stream<AsioByteStream>;

  struct State {
    State(asio::strand<Executor> s, std::unique_ptr<ByteStream> io, TlsContextPtr c)
        : strand(s), ctx(std::move(c)), ssl(AsioByteStream(std::move(io), s), *ctx) {}
    asio::strand<Executor> strand;
    TlsContextPtr ctx;
    Ssl ssl;
  };

  explicit TlsByteStream(std::shared_ptr<State> state)
      : state_(std::move(state)), reader_(state_->strand, [state = state_](std::span<uint8_t> buf) -> Task<Result<size_t>> {
          auto [ec, n] = co_await state->ssl.async_read_some(asio::buffer(buf.data(), buf.size()),
                                                             asio::as_tuple(asio::use_awaitable));
          // A peer that closes without close_notify ends the stream like one that sends it.
          if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) co_return size_t{0};
          if (ec) co_return Error::other(ec.message());
          co_return n;
        }) {}
  ~TlsByteStream() override { close(); }

  Executor get_executor() override { return state_->strand; }
  Task<Result<size_t>> read_some(std::span<uint8_t> buf) override { return reader_.read_some(buf); }

  Task<Result<void>> write_all(std::span<const uint8_t> data) override {
    auto state = state_;
    co_return co_await asio::co_spawn(
        state->strand,
        [](std::shared_ptr<State> s, std::span<const uint8_t> bytes) -> Task<Result<void>> {
          auto [ec, n] = co_await asio::async_write(s->ssl, asio::buffer(bytes.data(), bytes.size()),
                                                    asio::as_tuple(asio::use_awaitable));
          throw_if_aborted(ec);
          if (ec) co_return Error::broken_pipe(ec.message());
          co_return Result<void>{};
        }(state, data),
        asio::use_awaitable);
  }

  Task<Result<void>> shutdown() override {
    auto state = state_;
    co_return co_await asio::co_spawn(
        state->strand, [](std::shared_ptr<State> s) -> Task<Result<void>> {
          co_return co_await s->ssl.next_layer().inner().shutdown();
        }(state),
        asio::use_awaitable);
  }

  void close() override {
    reader_.stop();
    asio::post(state_->strand, [state = state_] { state->ssl.next_layer().inner().close(); });
  }

 private:
  std::shared_ptr<State> state_;
  ReadAhead reader_;
};

std::string handshake_error_text(TlsByteStream::State& state, const boost::system::error_code& ec) {
  if (ec == boost::system::errc::io_error && state.ssl.next_layer().last_error())
    return state.ssl.next_layer().last_error()->message;
  std::string text = ec.message();
  long verify = SSL_get_verify_result(state.ssl.native_handle());
  if (verify != X509_V_OK) text += std::string(": ") + X509_verify_cert_error_string(verify);
  return text;
}

template <class Handshake>
Task<Result<std::unique_ptr<ByteStream>>> handshake(std::shared_ptr<TlsByteStream::State> state, Handshake step) {
  auto ec = co_await asio::co_spawn(state->strand, step(state), asio::use_awaitable);
  if (ec) co_return Error::other(handshake_error_text(*state, ec));
  co_return std::unique_ptr<ByteStream>(std::make_unique<TlsByteStream>(std::move(state)));
}

}  // namespace

std::string_view to_string(TlsType kind) {
  switch (kind) {
    case TlsType::Plain: return "Plain";
    case TlsType::PlatformTls: return "PlatformTls";
    case TlsType::StandaloneTls: return "StandaloneTls";
  }
  return "?";
}

std::string tls_cache_key(std::string_view url) {
  std::string_view rest = url;
  if (auto at = rest.find("://"); at != std::string_view::npos) rest.remove_prefix(at + 3);
  // Only the authority counts: an "@" in the path or query must not pick another host.
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return std::string(rest);
}

std::optional<TlsType> get_cached_tls_type(std::string_view url) {
  if (is_plain_url(url)) return TlsType::Plain;
  return lookup(type_cache(), tls_cache_key(url));
}

std::optional<bool> get_cached_tls_accept_invalid_cert(std::string_view url) {
  if (!config::Config::allow_insecure_tls_fallback()) return false;
  if (is_plain_url(url)) return false;
  return lookup(accept_cache(), tls_cache_key(url));
}

void upsert_tls_cache(std::string_view url, TlsType kind, bool accept_invalid) {
  if (is_plain_url(url) || accept_invalid) return;
  std::string key = tls_cache_key(url);
  {
    std::unique_lock lock(type_cache().mu);
    type_cache().map[key] = kind;
  }
  std::unique_lock lock(accept_cache().mu);
  accept_cache().map[key] = false;
}

void reset_tls_cache() {
  {
    std::unique_lock lock(type_cache().mu);
    type_cache().map.clear();
  }
  std::unique_lock lock(accept_cache().mu);
  accept_cache().map.clear();
}

namespace {

Result<TlsContextPtr> new_client_context() {
  try {
    auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
    return ctx;
  } catch (const boost::system::system_error& e) {
    return Error::other(e.what());
  }
}

}  // namespace

Result<TlsContextPtr> build_standalone_tls_config(bool accept_invalid) {
  auto ctx = new_client_context();
  if (!ctx) return ctx;
  if (accept_invalid) {
    (*ctx)->set_verify_mode(asio::ssl::verify_none);
    return ctx;
  }
  if (add_builtin_roots(SSL_CTX_get_cert_store((*ctx)->native_handle())) == 0)
    return Error::other("no built-in trust anchors");
  (*ctx)->set_verify_mode(asio::ssl::verify_peer);
  return ctx;
}

Result<TlsContextPtr> build_platform_tls_config(bool accept_invalid) {
  auto ctx = new_client_context();
  if (!ctx) return ctx;
  if (accept_invalid) {
    (*ctx)->set_verify_mode(asio::ssl::verify_none);
    return ctx;
  }
  boost::system::error_code ec;
  (*ctx)->set_default_verify_paths(ec);
  if (ec) return Error::other(ec.message());
  (*ctx)->set_verify_mode(asio::ssl::verify_peer);
  return ctx;
}

Result<TlsContextPtr> tls_config_for(TlsType kind, bool accept_invalid) {
  switch (kind) {
    case TlsType::PlatformTls: return build_platform_tls_config(accept_invalid);
    case TlsType::StandaloneTls: return build_standalone_tls_config(accept_invalid);
    case TlsType::Plain: break;
  }
  return Error::other("Unreachable, TlsType::Plain has no TLS configuration");
}

Task<Result<std::unique_ptr<ByteStream>>> tls_connect(std::unique_ptr<ByteStream> io, TlsContextPtr ctx,
                                                      std::string server_name) {
  auto strand = asio::make_strand(io->get_executor());
  auto state = std::make_shared<TlsByteStream::State>(strand, std::move(io), std::move(ctx));
  SSL* ssl = state->ssl.native_handle();
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(server_name, ec);
  if (ec) {
    SSL_set_tlsext_host_name(ssl, server_name.c_str());
    SSL_set1_host(ssl, server_name.c_str());
  } else {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), ip.to_string().c_str());
  }
  co_return co_await handshake(std::move(state), [](std::shared_ptr<TlsByteStream::State> s) -> Task<boost::system::error_code> {
    auto [e] = co_await s->ssl.async_handshake(asio::ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
    throw_if_aborted(e);
    co_return e;
  });
}

Task<Result<std::unique_ptr<ByteStream>>> tls_accept(std::unique_ptr<ByteStream> io, TlsContextPtr ctx) {
  auto strand = asio::make_strand(io->get_executor());
  auto state = std::make_shared<TlsByteStream::State>(strand, std::move(io), std::move(ctx));
  co_return co_await handshake(std::move(state), [](std::shared_ptr<TlsByteStream::State> s) -> Task<boost::system::error_code> {
    auto [e] = co_await s->ssl.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    throw_if_aborted(e);
    co_return e;
  });
}

}  // namespace zqh_common
