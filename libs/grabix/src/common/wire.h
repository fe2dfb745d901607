// The library's video types as protocol messages and back.
#pragma once

#include <string_view>
#include <vector>

#include "libs/grabix/src/common/codec.h"
#include "proto/message.pb.h"

namespace grabix {

// The encoded frames as a video message (vp8s, vp9s or av1s); the frame bytes are moved.
zqh::VideoFrame to_video_frame(EncodedVideo&& video);
// The codec of a received video message: Unknown for rgb, yuv or no content.
VideoCodecKind codec_of(const zqh::VideoFrame& frame);
// Views of the frame bytes of a received video message, in order.
std::vector<std::string_view> frame_views(const zqh::VideoFrame& frame);
// A received video message as the library's type (copies the bytes).
EncodedVideo from_video_frame(const zqh::VideoFrame& frame);


// Decodes a received video message with the display's decoder set.
// `rows`: see picture_to_rgb.
Result<bool> decode_video_frame(Decoder& decoder, const zqh::VideoFrame& frame, RgbImage& image, Chroma& chroma,
                                ConvertedRows* rows = nullptr);

}  // namespace grabix
