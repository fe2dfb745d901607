#include "libs/zqh_common/src/websocket/websocket.h"

#include "libs/zqh_common/src/async/timeout.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "libs/zqh_common/src/proxy/proxy.h"
#include "libs/zqh_common/src/socket_client.h"
#include "libs/zqh_common/src/tcp/socket.h"
#include "libs/zqh_common/src/tcp/write_behind.h"
#include "libs/zqh_common/src/tls/tls.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/url/parse.hpp>
#include <openssl/evp.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <regex>
#include <sstream>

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

namespace {

// Free room asked of the receive buffer before each read.
constexpr size_t kReadChunk = 64 * 1024;

constexpr uint8_t kFinal = 0x80;
constexpr uint8_t kReservedBits = 0x70;
constexpr uint8_t kMasked = 0x80;
constexpr size_t kMaxControlPayload = 125;
enum Opcode : uint8_t { kContinuation = 0x0, kText = 0x1, kBinary = 0x2, kClose = 0x8, kPing = 0x9, kPong = 0xa };

using MaskKey = std::array<uint8_t, 4>;

// `out[i] = in[i] ^ key[i % 4]` for a frame's payload, 64 bytes at a time in vector registers,
// then eight (`out` may be `in`).
void mask_copy(uint8_t* out, const uint8_t* in, size_t n, const MaskKey& key) {
  uint32_t k32;
  std::memcpy(&k32, key.data(), 4);
  const uint64_t k64 = (uint64_t{k32} << 32) | k32;
  using Block = uint64_t __attribute__((vector_size(64)));
  const Block k_block = {k64, k64, k64, k64, k64, k64, k64, k64};
  size_t i = 0;
  for (; i + sizeof(Block) <= n; i += sizeof(Block)) {
    Block v;
    std::memcpy(&v, in + i, sizeof v);
    v ^= k_block;
    std::memcpy(out + i, &v, sizeof v);
  }
  for (; i + 8 <= n; i += 8) {
    uint64_t v;
    std::memcpy(&v, in + i, 8);
    v ^= k64;
    std::memcpy(out + i, &v, 8);
  }
  for (; i < n; ++i) out[i] = in[i] ^ key[i & 3];
}

size_t frame_header_size(size_t payload_len, bool masked) {
  return (payload_len < 126 ? 2 : payload_len <= 0xffff ? 4 : 10) + (masked ? 4 : 0);
}

// Writes a final frame's header; returns where the payload goes.
uint8_t* put_frame_header(uint8_t* at, uint8_t opcode, size_t len, const MaskKey* mask) {
  *at++ = kFinal | opcode;
  const uint8_t mask_bit = mask ? kMasked : 0;
  if (len < 126) {
    *at++ = mask_bit | static_cast<uint8_t>(len);
  } else if (len <= 0xffff) {
    *at++ = mask_bit | 126;
    *at++ = static_cast<uint8_t>(len >> 8);
    *at++ = static_cast<uint8_t>(len);
  } else {
    *at++ = mask_bit | 127;
    for (int shift = 56; shift >= 0; shift -= 8) *at++ = static_cast<uint8_t>(uint64_t{len} >> shift);
  }
  if (mask) at = std::copy(mask->begin(), mask->end(), at);
  return at;
}

// The masks of a client's frames, drawn from the system's random source a pool at a time.
class MaskPool {
 public:
  MaskKey next() {
    if (used_ == pool_.size()) {
      randombytes_buf(pool_.data(), pool_.size());
      used_ = 0;
    }
    MaskKey key;
    std::memcpy(key.data(), pool_.data() + used_, key.size());
    used_ += key.size();
    return key;
  }

 private:
  std::array<uint8_t, 4096> pool_{};
  size_t used_ = pool_.size();
};

struct FrameHead {
  uint8_t opcode = 0;
  bool final = false;
  std::optional<MaskKey> mask;
  size_t header_len = 0;
  uint64_t payload_len = 0;
};

// The header at the front of `buf`: nothing while it is incomplete, an error for a frame no
// peer of ours may send (`client`: frames must arrive unmasked, else masked).
Result<std::optional<FrameHead>> parse_frame_head(std::span<const uint8_t> buf, bool client) {
  if (buf.size() < 2) return std::optional<FrameHead>{};
  FrameHead head;
  head.final = buf[0] & kFinal;
  head.opcode = buf[0] & 0x0f;
  const bool masked = buf[1] & kMasked;
  const uint8_t len7 = buf[1] & 0x7f;
  if (buf[0] & kReservedBits) return Error::other("reserved bits set");
  if (masked == client) return Error::other(client ? "masked frame from the server" : "unmasked frame from the client");
  const bool control = head.opcode & 0x8;
  if (head.opcode > kBinary && !(control && head.opcode <= kPong)) return Error::other("unknown opcode");
  if (control && (!head.final || len7 > kMaxControlPayload)) return Error::other("bad control frame");
  const size_t extended = len7 == 127 ? 8 : len7 == 126 ? 2 : 0;
  head.header_len = 2 + extended + (masked ? 4 : 0);
  if (buf.size() < head.header_len) return std::optional<FrameHead>{};
  head.payload_len = len7;
  if (extended) {
    head.payload_len = 0;
    for (size_t i = 0; i < extended; ++i) head.payload_len = (head.payload_len << 8) | buf[2 + i];
    const uint64_t least = extended == 2 ? 126 : 0x10000;
    if (head.payload_len < least || head.payload_len >> 63) return Error::other("bad frame length");
  }
  if (masked) {
    head.mask.emplace();
    std::memcpy(head.mask->data(), buf.data() + 2 + extended, 4);
  }
  return head;
}

// A frame's payload, unmasked, appended to `out`: copied in, then unmasked where it lies.
void append_payload(Bytes& out, std::span<const uint8_t> payload, const std::optional<MaskKey>& mask) {
  const size_t at = out.size();
  out.insert(out.end(), payload.begin(), payload.end());
  if (mask && !payload.empty()) mask_copy(out.data() + at, out.data() + at, payload.size(), *mask);
}

// The strand the byte stream below already runs on (a TLS layer has one), else a new one: a
// strand nested in another would add a queue hop to every write and serialise nothing more.
asio::strand<Executor> strand_for(ByteStream& io) {
  auto ex = io.get_executor();
  if (auto* strand = ex.target<asio::strand<Executor>>()) return *strand;
  return asio::make_strand(ex);
}

}  // namespace

struct WsPacketStream::State {
  State(std::unique_ptr<ByteStream> stream, bool is_client, BytesMut early)
      : io(std::move(stream)),
        strand(strand_for(*io)),
        client(is_client),
        received(std::move(early)),
        out(WriteBehind::create(io)) {}

  std::shared_ptr<ByteStream> io;  // shared with the writer task, which may outlive the stream
  asio::strand<Executor> strand;   // the writer's
  const bool client;               // masks what it sends, expects unmasked frames
  BytesMut received;               // the reader's: bytes not yet parsed into frames
  MaskPool masks;                  // touched only inside `out`'s appends
  std::shared_ptr<WriteBehind> out;
};

namespace {

// Frames one message into the output (sealed first with `cipher` when given) and starts the
// writer when it is idle. True when the sender should wait for room.
Result<bool> queue_frame(WsPacketStream::State& s, uint8_t opcode, std::span<const uint8_t> payload,
                         SessionCipher* cipher) {
  const size_t len = cipher ? payload.size() + kSealOverhead : payload.size();
  const size_t header_len = frame_header_size(len, s.client);
  auto fill = [&](uint8_t* at) {
    std::optional<MaskKey> mask;
    if (s.client) mask = s.masks.next();
    at = put_frame_header(at, opcode, len, mask ? &*mask : nullptr);
    if (cipher) {
      cipher->encrypt_into(payload, at);
      if (mask) mask_copy(at, at, len, *mask);
    } else if (mask) {
      mask_copy(at, payload.data(), len, *mask);
    } else if (len > 0) {
      std::memcpy(at, payload.data(), len);
    }
  };
  return s.out->append(header_len + len, fill, [&] { return Executor(s.strand); });
}

}  // namespace

WsPacketStream::WsPacketStream(std::shared_ptr<State> state, tcp::endpoint local_addr, uint64_t send_timeout_ms)
    : state_(std::move(state)), local_addr_(local_addr) {
  state_->out->set_timeout(send_timeout_ms);
  apply_message_limit();
}

WsPacketStream::~WsPacketStream() { close(); }

Executor WsPacketStream::get_executor() { return state_->strand; }

void WsPacketStream::set_send_timeout(uint64_t ms) { state_->out->set_timeout(ms); }

void WsPacketStream::close() {
  // The writer closes the byte stream when it ends; the deadline, if it does not end in time.
  if (state_->out->close()) asio::post(state_->strand, [state = state_] { state->io->close(); });
}

Task<Result<void>> WsPacketStream::write_message(std::span<const uint8_t> bytes, bool seal) {
  if (state_->out->closing()) co_return Error::broken_pipe("stream is closed");
  auto queued = queue_frame(*state_, kBinary, bytes, seal ? &cipher_ : nullptr);
  if (!queued) co_return queued.error();
  co_return co_await state_->out->wait_for_room(*queued);
}

Task<Result<void>> WsPacketStream::send_raw(std::span<const uint8_t> bytes) { return write_message(bytes, false); }

Task<Result<void>> WsPacketStream::send_bytes(std::span<const uint8_t> bytes) {
  return write_message(bytes, is_secured());
}

Task<Result<void>> WsPacketStream::flush() { return state_->out->flush(); }

std::optional<NextFrame> WsPacketStream::deliver(Bytes message, bool text) {
  if (!is_secured()) return NextFrame{std::optional<Bytes>{std::move(message)}};
  if (text) {
    finished_ = true;
    return NextFrame{Error::invalid_data("WebSocket text frame received after encryption was enabled")};
  }
  // Under a key only an empty message travels unsealed: a heartbeat, never a message.
  if (message.empty()) {
    if (keep_empty_frames_) return NextFrame{std::optional<Bytes>{Bytes{}}};
    return std::nullopt;
  }
  auto opened = cipher_.decrypt(message);
  if (!opened) {
    finished_ = true;
    return NextFrame{opened.error()};
  }
  return NextFrame{std::optional<Bytes>{std::move(message)}};
}

Task<NextFrame> WsPacketStream::next() {
  auto& s = *state_;
  auto protocol_error = [this](const std::string& text) -> NextFrame {
    finished_ = true;
    ZLOG_ERROR(kLog, "{}", text);
    return Error::other("WebSocket protocol error: " + text);
  };
  for (;;) {
    if (finished_) co_return std::optional<Bytes>{};
    auto parsed = parse_frame_head(s.received.view(), s.client);
    if (!parsed) co_return protocol_error(parsed.error().message);
    if (*parsed) {
      const FrameHead& head = **parsed;
      const bool control = head.opcode & 0x8;
      if (!control) {
        if ((head.opcode == kContinuation) != in_message_) co_return protocol_error("bad continuation frame");
        const uint64_t total = fragments_.size() + head.payload_len;
        if (message_limit_ != kNoFrameLimit && total > message_limit_) co_return protocol_error("message too big");
      }
      const uint64_t frame_len = head.header_len + head.payload_len;
      if (s.received.size() >= frame_len) {
        auto payload = s.received.view().subspan(head.header_len, head.payload_len);
        if (control) {
          Bytes body;
          append_payload(body, payload, head.mask);
          s.received.advance(frame_len);
          if (head.opcode == kPing) {
            // A peer that pings without reading our pongs must not grow the output without end:
            // reading waits while it is full. A failed write shows on the next send.
            auto queued = queue_frame(s, kPong, body, nullptr);
            if (queued && *queued) (void)co_await s.out->wait_for_room(true);
            continue;
          }
          if (head.opcode == kPong) continue;
          if (body.size() == 1) co_return protocol_error("bad close frame");
          // The peer closes: its status code goes back in our close frame, then the stream ends.
          body.resize(std::min<size_t>(body.size(), 2));
          (void)queue_frame(s, kClose, body, nullptr);
          finished_ = true;
          close();
          co_return std::optional<Bytes>{};
        }
        if (!in_message_) message_text_ = head.opcode == kText;
        append_payload(fragments_, payload, head.mask);
        s.received.advance(frame_len);
        in_message_ = !head.final;
        if (in_message_) continue;
        auto delivered = deliver(std::exchange(fragments_, Bytes{}), message_text_);
        if (delivered) co_return std::move(*delivered);
        continue;
      }
    }
    if (s.out->closing()) {
      finished_ = true;
      co_return std::optional<Bytes>{};
    }
    // A long frame's room grows as its bytes arrive, never by the length its header claims.
    s.received.reserve(kReadChunk);
    auto n = co_await s.io->read_some(s.received.spare());
    if (!n) {
      if (s.out->closing()) {
        finished_ = true;
        co_return std::optional<Bytes>{};
      }
      co_return protocol_error(n.error().message);
    }
    if (*n == 0) {
      finished_ = true;
      co_return std::optional<Bytes>{};
    }
    s.received.commit(*n);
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
  message_limit_ = limit;
}

// --- the upgrade ----------------------------------------------------------------------------

namespace {

namespace http = beast::http;

constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr size_t kHandshakeReadChunk = 4096;

// The Sec-WebSocket-Accept value that answers `key`.
std::string accept_key(std::string_view key) {
  std::string text = std::string(key) + std::string(kAcceptGuid);
  std::array<uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned digest_len = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &digest_len, EVP_sha1(), nullptr);
  return password_security::base64_encode({digest.data(), digest_len});
}

template <class Message>
Task<Result<void>> write_http(ByteStream& io, const Message& message) {
  std::ostringstream out;
  out << message;
  const std::string text = out.str();
  co_return co_await io.write_all({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
}

// Reads until `parser` has a whole header; the bytes after it stay in `received`.
template <class Parser>
Task<Result<void>> read_http_header(ByteStream& io, BytesMut& received, Parser& parser) {
  for (;;) {
    if (!received.empty()) {
      boost::system::error_code ec;
      size_t used = parser.put(asio::buffer(received.data(), received.size()), ec);
      received.advance(used);
      if (parser.is_header_done()) co_return Result<void>{};
      if (ec && ec != http::error::need_more) co_return Error::other(ec.message());
    }
    received.reserve(kHandshakeReadChunk);
    auto n = co_await io.read_some(received.spare());
    if (!n) co_return n.error();
    if (*n == 0) co_return Error::other(http::make_error_code(http::error::end_of_stream).message());
    received.commit(*n);
  }
}

bool has_token(std::string_view list, std::string_view token) {
  for (auto item : http::token_list(list))
    if (beast::iequals(item, token)) return true;
  return false;
}

std::string upgrade_error_text(const http::response_header<>& response, const std::string& text) {
  unsigned status = response.result_int();
  if (status >= 300 && status <= 399)
    return "WebSocket connection failed (HTTP error: " + std::to_string(status) + " " + std::string(response.reason()) +
           "). The server may not support WebSocket.";
  if (status != 0 && status != 101)
    return "WebSocket error: HTTP error: " + std::to_string(status) + " " + std::string(response.reason());
  return "WebSocket error: " + text;
}

// The client's upgrade request and the check of the server's answer; the error text on failure.
Task<std::optional<std::string>> client_upgrade(ByteStream& io, BytesMut& received, const std::string& host,
                                                const std::string& target) {
  std::array<uint8_t, 16> nonce{};
  randombytes_buf(nonce.data(), nonce.size());
  const std::string key = password_security::base64_encode(nonce);
  http::request<http::empty_body> request{http::verb::get, target, 11};
  request.set(http::field::host, host);
  request.set(http::field::upgrade, "websocket");
  request.set(http::field::connection, "Upgrade");
  request.set(http::field::sec_websocket_key, key);
  request.set(http::field::sec_websocket_version, "13");
  auto sent = co_await write_http(io, request);
  if (!sent) co_return "WebSocket error: " + sent.error().message;
  http::response_parser<http::empty_body> parser;
  auto read = co_await read_http_header(io, received, parser);
  const auto& response = parser.get();
  if (!read) co_return upgrade_error_text(response, read.error().message);
  if (response.result() != http::status::switching_protocols) co_return upgrade_error_text(response, "");
  if (!beast::iequals(response[http::field::upgrade], "websocket") ||
      !has_token(response[http::field::connection], "upgrade"))
    co_return "WebSocket error: the server's answer is not a WebSocket upgrade";
  if (response[http::field::sec_websocket_accept] != accept_key(key))
    co_return "WebSocket error: the server's Sec-WebSocket-Accept does not match the key";
  // We ask for neither: a server that names one anyway would frame messages in a way this
  // client does not read.
  for (auto field : {http::field::sec_websocket_extensions, http::field::sec_websocket_protocol}) {
    auto [first, last] = response.equal_range(field);
    for (auto it = first; it != last; ++it)
      if (!it->value().empty())
        co_return "WebSocket error: the server's answer names " + std::string(http::to_string(field)) + " " +
                  std::string(it->value()) + ", which was not asked for";
  }
  co_return std::nullopt;
}

// The server's side: the client's request read and answered; the error text on failure.
Task<std::optional<std::string>> server_upgrade(ByteStream& io, BytesMut& received) {
  http::request_parser<http::empty_body> parser;
  auto read = co_await read_http_header(io, received, parser);
  if (!read) co_return read.error().message;
  const auto& request = parser.get();
  const auto key = request[http::field::sec_websocket_key];
  if (!websocket::is_upgrade(request) || key.empty() || request[http::field::sec_websocket_version] != "13") {
    // Refused as a client expects: what is wrong, and the version we speak.
    http::response<http::empty_body> refusal{http::status::bad_request, request.version()};
    if (websocket::is_upgrade(request) && !key.empty()) {
      refusal.result(http::status::upgrade_required);
      refusal.set(http::field::sec_websocket_version, "13");
    }
    refusal.set(http::field::connection, "close");
    refusal.prepare_payload();
    (void)co_await write_http(io, refusal);
    co_return "not a WebSocket upgrade request";
  }
  http::response<http::empty_body> response{http::status::switching_protocols, request.version()};
  response.set(http::field::upgrade, "websocket");
  response.set(http::field::connection, "Upgrade");
  response.set(http::field::sec_websocket_accept, accept_key(key));
  auto sent = co_await write_http(io, response);
  if (!sent) co_return sent.error().message;
  co_return std::nullopt;
}

}  // namespace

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
  BytesMut received;
  auto upgrade = co_await client_upgrade(*io, received, url.host_header, url.target);
  if (upgrade) co_return AttemptFailure{Error::other(*upgrade), true};
  co_return Connected{std::make_shared<WsPacketStream::State>(std::move(io), true, std::move(received)), local};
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
  BytesMut received;
  auto failed = co_await server_upgrade(*io, received);
  if (failed) co_return Error::other("WebSocket error: " + *failed);
  auto state = std::make_shared<State>(std::move(io), false, std::move(received));
  co_return std::make_unique<WsPacketStream>(std::move(state), local_addr, 0);
}

}  // namespace zqh_common
