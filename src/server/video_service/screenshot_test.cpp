// test-label: video
#include "src/server/video_service/screenshot.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "proto/message.pb.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/png_decode.h"

namespace vantor::server {
namespace {

using namespace std::chrono_literals;

zqh::ScreenshotResponse run(ScreenshotJob job, OutboundReceiver& receiver) {
  run_screenshot_worker(std::move(job));
  auto item = receiver.try_recv();
  EXPECT_TRUE(item);
  return item ? item->message->screenshot_response() : zqh::ScreenshotResponse();
}

TEST(Screenshot, PictureIsAnsweredAsAnRgbaPng) {
  auto [sender, receiver] = make_channel<OutboundItem>();
  RgbaPicture picture{{}, 3, 2};
  for (int i = 0; i < 3 * 2 * 4; ++i) picture.pixels.push_back(static_cast<uint8_t>(i * 10));
  auto response = run({"sid-1", sender, std::nullopt, picture}, receiver);
  EXPECT_EQ(response.sid(), "sid-1");
  EXPECT_EQ(response.msg(), "");
  ASSERT_EQ(response.data().substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  auto decoded = testkit::decode_png(response.data());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 3u);
  EXPECT_EQ(decoded->height, 2u);
  EXPECT_EQ(decoded->rgba, picture.pixels);
}

TEST(Screenshot, FailuresTravelInTheMessage) {
  struct Case {
    std::optional<std::string> error;
    std::optional<RgbaPicture> picture;
    std::string msg;
  };
  for (const Case& c :
       {Case{"Convert pixfmt: bad", std::nullopt, "Convert pixfmt: bad"},
        Case{std::nullopt, std::nullopt, "Failed to take screenshot, please try again later."},
        Case{std::nullopt, RgbaPicture{std::vector<uint8_t>(7), 2, 1},
             "Error encoding png: 7 bytes do not hold a 2x1 RGBA picture"}}) {
    auto [sender, receiver] = make_channel<OutboundItem>();
    auto response = run({"s", sender, c.error, c.picture}, receiver);
    EXPECT_EQ(response.msg(), c.msg);
    EXPECT_TRUE(response.data().empty());
  }
}

TEST(Screenshot, AnEncoderThreadThatCannotStartStillAnswersOnce) {
  auto [sender, receiver] = make_channel<OutboundItem>();
  start_screenshot_worker({"sid-3", sender, std::nullopt, RgbaPicture{std::vector<uint8_t>(4), 1, 1}},
                          [](std::function<void()>) { throw std::system_error(EAGAIN, std::generic_category()); });
  auto item = receiver.try_recv();
  ASSERT_TRUE(item);
  const auto& response = item->message->screenshot_response();
  EXPECT_EQ(response.sid(), "sid-3");
  EXPECT_EQ(response.msg(), "Failed to take screenshot, please try again later.");
  EXPECT_TRUE(response.data().empty());
  EXPECT_FALSE(receiver.try_recv());
}

TEST(Screenshot, AClosedReplyChannelIsLogged) {
  testkit::LogCapture log;
  auto [sender, receiver] = make_channel<OutboundItem>();
  { OutboundReceiver gone = std::move(receiver); }
  run_screenshot_worker({"s", sender, std::nullopt, std::nullopt});
  EXPECT_TRUE(log.count("Failed to send screenshot, ") > 0);
}

}  // namespace
}  // namespace vantor::server
