#include "src/lan/discover.h"

#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/lib/log.h"
#include "proto/rendezvous.pb.h"
#include "src/common/process.h"
#include "src/common/validators.h"
#include "src/lan/lan.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace vantor::lan {

namespace asio = boost::asio;
using zqh_common::config::DiscoveryPeer;
using zqh_common::config::LanPeers;
using namespace std::chrono_literals;

namespace {

constexpr const char* kLog = "vantor::lan";
constexpr size_t kReceiveBuffer = 2048;
constexpr auto kListenWindow = 3000ms;
constexpr auto kStoreGap = 300ms;
// Distinct (peer id, user name, source address) answers one listener reports in a scan: the id
// and the user name make an entry of the list. Anyone on the LAN can answer, as often and under
// as many names as it likes: beyond this a scan's list, and the work of merging it, would grow
// with what that sender chooses.
constexpr size_t kMaxAnswersPerListener = 1024;

std::string os_error_text(const char* what) { return fmt::format("{}: {} (os error {})", what, std::strerror(errno), errno); }

asio::ip::address_v4 v4_of(const sockaddr_in& a) { return asio::ip::address_v4(ntohl(a.sin_addr.s_addr)); }

// Every IPv4 address of this machine in interface order, then 0.0.0.0.
std::vector<asio::ip::address_v4> bind_addresses() {
  std::vector<asio::ip::address_v4> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    for (auto* it = list; it; it = it->ifa_next) {
      if (it->ifa_addr && it->ifa_addr->sa_family == AF_INET) out.push_back(v4_of(*reinterpret_cast<const sockaddr_in*>(it->ifa_addr)));
    }
    ::freeifaddrs(list);
  }
  out.push_back(asio::ip::address_v4::any());
  return out;
}

// A UDP socket bound to `address`:0 with broadcast on; -1 when either step fails.
int broadcast_socket(const asio::ip::address_v4& address) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(address.to_uint());
  const int on = 1;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Scans hold their own copy of the list and store it while they run; a peer the user removes
// meanwhile is noted in each running scan's set, so that its next store leaves it out too. The
// mutex orders every scan's load and stores against removals.
struct RunningScans {
  std::mutex mu;
  std::set<std::set<std::string>*> removed;
};
RunningScans& running_scans() {
  static RunningScans* scans = new RunningScans;
  return *scans;
}

struct ScanRegistration {
  explicit ScanRegistration(std::set<std::string>* removed) : removed_(removed) {
    running_scans().removed.insert(removed_);  // under running_scans().mu
  }
  ~ScanRegistration() {
    std::lock_guard lock(running_scans().mu);
    running_scans().removed.erase(removed_);
  }
  ScanRegistration(const ScanRegistration&) = delete;
  ScanRegistration& operator=(const ScanRegistration&) = delete;

 private:
  std::set<std::string>* removed_;
};

}  // namespace

// What the listeners' threads share with the scan. The wake-up belongs to the channel, which
// lives on the scan's runtime: a listener reaches it only under the lock and only while the
// channel lives, so the last listener to let go of this state never touches a runtime that
// may already be gone.
struct PeerChannelState {
  std::mutex mutex;
  std::deque<DiscoveryPeer> queue;
  size_t senders = 0;
  zqh_common::Notify* ready = nullptr;  // the channel's, while it receives

  void wake_locked() {
    if (ready) ready->notify_one();
  }
};

PeerSender::PeerSender(std::shared_ptr<PeerChannelState> state) : state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  ++state_->senders;
}

PeerSender::~PeerSender() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  --state_->senders;
  state_->wake_locked();
}

bool PeerSender::send(DiscoveryPeer peer) const {
  std::lock_guard lock(state_->mutex);
  if (!state_->ready) return false;
  state_->queue.push_back(std::move(peer));
  state_->wake_locked();
  return true;
}

PeerChannel::PeerChannel(zqh_common::Executor ex)
    : ready_(std::move(ex)), state_(std::make_shared<PeerChannelState>()) {
  state_->ready = &ready_;
}

PeerChannel::~PeerChannel() {
  std::lock_guard lock(state_->mutex);
  state_->ready = nullptr;
  state_->queue.clear();
}

PeerSender PeerChannel::sender() { return PeerSender(state_); }

zqh_common::Task<std::optional<DiscoveryPeer>> PeerChannel::recv() {
  for (;;) {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->queue.empty()) {
        DiscoveryPeer peer = std::move(state_->queue.front());
        state_->queue.pop_front();
        co_return peer;
      }
      if (state_->senders == 0) co_return std::nullopt;
    }
    co_await ready_.wait();
  }
}

std::optional<zqh::PeerDiscovery> read_pong(std::span<const uint8_t> datagram, bool& invalid_id) {
  invalid_id = false;
  auto message = base::parse<zqh::RendezvousMessage>(datagram);
  if (!message || !message.value->has_peer_discovery() || message.value->peer_discovery().cmd() != "pong") {
    return std::nullopt;
  }
  if (!common::is_valid_hostname(message.value->peer_discovery().id())) {
    invalid_id = true;
    return std::nullopt;
  }
  return std::move(*message.value->mutable_peer_discovery());
}

void lan_receive_responses(PeerSender sender, int socket) {
  auto& clock = zqh_common::clock();
  const auto started = clock.now();
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{socket};

  sockaddr_in local{};
  socklen_t local_len = sizeof local;
  const bool unspecified = ::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
                           local.sin_family != AF_INET || local.sin_addr.s_addr == htonl(INADDR_ANY);
  const timeval tick{0, 10'000};
  if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick) != 0) {
    zqh_common::log::log_dropped(kLog, os_error_text("setsockopt"));
    return;
  }
  // Of the interface holding the bound address, looked up at the first answer.
  std::optional<std::string> bound_mac;
  std::set<std::tuple<std::string, std::string, std::string>> answered;
  bool warned_full = false;

  for (;;) {
    std::array<uint8_t, kReceiveBuffer> buf{};
    sockaddr_in from{};
    socklen_t from_len = sizeof from;
    const ssize_t n = ::recvfrom(socket, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n >= 0 && from.sin_family == AF_INET) {
      bool invalid_id = false;
      const auto answer = read_pong(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)), invalid_id);
      if (answer || invalid_id) {
        const asio::ip::udp::endpoint source(v4_of(from), ntohs(from.sin_port));
        auto own_mac = [&] {
          if (!unspecified) {
            if (!bound_mac) bound_mac = get_mac_for_ip(v4_of(local));
            return *bound_mac;
          }
          auto toward = get_local_addr_toward(source);
          return toward ? get_mac_for_ip(*toward) : std::string();
        };
        if (invalid_id) {
          ZLOG_WARN(kLog, "Ignoring LAN discovery response from {}:{} with invalid peer id", source.address().to_string(),
                    source.port());
        } else if (const auto& pong = *answer; pong.mac().empty() || pong.mac() != own_mac()) {
          auto key = std::make_tuple(pong.id(), pong.username(), source.address().to_string());
          if (!answered.contains(key) && answered.size() >= kMaxAnswersPerListener) {
            if (!std::exchange(warned_full, true)) {
              ZLOG_WARN(kLog, "Ignoring further LAN discovery responses: {} peers answered on one socket, the last from {}",
                        kMaxAnswersPerListener, source.address().to_string());
            }
          } else {
            answered.insert(std::move(key));
            DiscoveryPeer peer{.id = pong.id(),
                               .username = pong.username(),
                               .hostname = pong.hostname(),
                               .platform = pong.platform(),
                               .online = true,
                               .ip_mac = {{source.address().to_string(), pong.mac()}}};
            if (!sender.send(std::move(peer))) zqh_common::log::log_dropped(kLog, "the LAN discovery scan no longer collects");
          }
        }
      }
    }
    if (clock.now() - started > kListenWindow) return;
  }
}

zqh_common::Task<zqh_common::Result<void>> lan_discover(std::function<void()> push_load_lan_peers) {
  std::vector<int> sockets;
  for (const auto& address : bind_addresses()) {
    if (int fd = broadcast_socket(address); fd >= 0) sockets.push_back(fd);
  }
  if (sockets.empty()) co_return zqh_common::Error::other("Found no bindable ipv4 addresses");

  zqh::RendezvousMessage ping;
  ping.mutable_peer_discovery()->set_cmd("ping");
  const std::string bytes = base::encode(ping);
  sockaddr_in broadcast{};
  broadcast.sin_family = AF_INET;
  broadcast.sin_port = htons(kDiscoveryPort);
  broadcast.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  for (int fd : sockets) {
    if (::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&broadcast), sizeof broadcast) < 0) {
      zqh_common::log::log_dropped(kLog, os_error_text("sendto"));
    }
  }
  ZLOG_INFO(kLog, "discover ping sent");

  PeerChannel channel(co_await asio::this_coro::executor);
  // A listener that cannot start (no threads left) must not end the program from this scan's
  // thread: its socket and the ones after it are closed, and the scan goes on with the
  // listeners that did start, or fails when there is none.
  size_t started = 0;
  for (; started < sockets.size(); ++started) {
    const int fd = sockets[started];
    auto sender = std::make_shared<PeerSender>(channel.sender());
    try {
      common::spawn_thread([sender, fd] { lan_receive_responses(std::move(*sender), fd); });
    } catch (const std::exception& e) {
      ZLOG_ERROR(kLog, "LAN discovery listener: {}", e.what());
      break;
    }
  }
  for (size_t i = started; i < sockets.size(); ++i) ::close(sockets[i]);
  if (started == 0) co_return zqh_common::Error::other("failed to spawn thread");

  std::set<std::string> removed;
  std::vector<DiscoveryPeer> peers;
  std::optional<ScanRegistration> registration;
  {
    std::lock_guard lock(running_scans().mu);
    registration.emplace(&removed);
    peers = LanPeers::load();
  }
  for (auto& p : peers) p.online = false;
  std::set<std::string> seen;
  std::optional<zqh_common::Clock::TimePoint> last_store;
  auto take = [&](const DiscoveryPeer& p) -> std::optional<DiscoveryPeer> {
    auto it = std::find_if(peers.begin(), peers.end(), [&](const DiscoveryPeer& q) { return q.is_same_peer(p); });
    if (it == peers.end()) return std::nullopt;
    DiscoveryPeer old = std::move(*it);
    peers.erase(it);
    return old;
  };
  auto store = [&] {
    {
      std::lock_guard lock(running_scans().mu);
      for (const auto& id : removed) {
        std::erase_if(peers, [&](const DiscoveryPeer& p) { return p.id == id; });
        seen.erase(id);
      }
      removed.clear();
      LanPeers::store(peers);
    }
    if (push_load_lan_peers) push_load_lan_peers();
    last_store = zqh_common::clock().now();
  };

  while (auto peer = co_await channel.recv()) {
    if (seen.insert(peer->id).second) {
      take(*peer);
    } else if (auto earlier = take(*peer)) {
      // An answer over another interface: the entry keeps the addresses of every answer.
      peer->ip_mac.insert(earlier->ip_mac.begin(), earlier->ip_mac.end());
    }
    peers.insert(peers.begin(), std::move(*peer));
    if (!last_store || zqh_common::clock().now() - *last_store > kStoreGap) store();
  }
  store();
  ZLOG_INFO(kLog, "discover ping done");
  co_return zqh_common::Result<void>{};
}

void remove_discovered(const std::string& id) {
  std::lock_guard lock(running_scans().mu);
  auto peers = LanPeers::load();
  std::erase_if(peers, [&](const DiscoveryPeer& p) { return p.id == id; });
  LanPeers::store(peers);
  for (auto* removed : running_scans().removed) removed->insert(id);
}

}  // namespace vantor::lan
