#include "src/common/network_tests.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/proxy/proxy.h"
#include "libs/zqh_common/src/socket_client.h"
#include "libs/zqh_common/src/wire/rendezvous_rules.h"
#include "src/common/ipc_services.h"
#include "src/common/process.h"
#include "src/common/public_ipv6.h"
#include "src/common/rendezvous_stream.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace vantor::common {
namespace {

namespace asio = boost::asio;
namespace cfg = zqh_common::config;
using asio::ip::tcp;

const char* const kTarget = "vantor::common";
constexpr uint64_t kConnectTimeoutMs = 18'000;
constexpr int kLongestPauseSecs = 300;

std::atomic<bool> nat_test_running{false};

template <class T>
T run_on_own_runtime(zqh_common::Task<T> task) {
  asio::io_context io(1);
  auto result = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return result.get();
}

}  // namespace

bool is_udp_usable() { return !cfg::Config::get_socks() && !cfg::Config::allow_websocket(); }

void retest_network_on_udp_change(bool before) {
  if (is_udp_usable() != before) start_network_tests();
}

void start_network_tests() {
  spawn_thread(nat_test_loop);
  spawn_thread(ipv6_test_loop);
}

zqh_common::Task<zqh_common::Result<bool>> probe_nat_type() {
  ZLOG_INFO(kTarget, "Testing nat ...");
  const auto start = zqh_common::clock().now();
  const std::string first = cfg::Config::pick_rendezvous_server();
  // With nothing configured the pick is the bare default port (":21116"): no host to ask.
  if (first.empty() || first.starts_with(':')) {
    co_return zqh_common::Error::other("No rendezvous server configured for the NAT test");
  }
  const std::string servers[2] = {first, zqh_common::increase_port(first, -1)};
  zqh::RendezvousMessage request;
  request.mutable_test_nat_request()->set_serial(zqh_common::serial_to_send(cfg::Config::get_serial()));

  int32_t ports[2] = {0, 0};
  std::optional<tcp::endpoint> local;
  for (int i = 0; i < 2; ++i) {
    auto stream = co_await zqh_common::dial_via_proxy(servers[i], local, kConnectTimeoutMs);
    if (!stream) co_return stream.error();
    if (i == 0) {
      local = (*stream)->local_addr();
      if (local) cfg::Config::set_option("local-ip-addr", local->address().to_string());
    }
    if (auto sent = co_await (*stream)->send(request); !sent) co_return sent.error();
    auto answer = co_await next_rendezvous_message(**stream);
    if (!answer) break;
    if (answer->has_test_nat_response()) {
      ports[i] = answer->test_nat_response().port();
      ZLOG_DEBUG(kTarget, "Got nat response from {}: port={}", servers[i], ports[i]);
    }
  }
  auto type = zqh_common::nat_type_from_ports(ports[0], ports[1]);
  if (!type) co_return false;
  cfg::Config::set_nat_type(*type);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(zqh_common::clock().now() - start);
  ZLOG_INFO(kTarget, "Tested nat type: {} in {}ms", zqh::NatType_Name(*type), elapsed.count());
  co_return true;
}

void nat_test_loop() {
  if (nat_test_running.exchange(true)) return;
  run_on_own_runtime(ipc_services().get_socks_ws());
  if (!is_udp_usable()) {
    cfg::Config::set_nat_type(zqh::SYMMETRIC);
    nat_test_running = false;
    return;
  }
  for (int pause = 0;;) {
    auto tested = run_on_own_runtime(probe_nat_type());
    if (!tested) ZLOG_ERROR(kTarget, "test nat: {}", tested.error().message);
    if ((tested && *tested) || cfg::Config::get_nat_type() != zqh::UNKNOWN_NAT) break;
    pause = std::min(2 * pause + 1, kLongestPauseSecs);
    zqh_common::clock().block_for(std::chrono::seconds(pause));
  }
  nat_test_running = false;
}

void ipv6_test_loop() { run_on_own_runtime(get_public_ipv6()); }

}  // namespace vantor::common
