// test-label: services clipboard
// The clipboard services against a display of their own, with xclip as the user's program.
#include "src/server/fixed_services.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "src/clipboard/sync.h"
#include "tests/fixtures/xvfb.h"

namespace vantor::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Inbox {
  ChannelReceiver<OutboundItem> receiver;
  ConnHandle handle;
  static Inbox make(ConnId id) {
    auto [sender, receiver] = make_channel<OutboundItem>();
    return Inbox{std::move(receiver), ConnHandle(id, std::move(sender), std::nullopt)};
  }
  std::optional<zqh::Message> next(std::chrono::milliseconds limit) {
    auto item = receiver.recv_for(limit);
    if (!item) return std::nullopt;
    return *item->message;
  }
};

class ClipboardServices : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.running());
    dir_ = fs::temp_directory_path() / ("vantor-clipsvc-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    hub_ = std::make_unique<clipboard::ClipboardHub>(xvfb_.name(), 500ms);
  }
  void TearDown() override {
    // The services go before the hub they watch: a service gives up its watch as it goes.
    for (auto& s : services_) s->join();
    services_.clear();
    set_file_clipboard_sync(nullptr);
    hub_.reset();
    fs::remove_all(dir_);
  }
  std::shared_ptr<Service> start(const std::string& name) {
    services_.push_back(new_clipboard_service(name, *hub_));
    return services_.back();
  }
  void copy(const std::string& target, const std::string& data) {
    {
      std::ofstream(dir_ / "in", std::ios::binary) << data;
    }
    ASSERT_TRUE(xvfb_.run({"xclip", "-selection", "clipboard", "-t", target, "-i", (dir_ / "in").string()}));
  }
  bool wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 300 && !done(); ++i) std::this_thread::sleep_for(10ms);
    return done();
  }

  testkit::XvfbServer xvfb_{320, 240};
  fs::path dir_;
  std::unique_ptr<clipboard::ClipboardHub> hub_;
  std::vector<std::shared_ptr<Service>> services_;
};

TEST_F(ClipboardServices, ChangesReachSubscribersAndPeerWritesAreNotSentBack) {
  auto service = start("clipboard");
  Inbox inbox = Inbox::make(1);
  service->on_subscribe(inbox.handle);
  // The service watches from the join on, so a copy right after it is announced.
  EXPECT_TRUE(hub_->listener().watcher_running());
  copy("UTF8_STRING", "from the user");
  auto msg = inbox.next(3s);
  ASSERT_TRUE(msg && msg->has_multi_clipboards());
  ASSERT_EQ(msg->multi_clipboards().clipboards_size(), 1);
  EXPECT_EQ(msg->multi_clipboards().clipboards(0).content(), "from the user");

  // What a peer wrote changes the clipboard, but is not sent to anyone.
  zqh::Clipboard entry;
  entry.set_format(zqh::Text);
  entry.set_content("from the peer");
  hub_->update_clipboard({entry}, ClipboardSide::Controlled);
  hub_->wait_writer_idle();
  EXPECT_FALSE(inbox.next(700ms));

  // The last subscriber leaving ends the body and the listener within the notice wait.
  service->on_unsubscribe(1);
  EXPECT_TRUE(wait_for([&] { return !hub_->listener().watcher_running(); }));
}

TEST_F(ClipboardServices, FileClipboardGetsCopiedFilesButNotOurPlaceholder) {
  std::vector<std::vector<std::string>> synced;
  std::mutex mutex;
  set_file_clipboard_sync([&](const std::vector<std::string>& paths) {
    std::lock_guard lock(mutex);
    synced.push_back(paths);
  });
  clipboard::set_placeholder_prefixes({"/tmp/.vantor_"});
  auto service = start("file-clipboard");
  Inbox inbox = Inbox::make(2);
  service->on_subscribe(inbox.handle);
  EXPECT_TRUE(hub_->listener().watcher_running());

  // Files copied right after the join are offered; our own placeholder copied later is not.
  copy("text/uri-list", "file:///etc/hostname\r\nfile:///etc/hosts\r\n");
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(mutex);
    return !synced.empty();
  }));
  copy("text/uri-list", "file:///tmp/.vantor_123e4567-e89b-12d3-a456-426614174000\r\n");
  std::this_thread::sleep_for(300ms);
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(synced.size(), 1u);
    EXPECT_EQ(synced[0], (std::vector<std::string>{"/etc/hostname", "/etc/hosts"}));
  }
  EXPECT_FALSE(inbox.next(100ms));  // the file service sends no clipboard itself
  clipboard::set_placeholder_prefixes({"file:///tmp/.vantor_", "//tmp/.vantor_"});
}

}  // namespace
}  // namespace vantor::server
