// Our ARQ core on a plain UDP socket, exchanging the seeded byte patterns of kcp_peer.go: the
// harness of the interoperability test and of the throughput benchmark.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "libs/kcp_sys/src/ikcp.h"

namespace vantor::interop {

// The byte sequence both implementations derive from a seed.
struct Pattern {
  uint32_t x;
  uint8_t next() {
    x = x * 1103515245u + 12345u;
    return static_cast<uint8_t>(x >> 16);
  }
};

struct KcpSettings {
  int mtu = 1200;
  int window = 1024;
  int nodelay = 1;
  int interval = 10;
  int resend = 2;
  int no_congestion_control = 1;
  bool stream_mode = true;
};

struct ExchangeResult {
  bool ok = false;
  std::string failure;
  double seconds = 0;
};

class RawUdpPeer {
 public:
  explicit RawUdpPeer(uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    int size = 4 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("bind failed");
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~RawUdpPeer() { ::close(fd_); }
  uint16_t port() const { return port_; }

  // Sends `send_bytes` of pattern `send_seed` to the peer (learnt from its first datagram
  // unless `peer_port` is given) and expects `recv_bytes` of pattern `recv_seed`.
  ExchangeResult exchange(uint32_t conv, const KcpSettings& s, size_t send_bytes, uint32_t send_seed,
                          size_t recv_bytes, uint32_t recv_seed, std::optional<uint16_t> peer_port,
                          std::chrono::seconds timeout) {
    using namespace kcp_sys;
    if (peer_port) set_peer(*peer_port);
    std::unique_ptr<KcpControlBlock, void (*)(KcpControlBlock*)> kcp(ikcp_new(conv, this), ikcp_release);
    kcp->stream_mode = s.stream_mode ? 1 : 0;
    ikcp_set_output(kcp.get(), [](const uint8_t* data, int len, KcpControlBlock*, void* user) {
      auto* self = static_cast<RawUdpPeer*>(user);
      if (self->has_peer_)
        ::sendto(self->fd_, data, static_cast<size_t>(len), 0, reinterpret_cast<sockaddr*>(&self->peer_),
                 sizeof self->peer_);
      return 0;
    });
    ikcp_set_mtu(kcp.get(), s.mtu);
    ikcp_set_window(kcp.get(), s.window, s.window);
    ikcp_set_nodelay(kcp.get(), s.nodelay, s.interval, s.resend, s.no_congestion_control);

    const auto start = std::chrono::steady_clock::now();
    auto now_ms = [&] {
      return static_cast<uint32_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    };
    Pattern out{send_seed}, in{recv_seed};
    size_t sent = 0, received = 0;
    std::vector<uint8_t> chunk(64 * 1024), buffer(1 << 20), datagram(2048);
    ExchangeResult result;
    while (received < recv_bytes || sent < send_bytes || ikcp_pending_count(kcp.get()) > 0) {
      if (std::chrono::steady_clock::now() - start > timeout) {
        result.failure = "timed out: sent " + std::to_string(sent) + ", received " + std::to_string(received);
        return result;
      }
      while (sent < send_bytes && ikcp_pending_count(kcp.get()) < 2 * s.window) {
        size_t n = std::min(chunk.size(), send_bytes - sent);
        n = std::min<size_t>(n, 100 * static_cast<size_t>(kcp->mss));
        for (size_t i = 0; i < n; ++i) chunk[i] = out.next();
        ikcp_send(kcp.get(), chunk.data(), static_cast<int>(n));
        sent += n;
      }
      uint32_t now = now_ms();
      ikcp_tick(kcp.get(), now);
      int wait = static_cast<int>(ikcp_next_tick(kcp.get(), now) - now);
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, std::clamp(wait, 0, 1));
      for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) break;
        if (!has_peer_) {
          peer_ = from;
          has_peer_ = true;
        }
        ikcp_feed(kcp.get(), datagram.data(), n);
      }
      int got;
      while ((got = ikcp_recv(kcp.get(), buffer.data(), static_cast<int>(buffer.size()))) > 0) {
        for (int i = 0; i < got; ++i) {
          if (buffer[i] != in.next()) {
            result.failure = "byte " + std::to_string(received + i) + " differs";
            return result;
          }
        }
        received += static_cast<size_t>(got);
      }
    }
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Keep acknowledging for a moment so that the peer's last segments are confirmed.
    auto linger = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < linger) {
      for (;;) {
        ssize_t n = ::recv(fd_, datagram.data(), datagram.size(), 0);
        if (n < 0) break;
        ikcp_feed(kcp.get(), datagram.data(), n);
      }
      ikcp_tick(kcp.get(), now_ms());
      ::usleep(2000);
    }
    result.ok = true;
    return result;
  }

 private:
  void set_peer(uint16_t port) {
    peer_ = {};
    peer_.sin_family = AF_INET;
    peer_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    peer_.sin_port = htons(port);
    has_peer_ = true;
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  sockaddr_in peer_{};
  bool has_peer_ = false;
};

// Distinct free loopback UDP ports (bound together, then released).
inline std::vector<uint16_t> free_udp_ports(size_t count) {
  std::vector<std::unique_ptr<RawUdpPeer>> probes;
  std::vector<uint16_t> ports;
  for (size_t i = 0; i < count; ++i) {
    probes.push_back(std::make_unique<RawUdpPeer>());
    ports.push_back(probes.back()->port());
  }
  return ports;
}

}  // namespace vantor::interop
