#pragma once

// The background network tests hole punching relies on: the NAT type in front of this machine,
// found by asking the rendezvous server twice from one local address which source port it sees,
// and this machine's public IPv6 address (public_ipv6.h). Both run on threads of their own.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/error.h"

namespace vantor::common {

// No proxy configured and the WebSocket transport off.
bool is_udp_usable();
// Starts the tests again when `before` (is_udp_usable before a settings change) no longer holds.
void retest_network_on_udp_change(bool before);

// Starts the NAT-test thread and the public-IPv6 thread.
void start_network_tests();

// One NAT test: true when both answers came and the type was stored, false when the server did
// not answer, or the error of a failed connect or send.
zqh_common::Task<zqh_common::Result<bool>> probe_nat_type();

// The NAT-test thread's body: ends at once while another runs; with a proxy or WebSocket
// stores SYMMETRIC without testing; else tests until the type is known, pausing 1, 3, 7 …
// 300 s (process clock) between failed tests.
void nat_test_loop();
// The public-IPv6 thread's body: one probe, waiting for its STUN queries.
void ipv6_test_loop();

}  // namespace vantor::common
