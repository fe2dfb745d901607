#include "libs/zqh_common/src/websocket/websocket.h"

#include "libs/zqh_common/src/async/timeout.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/proxy/proxy.h"
#include "libs/zqh_common/src/socket_client.h"
#include "libs/zqh_common/src/tcp/asio_adapter.h"
#include "libs/zqh_common/src/tcp/read_ahead.h"
#include "libs/zqh_common/src/tcp/socket.h"
#include "libs/zqh_common/src/tls/tls.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <boost/url/parse.hpp>

#include <charconv>
#include <regex>

namespace zqh_common {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kLog = "zqh_common::websocket";
constexpr int32_t kDefaultRendezvousPort = 21116;

bool is_ipv4_addr_text(std::string_view text) {
  static const std::regex pattern(
      R"(^(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)(:\d+)?$)");
  return std::regex_match(text.begin(), text.end(), pattern);
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace

RateLimiter& websocket_port_warn_limiter() {
  static RateLimiter limiter(std::chrono::seconds(60));
  return limiter;
}

std::optional<uint16_t> websocket_port_for_host(std::string_view host, std::string_view relay_server) {
  using config::Config;
  std::string value = Config::get_option("websocket-port");
  if (value.empty()) return std::nullopt;
  const std::string candidates[] = {Config::get_option("custom-rendezvous-server"), config::default_rendezvous_host(),
                                    std::string(relay_server)};
  bool matched = false;
  for (const auto& candidate : candidates) {
    auto parsed = parse_ipv6_socket_addr(candidate);
    std::string candidate_host = parsed ? parsed->first : candidate;
    if (equals_ignore_ascii_case(candidate_host, host)) {
      matched = true;
      break;
    }
  }
  if (!matched) return std::nullopt;
  uint16_t port = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
  if (ec == std::errc() && end == value.data() + value.size() && port != 0) return port;
  if (auto count = websocket_port_warn_limiter().check())
    ZLOG_WARN(kLog, "{}", RateLimiter::with_count("Ignoring invalid websocket-port: " + value, *count));
  return std::nullopt;
}

std::string to_ws_url(std::string_view target) {
  using config::Config;
  if (!Config::allow_websocket()) return std::string(target);
  if (target.empty()) return {};
  if (target.starts_with("ws://") || target.starts_with("wss://")) return std::string(target);
  auto split = parse_ipv6_socket_addr(target);
  if (!split) return std::string(target);
  auto [host, port] = *split;
  int32_t rendezvous_port = kDefaultRendezvousPort;
  if (auto server = parse_ipv6_socket_addr(Config::pick_rendezvous_server())) rendezvous_port = server->second;
  int32_t ws_port = port == rendezvous_port - 1 ? port + 3 : port + 2;
  std::string_view path = (port == rendezvous_port || port == rendezvous_port - 1) ? kWsIdPath : kWsRelayPath;
  if (is_ipv4_addr_text(target) || is_ipv6_addr_text(target)) return "ws://" + host + ":" + std::to_string(ws_port);
  std::string suffix;
  if (auto p = websocket_port_for_host(host, Config::get_option("relay-server"))) suffix = ":" + std::to_string(*p);
  std::string api = Config::get_option("api-server");
  std::string scheme = api.size() >= 5 && api.starts_with("https") ? "wss" : "ws";
  return scheme + "://" + host + suffix + std::string(path);
}

// --- the stream -----------------------------------------------------------------------------

// Closing a WebSocket over one of our byte streams ends the byte stream at once.
void teardown(beast::role_type, AsioByteStream& s, boost::system::error_code& ec) {
  s.inner().close();
  ec = {};
}

// Called by the WebSocket layer when its own timers give up on the connection.
void beast_close_socket(AsioByteStream& s) { s.inner().close(); }

template <class Handler>
void async_teardown(beast::role_type, AsioByteStream& s, Handler&& handler) {
  s.inner().close();
  asio::post(s.get_executor(), [h = std::forward<Handler>(handler)]() mutable { std::move(h)(boost::system::error_code{}); });
}

namespace {

// Bytes masked (client) or handed down (server) per write to the layer below.
constexpr size_t kWriteChunk = 64 * 1024;

// Binary messages, each sent as one WebSocket frame written in chunks of kWriteChunk: the
// layer's default cuts every message into 4 KiB frames, each a write (and a TLS record) of
// its own.
void use_message_options(websocket::stream<AsioByteStream>& ws) {
  ws.binary(true);
  ws.auto_fragment(false);
  ws.write_buffer_bytes(kWriteChunk);
}

// The strand the byte stream below already runs on (a TLS layer has one), else a new one: a
// strand nested in another would add a queue hop to every operation and serialise nothing more.
asio::strand<Executor> strand_for(ByteStream& io) {
  auto ex = io.get_executor();
  if (auto* strand = ex.target<asio::strand<Executor>>()) return *strand;
  return asio::make_strand(ex);
}

}  // namespace

struct WsPacketStream::State {
  State(asio::strand<Executor> s, std::unique_ptr<ByteStream> io) : strand(s), ws(AsioByteStream(std::move(io), s)) {}
  asio::strand<Executor> strand;
  websocket::stream<AsioByteStream> ws;
  // Touched on the strand only: the WebSocket layer takes one write at a time.
  bool writing = false;
  bool send_failed = false;  // a bounded write was abandoned halfway
  std::vector<std::shared_ptr<Notify>> write_waiters;
};

namespace {

struct Message {
  Bytes data;
  bool text = false;
};

bool is_end_of_connection(const boost::system::error_code& ec) {
  return ec == websocket::error::closed || ec == asio::error::eof || ec == asio::error::operation_aborted ||
         ec == asio::error::connection_reset || ec == beast::http::error::end_of_stream;
}

std::string ws_error_text(WsPacketStream::State& state, const boost::system::error_code& ec) {
  if (ec == boost::system::errc::io_error && state.ws.next_layer().last_error())
    return state.ws.next_layer().last_error()->message;
  return ec.message();
}

}  // namespace

struct WsPacketStream::Reader {
  explicit Reader(const std::shared_ptr<State>& state)
      : pump(state->strand, [state]() -> Task<Produced<Message>> {
          // Read straight into the frame handed to the owner: no second copy of the payload.
          Bytes payload;
          auto buffer = asio::dynamic_buffer(payload);
          auto [ec, n] = co_await state->ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
          if (ec) {
            if (is_end_of_connection(ec)) co_return Produced<Message>{};
            std::string text = ws_error_text(*state, ec);
            ZLOG_ERROR(kLog, "{}", text);
            co_return Produced<Message>{std::nullopt, Error::other("WebSocket protocol error: " + text)};
          }
          co_return Produced<Message>{Message{std::move(payload), state->ws.got_text()}, std::nullopt};
        }) {}
  Pump<Message> pump;
};

WsPacketStream::WsPacketStream(std::shared_ptr<State> state, tcp::endpoint local_addr, uint64_t send_timeout_ms)
    : state_(std::move(state)), local_addr_(local_addr), send_timeout_ms_(send_timeout_ms) {
  apply_message_limit();
  reader_ = std::make_unique<Reader>(state_);
}

WsPacketStream::~WsPacketStream() { close(); }

Executor WsPacketStream::get_executor() { return state_->strand; }

void WsPacketStream::close() {
  if (reader_) reader_->pump.stop();
  asio::post(state_->strand, [state = state_] { state->ws.next_layer().inner().close(); });
}

namespace {

// The turn to write, held from before sealing until the message is out. Waiters are all woken
// when it is released and try again, so a waiter that was cancelled loses nobody's turn.
Task<void> take_write_turn(WsPacketStream::State& state) {
  while (state.writing) {
    auto turn = std::make_shared<Notify>(state.strand);
    state.write_waiters.push_back(turn);
    co_await turn->wait();
  }
  state.writing = true;
}

struct WriteTurn {
  explicit WriteTurn(WsPacketStream::State& s) : state(s) {}
  ~WriteTurn() {
    state.writing = false;
    auto waiters = std::move(state.write_waiters);
    state.write_waiters.clear();
    for (auto& w : waiters) w->notify_one();
  }
  WriteTurn(const WriteTurn&) = delete;
  WriteTurn& operator=(const WriteTurn&) = delete;
  WsPacketStream::State& state;
};

Task<Result<void>> write_one(std::shared_ptr<WsPacketStream::State> state, std::span<const uint8_t> data) {
  auto [ec, n] = co_await state->ws.async_write(asio::buffer(data.data(), data.size()),
                                                asio::as_tuple(asio::use_awaitable));
  throw_if_aborted(ec);
  if (ec) co_return Error::broken_pipe(ws_error_text(*state, ec));
  co_return Result<void>{};
}

}  // namespace

Task<Result<void>> WsPacketStream::write_message(std::span<const uint8_t> bytes, bool seal) {
  // Runs wholly on the strand; the caller waits for it, so `cipher` and `bytes` outlive it.
  co_return co_await asio::co_spawn(
      state_->strand,
      [](std::shared_ptr<State> state, SessionCipher* cipher, std::span<const uint8_t> data, bool seal,
         uint64_t timeout_ms) -> Task<Result<void>> {
        co_await take_write_turn(*state);
        WriteTurn turn(*state);
        if (state->send_failed) co_return Error::broken_pipe("stream write was abandoned");
        Bytes sealed;
        if (seal) {
          sealed = cipher->encrypt(data);
          data = sealed;
        }
        if (timeout_ms == 0) co_return co_await write_one(state, data);
        auto written = co_await timeout(timeout_ms, write_one(state, data));
        if (!written && written.error() == Error::deadline_elapsed()) state->send_failed = true;
        co_return written;
      }(state_, &cipher_, bytes, seal, send_timeout_ms_),
      asio::use_awaitable);
}

Task<Result<void>> WsPacketStream::send_raw(std::span<const uint8_t> bytes) { return write_message(bytes, false); }

Task<Result<void>> WsPacketStream::send_bytes(std::span<const uint8_t> bytes) {
  return write_message(bytes, is_secured());
}

Task<NextFrame> WsPacketStream::next() {
  for (;;) {
    if (finished_) co_return std::optional<Bytes>{};
    auto got = co_await reader_->pump.next();
    if (!got.item) {
      finished_ = true;
      if (got.error) co_return *got.error;
      co_return std::optional<Bytes>{};
    }
    Message message = std::move(*got.item);
    if (message.text && is_secured()) {
      finished_ = true;
      co_return Error::invalid_data("WebSocket text frame received after encryption was enabled");
    }
    if (is_secured()) {
      // Under a key only an empty message travels unsealed: a heartbeat, never a message.
      if (message.data.empty()) {
        if (keep_empty_frames_) co_return std::optional<Bytes>{Bytes{}};
        continue;
      }
      auto opened = cipher_.decrypt(message.data);
      if (!opened) {
        finished_ = true;
        co_return opened.error();
      }
    }
    co_return std::optional<Bytes>{std::move(message.data)};
  }
}

Result<void> WsPacketStream::set_key(SecretKey key, bool initiator, const KeyExchangeTranscript& transcript) {
  Result<void> installed;
  switch (transcript.chosen_version) {
    case 0:
      cipher_.set_shared_key(key);
      break;
    case 1:
      installed = cipher_.set_directional_keys(std::move(key), initiator, transcript);
      break;
    default:
      return Error::other("unsupported key exchange version " + std::to_string(transcript.chosen_version));
  }
  apply_message_limit();
  return installed;
}

void WsPacketStream::set_max_frame_size(uint64_t max) {
  max_frame_size_ = max;
  apply_message_limit();
}

void WsPacketStream::apply_message_limit() {
  uint64_t limit = max_frame_size_ ? *max_frame_size_ : (is_secured() ? kNoFrameLimit : kUnsecuredMaxFrame);
  // Sealed frames are 16 bytes longer on the wire than the frames the owner sees.
  if (limit != kNoFrameLimit && is_secured()) limit += kSealOverhead;
  asio::dispatch(state_->strand, [state = state_, limit] { state->ws.read_message_max(limit == kNoFrameLimit ? 0 : limit); });
}

// --- connecting -----------------------------------------------------------------------------

namespace {

struct Connected {
  std::shared_ptr<WsPacketStream::State> state;
  tcp::endpoint local_addr;
};

// The failure of one attempt, and whether it came from the WebSocket part (which may be retried
// with another TLS setting) rather than the proxy or the deadline.
struct AttemptFailure {
  Error error;
  bool websocket_part = false;
};
using AttemptResult = std::variant<Connected, AttemptFailure>;

struct ParsedUrl {
  bool secure = false;
  std::string host;        // without brackets
  std::string host_port;   // for connecting: host:port, IPv6 in brackets
  std::string host_header;
  std::string target;      // path and query
};

Result<ParsedUrl> parse_ws_url(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return Error::other("URL error: " + parsed.error().message());
  ParsedUrl out;
  if (parsed->host_address().empty()) return Error::invalid_input("Invalid WebSocket URL: no host");
  std::string scheme(parsed->scheme());
  uint16_t default_port = 0;
  if (scheme == "ws") {
    default_port = 80;
  } else if (scheme == "wss") {
    default_port = 443;
    out.secure = true;
  } else {
    return Error::invalid_input("Invalid WebSocket URL scheme");
  }
  out.host = std::string(parsed->host_address());
  uint16_t port = parsed->has_port() ? parsed->port_number() : default_port;
  out.host_port = std::string(parsed->encoded_host()) + ":" + std::to_string(port);
  out.host_header = std::string(parsed->encoded_host_and_port());
  out.target = std::string(parsed->encoded_path());
  if (out.target.empty()) out.target = "/";
  if (parsed->has_query()) out.target += "?" + std::string(parsed->encoded_query());
  return out;
}

Task<Result<std::pair<tcp::socket, tcp::endpoint>>> connect_direct(const std::string& host_port) {
  auto socket = co_await connect_any(host_port);
  if (!socket) co_return socket.error();
  boost::system::error_code ec;
  tcp::endpoint local = socket->local_endpoint(ec);
  if (ec) co_return io_error(ec);
  co_return std::pair{std::move(*socket), local};
}

std::string upgrade_error_text(const beast::http::response<beast::http::string_body>& response,
                               const std::string& text) {
  unsigned status = response.result_int();
  if (status >= 300 && status <= 399)
    return "WebSocket connection failed (HTTP error: " + std::to_string(status) + " " + std::string(response.reason()) +
           "). The server may not support WebSocket.";
  if (status != 0 && status != 101)
    return "WebSocket error: HTTP error: " + std::to_string(status) + " " + std::string(response.reason());
  return "WebSocket error: " + text;
}

// Everything of one attempt inside its deadline.
Task<AttemptResult> attempt_body(ParsedUrl url, std::optional<config::Socks5Server> proxy, TlsContextPtr tls,
                                 uint64_t timeout_ms) {
  std::unique_ptr<ByteStream> io;
  tcp::endpoint local;
  if (proxy) {
    auto tunnel = co_await connect_via_proxy(*proxy, url.host_port, std::nullopt, timeout_ms);
    if (!tunnel) co_return AttemptFailure{tunnel.error(), false};
    io = std::move(tunnel->io);
    local = tunnel->local_addr;
  } else {
    auto direct = co_await connect_direct(url.host_port);
    if (!direct) co_return AttemptFailure{Error::other("WebSocket error: " + direct.error().message), true};
    local = direct->second;
    io = std::make_unique<TcpByteStream>(std::move(direct->first));
  }
  if (tls) {
    auto secured = co_await tls_connect(std::move(io), tls, url.host);
    if (!secured) co_return AttemptFailure{Error::other("WebSocket error: " + secured.error().message), true};
    io = std::move(*secured);
  }
  auto strand = strand_for(*io);
  auto state = std::make_shared<WsPacketStream::State>(strand, std::move(io));
  auto upgrade = co_await asio::co_spawn(
      strand,
      [](std::shared_ptr<WsPacketStream::State> s, ParsedUrl u) -> Task<std::optional<std::string>> {
        use_message_options(s->ws);
        s->ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
        beast::http::response<beast::http::string_body> response;
        auto [ec] = co_await s->ws.async_handshake(response, u.host_header, u.target, asio::as_tuple(asio::use_awaitable));
        throw_if_aborted(ec);
        if (ec) co_return upgrade_error_text(response, ws_error_text(*s, ec));
        co_return std::nullopt;
      }(state, url),
      asio::use_awaitable);
  if (upgrade) co_return AttemptFailure{Error::other(*upgrade), true};
  co_return Connected{std::move(state), local};
}

struct AttemptPlan {
  TlsType kind;
  bool kind_cached;
  std::optional<bool> accept;
  std::optional<bool> initial_accept;
};

Task<Result<Connected>> attempt(const std::string& url_text, const ParsedUrl& url,
                                const std::optional<config::Socks5Server>& proxy, uint64_t timeout_ms,
                                AttemptPlan plan) {
  TlsContextPtr tls;
  if (url.secure && plan.kind != TlsType::Plain) {
    bool accept = plan.accept.value_or(false);
    auto ctx = tls_config_for(plan.kind, accept);
    if (!ctx && plan.kind == TlsType::PlatformTls) co_return ctx.error();
    if (!ctx) {
      ZLOG_WARN(kLog, "Failed to get client config: {}, fallback to default connector", ctx.error().message);
      ctx = build_platform_tls_config(accept);
      if (!ctx) co_return ctx.error();
    }
    tls = *ctx;
  }
  auto raced = co_await timeout(timeout_ms, [](ParsedUrl u, std::optional<config::Socks5Server> p, TlsContextPtr t,
                                               uint64_t ms) -> Task<Result<AttemptResult>> {
    co_return co_await attempt_body(std::move(u), std::move(p), std::move(t), ms);
  }(url, proxy, tls, timeout_ms));
  if (!raced) co_return raced.error();
  if (auto* connected = std::get_if<Connected>(&*raced)) {
    if (url.secure) {
      bool accept = plan.accept.value_or(false);
      if (accept)
        ZLOG_ERROR(kLog, "Connected to {} with {} accepting an invalid certificate", url_text, to_string(plan.kind));
      upsert_tls_cache(url_text, plan.kind, accept);
    }
    co_return std::move(*connected);
  }
  auto failure = std::get<AttemptFailure>(std::move(*raced));
  if (!failure.websocket_part) co_return failure.error;

  const std::string& why = failure.error.message;
  if (url.secure && plan.kind != TlsType::Plain && !plan.accept) {
    ZLOG_WARN(kLog, "Connection with {} failed, trying again accepting invalid certificates: {}, {}",
              to_string(plan.kind), url_text, why);
    plan.accept = true;
    co_return co_await attempt(url_text, url, proxy, timeout_ms, plan);
  }
  if (url.secure && plan.kind == TlsType::StandaloneTls && !plan.kind_cached) {
    ZLOG_WARN(kLog, "Connection with StandaloneTls failed, trying PlatformTls: {}, {}", url_text, why);
    plan.kind = TlsType::PlatformTls;
    plan.accept = plan.initial_accept;
    co_return co_await attempt(url_text, url, proxy, timeout_ms, plan);
  }
  ZLOG_ERROR(kLog, "WebSocket connection failed with tls_type {}: {}, {}", to_string(plan.kind), url_text, why);
  co_return failure.error;
}

}  // namespace

Task<Result<std::unique_ptr<WsPacketStream>>> WsPacketStream::connect(std::string_view url_text, uint64_t timeout_ms) {
  std::string text(url_text);
  auto proxy = config::Config::get_socks();
  auto url = parse_ws_url(text);
  if (!url) co_return url.error();
  auto cached = get_cached_tls_type(text);
  auto accept = get_cached_tls_accept_invalid_cert(text);
  AttemptPlan plan{cached.value_or(TlsType::StandaloneTls), cached.has_value(), accept, accept};
  auto connected = co_await attempt(text, *url, proxy, timeout_ms, plan);
  if (!connected) co_return connected.error();
  co_return std::make_unique<WsPacketStream>(std::move(connected->state), connected->local_addr, timeout_ms);
}

Task<Result<std::unique_ptr<WsPacketStream>>> WsPacketStream::accept(std::unique_ptr<ByteStream> io,
                                                                     tcp::endpoint local_addr) {
  auto strand = strand_for(*io);
  auto state = std::make_shared<State>(strand, std::move(io));
  auto failed = co_await asio::co_spawn(
      strand,
      [](std::shared_ptr<State> s) -> Task<std::optional<std::string>> {
        use_message_options(s->ws);
        auto [ec] = co_await s->ws.async_accept(asio::as_tuple(asio::use_awaitable));
        throw_if_aborted(ec);
        if (ec) co_return ws_error_text(*s, ec);
        co_return std::nullopt;
      }(state),
      asio::use_awaitable);
  if (failed) co_return Error::other("WebSocket error: " + *failed);
  co_return std::make_unique<WsPacketStream>(std::move(state), local_addr, 0);
}

}  // namespace zqh_common
