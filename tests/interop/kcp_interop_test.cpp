// test-label: kcp
// Our ARQ core against an independent implementation of the same segment format (kcp_peer.go),
// with the same window, interval, nodelay and resend settings, data flowing both ways at once.
#include <gtest/gtest.h>

#include "tests/fixtures/child_process.h"
#include "tests/fixtures/ci.h"
#include "tests/fixtures/udp_forwarder.h"
#include "tests/interop/raw_udp_peer.h"

namespace vantor::interop {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> go_peer_args(uint16_t listen, std::optional<uint16_t> peer, size_t send, size_t recv) {
  std::vector<std::string> args = {KCP_PEER, "-listen", "127.0.0.1:" + std::to_string(listen), "-conv", "77",
                                   "-send", std::to_string(send), "-recv", std::to_string(recv),
                                   "-send-seed", "2", "-recv-seed", "1", "-timeout", "90s"};
  if (peer) {
    args.push_back("-peer");
    args.push_back("127.0.0.1:" + std::to_string(*peer));
  }
  return args;
}

void expect_go_side_ok(testkit::ChildProcess& go) {
  std::optional<std::string> line;
  while ((line = go.read_line(100s)) && line->rfind("port ", 0) == 0) {
  }
  ASSERT_TRUE(line) << "the Go side said nothing";
  EXPECT_EQ(line->rfind("ok ", 0), 0u) << *line;
  EXPECT_EQ(go.wait(), 0);
}

class KcpInterop : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (std::string(KCP_PEER).empty()) VANTOR_SKIP_UNLESS_CI("the Go implementation is not installed");
  }
};

TEST_P(KcpInterop, BothDirectionsOverLoopback) {
  const bool stream_mode = GetParam();
  RawUdpPeer ours;
  testkit::ChildProcess go(go_peer_args(0, ours.port(), 3'000'000, 5'000'000));
  KcpSettings settings;
  settings.stream_mode = stream_mode;
  auto result = ours.exchange(77, settings, 5'000'000, 1, 3'000'000, 2, std::nullopt, 90s);
  EXPECT_TRUE(result.ok) << result.failure;
  expect_go_side_ok(go);
}

TEST_P(KcpInterop, BothDirectionsThroughALossyForwarder) {
  const bool stream_mode = GetParam();
  RawUdpPeer ours;
  const uint16_t go_port = free_udp_ports(1)[0];
  using Endpoint = testkit::UdpForwarder::Endpoint;
  testkit::UdpForwarder forwarder(Endpoint(boost::asio::ip::address_v4::loopback(), ours.port()),
                                  Endpoint(boost::asio::ip::address_v4::loopback(), go_port),
                                  {.drop = 0.05, .delay_ms = 20, .seed = 5});
  testkit::ChildProcess go(go_peer_args(go_port, forwarder.port_for_b().port(), 1'000'000, 2'000'000));
  KcpSettings settings;
  settings.stream_mode = stream_mode;
  auto result =
      ours.exchange(77, settings, 2'000'000, 1, 1'000'000, 2, forwarder.port_for_a().port(), 90s);
  EXPECT_TRUE(result.ok) << result.failure;
  expect_go_side_ok(go);
  EXPECT_GT(forwarder.dropped(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, KcpInterop, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "StreamMode" : "MessageMode"; });

}  // namespace
}  // namespace vantor::interop
