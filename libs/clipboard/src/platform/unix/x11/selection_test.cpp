// test-label: clipboard platform

#include "libs/clipboard/src/platform/unix/x11/selection.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "tests/fixtures/xvfb.h"

namespace clipboard::platform::unix::x11 {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

Bytes as_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

class Selection : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.running());
    dir_ = fs::temp_directory_path() / ("vantor-selection-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    std::string error;
    reader_ = SelectionReader::open(xvfb_.name(), error);
    ASSERT_TRUE(reader_) << error;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs a shell line against the display (for the redirections of xclip and xsel).
  bool sh(const std::string& line) const { return xvfb_.run({"sh", "-c", line}); }

  // Reads until the owner offers `target` (an outside client takes the selection a moment after
  // its command returns).
  ReadResult read_when_offered(const std::string& target, std::chrono::milliseconds timeout = 2000ms) {
    ReadResult result;
    for (int i = 0; i < 200; ++i) {
      result = reader_->read({target}, timeout);
      if (result.status != ReadStatus::Ok || result.data.count(target)) return result;
      std::this_thread::sleep_for(20ms);
    }
    return result;
  }

  vantor::testkit::XvfbServer xvfb_{320, 240};
  fs::path dir_;
  std::unique_ptr<SelectionReader> reader_;
};

TEST_F(Selection, OurOfferReadsBackThroughOutsideClients) {
  std::string error;
  auto owner = SelectionOwner::open(xvfb_.name(), error);
  ASSERT_TRUE(owner) << error;
  const Bytes png = random_bytes(3000, 1);
  const std::string text = "grüße, clipboard";
  ASSERT_TRUE(owner->offer({Offer::bytes("UTF8_STRING", as_bytes(text)), Offer::bytes("text/html", as_bytes("<b>x</b>")),
                            Offer::bytes("image/png", png)},
                           error))
      << error;
  EXPECT_TRUE(owner->owns());

  ASSERT_TRUE(sh("xsel -b -o > " + (dir_ / "text").string()));
  EXPECT_EQ(read_file(dir_ / "text"), as_bytes(text));
  ASSERT_TRUE(sh("xclip -selection clipboard -o -t text/html > " + (dir_ / "html").string()));
  EXPECT_EQ(read_file(dir_ / "html"), as_bytes("<b>x</b>"));
  ASSERT_TRUE(sh("xclip -selection clipboard -o -t image/png > " + (dir_ / "png").string()));
  EXPECT_EQ(read_file(dir_ / "png"), png);
  ASSERT_TRUE(sh("xclip -selection clipboard -o -t TARGETS > " + (dir_ / "targets").string()));
  std::string targets;
  for (auto b : read_file(dir_ / "targets")) targets += static_cast<char>(b);
  for (const char* t : {"TARGETS", "UTF8_STRING", "text/html", "image/png"}) EXPECT_NE(targets.find(t), std::string::npos) << t;

  // Our own reader sees the same, and a target that is not offered is absent.
  auto got = reader_->read({"UTF8_STRING", "text/rtf", "image/png"}, 1000ms);
  ASSERT_EQ(got.status, ReadStatus::Ok) << got.error;
  EXPECT_EQ(got.data["UTF8_STRING"], as_bytes(text));
  EXPECT_EQ(got.data["image/png"], png);
  EXPECT_FALSE(got.data.count("text/rtf"));

  // Another client's take ends our ownership.
  write_file(dir_ / "in", as_bytes("theirs"));
  ASSERT_TRUE(sh("xclip -selection clipboard -i " + (dir_ / "in").string()));
  for (int i = 0; i < 200 && owner->owns(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(owner->owns());
}

TEST_F(Selection, OutsideWritesReadHere) {
  struct Case {
    const char* target;
    Bytes data;
  };
  const std::vector<Case> cases = {
      {"UTF8_STRING", as_bytes("plain text ✓")},
      {"text/html", as_bytes("<p>html</p>")},
      {"text/rtf", as_bytes("{\\rtf1 rtf}")},
      {"image/svg+xml", as_bytes("<svg xmlns=\"http://www.w3.org/2000/svg\"/>")},
      {"image/png", random_bytes(5000, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    write_file(dir_ / "in", c.data);
    ASSERT_TRUE(sh(std::string("xclip -selection clipboard -t ") + c.target + " -i " + (dir_ / "in").string()));
    auto got = read_when_offered(c.target);
    ASSERT_EQ(got.status, ReadStatus::Ok) << got.error;
    EXPECT_EQ(got.data[c.target], c.data);
  }
}

TEST_F(Selection, LargeDataPassesInPiecesBothWays) {
  const Bytes big = random_bytes(20u << 20, 3);
  std::string error;
  auto owner = SelectionOwner::open(xvfb_.name(), error);
  ASSERT_TRUE(owner) << error;
  ASSERT_TRUE(owner->offer({Offer::bytes("image/png", big)}, error)) << error;
  auto got = reader_->read({"image/png"}, 2000ms);
  ASSERT_EQ(got.status, ReadStatus::Ok) << got.error;
  EXPECT_TRUE(got.data["image/png"] == big);
  ASSERT_TRUE(sh("xclip -selection clipboard -o -t image/png > " + (dir_ / "out").string()));
  EXPECT_TRUE(read_file(dir_ / "out") == big);

  // From an outside owner, and the size cap refuses what is larger than allowed.
  write_file(dir_ / "in", big);
  ASSERT_TRUE(sh("xclip -selection clipboard -t image/png -i " + (dir_ / "in").string()));
  got = read_when_offered("image/png", 5000ms);
  ASSERT_EQ(got.status, ReadStatus::Ok) << got.error;
  EXPECT_TRUE(got.data["image/png"] == big);
  got = reader_->read({"image/png"}, 5000ms, 1u << 20);
  EXPECT_EQ(got.status, ReadStatus::Failed);
}

TEST_F(Selection, LazyTargetsAreMadeWhenFirstAsked) {
  std::string error;
  auto owner = SelectionOwner::open(xvfb_.name(), error);
  ASSERT_TRUE(owner) << error;
  std::atomic<int> made{0};
  ASSERT_TRUE(owner->offer({Offer::lazy("text/uri-list",
                                        [&]() -> std::optional<Bytes> {
                                          ++made;
                                          return as_bytes("file:///tmp/x\r\n");
                                        }),
                            Offer::lazy("x-special/refused", [] { return std::optional<Bytes>(); })},
                           error))
      << error;
  EXPECT_EQ(made, 0);
  for (int i = 0; i < 2; ++i) {
    auto got = reader_->read({"text/uri-list", "x-special/refused"}, 1000ms);
    ASSERT_EQ(got.status, ReadStatus::Ok) << got.error;
    EXPECT_EQ(got.data["text/uri-list"], as_bytes("file:///tmp/x\r\n"));
    EXPECT_FALSE(got.data.count("x-special/refused"));
  }
  EXPECT_EQ(made, 1);
}

TEST_F(Selection, SilentOwnerIsOccupiedAndNoOwnerIsEmpty) {
  auto empty = reader_->read({"UTF8_STRING"}, 200ms);
  EXPECT_EQ(empty.status, ReadStatus::Ok);
  EXPECT_TRUE(empty.data.empty());

  // A client that takes the selection and never answers.
  xcb_connection_t* c = xcb_connect(xvfb_.name().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t w = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 9, "CLIPBOARD"), nullptr);
  xcb_set_selection_owner(c, w, atom->atom, XCB_CURRENT_TIME);
  free(atom);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

  auto got = reader_->read({"UTF8_STRING"}, 150ms);
  EXPECT_EQ(got.status, ReadStatus::Occupied);
  EXPECT_FALSE(got.error.empty());
  xcb_disconnect(c);
  // The owner's connection going away leaves no owner.
  for (int i = 0; i < 100; ++i) {
    got = reader_->read({"UTF8_STRING"}, 150ms);
    if (got.status == ReadStatus::Ok) break;
  }
  EXPECT_EQ(got.status, ReadStatus::Ok);
}

TEST_F(Selection, WatcherReportsEveryTakeUntilStopped) {
  std::string error;
  auto watcher = SelectionWatcher::open(xvfb_.name(), error);
  ASSERT_TRUE(watcher) << error;
  int stop[2];
  ASSERT_EQ(pipe2(stop, O_CLOEXEC), 0);  // the clients started below must not keep it open
  std::atomic<int> changes{0};
  bool ok = false;
  std::thread t([&] { ok = watcher->run(stop[0], [&] { ++changes; }, error); });

  auto owner = SelectionOwner::open(xvfb_.name(), error);
  ASSERT_TRUE(owner) << error;
  ASSERT_TRUE(owner->offer({Offer::bytes("UTF8_STRING", as_bytes("a"))}, error));
  for (int i = 0; i < 200 && changes < 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(changes, 1);
  write_file(dir_ / "in", as_bytes("b"));
  ASSERT_TRUE(sh("xclip -selection clipboard -i " + (dir_ / "in").string()));
  for (int i = 0; i < 200 && changes < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GE(changes, 2);

  close(stop[1]);
  t.join();
  close(stop[0]);
  EXPECT_TRUE(ok) << error;
}

}  // namespace
}  // namespace clipboard::platform::unix::x11
