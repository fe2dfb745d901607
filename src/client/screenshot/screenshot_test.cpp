// test-label: client
// The screenshot store: the user's action texts, saving, copying and dismissing, and the
// answer that reaches the view that asked.
#include "src/client/screenshot/screenshot.h"

#include "src/client/headless_sink.h"
#include "tests/fixtures/config_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vantor::client {
namespace {

namespace fs = std::filesystem;

TEST(ScreenshotActionParse, Texts) {
  enum Kind { Save, Copy, Drop };
  const std::tuple<const char*, Kind, const char*> cases[] = {
      {"0:/tmp/a.png", Save, "/tmp/a.png"}, {"0x/b c.png", Save, "/b c.png"}, {"0:x", Save, "x"},
      {"0:", Drop, ""},  {"0", Drop, ""},  {"1", Copy, ""},  {"1x", Copy, ""}, {"2", Drop, ""},
      {"", Drop, ""},    {"9:/tmp/a", Drop, ""},
  };
  for (const auto& [text, kind, path] : cases) {
    const auto parsed = ScreenshotAction::parse(text);
    switch (kind) {
      case Save: {
        auto* save = std::get_if<ScreenshotAction::SaveAs>(&parsed.action);
        ASSERT_TRUE(save) << text;
        EXPECT_EQ(save->path, path);
        break;
      }
      case Copy: EXPECT_TRUE(std::holds_alternative<ScreenshotAction::CopyToClipboard>(parsed.action)) << text; break;
      case Drop: EXPECT_TRUE(std::holds_alternative<ScreenshotAction::Discard>(parsed.action)) << text; break;
    }
  }
}

class ScreenshotStoreTest : public ::testing::Test {
 protected:
  void TearDown() override { handle_screenshot_action("2", no_clipboard); }  // leave the store empty
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  ClipboardWriter no_clipboard = [](const zqh::Clipboard&) { FAIL() << "clipboard written"; };
  testkit::TempConfigHome home;
  fs::path dir = home.root() / "shots";
};

TEST_F(ScreenshotStoreTest, FailedSaveKeepsTheScreenshotForAnotherPath) {
  fs::create_directories(dir);
  EXPECT_EQ(handle_screenshot_action("0:" + (dir / "a.png").string(), no_clipboard), "No cached screenshot");

  const std::string png("\x89PNG\r\n\x1a\n\0data", 13);
  store_screenshot(png);
  const std::string error = handle_screenshot_action("0:" + (dir / "missing" / "a.png").string(), no_clipboard);
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(fs::exists(dir / "missing"));

  // An existing file is truncated, not appended to.
  { std::ofstream(dir / "a.png") << std::string(100, 'x'); }
  EXPECT_EQ(handle_screenshot_action("0:" + (dir / "a.png").string(), no_clipboard), "");
  EXPECT_EQ(read(dir / "a.png"), png);
  EXPECT_EQ(handle_screenshot_action("0:" + (dir / "b.png").string(), no_clipboard), "No cached screenshot");
}

TEST_F(ScreenshotStoreTest, CopyWritesOnePngEntryAndEmptiesTheStore) {
  const std::string png(5000, '\x07');  // compressible, but PNG entries go as they are
  store_screenshot("older, replaced");
  store_screenshot(png);
  std::vector<zqh::Clipboard> written;
  EXPECT_EQ(handle_screenshot_action("1x", [&](const zqh::Clipboard& c) { written.push_back(c); }), "");
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].format(), zqh::ImagePng);
  EXPECT_EQ(written[0].content(), png);
  EXPECT_FALSE(written[0].compress());
  EXPECT_EQ(written[0].width(), 0);
  EXPECT_EQ(written[0].height(), 0);
  EXPECT_EQ(handle_screenshot_action("1", no_clipboard), "No cached screenshot");
}

TEST_F(ScreenshotStoreTest, DiscardAndBareSaveEmptyTheStore) {
  for (const char* action : {"2", "0:", ""}) {
    store_screenshot("png");
    EXPECT_EQ(handle_screenshot_action(action, no_clipboard), "") << action;
    EXPECT_EQ(handle_screenshot_action("2", no_clipboard), "No cached screenshot") << action;
  }
}

TEST_F(ScreenshotStoreTest, AnswerIsStoredAndReachesTheViewThatAsked) {
  HeadlessSink sink;
  const std::string sid = "0f8fad5b-d9cb-469f-a165-70867728950e";
  zqh::ScreenshotResponse ok;
  ok.set_sid(sid);
  ok.set_data("png-bytes");
  handle_screenshot_response(sink, ok);

  zqh::ScreenshotResponse failed;
  failed.set_sid("not a uuid");
  failed.set_msg("Failed to take screenshot");
  handle_screenshot_response(sink, failed);  // stored (empty), no event

  const auto events = sink.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "screenshot");
  EXPECT_EQ(events[0].view, sid);
  EXPECT_EQ(events[0].fields.at("msg"), "");
  // The later (empty) answer replaced the bytes.
  fs::create_directories(dir);
  EXPECT_EQ(handle_screenshot_action("0:" + (dir / "c.png").string(), no_clipboard), "");
  EXPECT_EQ(read(dir / "c.png"), "");
}

}  // namespace
}  // namespace vantor::client
