#include "src/lan/lan.h"

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/log.h"
#include "proto/rendezvous.pb.h"
#include "src/platform/linux/console_owner.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace vantor::lan {

namespace asio = boost::asio;
namespace cfg = zqh_common::config;
using zqh_common::Error;

namespace {

constexpr const char* kLog = "vantor::lan";
constexpr size_t kReceiveBuffer = 2048;
// Pongs sent per second at most. A ping is a few bytes from an address nobody checks, the pong
// several times larger: unbounded, the listener would reflect a spoofed flood at its victim. A
// scan pings once per local address, so this leaves room for many scans at a time.
constexpr unsigned kPongsPerSecond = 64;

Error os_error(const char* what) { return Error::other(fmt::format("{}: {} (os error {})", what, std::strerror(errno), errno)); }

struct Fd {
  int fd;
  ~Fd() { ::close(fd); }
};

// The host name with ASCII letters lowered; "unknown" for any spelling of "localhost", which
// tells a peer nothing.
std::string pong_hostname() {
  char buf[256] = {};
  std::string name = ::gethostname(buf, sizeof buf - 1) == 0 && buf[0] ? buf : "localhost";
  for (auto& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name == "localhost" ? "unknown" : name;
}

// The answer to a ping from `from`, or nothing when the ping is not one to answer.
std::optional<zqh::RendezvousMessage> answer(std::span<const uint8_t> datagram, const asio::ip::udp::endpoint& from) {
  auto ping = base::parse<zqh::RendezvousMessage>(datagram);
  if (!ping || !ping.value->has_peer_discovery() || ping.value->peer_discovery().cmd() != "ping") return std::nullopt;
  if (!cfg::Config::get_bool_option("enable-lan-discovery")) return std::nullopt;
  const std::string id = cfg::Config::get_id();
  if (ping.value->peer_discovery().id() == id) return std::nullopt;
  auto local = get_local_addr_toward(from);
  if (!local) return std::nullopt;

  zqh::RendezvousMessage out;
  auto& pong = *out.mutable_peer_discovery();
  pong.set_cmd("pong");
  pong.set_mac(get_mac_for_ip(*local));
  pong.set_id(id);
  pong.set_username(platform::get_console_owner("-l"));
  pong.set_hostname(pong_hostname());
  pong.set_platform("Linux");
  return out;
}

}  // namespace

Error start_lan_listener() {
  const int raw = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (raw < 0) return os_error("socket");
  Fd socket{raw};
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(kDiscoveryPort);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(socket.fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) return os_error("bind");
  // The receive wakes every second while nothing arrives.
  const timeval second{1, 0};
  if (::setsockopt(socket.fd, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second) != 0) return os_error("setsockopt");
  ZLOG_INFO(kLog, "lan discovery listener started");

  std::array<uint8_t, kReceiveBuffer> buf;
  auto window_start = zqh_common::clock().now();
  unsigned pongs_in_window = 0;
  for (;;) {
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    // A longer datagram arrives cut to the buffer.
    const ssize_t n = ::recvfrom(socket.fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n < 0 || from.sin_family != AF_INET) continue;
    const asio::ip::udp::endpoint sender(asio::ip::address_v4(ntohl(from.sin_addr.s_addr)), ntohs(from.sin_port));
    auto pong = answer(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)), sender);
    if (!pong) continue;
    const auto now = zqh_common::clock().now();
    if (now - window_start >= std::chrono::seconds(1)) {
      window_start = now;
      pongs_in_window = 0;
    }
    if (++pongs_in_window > kPongsPerSecond) continue;
    const std::string bytes = base::encode(*pong);
    ::sendto(socket.fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&from), from_len);
  }
}

zqh_common::Result<asio::ip::address> get_local_addr_toward(const asio::ip::udp::endpoint& target) {
  asio::io_context io;
  asio::ip::udp::socket socket(io);
  boost::system::error_code ec;
  socket.open(asio::ip::udp::v4(), ec);
  if (!ec) socket.bind({asio::ip::address_v4::any(), 0}, ec);
  if (!ec) socket.connect(target, ec);
  if (ec) return Error::other(ec.message());
  auto local = socket.local_endpoint(ec);
  if (ec) return Error::other(ec.message());
  return local.address();
}

std::string get_mac_for_ip(const asio::ip::address& local) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, ::freeifaddrs);

  auto carries = [&](const sockaddr* a) {
    if (!a) return false;
    if (local.is_v4() && a->sa_family == AF_INET) {
      return ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr) == local.to_v4().to_uint();
    }
    if (local.is_v6() && a->sa_family == AF_INET6) {
      const auto bytes = local.to_v6().to_bytes();
      return std::memcmp(reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr.s6_addr, bytes.data(), bytes.size()) == 0;
    }
    return false;
  };
  auto hardware_address = [&](std::string_view name) -> std::string {
    // An address added with a label ("eth0:1") is listed under the label; the hardware
    // address is the device's, and device names never hold a ":".
    name = name.substr(0, name.find(':'));
    for (auto* it = list; it; it = it->ifa_next) {
      if (!it->ifa_addr || it->ifa_addr->sa_family != AF_PACKET || it->ifa_name != name) continue;
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
      if (ll->sll_halen != 6) continue;
      const uint8_t* m = ll->sll_addr;
      return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", m[0], m[1], m[2], m[3], m[4], m[5]);
    }
    return {};
  };
  for (auto* it = list; it; it = it->ifa_next) {
    if (!carries(it->ifa_addr)) continue;
    if (auto mac = hardware_address(it->ifa_name); !mac.empty()) return mac;
  }
  return {};
}

}  // namespace vantor::lan
