// test-label: server clipboard
// The controlled side's clipboard end to end: a scripted peer logged in over loopback, the
// process's clipboard on a display of the test's own, xclip as the local user's program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "src/clipboard/sync.h"
#include "src/server/fixed_services.h"
#include "tests/fixtures/fake_manager.h"
#include "tests/fixtures/xvfb.h"

namespace vantor::server {
namespace {

using testing::ManagerLink;
using testing::ServerTestPeer;
using zqh_common::Task;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class HostClipboard : public ManagerLink {
 protected:
  void SetUp() override {
    ManagerLink::SetUp();
    service_ = new_clipboard_service("clipboard");
    server->write([&](Server& s) { s.add_service(service_); });
  }
  void TearDown() override {
    ManagerLink::TearDown();
    service_->join();
  }
  // xclip stays in the background while it owns the clipboard, keeping the descriptors it was
  // started with: a peer connected before then cannot close its socket until xclip quits.
  void copy(const std::string& text, const std::string& target = "UTF8_STRING") {
    {
      std::ofstream(dir_ / "in", std::ios::binary) << text;
    }
    ASSERT_TRUE(xvfb_.run({"xclip", "-selection", "clipboard", "-t", target, "-i", (dir_ / "in").string()}));
  }
  std::string paste(const std::string& target = "UTF8_STRING") {
    xvfb_.run({"sh", "-c", "xclip -selection clipboard -o -t " + target + " > " + (dir_ / "out").string()});
    std::ifstream in(dir_ / "out", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The clipboard messages that arrive within `quiet`.
  std::vector<zqh::Message> clipboards_within(ServerTestPeer& peer, std::chrono::milliseconds quiet) {
    return run([&]() -> Task<std::vector<zqh::Message>> {
      std::vector<zqh::Message> out;
      const auto end = std::chrono::steady_clock::now() + quiet;
      while (std::chrono::steady_clock::now() < end) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        auto msg = co_await peer.next(static_cast<uint64_t>(std::max<int64_t>(left.count(), 1)));
        if (!msg || !*msg) break;
        if ((*msg)->has_clipboard() || (*msg)->has_multi_clipboards()) out.push_back(**msg);
      }
      co_return out;
    }());
  }

  std::shared_ptr<Service> service_;
  testkit::XvfbServer xvfb_{320, 240};
  testkit::DisplayEnv display_{xvfb_.name()};  // the process's clipboard is this display's
  fs::path dir_ = fs::temp_directory_path() / ("vantor-hostclip-" + std::to_string(getpid()));
  bool made_ = fs::create_directories(dir_);
};

TEST_F(HostClipboard, ChangesReachEachPeerInItsFormAndThePeersClipboardIsWrittenWithoutEcho) {
  ASSERT_TRUE(xvfb_.running());
  auto modern = session();
  ASSERT_TRUE(modern);
  auto old = session([](zqh::LoginRequest& lr) { lr.set_version("1.2.9"); });
  ASSERT_TRUE(old);
  // Both subscribed before the change (the subscription follows the login).
  std::this_thread::sleep_for(300ms);

  copy("copied here");
  ASSERT_TRUE(wait_for(*modern, [](const zqh::Message& m) { return m.has_multi_clipboards(); }));
  const auto& multi = modern->seen.back().multi_clipboards();
  ASSERT_EQ(multi.clipboards_size(), 1);
  EXPECT_EQ(multi.clipboards(0).content(), "copied here");
  ASSERT_TRUE(wait_for(*old, [](const zqh::Message& m) { return m.has_clipboard() || m.has_multi_clipboards(); }));
  ASSERT_TRUE(old->seen.back().has_clipboard());  // a peer below 1.3.0 gets one entry
  EXPECT_EQ(old->seen.back().clipboard().content(), "copied here");

  // The peer's clipboard lands here; nobody gets it back.
  zqh::Message from_peer;
  from_peer.mutable_clipboard()->set_format(zqh::Text);
  from_peer.mutable_clipboard()->set_content("from the peer");
  ASSERT_TRUE(run(modern->send(from_peer)));
  for (int i = 0; i < 300 && paste() != "from the peer"; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(paste(), "from the peer");
  EXPECT_TRUE(clipboards_within(*modern, 1s).empty());
  EXPECT_TRUE(clipboards_within(*old, 100ms).empty());
}

TEST_F(HostClipboard, AClosedConnectionTakesOurPlaceholderOffTheClipboard) {
  ASSERT_TRUE(xvfb_.running());
  clipboard::set_placeholder_prefixes({"/tmp/.vantor_"});
  std::mutex mutex;
  std::vector<int32_t> asked;
  clipboard::ClipboardHub::process().set_file_clipboard_emptier([&](int32_t id) {
    std::lock_guard lock(mutex);
    asked.push_back(id);
    return true;
  });
  copy("file:///tmp/.vantor_123e4567-e89b-12d3-a456-426614174000\r\n", "text/uri-list");
  for (int i = 0; i < 300 && paste("text/uri-list").empty(); ++i) std::this_thread::sleep_for(10ms);
  auto peer = session();
  ASSERT_TRUE(peer);
  peer.reset();  // the peer leaves: its connection ends
  for (int i = 0; i < 500 && !live_conn_ids().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(live_conn_ids().empty());
  auto asked_count = [&] {
    std::lock_guard lock(mutex);
    return asked.size();
  };
  // The file clipboard is asked after the placeholder left.
  for (int i = 0; i < 500 && asked_count() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(asked_count(), 1u);
  EXPECT_EQ(paste("text/uri-list"), "");
  clipboard::ClipboardHub::process().set_file_clipboard_emptier(nullptr);
  clipboard::set_placeholder_prefixes({"file:///tmp/.vantor_", "//tmp/.vantor_"});
}

}  // namespace
}  // namespace vantor::server
