// test-label: clipboard tsan
// Seeing where a placeholder was pasted under the home folder.

#include "libs/clipboard/src/platform/unix/paste_observer.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "tests/fixtures/config_home.h"

namespace clipboard::platform::unix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(PasteObserverNames, FileNameOf) {
  const std::pair<const char*, const char*> cases[] = {{"a/b", "b"}, {"a\\b", "b"}, {"x\\a/b", "b"}, {"b", "b"}, {"a/", ""}};
  for (auto [path, name] : cases) EXPECT_EQ(file_name_of(path), name) << path;
}

TEST(PasteObserver, ACopyOfThePlaceholderUnderHomeIsReported) {
  vantor::testkit::TempConfigHome home;  // HOME is its root
  const fs::path root = home.root();
  fs::create_directories(root / "dest");
  fs::create_directories(root / ".hidden");
  fs::create_directories(root / "run" / "offers");
  const fs::path placeholder = root / "run" / "offers" / ".vantor_1234";

  std::mutex mu;
  std::condition_variable cv;
  std::vector<PasteObserverInfo> seen;
  PasteObserver observer;
  ASSERT_EQ(observer.start([&](const PasteObserverInfo& info) {
    std::lock_guard lock(mu);
    seen.push_back(info);
    cv.notify_all();
  }), std::nullopt);
  auto wait_seen = [&](size_t n, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return seen.size() >= n; });
  };
  auto wait_watching = [&](bool on) {
    for (int i = 0; i < 500 && observer.watching() != on; ++i) std::this_thread::sleep_for(10ms);
    return observer.watching() == on;
  };
  EXPECT_FALSE(observer.watching());
  observer.offer({placeholder.string(), "", 49334, 3});
  ASSERT_TRUE(wait_watching(true));

  vantor::testkit::write_file(placeholder, "");                       // the placeholder itself
  vantor::testkit::write_file(root / ".hidden" / ".vantor_1234", "");  // in a hidden folder
  fs::create_directories(root / "dest" / "x" / ".vantor_1234");        // a folder of that name
  vantor::testkit::write_file(root / "dest" / "other", "");
  EXPECT_FALSE(wait_seen(1, 500ms));
  fs::create_directories(root / "new" / "deeper");
  vantor::testkit::write_file(root / "new" / "deeper" / ".vantor_1234", "");
  ASSERT_TRUE(wait_seen(1, 5s));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(seen[0].dst, (root / "new" / "deeper" / ".vantor_1234").string());
    EXPECT_EQ(seen[0].src, placeholder.string());
    EXPECT_EQ(seen[0].format_id, 49334);
    EXPECT_EQ(seen[0].conn_id, 3);
  }
  observer.release();
  ASSERT_TRUE(wait_watching(false));
  vantor::testkit::write_file(root / "dest" / ".vantor_1234", "");
  EXPECT_FALSE(wait_seen(2, 500ms));
  observer.stop();
}

// A file manager copies the placeholder as soon as it has its path: the copy is seen however
// long setting up the watches takes (a home of many folders, a busy machine).
TEST(PasteObserver, ACopyMadeAsSoonAsTheOfferReturnsIsReported) {
  vantor::testkit::TempConfigHome home;
  const fs::path root = home.root();
  for (int i = 0; i < 3000; ++i) fs::create_directories(root / "many" / std::to_string(i % 60) / std::to_string(i));
  const fs::path placeholder = root / "run" / ".vantor_5678";
  const fs::path copy = root / "many" / "59" / "2999" / ".vantor_5678";

  std::mutex mu;
  std::condition_variable cv;
  std::optional<std::string> seen;
  PasteObserver observer;
  ASSERT_EQ(observer.start([&](const PasteObserverInfo& info) {
    std::lock_guard lock(mu);
    seen = info.dst;
    cv.notify_all();
  }), std::nullopt);
  observer.offer({placeholder.string(), "", 49334, 3});
  vantor::testkit::write_file(copy, "");
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return seen.has_value(); })) << "the copy went unnoticed";
    EXPECT_EQ(*seen, copy.string());
  }
  observer.stop();
}

}  // namespace
}  // namespace clipboard::platform::unix
