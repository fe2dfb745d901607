// test-label: api
// A screenshot copied through the session operations lands on the X11 clipboard as PNG and
// reads back byte for byte with an outside clipboard client.
#include "src/client/screenshot/screenshot.h"
#include "src/ui_ffi/operations.h"
#include "src/ui_ffi/session_ops.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace vantor::ui_ffi {
namespace {

using namespace std::chrono_literals;

// A 1x1 PNG, as the controlled side sends screenshots.
const std::string kPng(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
    "c\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae\x42`\x82",
    67);

TEST(ScreenshotCopy, ACopiedScreenshotReadsBackFromTheClipboard) {
  testkit::TempConfigHome home;
  testkit::XvfbServer x{320, 240};
  ASSERT_TRUE(x.running());
  testkit::DisplayEnv display(x.name());
  client::store_screenshot(kPng);
  EXPECT_EQ(*ops::session_handle_screenshot({}, "1"), "");

  const auto out = home.root() / "pasted.png";
  std::string pasted;
  for (int i = 0; i < 250 && pasted != kPng; ++i) {
    std::filesystem::remove(out);
    x.run({"sh", "-c", "xclip -selection clipboard -o -t image/png > " + out.string() + " 2>/dev/null"});
    pasted = testkit::read_file(out);
    if (pasted != kPng) std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(pasted, kPng);
  // The copy used the screenshot up.
  EXPECT_EQ(*ops::session_handle_screenshot({}, "1"), "No cached screenshot");
}

}  // namespace
}  // namespace vantor::ui_ffi
