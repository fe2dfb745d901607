// test-label: video
#include "libs/grabix/src/common/wire.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "libs/grabix/src/common/record.h"

namespace grabix {
namespace {

TEST(WireVideo, EncodedFramesTravelAsVideoMessages) {
  auto encoder = Encoder::create(VpxEncoderConfig{320, 240, 1.0f, VpxCodecId::VP8, std::nullopt}, false);
  ASSERT_TRUE(encoder);
  // Every plane at 128 gives a flat mid-grey picture; the layout sets the buffer size, including
  // any row padding.
  std::vector<uint8_t> yuv(layout_required_len(encoder->input_layout()), 128);
  auto encoded = encoder->encode_frame(FrameInput::from_yuv(yuv), 0);
  ASSERT_TRUE(encoded);
  const zqh::VideoFrame message = to_video_frame(std::move(*encoded));
  ASSERT_EQ(message.union_case(), zqh::VideoFrame::kVp8S);
  // A fresh encoder has no earlier picture to refer to, so its first frame is a key frame, which
  // the new decoder below needs to start.
  EXPECT_TRUE(message.vp8s().frames(0).key());
  EXPECT_EQ(codec_of(message), VideoCodecKind::VP8);

  Decoder vp8(VideoCodecKind::VP8);
  RgbImage image;
  Chroma chroma;
  auto decoded = decode_video_frame(vp8, message, image, chroma);
  ASSERT_TRUE(decoded) << decoded.error().text;
  EXPECT_TRUE(*decoded);
  EXPECT_EQ(image.width, 320u);

  zqh::VideoFrame rgb;
  rgb.mutable_rgb();
  // The decoder has just worked, so the refusal comes from the message: rgb maps to Unknown with
  // no views.
  auto refused = decode_video_frame(vp8, rgb, image, chroma);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "unsupported video frame type!");
}

TEST(WireVideo, RecorderIgnoresOtherMessages) {
  RecorderSetup setup;
  setup.directory = "/nonexistent-dir-for-recording";
  Recorder recorder(setup);
  zqh::Message message;
  message.mutable_test_delay();
  recorder.write_message(message, 640, 480);  // not a video frame: nothing happens
  zqh::Message rgb;
  // A video frame this time, but with raw rgb content instead of encoded frames.
  rgb.mutable_video_frame()->mutable_rgb();
  recorder.write_message(rgb, 640, 480);
  // The path did not exist beforehand, so finding it now would mean a write had created it.
  EXPECT_FALSE(std::filesystem::exists(setup.directory));
}

}  // namespace
}  // namespace grabix
