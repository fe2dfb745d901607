#include "src/common/punch_confirm.h"

#include <boost/asio/redirect_error.hpp>
#include <fmt/chrono.h>
#include <sodium.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/lib/log.h"

namespace vantor::common {
namespace {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;
using zqh_common::Bytes;
using zqh_common::Clock;
using zqh_common::Error;
using zqh_common::Result;
using zqh_common::Task;
using Socket = asio::ip::udp::socket;

constexpr size_t kMessageSize = 12;
constexpr std::array<uint8_t, 4> kProbeMagic{'L', 'M', 'P', '?'};
constexpr std::array<uint8_t, 4> kAckMagic{'L', 'M', 'P', '!'};
using Message = std::array<uint8_t, kMessageSize>;

constexpr Clock::Duration kRunLimit = 3s;
constexpr Clock::Duration kFirstInterval = 20ms;
constexpr Clock::Duration kLongestInterval = 200ms;
constexpr Clock::Duration kPauseAfterRecvError = 10ms;
constexpr size_t kReceiveBufferSize = 1500;

const char* const kTarget = "vantor::common";

Message with_magic(const std::array<uint8_t, 4>& magic, const uint8_t* token) {
  Message m;
  std::memcpy(m.data(), magic.data(), magic.size());
  std::memcpy(m.data() + magic.size(), token, kMessageSize - magic.size());
  return m;
}

bool has_magic(const uint8_t* data, const std::array<uint8_t, 4>& magic) {
  return std::memcmp(data, magic.data(), magic.size()) == 0;
}

// Send failures are not reported: a lost probe or answer is a lost datagram.
void send_now(Socket& socket, const Message& m) { ::send(socket.native_handle(), m.data(), m.size(), MSG_DONTWAIT); }

// One datagram without waiting: its size, or nothing when none is pending, or the socket's
// error (e.g. the port-unreachable report of a connected socket).
struct Received {
  bool pending = false;
  size_t size = 0;
  std::error_code error;
};

Received receive_now(Socket& socket, std::array<uint8_t, kReceiveBufferSize>& buffer) {
  ssize_t n = ::recv(socket.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (n >= 0) return {true, static_cast<size_t>(n), {}};
  if (errno == EAGAIN || errno == EWOULDBLOCK) return {};
  return {true, 0, std::error_code(errno, std::system_category())};
}

std::chrono::duration<double, std::milli> in_ms(Clock::Duration d) { return d; }

}  // namespace

Task<Result<std::optional<Bytes>>> confirm_udp_punch(std::shared_ptr<Socket> socket, bool needs_data) {
  Clock& clock = zqh_common::clock();
  std::array<uint8_t, 8> token;
  randombytes_buf(token.data(), token.size());
  const Message probe = with_magic(kProbeMagic, token.data());

  // Whatever waits on the socket comes from earlier attempts.
  std::array<uint8_t, kReceiveBufferSize> buffer;
  for (Received r = receive_now(*socket, buffer); r.pending && !r.error; r = receive_now(*socket, buffer)) {
  }

  uint32_t probes_sent = 0, probes_received = 0, recv_errors = 0;
  bool acked = false;
  Clock::Duration interval = kFirstInterval;
  send_now(*socket, probe);
  ++probes_sent;
  const Clock::TimePoint start = clock.now();
  const Clock::TimePoint deadline = start + kRunLimit;
  Clock::TimePoint next_send = start + interval;

  for (;;) {
    boost::system::error_code wait_error;
    co_await (socket->async_wait(Socket::wait_read, asio::redirect_error(asio::use_awaitable, wait_error)) ||
              clock.sleep_until(std::min(deadline, next_send)));

    // Several events may be ready at once; none of them goes first by rule.
    const Clock::TimePoint now = clock.now();
    const uint32_t first = randombytes_uniform(3);
    for (uint32_t i = 0; i < 3; ++i) {
      const uint32_t event = (first + i) % 3;
      if (event == 0) {
        if (now < deadline) continue;
        co_return Error{zqh_common::ErrorKind::TimedOut,
                        fmt::format("UDP punch is timed out, {} probes sent, {} probes received, acked: {}, {} recv "
                                    "errors absorbed",
                                    probes_sent, probes_received, acked, recv_errors)};
      }
      if (event == 1) {
        if (now < next_send) continue;
        send_now(*socket, probe);
        ++probes_sent;
        interval = std::min(std::chrono::duration_cast<Clock::Duration>(interval * 1.5), kLongestInterval);
        next_send = now + interval;
        break;
      }
      Received r = receive_now(*socket, buffer);
      if (!r.pending) continue;
      if (r.error) {
        if (recv_errors++ == 0) ZLOG_DEBUG(kTarget, "UDP punch recv error (treated as loss): {}", r.error.message());
        co_await clock.sleep_for(kPauseAfterRecvError);
        break;
      }
      if (r.size == 0) break;
      if (r.size == kMessageSize && has_magic(buffer.data(), kAckMagic)) {
        if (std::memcmp(buffer.data() + kAckMagic.size(), token.data(), token.size()) != 0) break;  // stale
        if (needs_data) {
          acked = true;
          break;
        }
        ZLOG_DEBUG(kTarget, "UDP punch confirmed in {}, {} probes sent, {} received", in_ms(clock.now() - start),
                   probes_sent, probes_received);
        co_return std::optional<Bytes>{};
      }
      if (r.size == kMessageSize && has_magic(buffer.data(), kProbeMagic)) {
        ++probes_received;
        send_now(*socket, with_magic(kAckMagic, buffer.data() + kProbeMagic.size()));
        break;
      }
      ZLOG_DEBUG(kTarget, "UDP punch confirmed by {} bytes of peer data in {}, {} probes sent", r.size,
                 in_ms(clock.now() - start), probes_sent);
      co_return std::optional<Bytes>(Bytes(buffer.begin(), buffer.begin() + r.size));
    }
  }
}

}  // namespace vantor::common
