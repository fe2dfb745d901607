#include "libs/grabix/src/common/wire.h"

namespace grabix {

namespace {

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

zqh::CodecAbility to_proto(const CodecAbility& a) {
  zqh::CodecAbility out;
  out.set_vp8(a.vp8);
  out.set_vp9(a.vp9);
  out.set_av1(a.av1);
  out.set_h264(a.h264);
  out.set_h265(a.h265);
  return out;
}

}  // namespace

zqh::VideoFrame to_video_frame(EncodedVideo&& video) {
  zqh::VideoFrame out;
  zqh::EncodedVideoFrames* frames = nullptr;
  switch (video.codec) {
    case VideoCodecKind::VP8: frames = out.mutable_vp8s(); break;
    case VideoCodecKind::VP9: frames = out.mutable_vp9s(); break;
    case VideoCodecKind::AV1: frames = out.mutable_av1s(); break;
    case VideoCodecKind::H264: frames = out.mutable_h264s(); break;
    case VideoCodecKind::H265: frames = out.mutable_h265s(); break;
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

SupportedDecoding from_proto(const zqh::SupportedDecoding& d) {
  SupportedDecoding out;
  out.ability_vp9 = d.ability_vp9();
  out.ability_h264 = d.ability_h264();
  out.ability_h265 = d.ability_h265();
  const int prefer = d.prefer();
  out.prefer = prefer >= 0 && prefer <= 5 ? static_cast<PreferCodec>(prefer) : PreferCodec::Auto;
  out.ability_vp8 = d.ability_vp8();
  out.ability_av1 = d.ability_av1();
  if (d.has_i444()) {
    const auto& a = d.i444();
    out.i444 = CodecAbility{a.vp8(), a.vp9(), a.av1(), a.h264(), a.h265()};
  }
  out.prefer_chroma = d.prefer_chroma() == zqh::I444 ? Chroma::I444 : Chroma::I420;
  return out;
}

zqh::SupportedDecoding to_proto(const SupportedDecoding& d) {
  zqh::SupportedDecoding out;
  out.set_ability_vp9(d.ability_vp9);
  out.set_ability_h264(d.ability_h264);
  out.set_ability_h265(d.ability_h265);
  out.set_prefer(static_cast<zqh::SupportedDecoding::PreferCodec>(d.prefer));
  out.set_ability_vp8(d.ability_vp8);
  out.set_ability_av1(d.ability_av1);
  if (d.i444) *out.mutable_i444() = to_proto(*d.i444);
  out.set_prefer_chroma(d.prefer_chroma == Chroma::I444 ? zqh::I444 : zqh::I420);
  return out;
}

zqh::SupportedEncoding to_proto(const SupportedEncoding& e) {
  zqh::SupportedEncoding out;
  out.set_h264(e.h264);
  out.set_h265(e.h265);
  out.set_vp8(e.vp8);
  out.set_av1(e.av1);
  *out.mutable_i444() = to_proto(e.i444);
  return out;
}

zqh::DisplayInfo to_proto(const DisplayInfo& info) {
  zqh::DisplayInfo out;
  out.set_x(info.x);
  out.set_y(info.y);
  out.set_width(info.width);
  out.set_height(info.height);
  out.set_name(info.name);
  out.set_online(info.online);
  out.set_cursor_embedded(info.cursor_embedded);
  out.mutable_original_resolution()->set_width(info.original_width);
  out.mutable_original_resolution()->set_height(info.original_height);
  out.set_scale(info.scale);
  return out;
}

Result<bool> decode_video_frame(Decoder& decoder, const zqh::VideoFrame& frame, RgbImage& image, Chroma& chroma) {
  const auto views = frame_views(frame);
  return decoder.decode(codec_of(frame), views, image, chroma);
}

}  // namespace grabix
