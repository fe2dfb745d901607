#pragma once

// Which rendezvous server to talk to first and which to fall back to, the NAT type as the
// service process knows it, and the latency test whose result switches the configured server
// to the fastest one.

#include "libs/zqh_common/src/async/runtime.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vantor::common {

struct RendezvousChoice {
  std::string current;
  std::vector<std::string> others;
  bool contained = false;  // the current server was among the servers it was chosen from
};

// Asks the service process (for up to `ipc_timeout_ms`), else reads the local configuration.
zqh_common::Task<RendezvousChoice> pick_rendezvous_server(uint64_t ipc_timeout_ms);
// The rule applied to a current server and the configured list: every entry gets the default
// port; the current server leaves the list when it is on it, else the last entry replaces it;
// the other host of the dual-WAN pair is appended.
RendezvousChoice choose_rendezvous_server(std::string current, std::vector<std::string> servers);

// The service's NAT type (kept locally too), or the local one when the service does not answer.
zqh_common::Task<int32_t> get_nat_type_async(uint64_t timeout_ms);

// Measures every configured server at once (nothing with fewer than two), then clears the
// latency record; each measurement may switch the configured server to the fastest so far.
zqh_common::Task<void> test_rendezvous_servers();
// Records the time a stream to `host` took to open (-1 when it failed within 18 s).
zqh_common::Task<void> measure_server_latency(std::string host);

// The latency test on a thread of its own.
void start_latency_test();
// Asks the service process to test, and tests here only when it cannot be asked.
void service_first_latency_test();

}  // namespace vantor::common
