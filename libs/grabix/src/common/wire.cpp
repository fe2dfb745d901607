/*
 * Converts between the library's encoded video and the protocol's video message, and hands
 * received messages to a decoder. The codec travels only as the message's union case; each frame
 * carries just its bytes, key flag and pts. A message without encoded frames reads as codec
 * Unknown with an empty frame list, not as an error.
 */
#include "libs/grabix/src/common/wire.h"

namespace grabix {

namespace {

// Null when the union holds no encoded frames; callers then see an empty list. Keep the cases in
// step with codec_of, or a codec would arrive without its frames.
const zqh::EncodedVideoFrames* encoded_frames(const zqh::VideoFrame& frame) {
  switch (frame.union_case()) {
    case zqh::VideoFrame::kVp9S: return &frame.vp9s();
    case zqh::VideoFrame::kVp8S: return &frame.vp8s();
    case zqh::VideoFrame::kAv1S: return &frame.av1s();
    case zqh::VideoFrame::kH264S: return &frame.h264s();
    case zqh::VideoFrame::kH265S: return &frame.h265s();
    default: return nullptr;
  }
}

}  // namespace

zqh::VideoFrame to_video_frame(EncodedVideo&& video) {
  zqh::VideoFrame out;
  zqh::EncodedVideoFrames* frames = nullptr;
  // The mutable call selects the union case even with no frames to add, so an empty VP9 video
  // still reads back as VP9.
  switch (video.codec) {
    case VideoCodecKind::VP8: frames = out.mutable_vp8s(); break;
    case VideoCodecKind::VP9: frames = out.mutable_vp9s(); break;
    case VideoCodecKind::AV1: frames = out.mutable_av1s(); break;
    case VideoCodecKind::H264: frames = out.mutable_h264s(); break;
    case VideoCodecKind::H265: frames = out.mutable_h265s(); break;
    // Must return here: `frames` is still null and the loop below dereferences it.
    case VideoCodecKind::Unknown: return out;
  }
  for (EncodedFrame& f : video.frames) {
    zqh::EncodedVideoFrame* e = frames->add_frames();
    e->set_data(std::move(f.data));
    e->set_key(f.key);
    e->set_pts(f.pts);
  }
  return out;
}

VideoCodecKind codec_of(const zqh::VideoFrame& frame) {
  switch (frame.union_case()) {
    case zqh::VideoFrame::kVp9S: return VideoCodecKind::VP9;
    case zqh::VideoFrame::kVp8S: return VideoCodecKind::VP8;
    case zqh::VideoFrame::kAv1S: return VideoCodecKind::AV1;
    case zqh::VideoFrame::kH264S: return VideoCodecKind::H264;
    case zqh::VideoFrame::kH265S: return VideoCodecKind::H265;
    default: return VideoCodecKind::Unknown;
  }
}

// The views point into the message's own strings, so `frame` must outlive them unmodified.
std::vector<std::string_view> frame_views(const zqh::VideoFrame& frame) {
  std::vector<std::string_view> views;
  if (const auto* frames = encoded_frames(frame)) {
    for (const auto& f : frames->frames()) views.emplace_back(f.data());
  }
  return views;
}

EncodedVideo from_video_frame(const zqh::VideoFrame& frame) {
  EncodedVideo video{codec_of(frame), {}};
  if (const auto* frames = encoded_frames(frame)) {
    for (const auto& f : frames->frames()) video.frames.push_back({f.data(), f.key(), f.pts()});
  }
  return video;
}

Result<bool> decode_video_frame(Decoder& decoder, const zqh::VideoFrame& frame, RgbImage& image, Chroma& chroma,
                                ConvertedRows* rows) {
  // Rgb, yuv or empty messages are not rejected here: the decoder gets Unknown and no views, and
  // its error is passed on.
  const auto views = frame_views(frame);
  return decoder.decode(codec_of(frame), views, image, chroma, rows);
}

}  // namespace grabix
