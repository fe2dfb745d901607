#include "src/common/rendezvous_servers.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/socket_client.h"
#include "src/common/ipc_services.h"
#include "src/common/process.h"

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <memory>

namespace vantor::common {
namespace {

namespace asio = boost::asio;
namespace cfg = zqh_common::config;

constexpr uint64_t kLatencyConnectTimeoutMs = 18'000;

std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(',', start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

void run_on_own_runtime(std::function<zqh_common::Task<void>()> task) {
  asio::io_context io(1);
  asio::co_spawn(io, task(), asio::detached);
  io.run();
}

}  // namespace

RendezvousChoice choose_rendezvous_server(std::string current, std::vector<std::string> servers) {
  for (auto& s : servers) s = zqh_common::with_default_port(s, cfg::kRendezvousPort);
  RendezvousChoice choice;
  if (std::find(servers.begin(), servers.end(), current) != servers.end()) {
    std::erase(servers, current);
    choice.contained = true;
  } else if (!servers.empty()) {
    current = std::move(servers.back());
    servers.pop_back();
  }
  if (auto alternate = cfg::dual_wan_alternate_host(current);
      alternate && std::find(servers.begin(), servers.end(), *alternate) == servers.end())
    servers.push_back(*alternate);
  choice.current = std::move(current);
  choice.others = std::move(servers);
  return choice;
}

zqh_common::Task<RendezvousChoice> pick_rendezvous_server(uint64_t ipc_timeout_ms) {
  std::string current;
  std::vector<std::string> servers;
  auto answer = co_await ipc_services().get_config_async("rendezvous_server", ipc_timeout_ms);
  if (answer && !answer->empty()) {
    servers = split_commas(*answer);
    current = servers.front();
    servers.erase(servers.begin());
  } else {
    current = cfg::Config::pick_rendezvous_server();
    servers = cfg::Config::get_rendezvous_servers();
  }
  co_return choose_rendezvous_server(std::move(current), std::move(servers));
}

zqh_common::Task<int32_t> get_nat_type_async(uint64_t timeout_ms) {
  if (auto nat_type = co_await ipc_services().get_nat_type_async(timeout_ms)) {
    cfg::Config::set_nat_type(*nat_type);
    co_return *nat_type;
  }
  co_return cfg::Config::get_nat_type();
}

zqh_common::Task<void> measure_server_latency(std::string host) {
  const auto start = zqh_common::clock().now();
  const std::string address = zqh_common::with_default_port(host, cfg::kRendezvousPort);
  auto stream = co_await zqh_common::open_stream(address, kLatencyConnectTimeoutMs);
  int64_t latency = -1;
  if (stream) {
    latency = std::chrono::duration_cast<std::chrono::microseconds>(zqh_common::clock().now() - start).count();
    (*stream).reset();
  }
  cfg::Config::update_latency(host, latency);
}

zqh_common::Task<void> test_rendezvous_servers() {
  const auto servers = cfg::Config::get_rendezvous_servers();
  if (servers.size() < 2) co_return;
  auto ex = co_await asio::this_coro::executor;
  auto done = std::make_shared<zqh_common::Channel<bool>>(ex, servers.size());
  for (const auto& host : servers) {
    asio::co_spawn(ex, measure_server_latency(host),
                   [done](std::exception_ptr) { done->try_send(boost::system::error_code{}, true); });
  }
  for (size_t i = 0; i < servers.size(); ++i) co_await done->async_receive(asio::use_awaitable);
  cfg::Config::reset_server_latencies();
}

void start_latency_test() {
  spawn_thread([] { run_on_own_runtime(test_rendezvous_servers); });
}

void service_first_latency_test() {
  spawn_thread([] {
    run_on_own_runtime([]() -> zqh_common::Task<void> {
      if (!co_await ipc_services().test_rendezvous_server()) start_latency_test();
    });
  });
}

}  // namespace vantor::common
