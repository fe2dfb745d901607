// Choice of the rendezvous server: candidates, the one in use, the fastest measured one,
// and the switch between the default host's name and its fixed address.

#include <atomic>
#include <limits>
#include <mutex>

#include "libs/zqh_common/src/config/state.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/socket_client.h"

namespace zqh_common::config {
namespace {

struct Latencies {
  std::mutex mu;
  std::map<std::string, int64_t> by_host;
};
Latencies& latencies() {
  static Latencies* l = new Latencies;
  return *l;
}

std::atomic<bool> g_dual_wan_use_ip{false};

// Host part and port of "host[:port]"; an IPv6 address without brackets has no port.
struct HostPort {
  std::string host;
  std::optional<std::string> port;
};
HostPort split_host(const std::string& address) {
  auto colon = address.rfind(':');
  if (colon != std::string::npos && address.substr(0, colon).find(':') == std::string::npos)
    return {address.substr(0, colon), address.substr(colon + 1)};
  return {address, std::nullopt};
}

std::string join(const std::string& host, const std::optional<std::string>& port) {
  return port ? host + ":" + *port : host;
}

void log_switch(bool now_ip) {
  ZLOG_INFO(kLogTarget, "QvDualWan: rendezvous host -> {}",
            now_ip ? default_rendezvous_host_ip() : default_rendezvous_host());
}

}  // namespace

std::string default_rendezvous_host() {
  return BUILTIN_SETTINGS.get("rendezvous-host").value_or("");
}
std::string default_rendezvous_host_ip() {
  return BUILTIN_SETTINGS.get("rendezvous-host-ip").value_or("");
}

std::vector<std::string> split_dotted_hosts(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    if (piece.find('.') != std::string_view::npos) out.emplace_back(piece);
    start = end + 1;
  }
  return out;
}

std::vector<std::string> Config::get_rendezvous_servers() {
  std::string custom = get_option("custom-rendezvous-server");
  if (!custom.empty()) return {to_active_dual_wan_host(custom)};
  if (Config2::get().serial > 3) {
    auto hosts = split_dotted_hosts(get_option("rendezvous-servers"));
    if (!hosts.empty()) return hosts;
  }
  return {default_rendezvous_host()};
}

namespace {

// Whether the stored choice names one of the candidates (under either name of the default host).
bool is_candidate(const std::string& stored, const std::vector<std::string>& candidates) {
  const std::string wanted = with_default_port(stored, kRendezvousPort);
  for (const auto& c : candidates) {
    if (c.empty()) continue;
    const std::string address = with_default_port(c, kRendezvousPort);
    if (address == wanted) return true;
    if (auto alternate = dual_wan_alternate_host(address); alternate && *alternate == wanted) return true;
  }
  return false;
}

}  // namespace

std::string Config::pick_rendezvous_server() {
  std::string server = get_option("custom-rendezvous-server");
  if (server.empty()) {
    // The stored choice is the fastest of the candidates measured; once its server is no longer
    // one (the user removed or replaced the server it was measured for), it is not used.
    auto candidates = get_rendezvous_servers();
    std::string stored = Config2::get().rendezvous_server;
    server = !stored.empty() && is_candidate(stored, candidates) ? stored : candidates.front();
  }
  server = to_active_dual_wan_host(server);
  if (server.find(':') != std::string::npos) return server;
  return server + ":" + std::to_string(kRendezvousPort);
}

void Config::reset_server_latencies() {
  std::lock_guard lock(latencies().mu);
  latencies().by_host.clear();
}

void Config::update_latency(const std::string& host, int64_t latency) {
  auto& l = latencies();
  {
    std::lock_guard lock(l.mu);
    l.by_host[host] = latency;
  }
  std::optional<std::string> best;
  {
    std::lock_guard lock(l.mu);
    int64_t best_latency = std::numeric_limits<int64_t>::max();
    for (const auto& [h, v] : l.by_host) {
      if (v > 0 && v < best_latency) {
        best_latency = v;
        best = h;
      }
    }
  }
  if (!best || best->empty()) return;
  auto& cell = config2_cell();
  std::unique_lock lock(cell.mu);
  if (cell.record.rendezvous_server == *best) return;
  if (log::target(kLogTarget)->should_log(spdlog::level::debug)) {
    std::string all;
    {
      std::lock_guard llock(l.mu);
      for (const auto& [h, v] : l.by_host) all += (all.empty() ? "" : ", ") + h + ": " + std::to_string(v);
    }
    ZLOG_DEBUG(kLogTarget, "Update rendezvous_server in config to {}", *best);
    ZLOG_DEBUG(kLogTarget, "{{{}}}", all);
  }
  cell.record.rendezvous_server = *best;
  Config2::store(cell.record);
}

int64_t max_server_latency() {
  std::lock_guard lock(latencies().mu);
  int64_t best = 0;
  bool any = false;
  for (const auto& [h, v] : latencies().by_host) {
    if (!any || v >= best) best = v;
    any = true;
  }
  return any ? best : 0;
}

bool dual_wan_use_ip() { return g_dual_wan_use_ip.load(); }

void set_dual_wan_use_ip(bool flag) {
  bool old = g_dual_wan_use_ip.exchange(flag);
  if (old != flag) log_switch(flag);
}

std::string to_active_dual_wan_host(const std::string& address) {
  auto hp = split_host(address);
  std::string name = default_rendezvous_host();
  if (!name.empty() && hp.host == name && dual_wan_use_ip())
    return join(default_rendezvous_host_ip(), hp.port);
  return address;
}

std::optional<std::string> dual_wan_alternate_host(const std::string& address) {
  auto hp = split_host(address);
  std::string name = default_rendezvous_host(), ip = default_rendezvous_host_ip();
  if (!name.empty() && hp.host == name) return join(ip, hp.port);
  if (!ip.empty() && hp.host == ip) return join(name, hp.port);
  return std::nullopt;
}

std::string apply_dual_wan_host(const std::string& relay, const std::string& rendezvous) {
  std::string name = default_rendezvous_host(), ip = default_rendezvous_host_ip();
  auto is_pair = [&](const std::string& host) {
    return (!name.empty() && host == name) || (!ip.empty() && host == ip);
  };
  auto rv = split_host(rendezvous);
  if (!is_pair(rv.host)) return relay;
  if (relay.empty() || is_pair(split_host(relay).host))
    return rv.host + ":" + std::to_string(kRelayPort);
  return relay;
}

void switch_dual_wan_host_if_unreachable() {
  {
    std::lock_guard lock(latencies().mu);
    for (const auto& [h, v] : latencies().by_host)
      if (v > 0) return;
  }
  bool seen = g_dual_wan_use_ip.load();
  if (g_dual_wan_use_ip.compare_exchange_strong(seen, !seen)) log_switch(!seen);
}

}  // namespace zqh_common::config
