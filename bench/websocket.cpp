// Message throughput of the WebSocket stream over TLS (wss://) next to the framed TCP
// PacketStream, all echoed by the test rendezvous server on loopback in the same run. The
// WebSocket stream without TLS (ws://) shows which part of the gap is the TLS layer's.
// Prints "name value unit" lines.

#include "libs/zqh_common/src/tcp/packet_stream.h"
#include "libs/zqh_common/src/tls/tls.h"
#include "libs/zqh_common/src/websocket/websocket.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/test_rendezvous_server.h"
#include "tests/fixtures/run_task.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace boost::asio::experimental::awaitable_operators;
using zqh_common::Task;
using Clock = std::chrono::steady_clock;

struct Figures {
  double messages_per_s = 0;
  double mib_per_s = 0;
};

// Sends `count` messages of `size` bytes while reading their echoes; one writer, one reader.
Task<Figures> echo_throughput(zqh_common::Stream& stream, size_t size, int count) {
  zqh_common::Bytes payload(size, 0x5a);
  auto start = Clock::now();
  auto writer = [&]() -> Task<void> {
    for (int i = 0; i < count; ++i)
      if (!co_await stream.send_bytes(payload)) co_return;
  };
  auto reader = [&]() -> Task<void> {
    for (int i = 0; i < count; ++i) {
      auto frame = co_await stream.next();
      if (!frame || !*frame) co_return;
    }
  };
  co_await (writer() && reader());
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  co_return Figures{count / seconds, static_cast<double>(size) * count / (1024.0 * 1024.0) / seconds};
}

template <class Connect>
Task<Figures> measure(Connect connect, size_t size, int count) {
  auto stream = co_await connect();
  if (!stream) {
    std::fprintf(stderr, "connect failed: %s\n", stream.error().message.c_str());
    co_return Figures{};
  }
  (*stream)->set_max_frame_size(zqh_common::kNoFrameLimit);
  co_return co_await echo_throughput(**stream, size, count);
}

}  // namespace

int main() {
  vantor::testkit::TempConfigHome home;
  vantor::testkit::TempDir dir;
  auto pki = vantor::testkit::make_test_pki(dir.path());
  ::setenv("SSL_CERT_FILE", pki.ca_cert.c_str(), 1);
  vantor::testkit::TestRendezvousServer server(vantor::testkit::TestRendezvousServer::Options{.key_exchange = false, .cert_file = pki.server_cert, .key_file = pki.server_key});
  std::string tcp_target = "127.0.0.1:" + std::to_string(server.tcp_port());
  std::string wss_url = "wss://localhost:" + std::to_string(server.wss_port()) + "/ws/id";

  std::string ws_url = "ws://127.0.0.1:" + std::to_string(server.ws_port()) + "/ws/id";
  auto websocket_to = [](const std::string& url) {
    return [url]() -> Task<zqh_common::Result<zqh_common::StreamPtr>> {
      auto s = co_await zqh_common::WsPacketStream::connect(url, 5000);
      if (!s) co_return s.error();
      co_return zqh_common::StreamPtr(std::move(*s));
    };
  };

  for (size_t size : {size_t{64}, size_t{1024}, size_t{16 * 1024}}) {
    int count = size >= 16 * 1024 ? 20'000 : 100'000;
    auto tcp = vantor::testing::run_task(measure(
        [&]() -> Task<zqh_common::Result<zqh_common::StreamPtr>> {
          auto s = co_await zqh_common::PacketStream::connect(tcp_target, std::nullopt, 5000);
          if (!s) co_return s.error();
          co_return zqh_common::StreamPtr(std::move(*s));
        },
        size, count));
    auto ws = vantor::testing::run_task(measure(websocket_to(ws_url), size, count));
    auto wss = vantor::testing::run_task(measure(websocket_to(wss_url), size, count));
    std::printf("tcp_packet_stream_%zuB %.0f msg/s\n", size, tcp.messages_per_s);
    std::printf("tcp_packet_stream_%zuB %.1f MiB/s\n", size, tcp.mib_per_s);
    std::printf("ws_stream_%zuB %.0f msg/s\n", size, ws.messages_per_s);
    std::printf("ws_stream_%zuB %.1f MiB/s\n", size, ws.mib_per_s);
    std::printf("wss_stream_%zuB %.0f msg/s\n", size, wss.messages_per_s);
    std::printf("wss_stream_%zuB %.1f MiB/s\n", size, wss.mib_per_s);
    std::printf("ws_vs_tcp_packet_stream_%zuB %.2f ratio\n", size, ws.messages_per_s / tcp.messages_per_s);
    std::printf("wss_vs_tcp_packet_stream_%zuB %.2f ratio\n", size, wss.messages_per_s / tcp.messages_per_s);
  }
  return 0;
}
