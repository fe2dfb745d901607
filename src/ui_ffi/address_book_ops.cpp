// Bodies of the address-book, group and LAN peer operations: the two account caches as the UI
// saved them, Wake-on-LAN for a discovered peer and the online query.
//
// Saves and clears reach the cache files in call order: one writer thread takes them from a
// queue. A short text (at most 1024 bytes) is written before its call returns; a longer one is
// queued and the call returns at once, so compressing and sealing it never holds up a bridge
// worker. A clear waits for its turn, so no save queued before it brings the cache back.
#include "libs/zqh_common/src/config/account_cache.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/client/peer_online.h"
#include "src/ui_ffi/address_book_ops.h"
#include "src/ui_ffi/operations.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>


#include <condition_variable>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace vantor::ui_ffi {

namespace cfg = zqh_common::config;

namespace {

constexpr size_t kInlineSaveBytes = 1024;

// One thread, started on first use, writes the queued saves in order.
class CacheWriter {
 public:
  static CacheWriter& instance() {
    static auto* writer = new CacheWriter();  // lives for the process; its thread never ends
    return *writer;
  }
  // Queues `write`; the future is ready once it ran.
  std::future<void> enqueue(std::function<void()> write) {
    std::packaged_task<void()> task(std::move(write));
    auto done = task.get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    wake_.notify_one();
    return done;
  }

 private:
  CacheWriter() { std::thread([this] { run(); }).detach(); }
  void run() {
    for (;;) {
      std::packaged_task<void()> task;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<void()>> queue_;
};

void save_in_order(std::string text, void (*store)(std::string)) {
  const bool inline_save = text.size() <= kInlineSaveBytes;
  auto done = CacheWriter::instance().enqueue([store, text = std::move(text)]() mutable { store(std::move(text)); });
  if (inline_save) done.wait();
}

void clear_in_order(void (*remove)()) { CacheWriter::instance().enqueue(remove).wait(); }

// The IPv4 addresses of the machine's interfaces, in the system's order.
std::vector<in_addr> local_ipv4_addresses() {
  std::vector<in_addr> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, ::freeifaddrs);
  for (auto* it = list; it; it = it->ifa_next) {
    if (it->ifa_addr && it->ifa_addr->sa_family == AF_INET) {
      out.push_back(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr);
    }
  }
  return out;
}

std::string ipv4_text(in_addr a) {
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

// One magic packet from `from` (system-chosen port) to the broadcast address, port 9.
std::optional<std::string> send_magic_packet(const std::array<uint8_t, 102>& packet, in_addr from) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::strerror(errno);
  std::optional<std::string> error;
  int on = 1;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr = from;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) !=
          static_cast<ssize_t>(packet.size())) {
    error = std::strerror(errno);
  }
  ::close(fd);
  return error;
}

}  // namespace

std::optional<std::array<uint8_t, 6>> parse_mac_address(std::string_view text) {
  // Six hexadecimal pairs separated by ":" or "-" (one kind throughout), or twelve digits.
  std::array<uint8_t, 6> mac{};
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  size_t step = 0;
  char sep = 0;
  if (text.size() == 12) {
    step = 2;
  } else if (text.size() == 17 && (text[2] == ':' || text[2] == '-')) {
    step = 3;
    sep = text[2];
  } else {
    return std::nullopt;
  }
  for (size_t i = 0; i < 6; ++i) {
    const size_t at = i * step;
    int hi = hex(text[at]), lo = hex(text[at + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    if (sep && i < 5 && text[at + 2] != sep) return std::nullopt;
    mac[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return mac;
}

std::array<uint8_t, 102> magic_packet(const std::array<uint8_t, 6>& mac) {
  std::array<uint8_t, 102> packet{};
  std::memset(packet.data(), 0xFF, 6);
  for (size_t i = 0; i < 16; ++i) std::memcpy(packet.data() + 6 + i * 6, mac.data(), 6);
  return packet;
}

namespace ops {

Reply<void> main_save_ab(std::string json) {
  save_in_order(std::move(json), &cfg::Ab::store);
  return {};
}

Reply<void> main_clear_ab() {
  clear_in_order(&cfg::Ab::remove);
  return {};
}

Reply<std::string> main_load_ab() { return cfg::Ab::load().to_json(); }

Reply<void> main_save_group(std::string json) {
  save_in_order(std::move(json), &cfg::Group::store);
  return {};
}

Reply<void> main_clear_group() {
  clear_in_order(&cfg::Group::remove);
  return {};
}

Reply<std::string> main_load_group() { return cfg::Group::load().to_json(); }

Reply<void> main_wol(std::string id) {
  const auto lan = cfg::LanPeers::load();
  auto peer = std::find_if(lan.begin(), lan.end(), [&](const cfg::DiscoveryPeer& p) { return p.id == id; });
  if (peer == lan.end() || peer->ip_mac.empty()) return {};
  const auto addresses = local_ipv4_addresses();
  for (const auto& [ip, mac_text] : peer->ip_mac) {
    auto mac = parse_mac_address(mac_text);
    if (!mac) continue;
    const auto packet = magic_packet(*mac);
    for (const auto& a : addresses) {
      ZLOG_INFO("vantor::lan", "Send wol to {} of {}", mac_text, ipv4_text(a));
      if (auto error = send_magic_packet(packet, a)) {
        ZLOG_DEBUG("vantor::lan", "{}, {}, {}:{}", *error, "vantor::ui_ffi::main_wol", __FILE__, __LINE__);
      }
    }
  }
  return {};
}

Reply<void> query_onlines(std::vector<std::string> ids) {
  // Before the query thread runs the list is dropped: the UI then gets no answer for it.
  (void)client::query_onlines(std::move(ids));
  return {};
}

}  // namespace ops

}  // namespace vantor::ui_ffi
