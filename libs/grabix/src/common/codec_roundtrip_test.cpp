// test-label: video
// Encode and decode round trips of every software codec on desktop-like pictures.
#include <aom/aomcx.h>
#include <gtest/gtest.h>
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>

#include "libs/grabix/src/common/aom.h"
#include "libs/grabix/src/common/vpxcodec.h"
#include "tests/fixtures/desktop_image.h"

namespace grabix {
namespace {

struct RoundTripCase {
  VideoCodecKind codec;
  uint32_t width;
  uint32_t height;
  bool i444;
};

std::string case_name(const testing::TestParamInfo<RoundTripCase>& info) {
  return std::string(codec_name(info.param.codec)) + "_" + std::to_string(info.param.width) + "x" +
         std::to_string(info.param.height) + (info.param.i444 ? "_I444" : "_I420");
}

EncoderConfig config_for(VideoCodecKind codec, uint32_t width, uint32_t height) {
  if (codec == VideoCodecKind::AV1) return AomEncoderConfig{width, height, 1.0f, std::nullopt};
  return VpxEncoderConfig{width, height, 1.0f, codec == VideoCodecKind::VP8 ? VpxCodecId::VP8 : VpxCodecId::VP9,
                          std::nullopt};
}

std::unique_ptr<VideoEncoderOps> make_encoder(const RoundTripCase& c) {
  const EncoderConfig config = config_for(c.codec, c.width, c.height);
  if (c.codec == VideoCodecKind::AV1) {
    auto e = AomEncoder::create(config, c.i444);
    EXPECT_TRUE(e) << (e ? "" : e.error().text);
    return e ? std::move(*e) : nullptr;
  }
  auto e = VpxEncoder::create(config, c.i444);
  EXPECT_TRUE(e) << (e ? "" : e.error().text);
  return e ? std::move(*e) : nullptr;
}

// Decodes with the decoder of the codec.
class AnyDecoder {
 public:
  explicit AnyDecoder(VideoCodecKind codec) {
    if (codec == VideoCodecKind::AV1) {
      aom_ = std::move(*AomDecoder::create());
    } else {
      vpx_ = std::move(*VpxDecoder::create(codec == VideoCodecKind::VP8 ? VpxCodecId::VP8 : VpxCodecId::VP9));
    }
  }
  Result<bool> decode(const std::vector<EncodedFrame>& frames, RgbImage& image, Chroma& chroma) {
    std::vector<std::string_view> views;
    for (const auto& f : frames) views.emplace_back(f.data);
    return aom_ ? aom_->decode(views, image, chroma) : vpx_->decode(views, image, chroma);
  }

 private:
  std::unique_ptr<VpxDecoder> vpx_;
  std::unique_ptr<AomDecoder> aom_;
};

class CodecRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(CodecRoundTrip, ThirtiethFrameOfStaticDesktopDecodesSharply) {
  const RoundTripCase c = GetParam();
  auto encoder = make_encoder(c);
  ASSERT_TRUE(encoder);
  const InputLayout layout = encoder->input_layout();
  EXPECT_EQ(layout.format, c.i444 ? PixelFormat::I444 : PixelFormat::I420);

  const auto desktop = vantor::testkit::make_desktop(c.width, c.height);
  std::vector<uint8_t> yuv;
  ASSERT_TRUE(convert_to_yuv({desktop.pixels, desktop.stride(), c.width, c.height}, layout, yuv));

  AnyDecoder decoder(c.codec);
  RgbImage image;
  image.layout = RgbLayout::Bgra;
  Chroma chroma = Chroma::I420;
  bool decoded_last = false;
  bool first_key = false;
  for (int i = 0; i < 30; ++i) {
    auto out = encoder->encode_frame(FrameInput::from_yuv(yuv), i * 33);
    decoded_last = false;
    if (!out) {
      ASSERT_EQ(out.error().text, "no valid frame") << "frame " << i;
      continue;
    }
    EXPECT_EQ(out->codec, c.codec);
    if (i == 0) first_key = out->frames.at(0).key;
    auto got = decoder.decode(out->frames, image, chroma);
    ASSERT_TRUE(got) << got.error().text;
    decoded_last = *got;
  }
  EXPECT_TRUE(first_key);
  ASSERT_TRUE(decoded_last) << "the 30th frame produced no picture";
  EXPECT_EQ(chroma, c.i444 ? Chroma::I444 : Chroma::I420);
  ASSERT_EQ(image.width, c.width);
  ASSERT_EQ(image.height, c.height);
  EXPECT_GE(vantor::testkit::psnr(desktop, image.data.data(), image.stride()), 35.0);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, CodecRoundTrip,
    testing::Values(RoundTripCase{VideoCodecKind::VP8, 1920, 1080, false}, RoundTripCase{VideoCodecKind::VP8, 1366, 768, false},
                    RoundTripCase{VideoCodecKind::VP9, 1920, 1080, false}, RoundTripCase{VideoCodecKind::VP9, 1366, 768, false},
                    RoundTripCase{VideoCodecKind::VP9, 1366, 768, true}, RoundTripCase{VideoCodecKind::AV1, 1920, 1080, false},
                    RoundTripCase{VideoCodecKind::AV1, 1366, 768, false}, RoundTripCase{VideoCodecKind::AV1, 1366, 768, true}),
    case_name);

// A key frame of `codec` (VP8 or VP9) for a small desktop whose header declares another size.
std::vector<EncodedFrame> key_frame_declaring(VideoCodecKind codec, uint32_t width, uint32_t height) {
  auto encoder = make_encoder({codec, 64, 64, false});
  if (!encoder) return {};
  const auto desktop = vantor::testkit::make_desktop(64, 64);
  std::vector<uint8_t> yuv;
  EXPECT_TRUE(convert_to_yuv({desktop.pixels, desktop.stride(), 64, 64}, encoder->input_layout(), yuv));
  auto video = encoder->encode_frame(FrameInput::from_yuv(yuv), 0);
  if (!video) return {};
  std::string& data = video->frames.at(0).data;
  EXPECT_TRUE(video->frames.at(0).key);
  if (codec == VideoCodecKind::VP8) {
    // After the frame tag and the start code: 14-bit width and height, little-endian.
    data[6] = static_cast<char>(width & 0xff);
    data[7] = static_cast<char>((width >> 8) & 0x3f);
    data[8] = static_cast<char>(height & 0xff);
    data[9] = static_cast<char>((height >> 8) & 0x3f);
  } else {
    // Profile 0: marker, profile, flags and sync code take 32 bits, the colour space and range
    // 4; then width - 1 and height - 1, 16 bits each, most significant bit first.
    auto put = [&](size_t bit, uint32_t value) {
      for (int i = 15; i >= 0; --i, ++bit) {
        const auto mask = static_cast<uint8_t>(0x80 >> (bit % 8));
        auto& byte = reinterpret_cast<uint8_t&>(data[bit / 8]);
        byte = static_cast<uint8_t>(((value >> i) & 1) ? (byte | mask) : (byte & ~mask));
      }
    };
    put(36, width - 1);
    put(52, height - 1);
  }
  return std::move(video->frames);
}

// A peer's key frame that declares a picture beyond what any display shows is refused before
// the decoder makes room for it; real sizes up to walls of 8K monitors are decoded.
TEST(DecoderInput, PicturesBeyondTheLargestDisplayAreRefused) {
  struct Case {
    VideoCodecKind codec;
    uint32_t width, height;
    bool refused;
  };
  const Case cases[] = {
      {VideoCodecKind::VP8, 16383, 16383, true},
      {VideoCodecKind::VP9, 16384, 16384, true},
      {VideoCodecKind::VP9, 65536, 65536, true},
      {VideoCodecKind::VP9, 7680, 4320, false},
      {VideoCodecKind::VP9, 64, 64, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(codec_name(c.codec)) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
    const auto frames = key_frame_declaring(c.codec, c.width, c.height);
    ASSERT_EQ(frames.size(), 1u);
    AnyDecoder decoder(c.codec);
    RgbImage image{{}, 0, 0, RgbLayout::Bgra, 1};
    Chroma chroma = Chroma::I420;
    auto decoded = decoder.decode(frames, image, chroma);
    const std::string refusal = "picture too large: " + std::to_string(c.width) + "x" + std::to_string(c.height);
    if (c.refused) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().text, refusal);
      EXPECT_TRUE(image.data.empty());
    } else {
      EXPECT_TRUE(decoded || decoded.error().text != refusal);
    }
    if (c.width == 64) {
      EXPECT_TRUE(decoded && *decoded && image.width == 64) << "the header was left as it was";
    }
  }
}

// The start of a VP9 profile 0 frame header written bit by bit, followed by zero bytes where the
// rest of the header and the picture data would be.
class Vp9Header {
 public:
  Vp9Header& put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i, ++bits_) {
      if (bits_ % 8 == 0) bytes_.push_back('\0');
      if ((value >> i) & 1) bytes_.back() = static_cast<char>(bytes_.back() | (0x80 >> (bits_ % 8)));
    }
    return *this;
  }
  std::string done() const { return bytes_ + std::string(32, '\0'); }

  // Frame marker and profile 0; a frame that is not a key frame and not error resilient.
  static Vp9Header non_key(bool shown) { return std::move(Vp9Header().put(2, 2).put(0, 2).put(0, 1).put(1, 1).put(shown, 1).put(0, 1)); }
  static std::string intra_only(uint32_t width, uint32_t height) {
    // Not shown, intra-only, no context reset, the sync code, one refreshed slot, the size.
    return non_key(false).put(1, 1).put(0, 2).put(0x498342, 24).put(1, 8).put(width - 1, 16).put(height - 1, 16).done();
  }
  static std::string inter_sized(uint32_t width, uint32_t height) {
    // Shown, no context reset, no refreshed slot, three references to slot 0, none giving the size.
    return non_key(true).put(0, 2).put(0, 8).put(0, 12).put(0, 3).put(width - 1, 16).put(height - 1, 16).done();
  }

 private:
  std::string bytes_;
  size_t bits_ = 0;
};

// A VP9 packet that shows the picture in slot 0 and then holds `frame`: with a superframe index,
// or (as libvpx reads on after such a frame) without.
std::string after_shown_picture(const std::string& frame, bool indexed) {
  std::string packet = "\x88" + frame;
  if (!indexed) return packet;
  const char marker = static_cast<char>(0xc0 | (1 << 3) | 1);  // two frames, sizes of two bytes
  packet += marker;
  packet += std::string{'\x01', '\0'};
  packet += static_cast<char>(frame.size() & 0xff);
  packet += static_cast<char>(frame.size() >> 8);
  packet += marker;
  return packet;
}

// VP9 frames that are not key frames may declare a new size too: an intra-only frame any size,
// an inter frame up to 16 times its reference each way. Those beyond the largest display are
// refused before libvpx makes room for their pictures, however the packet holds them.
TEST(DecoderInput, Vp9FramesOfANewSizeBeyondTheLargestDisplayAreRefused) {
  struct Case {
    std::string name;
    std::string packet;
    std::string refusal;  // empty: decoded or refused by libvpx, not by size
  };
  // A 1024 x 1024 reference lets an inter frame reach 16384 x 16384.
  auto encoder = make_encoder({VideoCodecKind::VP9, 1024, 1024, false});
  ASSERT_TRUE(encoder);
  const auto desktop = vantor::testkit::make_desktop(1024, 1024);
  std::vector<uint8_t> yuv;
  ASSERT_TRUE(convert_to_yuv({desktop.pixels, desktop.stride(), 1024, 1024}, encoder->input_layout(), yuv));
  auto key = encoder->encode_frame(FrameInput::from_yuv(yuv), 0);
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->frames.at(0).key);
  const std::string too_large = "picture too large: 16384x8200";
  const Case cases[] = {
      {"intra-only", Vp9Header::intra_only(16384, 8200), too_large},
      {"inter", Vp9Header::inter_sized(16384, 8200), too_large},
      {"intra-only after a shown picture", after_shown_picture(Vp9Header::intra_only(16384, 8200), false), too_large},
      {"intra-only in a superframe", after_shown_picture(Vp9Header::intra_only(16384, 8200), true), too_large},
      // Where the coded frame ends only libvpx finds out, so the packet checks cannot see the
      // second frame: the decoder's frame buffers refuse it.
      {"intra-only after a coded frame", key->frames.at(0).data + Vp9Header::intra_only(16384, 8200), too_large},
      {"intra-only within the bound", Vp9Header::intra_only(4096, 4096), ""},
      {"inter within the bound", Vp9Header::inter_sized(4096, 2048), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnyDecoder decoder(VideoCodecKind::VP9);
    RgbImage image{{}, 0, 0, RgbLayout::Bgra, 1};
    Chroma chroma = Chroma::I420;
    auto first = decoder.decode(key->frames, image, chroma);
    ASSERT_TRUE(first && *first) << (first ? "no picture" : first.error().text);
    const std::vector<EncodedFrame> next{EncodedFrame{c.packet, false, 33}};
    auto decoded = decoder.decode(next, image, chroma);
    if (!c.refusal.empty()) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().text, c.refusal);
    } else {
      EXPECT_TRUE(decoded || decoded.error().text.find("too large") == std::string::npos) << decoded.error().text;
    }
    EXPECT_EQ(image.width, 1024u) << "the picture before stays";
  }
}

// The OBUs of an AV1 packet, each with its header and size field.
std::vector<std::string> av1_obus(const std::string& packet) {
  std::vector<std::string> obus;
  size_t offset = 0;
  while (offset < packet.size()) {
    size_t pos = offset + 1 + ((packet[offset] >> 2) & 1);
    size_t payload = 0;
    for (int i = 0;; ++i, ++pos) {
      payload |= size_t{static_cast<uint8_t>(packet[pos]) & 0x7fu} << (7 * i);
      if (!(packet[pos] & 0x80)) break;
    }
    obus.push_back(packet.substr(offset, pos + 1 + payload - offset));
    offset = pos + 1 + payload;
  }
  return obus;
}

// `sequence_header` (a whole OBU of one payload-size byte) with its largest frame size replaced.
std::string av1_sequence_declaring(const std::string& sequence_header, uint32_t width, uint32_t height) {
  const std::string payload = sequence_header.substr(2);
  size_t bit = 0;
  auto read = [&](int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i, ++bit) value = (value << 1) | ((static_cast<uint8_t>(payload[bit / 8]) >> (7 - bit % 8)) & 1);
    return value;
  };
  read(3);
  read(1);
  EXPECT_EQ(read(1), 0u) << "a full sequence header";
  EXPECT_EQ(read(1), 0u) << "no timing info";
  const bool display_delay = read(1);
  const uint32_t points = read(5) + 1;
  for (uint32_t i = 0; i < points; ++i) {
    read(12);
    if (read(5) > 7) read(1);
    if (display_delay && read(1)) read(4);
  }
  const size_t size_start = bit;
  const uint32_t width_bits = read(4) + 1, height_bits = read(4) + 1;
  read(static_cast<int>(width_bits));
  read(static_cast<int>(height_bits));
  const size_t size_end = bit;
  size_t last_one = payload.size() * 8 - 1;  // the trailing bits start with a one
  while (!((static_cast<uint8_t>(payload[last_one / 8]) >> (7 - last_one % 8)) & 1)) --last_one;
  Vp9Header out;  // writes bits most significant first
  bit = 0;
  while (bit < size_start) out.put(read(1), 1);
  out.put(15, 4).put(15, 4).put(width - 1, 16).put(height - 1, 16);
  bit = size_end;
  while (bit < last_one) out.put(read(1), 1);
  out.put(1, 1);
  std::string bytes = out.done();
  bytes.resize(bytes.size() - 32);
  EXPECT_LT(bytes.size(), 128u);
  return sequence_header.substr(0, 1) + static_cast<char>(bytes.size()) + bytes;
}

// A sequence header that comes after a key frame in the same packet is read by libaom too: one
// declaring a picture beyond the largest display is refused there as well.
TEST(DecoderInput, Av1SequenceHeadersAfterAKeyFrameAreChecked) {
  auto encoder = make_encoder({VideoCodecKind::AV1, 64, 64, false});
  ASSERT_TRUE(encoder);
  const auto desktop = vantor::testkit::make_desktop(64, 64);
  std::vector<uint8_t> yuv;
  ASSERT_TRUE(convert_to_yuv({desktop.pixels, desktop.stride(), 64, 64}, encoder->input_layout(), yuv));
  auto key = encoder->encode_frame(FrameInput::from_yuv(yuv), 0);
  ASSERT_TRUE(key);
  const auto obus = av1_obus(key->frames.at(0).data);
  ASSERT_EQ(obus.size(), 3u);  // temporal delimiter, sequence header, frame
  ASSERT_EQ((obus[1][0] >> 3) & 0xf, 1);
  ASSERT_LT(static_cast<uint8_t>(obus[1][1]), 0x80u);
  struct Case {
    uint32_t width, height;
    bool refused;
  };
  for (const Case& c : {Case{16384, 8200, true}, Case{128, 128, false}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const std::string packet = obus[0] + obus[2] + av1_sequence_declaring(obus[1], c.width, c.height) + obus[2];
    AnyDecoder decoder(VideoCodecKind::AV1);
    RgbImage image{{}, 0, 0, RgbLayout::Bgra, 1};
    Chroma chroma = Chroma::I420;
    ASSERT_TRUE(decoder.decode(key->frames, image, chroma));
    auto decoded = decoder.decode({EncodedFrame{packet, true, 33}}, image, chroma);
    const std::string refusal = "picture too large: " + std::to_string(c.width) + "x" + std::to_string(c.height);
    if (c.refused) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().text, refusal);
    } else {
      EXPECT_TRUE(decoded || decoded.error().text != refusal) << decoded.error().text;
    }
  }
}

// Paints a 64 x 64 picture red in the top left and bottom right quarters and blue in the others
// (BT.601 limited range), whatever its chroma layout and bit depth.
template <class Image>
void paint_quarters(Image& img, bool wide_samples, unsigned bit_depth) {
  const unsigned red[3] = {82, 90, 240}, blue[3] = {41, 240, 110};
  for (int plane = 0; plane < 3; ++plane) {
    const unsigned width = plane ? 64 >> img.x_chroma_shift : 64;
    const unsigned height = plane ? 64 >> img.y_chroma_shift : 64;
    for (unsigned y = 0; y < height; ++y) {
      uint8_t* row = img.planes[plane] + y * img.stride[plane];
      for (unsigned x = 0; x < width; ++x) {
        const unsigned value = ((x < width / 2) == (y < height / 2) ? red : blue)[plane] << (bit_depth - 8);
        if (wide_samples) {
          reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(value);
        } else {
          row[x] = static_cast<uint8_t>(value);
        }
      }
    }
  }
}

// A picture format as a peer's encoder may choose it: the library's format, profile and bits a
// sample, and the colour space it declares (VP9) or its matrix coefficients (AV1).
struct PictureFormat {
  unsigned fmt;
  unsigned profile;
  unsigned bit_depth;
  vpx_color_space_t vp9_space = VPX_CS_UNKNOWN;
  aom_matrix_coefficients_t av1_matrix = AOM_CICP_MC_UNSPECIFIED;
};

// An encoder configuration (libvpx's or libaom's, which name their fields alike) for one
// 64 x 64 picture of `format`, given out at once.
template <class Config>
void configure_for(Config& cfg, const PictureFormat& format) {
  cfg.g_w = cfg.g_h = 64;
  cfg.g_profile = format.profile;
  cfg.g_bit_depth = static_cast<decltype(cfg.g_bit_depth)>(format.bit_depth);
  cfg.g_input_bit_depth = format.bit_depth;
  cfg.g_lag_in_frames = 0;
}

// One key frame of the painted picture, encoded with libvpx (VP9) itself.
std::string vp9_key_frame_in(const PictureFormat& format) {
  vpx_codec_iface_t* iface = vpx_codec_vp9_cx();
  vpx_codec_enc_cfg_t cfg;
  if (vpx_codec_enc_config_default(iface, &cfg, 0) != VPX_CODEC_OK) return {};
  configure_for(cfg, format);
  vpx_codec_ctx_t ctx;
  if (vpx_codec_enc_init(&ctx, iface, &cfg, format.bit_depth > 8 ? VPX_CODEC_USE_HIGHBITDEPTH : 0) != VPX_CODEC_OK) {
    return {};
  }
  if (vpx_codec_control(&ctx, VP9E_SET_COLOR_SPACE, static_cast<int>(format.vp9_space)) != VPX_CODEC_OK) {
    vpx_codec_destroy(&ctx);
    return {};
  }
  const auto fmt = static_cast<vpx_img_fmt_t>(format.fmt);
  vpx_image_t* img = vpx_img_alloc(nullptr, fmt, 64, 64, 1);
  paint_quarters(*img, fmt & VPX_IMG_FMT_HIGHBITDEPTH, format.bit_depth);
  std::string frame;
  if (vpx_codec_encode(&ctx, img, 0, 1, VPX_EFLAG_FORCE_KF, VPX_DL_REALTIME) == VPX_CODEC_OK) {
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&ctx, &iter)) {
      if (pkt->kind == VPX_CODEC_CX_FRAME_PKT) frame.append(static_cast<const char*>(pkt->data.frame.buf), pkt->data.frame.sz);
    }
  }
  vpx_img_free(img);
  vpx_codec_destroy(&ctx);
  return frame;
}

// The same with libaom (AV1).
std::string av1_key_frame_in(const PictureFormat& format) {
  aom_codec_iface_t* iface = aom_codec_av1_cx();
  aom_codec_enc_cfg_t cfg;
  if (aom_codec_enc_config_default(iface, &cfg, AOM_USAGE_REALTIME) != AOM_CODEC_OK) return {};
  configure_for(cfg, format);
  aom_codec_ctx_t ctx;
  if (aom_codec_enc_init(&ctx, iface, &cfg, format.bit_depth > 8 ? AOM_CODEC_USE_HIGHBITDEPTH : 0) != AOM_CODEC_OK) {
    return {};
  }
  if (aom_codec_control(&ctx, AV1E_SET_MATRIX_COEFFICIENTS, static_cast<int>(format.av1_matrix)) != AOM_CODEC_OK) {
    aom_codec_destroy(&ctx);
    return {};
  }
  const auto fmt = static_cast<aom_img_fmt_t>(format.fmt);
  aom_image_t* img = aom_img_alloc(nullptr, fmt, 64, 64, 1);
  paint_quarters(*img, fmt & AOM_IMG_FMT_HIGHBITDEPTH, format.bit_depth);
  std::string frame;
  for (aom_image_t* input : {img, static_cast<aom_image_t*>(nullptr)}) {
    if (aom_codec_encode(&ctx, input, 0, 1, AOM_EFLAG_FORCE_KF) != AOM_CODEC_OK) break;
    aom_codec_iter_t iter = nullptr;
    while (const aom_codec_cx_pkt_t* pkt = aom_codec_get_cx_data(&ctx, &iter)) {
      if (pkt->kind == AOM_CODEC_CX_FRAME_PKT) frame.append(static_cast<const char*>(pkt->data.frame.buf), pkt->data.frame.sz);
    }
  }
  aom_img_free(img);
  aom_codec_destroy(&ctx);
  return frame;
}

// A peer's pictures in a format the conversion has no routine for (4:2:2 or 4:4:0 chroma, more
// than 8 bits a sample, G, B and R planes) are refused with their format named, not shown as if they were 8-bit
// 4:2:0, and the decoder goes on with the next key frame it can show. 8-bit 4:2:0 and 4:4:4 from
// the same encoders are shown.
TEST(DecoderInput, PicturesOfOtherFormatsAreRefused) {
  struct Case {
    std::string name;
    VideoCodecKind codec;
    PictureFormat format;
    std::string refusal;  // empty: shown
  };
  constexpr auto VP9 = VideoCodecKind::VP9;
  constexpr auto AV1 = VideoCodecKind::AV1;
  std::vector<Case> cases = {
      {"VP9 4:2:2", VP9, {VPX_IMG_FMT_I422, 1, 8}, "unsupported picture format: 4:2:2"},
      {"VP9 4:4:0", VP9, {VPX_IMG_FMT_I440, 1, 8}, "unsupported picture format: 4:4:0"},
      {"VP9 4:2:0", VP9, {VPX_IMG_FMT_I420, 0, 8}, ""},
      {"VP9 4:4:4", VP9, {VPX_IMG_FMT_I444, 1, 8}, ""},
      // Its planes hold G, B and R, not Y, U and V.
      {"VP9 4:4:4 sRGB", VP9, {VPX_IMG_FMT_I444, 1, 8, VPX_CS_SRGB}, "unsupported picture format: 4:4:4 RGB"},
      {"AV1 4:2:2", AV1, {AOM_IMG_FMT_I422, 2, 8}, "unsupported picture format: 4:2:2"},
      {"AV1 4:2:0", AV1, {AOM_IMG_FMT_I420, 0, 8}, ""},
      {"AV1 4:4:4", AV1, {AOM_IMG_FMT_I444, 1, 8}, ""},
      {"AV1 4:4:4 identity matrix", AV1, {AOM_IMG_FMT_I444, 1, 8, VPX_CS_UNKNOWN, AOM_CICP_MC_IDENTITY},
       "unsupported picture format: 4:4:4 RGB"},
  };
  if (vpx_codec_get_caps(vpx_codec_vp9_cx()) & VPX_CODEC_CAP_HIGHBITDEPTH) {
    cases.push_back({"VP9 4:2:0 10-bit", VP9, {VPX_IMG_FMT_I42016, 2, 10}, "unsupported picture format: 4:2:0 10-bit"});
    cases.push_back({"VP9 4:4:4 12-bit", VP9, {VPX_IMG_FMT_I44416, 3, 12}, "unsupported picture format: 4:4:4 12-bit"});
  }
  if (aom_codec_get_caps(aom_codec_av1_cx()) & AOM_CODEC_CAP_HIGHBITDEPTH) {
    cases.push_back({"AV1 4:2:0 10-bit", AV1, {AOM_IMG_FMT_I42016, 0, 10}, "unsupported picture format: 4:2:0 10-bit"});
  }
  auto key_frame = [](VideoCodecKind codec, const PictureFormat& format) {
    return std::vector<EncodedFrame>{{codec == VP9 ? vp9_key_frame_in(format) : av1_key_frame_in(format), true, 0}};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto frames = key_frame(c.codec, c.format);
    ASSERT_FALSE(frames[0].data.empty());
    AnyDecoder decoder(c.codec);
    RgbImage image{{}, 0, 0, RgbLayout::Bgra, 1};
    Chroma chroma = Chroma::I420;
    // B, G, R in the middle of each quarter, row by row; and whether they show the picture.
    const std::pair<size_t, size_t> middles[] = {{16, 16}, {48, 16}, {16, 48}, {48, 48}};
    auto shown = [&] {
      std::string text;
      for (auto [x, y] : middles) {
        const uint8_t* p = image.data.data() + y * image.stride() + x * 4;
        text += " (" + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) + ")";
      }
      return text;
    };
    auto as_encoded = [&] {
      for (auto [x, y] : middles) {
        const uint8_t* p = image.data.data() + y * image.stride() + x * 4;
        const bool red = (x < 32) == (y < 32);
        if (p[red ? 2 : 0] < 200 || p[1] > 60 || p[red ? 0 : 2] > 60) return false;
      }
      return true;
    };
    auto decoded = decoder.decode(frames, image, chroma);
    if (c.refusal.empty()) {
      ASSERT_TRUE(decoded && *decoded) << (decoded ? "no picture" : decoded.error().text);
      EXPECT_EQ(chroma, c.format.profile == 1 ? Chroma::I444 : Chroma::I420);
      EXPECT_TRUE(as_encoded()) << "B,G,R" << shown();
      continue;
    }
    if (decoded) {
      ADD_FAILURE() << "shown as B,G,R" << shown() << " of red, blue, blue, red";
      continue;
    }
    EXPECT_EQ(decoded.error().text, c.refusal);
    auto after = decoder.decode(key_frame(c.codec, {c.codec == VP9 ? VPX_IMG_FMT_I420 : AOM_IMG_FMT_I420, 0, 8}), image, chroma);
    ASSERT_TRUE(after && *after) << (after ? "no picture" : after.error().text);
    EXPECT_TRUE(as_encoded()) << "B,G,R" << shown();
  }
}

TEST(EncoderInput, RefusesTexturesAndShortBuffers) {
  for (VideoCodecKind codec : {VideoCodecKind::VP8, VideoCodecKind::VP9, VideoCodecKind::AV1}) {
    auto encoder = make_encoder({codec, 1366, 768, false});
    ASSERT_TRUE(encoder);
    auto texture = encoder->encode_frame(FrameInput::texture(), 0);
    ASSERT_FALSE(texture);
    EXPECT_EQ(texture.error().text, "not pixelfbuffer frame");

    // One byte short of the full padded layout: the encoder would read past the buffer.
    std::vector<uint8_t> yuv(layout_required_len(encoder->input_layout()) - 1);
    auto short_input = encoder->encode_frame(FrameInput::from_yuv(yuv), 0);
    ASSERT_FALSE(short_input);
    EXPECT_NE(short_input.error().text.find("len not enough"), std::string::npos) << short_input.error().text;
  }
}

TEST(EncoderConfigs, WrongKindIsRefused) {
  auto vpx = VpxEncoder::create(AomEncoderConfig{640, 480, 1.0f, std::nullopt}, false);
  ASSERT_FALSE(vpx);
  EXPECT_EQ(vpx.error().text, "encoder type mismatch");
  auto aom = AomEncoder::create(VpxEncoderConfig{640, 480, 1.0f, VpxCodecId::VP9, std::nullopt}, false);
  ASSERT_FALSE(aom);
  EXPECT_EQ(aom.error().text, "encoder type mismatch");
}

TEST(EncoderQuality, QuantizersAndBitrateFollowTheRatio) {
  struct Row {
    float q;
    uint32_t vpx_min, vpx_max, aom_min, aom_max;
  };
  for (const Row& r : {Row{1.0f, 18, 47, 15, 35}, Row{2.0f, 0, 37, 5, 25}, Row{3.0f, 0, 37, 5, 25},
                       Row{0.0f, 36, 56, 24, 45}, Row{-1.0f, 36, 56, 24, 45}}) {
    const RateSettings vpx = vpx_rate_settings(1920, 1080, r.q);
    EXPECT_EQ(vpx.min_quantizer, r.vpx_min) << r.q;
    EXPECT_EQ(vpx.max_quantizer, r.vpx_max) << r.q;
    const RateSettings aom = aom_rate_settings(1920, 1080, r.q);
    EXPECT_EQ(aom.min_quantizer, r.aom_min) << r.q;
    EXPECT_EQ(aom.max_quantizer, r.aom_max) << r.q;
  }
  EXPECT_EQ(vpx_rate_settings(1920, 1080, 1.0f).target_kbps, 2073u);
  EXPECT_EQ(vpx_rate_settings(1920, 1080, 0.5f).target_kbps, 1036u);

  auto encoder = VpxEncoder::create(VpxEncoderConfig{1920, 1080, 1.0f, VpxCodecId::VP9, std::nullopt}, false);
  ASSERT_TRUE(encoder);
  EXPECT_EQ((*encoder)->bitrate(), 2073u);
  ASSERT_TRUE((*encoder)->set_quality(0.5f));
  EXPECT_EQ((*encoder)->bitrate(), 1036u);
  EXPECT_EQ((*encoder)->active_config().rc_min_quantizer, 27u);
  EXPECT_EQ((*encoder)->active_config().rc_max_quantizer, 51u);

  auto av1 = AomEncoder::create(AomEncoderConfig{1920, 1080, 1.0f, std::nullopt}, false);
  ASSERT_TRUE(av1);
  ASSERT_TRUE((*av1)->set_quality(2.0f));
  EXPECT_EQ((*av1)->bitrate(), 4146u);
  EXPECT_EQ((*av1)->active_config().rc_max_quantizer, 25u);
}

TEST(AomControls, TilesAndSuperblockFollowSizeAndThreads) {
  auto find = [](const std::vector<AomControl>& controls, int id) -> std::optional<int> {
    for (const auto& c : controls) {
      if (c.id == id) return c.value;
    }
    return std::nullopt;
  };
  auto full_hd = aom_realtime_controls(1920, 1080, 8);
  EXPECT_EQ(full_hd.size(), 41u);
  EXPECT_EQ(find(full_hd, AOME_SET_CPUUSED), 10);
  EXPECT_EQ(find(full_hd, AV1E_SET_TILE_COLUMNS), 3);
  EXPECT_EQ(find(full_hd, AV1E_SET_SUPERBLOCK_SIZE), AOM_SUPERBLOCK_SIZE_DYNAMIC);

  auto hd = aom_realtime_controls(1280, 720, 4);
  EXPECT_EQ(find(hd, AV1E_SET_SUPERBLOCK_SIZE), AOM_SUPERBLOCK_SIZE_64X64);
  EXPECT_EQ(find(hd, AV1E_SET_TILE_COLUMNS), 2);

  auto vga = aom_realtime_controls(640, 480, 4);
  EXPECT_EQ(find(vga, AV1E_SET_TILE_ROWS), 2);
  EXPECT_FALSE(find(vga, AV1E_SET_TILE_COLUMNS));
  EXPECT_EQ(find(vga, AOME_SET_CPUUSED), 10);
  EXPECT_EQ(find(aom_realtime_controls(320, 180, 1), AOME_SET_CPUUSED), 8);
  EXPECT_EQ(find(aom_realtime_controls(640, 360, 1), AOME_SET_CPUUSED), 9);
}

}  // namespace
}  // namespace grabix
