// Bodies of the main window's LAN and online-state operations: the LAN peer list (answered or
// pushed on the "main" stream), a discovery scan on a thread of its own, removing a discovered
// peer, wake-on-LAN for a discovered peer and handing ID lists to the online-state worker.
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/client/peer_online.h"
#include "src/common/process.h"
#include "src/ipc/client.h"
#include "src/lan/discover.h"
#include "src/ui_ffi/main_misc.h"
#include "src/ui_ffi/operations.h"
#include "src/ui_ffi/session_ops.h"
#include "src/ui_session_interface/global_events.h"

#include <boost/algorithm/string/join.hpp>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantor::ui_ffi {

namespace cfg = zqh_common::config;

namespace {

constexpr const char* kLanTarget = "vantor::lan";
constexpr uint16_t kWolPort = 9;

std::string lan_peers_text() {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& p : cfg::LanPeers::load()) {
    list.push_back({{"id", p.id}, {"username", p.username}, {"hostname", p.hostname}, {"platform", p.platform}});
  }
  return list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void push_load_lan_peers() {
  ui_session_interface::push_global_event("main",
                                          nlohmann::json{{"name", "load_lan_peers"}, {"peers", lan_peers_text()}}.dump());
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<in_addr> local_ipv4_addresses() {
  std::vector<in_addr> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (auto* it = list; it; it = it->ifa_next) {
    if (it->ifa_addr && it->ifa_addr->sa_family == AF_INET) {
      out.push_back(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr);
    }
  }
  ::freeifaddrs(list);
  return out;
}

std::string text_of(const in_addr& a) {
  char buf[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &a, buf, sizeof buf);
  return buf;
}

// Sends `packet` by UDP broadcast to 255.255.255.255:9 from `local`.
zqh_common::Result<void> broadcast_from(const in_addr& local, const std::array<uint8_t, 102>& packet) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return zqh_common::Error::other(std::string("socket: ") + std::strerror(errno));
  auto fail = [fd](const char* what) {
    const std::string text = std::string(what) + ": " + std::strerror(errno);
    ::close(fd);
    return zqh_common::Error::other(text);
  };
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return fail("broadcast");
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr = local;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) return fail("bind");
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kWolPort);
  to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  if (::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
    return fail("send");
  }
  ::close(fd);
  return {};
}

}  // namespace

std::optional<std::array<uint8_t, 6>> parse_mac(std::string_view text) {
  std::array<uint8_t, 6> mac{};
  if (text.size() != 17) return std::nullopt;
  for (size_t i = 0; i < 6; ++i) {
    const int hi = hex_digit(text[i * 3]), lo = hex_digit(text[i * 3 + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    if (i < 5 && text[i * 3 + 2] != ':' && text[i * 3 + 2] != '-') return std::nullopt;
    mac[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return mac;
}

std::array<uint8_t, 102> wol_magic_packet(const std::array<uint8_t, 6>& mac) {
  std::array<uint8_t, 102> packet{};
  std::fill_n(packet.begin(), 6, 0xFF);
  for (size_t i = 0; i < 16; ++i) std::copy(mac.begin(), mac.end(), packet.begin() + 6 + i * 6);
  return packet;
}

void send_wol(const std::string& id) {
  const auto peers = cfg::LanPeers::load();
  const auto peer = std::ranges::find(peers, id, &cfg::DiscoveryPeer::id);
  if (peer == peers.end() || peer->ip_mac.empty()) return;
  const auto locals = local_ipv4_addresses();
  for (const auto& [ip, mac_text] : peer->ip_mac) {
    const auto mac = parse_mac(mac_text);
    if (!mac) continue;
    const auto packet = wol_magic_packet(*mac);
    for (const auto& local : locals) {
      const std::string local_text = text_of(local);
      ZLOG_INFO(kLanTarget, "Send wol to {} of {}", mac_text, local_text);
      if (auto sent = broadcast_from(local, packet); !sent) {
        ZLOG_DEBUG(kLanTarget, "wol from {}: {}", local_text, sent.error().message);
      }
    }
  }
}

void push_query_onlines_result(const std::vector<std::string>& onlines, const std::vector<std::string>& offlines) {
  ui_session_interface::push_global_event("main", nlohmann::json{{"name", "callback_query_onlines"},
                                                                 {"onlines", boost::algorithm::join(onlines, ",")},
                                                                 {"offlines", boost::algorithm::join(offlines, ",")}}
                                                      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

namespace ops {

Reply<std::string> main_get_lan_peers() { return lan_peers_text(); }
Reply<void> main_load_lan_peers() {
  push_load_lan_peers();
  return {};
}
Reply<void> main_discover() {
  common::spawn_thread([] {
    auto scan = ipc::run_blocking(lan::lan_discover(&push_load_lan_peers));
    if (!scan) ZLOG_DEBUG(kLanTarget, "discovery: {}", scan.error().message);
  });
  return {};
}
Reply<void> main_remove_discovered(std::string id) {
  auto peers = cfg::LanPeers::load();
  std::erase_if(peers, [&](const cfg::DiscoveryPeer& p) { return p.id == id; });
  cfg::LanPeers::store(peers);
  return {};
}
Reply<void> main_wol(std::string id) {
  send_wol(id);
  return {};
}
Reply<void> query_onlines(std::vector<std::string> ids) {
  (void)client::query_onlines(std::move(ids));
  return {};
}

}  // namespace ops
}  // namespace vantor::ui_ffi
