// test-label: client clipboard
// File copy and paste with both sides real: a controlled side in a helper process of this
// program on a display of its own, a controlling session here on another, xclip as the user's
// program that copies files and cp as the file manager's paste. Files copied on either display
// are offered on the other's CLIPBOARD and paste there; the offer goes with the session. The
// session is opened as the UI opens it, its window the current one.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <thread>

#include "libs/clipboard/src/platform/unix/x11/file_offer.h"
#include "libs/zqh_common/src/config/config.h"
#include "src/client/clipboard_sync.h"
#include "src/client/session.h"
#include "tests/fixtures/child_process.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/local_server.h"
#include "tests/fixtures/opened_session.h"
#include "tests/fixtures/test_main.h"
#include "tests/fixtures/xvfb.h"
#include "tests/fixtures/eventually.h"

namespace vantor::client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::read_file;
using testkit::write_file;

constexpr const char* kPassword = "Paste-Both-Ways-3";
constexpr time_t kCopiedTime = 1'650'000'000;

time_t mtime_of(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mtim.tv_sec : 0;
}

// The controlled side: its own home, the display named by the first argument, the password;
// prints its home and port, then serves until the test (its parent) goes.
VANTOR_TEST_HELPER(file_clipboard_host) {
  testkit::TempConfigHome home;
  testkit::DisplayEnv display(args.at(0));
  if (!zqh_common::config::Config::set_permanent_password(kPassword)) return 3;
  testkit::LocalServer server;
  std::printf("home %s\nport %u\n", home.root().c_str(), unsigned(server.port));
  std::fflush(stdout);
  const pid_t parent = ::getppid();
  for (int i = 0; i < 1200 && ::getppid() == parent; ++i) std::this_thread::sleep_for(100ms);
  return 0;
}

std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

using vantor::testkit::eventually;

class FileClipboardBothSides : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_x.running());
    ASSERT_TRUE(client_x.running());
    host = std::make_unique<testkit::ChildProcess>(testkit::helper_command("file_clipboard_host", {host_x.name()}));
    for (int i = 0; i < 2; ++i) {
      auto line = host->read_line(20s);
      ASSERT_TRUE(line) << "the controlled side did not start";
      if (line->starts_with("home ")) host_home = line->substr(5);
      if (line->starts_with("port ")) port = line->substr(5);
    }
    ASSERT_FALSE(host_home.empty());
    ASSERT_FALSE(port.empty());

    // What is copied: a folder with an empty file and one of 300,000 bytes, and a file beside.
    fs::create_directories(src / "tree" / "inner");
    fs::create_directories(out);
    write_file(src / "tree" / "inner" / "big.bin", big);
    write_file(src / "tree" / "empty", "");
    write_file(src / "notes.txt", "notes");
    for (const auto& f : {src / "tree" / "inner" / "big.bin", src / "notes.txt"}) {
      struct timespec times[2] = {{kCopiedTime, 0}, {kCopiedTime, 0}};
      ::utimensat(AT_FDCWD, f.c_str(), times, 0);
    }
    write_file(out / "uris", "file://" + (src / "tree").string() + "\r\nfile://" + (src / "notes.txt").string() + "\r\n");

    // The user works in the session's window: its peer's offers reach the local clipboard.
    session = std::make_unique<testkit::OpenedSession>("127.0.0.1:" + port, 0x61, true, nullptr, kPassword);
    ASSERT_TRUE(session->event_posted("peer_info", 20s));
    ASSERT_TRUE(eventually([] { return ClientClipboard::process().running(); }));
  }
  void TearDown() override {
    session.reset();
    host.reset();
  }

  // Copies the prepared files with xclip on `x`.
  void copy_files(const testkit::XvfbServer& x) {
    ASSERT_TRUE(x.run({"sh", "-c", "xclip -selection clipboard -t text/uri-list -i " + (out / "uris").string()}));
  }
  // The one path the CLIPBOARD of `x` offers as text/uri-list, once it lies under `under`.
  std::optional<fs::path> offered_under(const testkit::XvfbServer& x, const fs::path& under) {
    std::optional<fs::path> found;
    eventually([&] {
      fs::remove(out / "offer");
      x.run({"sh", "-c", "xclip -selection clipboard -o -t text/uri-list > " + (out / "offer").string() + " 2>/dev/null"});
      std::string text = read_file(out / "offer");
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (!text.starts_with("file://") || text.find('\n') != std::string::npos) return false;
      fs::path p = text.substr(7);
      if (p.string().rfind(under.string(), 0) != 0 || !fs::exists(p)) return false;
      found = p;
      return true;
    });
    return found;
  }
  // Pastes `placeholder` into `dest` with cp on `x` and waits for the copied tree there.
  void paste_and_check(const testkit::XvfbServer& x, const fs::path& placeholder, const fs::path& dest) {
    fs::create_directories(dest);
    ASSERT_TRUE(x.run({"cp", placeholder.string(), dest.string() + "/"}));
    ASSERT_TRUE(eventually([&] {
      return fs::exists(dest / "tree" / "inner" / "big.bin") && fs::file_size(dest / "tree" / "inner" / "big.bin") == big.size() &&
             fs::exists(dest / "notes.txt");
    }, 30s));
    EXPECT_EQ(read_file(dest / "tree" / "inner" / "big.bin"), big);
    EXPECT_EQ(read_file(dest / "notes.txt"), "notes");
    EXPECT_TRUE(fs::is_regular_file(dest / "tree" / "empty"));
    EXPECT_EQ(mtime_of(dest / "tree" / "inner" / "big.bin"), kCopiedTime);
    EXPECT_EQ(mtime_of(dest / "notes.txt"), kCopiedTime);
    EXPECT_TRUE(eventually([&] { return !fs::exists(dest / placeholder.filename()); }));
    for (const auto& e : fs::recursive_directory_iterator(dest)) {
      EXPECT_EQ(e.path().string().find(".lmdownload"), std::string::npos) << e.path();
    }
  }

  testkit::TempConfigHome home;
  testkit::XvfbServer host_x{320, 240}, client_x{320, 240};
  testkit::DisplayEnv display{client_x.name()};
  fs::path src = home.root() / "src", out = home.root() / "out";
  std::string big = random_bytes(300'000, 11);
  std::unique_ptr<testkit::ChildProcess> host;
  std::string host_home, port;
  std::unique_ptr<testkit::OpenedSession> session;
};

TEST_F(FileClipboardBothSides, FilesCopiedOnTheControlledDisplayPasteHereAndTheOfferGoesWithTheSession) {
  const auto dir = ::clipboard::platform::unix::x11::placeholder_dir();
  ASSERT_TRUE(dir);
  copy_files(host_x);
  auto placeholder = offered_under(client_x, *dir);
  ASSERT_TRUE(placeholder) << "no file offer on the controlling display";
  paste_and_check(client_x, *placeholder, home.root() / "dest");

  // The offer is renewed for a later paste; pasted where the tree already is, the folders are
  // reused and the files take free names. Closing the session takes the offer away.
  auto again = offered_under(client_x, *dir);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, *placeholder);
  const fs::path dest = home.root() / "dest";
  ASSERT_TRUE(client_x.run({"cp", again->string(), dest.string() + "/"}));
  EXPECT_TRUE(eventually([&] {
    return fs::exists(dest / "tree" / "inner" / "big-1.bin") && fs::file_size(dest / "tree" / "inner" / "big-1.bin") == big.size() &&
           fs::exists(dest / "notes-1.txt") && fs::exists(dest / "tree" / "empty (1)");
  }, 30s));
  EXPECT_EQ(read_file(dest / "tree" / "inner" / "big-1.bin"), big);
  EXPECT_EQ(read_file(dest / "notes-1.txt"), "notes");
  EXPECT_EQ(read_file(dest / "notes.txt"), "notes");
  session->close();
  EXPECT_TRUE(eventually([&] { return !fs::exists(*again); }));
}

TEST_F(FileClipboardBothSides, FilesCopiedHerePasteOnTheControlledDisplay) {
  copy_files(client_x);
  auto placeholder = offered_under(host_x, host_home);
  ASSERT_TRUE(placeholder) << "no file offer on the controlled display";
  paste_and_check(host_x, *placeholder, fs::path(host_home) / "dest");
}

}  // namespace
}  // namespace vantor::client
