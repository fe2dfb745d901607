#include "libs/zqh_common/src/tls/tls.h"

#include "libs/zqh_common/src/bytes.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/verifier/root_store.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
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

// OpenSSL runs over a BIO of our own instead of a socket: incoming bytes are read from the inner
// stream into one reused buffer that the BIO hands to OpenSSL, and the records OpenSSL makes are
// appended to an output buffer that goes to the inner stream in one write. A large write thus
// leaves as all of its records in few system calls, and no read allocates, zero-fills or copies
// its bytes more than once before OpenSSL has them.
//
// Reads and writes may run at once from different tasks; `mu` guards the SSL object and both
// buffers, and is never held across a suspension. One task at a time reads the inner stream and
// one at a time writes it (in the order the records were made). Either direction may need the
// other's step: a read answers a key update with a record of its own, a write during a
// renegotiation needs the peer's handshake bytes.
struct TlsState {
  // As large as a write batch of the peer's framed stream: fewer, larger reads of the inner stream.
  static constexpr size_t kInput = 256 * 1024;
  // Room below which the unread rest of the input moves to the front before the next read.
  static constexpr size_t kMinRoom = 16 * 1024;
  // An output buffer larger than this is released once sent, so an idle stream keeps little.
  static constexpr size_t kKeepOutput = 1024 * 1024;
  // Plaintext encrypted before its records go out: a write batch of the framed streams.
  static constexpr size_t kWritePiece = 256 * 1024;

  TlsState(std::unique_ptr<ByteStream> inner, TlsContextPtr c, asio::strand<Executor> s)
      : io(std::move(inner)), ctx(std::move(c)), strand(std::move(s)), input_changed(strand), send_done(strand) {}
  ~TlsState() {
    if (ssl) SSL_free(ssl);
  }

  std::unique_ptr<ByteStream> io;
  TlsContextPtr ctx;
  asio::strand<Executor> strand;
  std::mutex mu;
  SSL* ssl = nullptr;
  // Under `mu`:
  std::unique_ptr<uint8_t[]> input{new uint8_t[kInput]};
  size_t input_begin = 0;  // [begin, end) is read from the peer and not yet taken by OpenSSL
  size_t input_end = 0;
  bool reading = false;  // a task is reading the inner stream into [end, kInput)
  bool input_ended = false;
  std::optional<Error> input_error;  // why the input ended, when not at the peer's end of stream
  Bytes output;                      // records not yet handed to the inner stream
  bool sending = false;              // a task is writing `sent` to the inner stream
  std::optional<Error> write_failure;  // the first; nothing is written after it
  // The sender's alone:
  Bytes sent;

  std::atomic<bool> closed = false;
  Notify input_changed;  // a read of the inner stream ended
  Notify send_done;      // a writer of the inner stream let go
};

int wire_write(BIO* bio, const char* data, int len) {
  BIO_clear_retry_flags(bio);
  auto& s = *static_cast<TlsState*>(BIO_get_data(bio));
  s.output.insert(s.output.end(), reinterpret_cast<const uint8_t*>(data), reinterpret_cast<const uint8_t*>(data) + len);
  return len;
}

int wire_read(BIO* bio, char* data, int len) {
  BIO_clear_retry_flags(bio);
  auto& s = *static_cast<TlsState*>(BIO_get_data(bio));
  size_t n = std::min(s.input_end - s.input_begin, static_cast<size_t>(std::max(len, 0)));
  if (n == 0) {
    BIO_set_retry_read(bio);
    return -1;
  }
  std::memcpy(data, s.input.get() + s.input_begin, n);
  s.input_begin += n;
  return static_cast<int>(n);
}

long wire_ctrl(BIO* bio, int cmd, long, void*) {
  auto& s = *static_cast<TlsState*>(BIO_get_data(bio));
  switch (cmd) {
    case BIO_CTRL_FLUSH: return 1;
    case BIO_CTRL_PENDING: return static_cast<long>(s.input_end - s.input_begin);
    case BIO_CTRL_WPENDING: return static_cast<long>(s.output.size());
    default: return 0;
  }
}

int wire_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* wire_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tls byte stream");
    BIO_meth_set_write(m, wire_write);
    BIO_meth_set_read(m, wire_read);
    BIO_meth_set_ctrl(m, wire_ctrl);
    BIO_meth_set_create(m, wire_create);
    return m;
  }();
  return method;
}

// The text of a failed SSL call, as the OpenSSL error category words it.
std::string ssl_error_text(int ssl_error) {
  unsigned long code = ERR_get_error();
  if (code != 0) return boost::system::error_code(static_cast<int>(code), asio::error::get_ssl_category()).message();
  return "TLS error " + std::to_string(ssl_error);
}

std::string with_verify_result(SSL* ssl, std::string text) {
  long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) text += std::string(": ") + X509_verify_cert_error_string(verify);
  return text;
}

// Reads once from the inner stream into the free room of the input, or waits for the task that
// does. True when the caller should try OpenSSL again, false at the peer's end of stream.
// Cancel-safe: what the inner read returns is in the input before anything else can suspend.
Task<Result<bool>> fill_input(TlsState& s) {
  std::span<uint8_t> room;
  bool wait = false;
  {
    std::lock_guard lock(s.mu);
    if (s.input_ended) {
      if (s.input_error) co_return *s.input_error;
      co_return false;
    }
    if (s.reading) {
      wait = true;
    } else {
      s.reading = true;
      if (s.input_begin == s.input_end) {
        s.input_begin = s.input_end = 0;
      } else if (TlsState::kInput - s.input_end < TlsState::kMinRoom) {
        std::memmove(s.input.get(), s.input.get() + s.input_begin, s.input_end - s.input_begin);
        s.input_end -= s.input_begin;
        s.input_begin = 0;
      }
      room = {s.input.get() + s.input_end, TlsState::kInput - s.input_end};
    }
  }
  if (wait) {
    co_await s.input_changed.wait();
    co_return true;
  }
  struct Release {
    TlsState& s;
    ~Release() {
      {
        std::lock_guard lock(s.mu);
        s.reading = false;
      }
      s.input_changed.notify_one();
    }
  } release{s};
  Result<size_t> n = size_t{0};
  try {
    n = co_await s.io->read_some(room);
  } catch (const boost::system::system_error&) {
    // A read that close() ended is the end of the stream; any other cancellation is the caller's.
    if (!s.closed) throw;
  }
  std::lock_guard lock(s.mu);
  if (!n) {
    s.input_ended = true;
    s.input_error = n.error();
    co_return n.error();
  }
  if (*n == 0) {
    s.input_ended = true;
    co_return false;
  }
  s.input_end += *n;
  co_return true;
}

// Hands every record made so far to the inner stream, in order; returns once they are written
// (by this task or the one writing when it started), or with the kept write failure. The sender
// lets go in the same step that finds nothing left, so a record made meanwhile is either seen
// here or finds no sender and starts one.
Task<Result<void>> send_output(TlsState& s) {
  for (;;) {
    {
      std::lock_guard lock(s.mu);
      if (!s.sending) {
        s.sending = true;
        break;
      }
    }
    co_await s.send_done.wait();
  }
  struct Release {
    TlsState& s;
    bool held = true;
    // Under `mu`.
    void let_go() {
      s.sending = false;
      held = false;
    }
    ~Release() {
      if (held) {
        std::lock_guard lock(s.mu);
        s.sending = false;
      }
      s.send_done.notify_one();
    }
  } release{s};
  for (;;) {
    {
      std::lock_guard lock(s.mu);
      if (s.write_failure || s.output.empty()) {
        release.let_go();
        if (s.write_failure) co_return *s.write_failure;
        co_return Result<void>{};
      }
      std::swap(s.output, s.sent);
    }
    Result<void> written;
    try {
      written = co_await s.io->write_all(s.sent);
    } catch (const boost::system::system_error&) {
      // Part of a record may have left: nothing can follow it.
      std::lock_guard lock(s.mu);
      s.write_failure = Error::broken_pipe("write cancelled");
      throw;
    }
    s.sent.clear();
    if (s.sent.capacity() > TlsState::kKeepOutput) s.sent = Bytes{};
    if (!written) {
      std::lock_guard lock(s.mu);
      s.write_failure = Error::broken_pipe(written.error().message);
    }
  }
}

// Records a read made (an answer to a key update, an alert) go out from a task of their own, so
// that a cancelled read never loses the bytes it already decrypted.
void send_output_later(std::shared_ptr<TlsState> state) {
  auto strand = state->strand;
  asio::co_spawn(
      strand, [](std::shared_ptr<TlsState> s) -> Task<void> { (void)co_await send_output(*s); }(std::move(state)),
      asio::detached);
}

class TlsByteStream final : public ByteStream {
 public:
  explicit TlsByteStream(std::shared_ptr<TlsState> state) : state_(std::move(state)) {}
  ~TlsByteStream() override { close(); }

  Executor get_executor() override { return state_->strand; }

  Task<Result<size_t>> read_some(std::span<uint8_t> buf) override {
    auto state = state_;
    TlsState& s = *state;
    if (buf.empty()) co_return size_t{0};
    for (;;) {
      size_t total = 0;
      bool ended = false;
      std::optional<Error> failure;
      bool flush = false;
      {
        std::lock_guard lock(s.mu);
        // As many whole records as are in and fit: one call per record would cost a layer above
        // a round trip each.
        while (total < buf.size()) {
          ERR_clear_error();
          size_t got = 0;
          int r = SSL_read_ex(s.ssl, buf.data() + total, buf.size() - total, &got);
          if (r == 1) {
            total += got;
            continue;
          }
          int e = SSL_get_error(s.ssl, r);
          if (e == SSL_ERROR_ZERO_RETURN) {
            ended = true;
          } else if (e != SSL_ERROR_WANT_READ) {
            failure = Error::other(ssl_error_text(e));
          }
          break;
        }
        flush = !s.output.empty() && !s.sending;
      }
      if (flush) send_output_later(state);
      // An end or failure right after data shows at the next call: OpenSSL reports it again.
      if (total > 0) co_return total;
      if (ended) co_return size_t{0};
      if (failure) co_return *failure;
      auto more = co_await fill_input(s);
      if (!more) co_return Error::other(more.error().message);
      // A peer that closes without close_notify ends the stream like one that sends it.
      if (!*more) co_return size_t{0};
    }
  }

  Task<Result<void>> write_all(std::span<const uint8_t> data) override {
    auto state = state_;
    TlsState& s = *state;
    size_t done = 0;
    for (;;) {
      bool want_input = false;
      {
        std::lock_guard lock(s.mu);
        if (s.write_failure) co_return *s.write_failure;
        // A piece at a time, so that a very large write never holds all of its records at once.
        const size_t piece_end = std::min(data.size(), done + TlsState::kWritePiece);
        while (done < piece_end) {
          ERR_clear_error();
          size_t written = 0;
          int r = SSL_write_ex(s.ssl, data.data() + done, piece_end - done, &written);
          if (r == 1) {
            done += written;
            continue;
          }
          int e = SSL_get_error(s.ssl, r);
          if (e == SSL_ERROR_WANT_READ) {
            want_input = true;
            break;
          }
          s.write_failure = Error::broken_pipe(ssl_error_text(e));
          co_return *s.write_failure;
        }
      }
      auto sent = co_await send_output(s);
      if (!sent) co_return sent.error();
      if (!want_input) {
        if (done == data.size()) co_return Result<void>{};
        continue;
      }
      auto more = co_await fill_input(s);
      if (!more) co_return Error::broken_pipe(more.error().message);
      if (!*more) co_return Error::broken_pipe("the peer ended the stream during a TLS handshake");
    }
  }

  Task<Result<void>> shutdown() override {
    auto state = state_;
    co_return co_await asio::co_spawn(
        state->strand, [](std::shared_ptr<TlsState> s) -> Task<Result<void>> { co_return co_await s->io->shutdown(); }(state),
        asio::use_awaitable);
  }

  void close() override {
    state_->closed = true;
    asio::post(state_->strand, [state = state_] { state->io->close(); });
  }

 private:
  std::shared_ptr<TlsState> state_;
};

Result<std::shared_ptr<TlsState>> new_tls_state(std::unique_ptr<ByteStream> io, TlsContextPtr ctx) {
  auto strand = asio::make_strand(io->get_executor());
  auto state = std::make_shared<TlsState>(std::move(io), std::move(ctx), strand);
  state->ssl = SSL_new(state->ctx->native_handle());
  if (!state->ssl) return Error::other(ssl_error_text(SSL_ERROR_SSL));
  BIO* wire = BIO_new(wire_method());
  if (!wire) return Error::other(ssl_error_text(SSL_ERROR_SSL));
  BIO_set_data(wire, state.get());
  // One BIO for both directions: OpenSSL takes the one reference for both.
  SSL_set_bio(state->ssl, wire, wire);
  return state;
}

// Runs the handshake to its end. Alerts OpenSSL makes for a failure are sent before it is
// reported; a failure's text is OpenSSL's, with the certificate check's reason when one failed.
Task<Result<std::unique_ptr<ByteStream>>> handshake(std::shared_ptr<TlsState> state, bool client) {
  TlsState& s = *state;
  if (client) {
    SSL_set_connect_state(s.ssl);
  } else {
    SSL_set_accept_state(s.ssl);
  }
  for (;;) {
    int r = 0;
    std::optional<std::string> failure;
    {
      std::lock_guard lock(s.mu);
      ERR_clear_error();
      r = SSL_do_handshake(s.ssl);
      if (r != 1) {
        int e = SSL_get_error(s.ssl, r);
        if (e != SSL_ERROR_WANT_READ) failure = with_verify_result(s.ssl, ssl_error_text(e));
      }
    }
    auto sent = co_await send_output(s);
    if (failure) co_return Error::other(*failure);
    if (!sent) co_return Error::other(sent.error().message);
    if (r == 1) co_return std::unique_ptr<ByteStream>(std::make_unique<TlsByteStream>(std::move(state)));
    auto more = co_await fill_input(s);
    if (!more) co_return Error::other(more.error().message);
    if (!*more) {
      co_return Error::other(
          with_verify_result(s.ssl, asio::ssl::error::make_error_code(asio::ssl::error::stream_truncated).message()));
    }
  }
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
  auto state = new_tls_state(std::move(io), std::move(ctx));
  if (!state) co_return state.error();
  SSL* ssl = (*state)->ssl;
  boost::system::error_code ec;
  auto ip = asio::ip::make_address(server_name, ec);
  if (ec) {
    SSL_set_tlsext_host_name(ssl, server_name.c_str());
    SSL_set1_host(ssl, server_name.c_str());
  } else {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), ip.to_string().c_str());
  }
  co_return co_await handshake(std::move(*state), true);
}

Task<Result<std::unique_ptr<ByteStream>>> tls_accept(std::unique_ptr<ByteStream> io, TlsContextPtr ctx) {
  auto state = new_tls_state(std::move(io), std::move(ctx));
  if (!state) co_return state.error();
  co_return co_await handshake(std::move(*state), false);
}

}  // namespace zqh_common
