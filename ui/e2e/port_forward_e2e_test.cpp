// test-label: ui
// The port-forward window's page against a real peer (`Vantor --server` on its own Xvfb screen,
// dialled directly): a forward added through the page's add row to a loopback TCP echo server
// carries 1 MiB there and back unchanged through its local port, and removing it closes that
// port.
// Before the peer's fixture, whose X11 headers define names the bridge uses.
#include "ui/desktop/pages/port_forward_page/port_forward_page.h"
#include "ui/models/ffi.h"
#include "ui/models/platform_model/platform_ffi.h"

#include <QAbstractButton>
#include <QWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "tests/fixtures/config_home.h"
#include "tests/fixtures/listen_port.h"
#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_e2e.h"
#include "tests/fixtures/ui_peer.h"

namespace vantor::ui {
namespace {

constexpr const char* kPassword = "Port-Forward-Secret-7";
constexpr size_t kPayload = 1 << 20;

bool waitUntil(const std::function<bool()>& done, int seconds = 90) { return testkit::runLoopUntil(done, seconds); }

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A port nothing listens on at this moment.
// Echoes every connection on a loopback port until destroyed.
class EchoServer {
 public:
  EchoServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address = loopback(0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(fd_, 8);
    socklen_t length = sizeof(address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~EchoServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  void run() {
    std::vector<std::thread> clients;
    while (!stop_) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      clients.emplace_back([this, client] {
        char buffer[65536];
        while (!stop_) {
          pollfd in{client, POLLIN, 0};
          if (::poll(&in, 1, 100) <= 0) continue;
          const ssize_t got = ::read(client, buffer, sizeof(buffer));
          if (got <= 0) break;
          for (ssize_t sent = 0; sent < got;) {
            const ssize_t wrote = ::write(client, buffer + sent, got - sent);
            if (wrote <= 0) break;
            sent += wrote;
          }
        }
        ::close(client);
      });
    }
    for (std::thread& client : clients) client.join();
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Connects to the local port, writes `data` and reads as many bytes back; what came back (short
// when the tunnel failed or took longer than 60 s).
std::vector<uint8_t> roundTrip(uint16_t port, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> back;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = loopback(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return back;
  }
  std::thread writer([fd, &data] {
    for (size_t sent = 0; sent < data.size();) {
      const ssize_t wrote = ::write(fd, data.data() + sent, std::min<size_t>(65536, data.size() - sent));
      if (wrote <= 0) return;
      sent += static_cast<size_t>(wrote);
    }
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  uint8_t buffer[65536];
  while (back.size() < data.size() && std::chrono::steady_clock::now() < deadline) {
    pollfd in{fd, POLLIN, 0};
    if (::poll(&in, 1, 200) <= 0) continue;
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got <= 0) break;
    back.insert(back.end(), buffer, buffer + got);
  }
  ::shutdown(fd, SHUT_RDWR);
  writer.join();
  ::close(fd);
  return back;
}

// Whether something listens on the port: probing by binding leaves the listener's connections
// alone (each accepted connection would log in to the peer). The probe allows address reuse, as
// the listener does, so that a listener binding while the probe holds the port is not refused.
bool bound(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in address = loopback(port);
  const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0;
  ::close(fd);
  return taken;
}

class PortForwardE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::qt_application();
    ASSERT_TRUE(peer.failure().empty()) << peer.failure();
    ASSERT_TRUE(testkit::setUpRemoteWindow(context, platform, overlay));
  }

  testkit::UiPeer peer{{VANTOR_PROGRAM, VANTOR_CONFIG_TOOL, kPassword, 640, 480}};
  testkit::TempConfigHome home;  // the controlling side's
  WindowContext context{1, AppType::kPortForward, {}};
  PlatformFfi platform{context, DeviceInfo{"e2e-desk", "e2e-guid", QString()}};
  std::unique_ptr<QWidget> overlay;
};

TEST_F(PortForwardE2eTest, AForwardCarriesAMebibyteAndItsRemovalClosesThePort) {
  EchoServer echo;
  const uint16_t local = vantor::testing::unused_listen_port();
  PortForwardPage page(platform, PortForwardPageArgs{.id = QString::fromStdString(peer.address()), .password = kPassword});
  // A dialled address has no signed identity: the insecure-connection box asks before the first
  // forwarded connection goes through.
  const auto answerInsecure = [&] {
    if (QAbstractButton* go = testkit::shownButton(*overlay, "Continue")) go->click();
  };
  page.localPortField()->setText(QString::number(local));
  page.remoteHostField()->setText(" 127.0.0.1 ");
  page.remotePortField()->setText(QString::number(echo.port()));
  page.addButton()->click();
  ASSERT_TRUE(waitUntil([&] { return page.localPortField()->text().isEmpty(); })) << "the add did not complete";
  ASSERT_TRUE(waitUntil([&] { return bound(local); }, 60)) << "the local port never listened";

  std::vector<uint8_t> data(kPayload);
  std::mt19937 random(7);
  for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
  std::vector<uint8_t> back;
  std::atomic<bool> done{false};
  std::thread client([&] {
    back = roundTrip(local, data);
    done = true;
  });
  const bool finished = waitUntil([&] {
    answerInsecure();
    return done.load();
  }, 120);
  client.join();
  ASSERT_TRUE(finished);
  ASSERT_EQ(back.size(), data.size());
  EXPECT_TRUE(back == data) << "the bytes changed on the way";

  QCoro::waitFor(page.remove(local));
  EXPECT_TRUE(waitUntil([&] { return !bound(local); }, 30)) << "the local port stays open after the removal";
}

}  // namespace
}  // namespace vantor::ui
