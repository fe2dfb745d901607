// test-label: video
// Codec choice across connections, the decoder set, thread count and base bitrate.
#include "libs/grabix/src/common/codec.h"

#include <gtest/gtest.h>

#include "libs/grabix/src/common/budget.h"

namespace grabix {
namespace {

// Checks how one codec is picked for all connections, what the encoder and decoder fronts report
// or refuse, and how thread count and base bitrate come out for given machines and sizes. The
// choice tests feed a CodecChoice a series of updates and read current() or choose_i444()
// afterwards; options and memory size reach it through callables, so a case can describe its own
// machine. Within a test the steps build on each other, because connections left by earlier
// updates still count. The test of peer options installs a shared option store and replaces it
// with a fresh one at its end.
constexpr uint64_t kGiB = 1ull << 30;

using zqh::SupportedDecoding;
constexpr auto kAuto = SupportedDecoding::Auto;

// The base peer for the other cases: it decodes VP8, VP9 and AV1, while H264 and H265 stay unset.
// Tests copy it and change one field, so that a different outcome can be put down to that field.
SupportedDecoding decodes_all(PreferCodec prefer = kAuto) {
  SupportedDecoding d;
  d.set_ability_vp8(1);
  d.set_ability_vp9(1);
  d.set_ability_av1(1);
  d.set_prefer(prefer);
  return d;
}

// VP8 and VP9, no AV1.
SupportedDecoding decodes_vp9_only(PreferCodec prefer = kAuto) {
  SupportedDecoding d = decodes_all(prefer);
  d.set_ability_av1(0);
  return d;
}

// Builds the pair of 4:4:4 abilities, used both as a peer's input and as the expected value of a
// report.
zqh::CodecAbility ability(bool vp9, bool av1) {
  zqh::CodecAbility a;
  a.set_vp9(vp9);
  a.set_av1(av1);
  return a;
}

// One row of the choice table. `memory` is in bytes, `av1_test` goes into the option store under
// "av1-test", and `name` is printed when the expectation fails.
struct ChoiceCase {
  const char* name;
  std::vector<SupportedDecoding> connections;
  std::string av1_test;
  uint64_t memory;
  VideoCodecKind expected;
};

// The rows cover three influences: wishes, abilities and the machine. Two AV1 wishes beat one for
// VP9 even though the AV1 test says "N", while without wishes the same "N" leads to VP9. The
// memory limit is pinned from both sides: exactly 4 GiB gives VP8, one byte more gives AV1.
TEST(CodecChoice, OneCodecForAllConnections) {
  const std::vector<ChoiceCase> cases = {
      {"no connection", {}, "Y", 16 * kGiB, VideoCodecKind::VP9},
      {"two auto, av1 test pending", {decodes_all(), decodes_all()}, "", 16 * kGiB, VideoCodecKind::AV1},
      {"two auto, av1 too slow", {decodes_all(), decodes_all()}, "N", 16 * kGiB, VideoCodecKind::VP9},
      {"two auto, small machine", {decodes_all(), decodes_all()}, "", 4 * kGiB, VideoCodecKind::VP8},
      {"two auto, just above 4 GiB", {decodes_all(), decodes_all()}, "", 4 * kGiB + 1, VideoCodecKind::AV1},
      {"av1 outvotes vp9",
       {decodes_all(SupportedDecoding::AV1), decodes_all(SupportedDecoding::VP9), decodes_all(SupportedDecoding::AV1)}, "N", 16 * kGiB,
       VideoCodecKind::AV1},
      {"tie goes to the first wish", {decodes_all(SupportedDecoding::VP8), decodes_all(SupportedDecoding::VP9)}, "", 16 * kGiB,
       VideoCodecKind::VP8},
      {"av1 wish beside a peer without av1",
       {decodes_all(SupportedDecoding::AV1), decodes_vp9_only()}, "Y", 16 * kGiB, VideoCodecKind::VP9},
      {"h264 wish is ignored", {decodes_all(SupportedDecoding::H264)}, "Y", 16 * kGiB, VideoCodecKind::AV1},
      {"vp8 wish of a peer that cannot decode it",
       {[] { auto d = decodes_all(SupportedDecoding::VP8); d.set_ability_vp8(0); return d; }()}, "N", 16 * kGiB,
       VideoCodecKind::VP9},
  };
  for (const ChoiceCase& c : cases) {
    // Store and choice are made anew for each row, so no connection or option carries over. The
    // store is declared before the choice whose callable refers to it, and so outlives it.
    auto options = std::make_shared<MemoryOptionStore>();
    options->set_option("av1-test", c.av1_test);
    CodecChoice choice([&] { return options; }, [&] { return c.memory; });
    int32_t id = 1;
    // Ids count up from 1 in the order of the list, which makes the first entry the earliest
    // connection; the tie case depends on that order.
    for (const auto& d : c.connections) choice.update(codec_update::Update{id++, d});
    // A Check adds no connection. It makes the row without connections go through an update too,
    // before the result is read.
    choice.update(codec_update::Check{});
    EXPECT_EQ(choice.current(), c.expected) << c.name;
  }
}

// Follows one CodecChoice through logins, changed abilities and departures; each expectation holds
// only for the connections present at that point, so the steps cannot be reordered.
TEST(CodecChoice, ConnectionsComeAndGo) {
  auto options = std::make_shared<MemoryOptionStore>();
  options->set_option("av1-test", "Y");
  CodecChoice choice([&] { return options; }, [] { return 16 * kGiB; });

  choice.update(codec_update::NewOnlyVP9{7});
  EXPECT_EQ(choice.current(), VideoCodecKind::VP9);  // a login without decoding info can only take VP9
  // The same id 7 again: the full decoding info replaces the VP9-only entry, and AV1 becomes
  // possible.
  choice.update(codec_update::Update{7, decodes_all()});
  EXPECT_EQ(choice.current(), VideoCodecKind::AV1);
  // Peer 8 cannot decode AV1 and wishes for VP8. Peer 7 has no wish, so this single one decides.
  choice.update(codec_update::Update{8, decodes_vp9_only(SupportedDecoding::VP8)});
  EXPECT_EQ(choice.current(), VideoCodecKind::VP8);
  // With peer 8 gone its wish and its missing AV1 no longer count, and the choice returns to what
  // peer 7 alone gave.
  choice.update(codec_update::Remove{8});
  EXPECT_EQ(choice.current(), VideoCodecKind::AV1);
  choice.update(codec_update::Remove{42});  // unknown connection: nothing changes
  EXPECT_EQ(choice.current(), VideoCodecKind::AV1);
  choice.update(codec_update::Remove{7});
  EXPECT_EQ(choice.current(), VideoCodecKind::VP9);

  // A recorded fallback shows in current() at once, with no update in between and no connection
  // left; the second one replaces the first.
  choice.record_fallback(VpxEncoderConfig{1920, 1080, 1.0f, VpxCodecId::VP8, std::nullopt});
  EXPECT_EQ(choice.current(), VideoCodecKind::VP8);
  choice.record_fallback(AomEncoderConfig{1920, 1080, 1.0f, std::nullopt});
  EXPECT_EQ(choice.current(), VideoCodecKind::AV1);
}

// Starts with two peers that both want 4:4:4 and decode it for VP9, then spoils one condition at a
// time for peer 2. The wish and the ability are both needed, from both peers, and for the codec
// being encoded.
TEST(CodecChoice, I444OnlyWhenEveryPeerWantsAndDecodesIt) {
  auto options = std::make_shared<MemoryOptionStore>();
  CodecChoice choice([&] { return options; }, [] { return 16 * kGiB; });
  const EncoderConfig vp9 = VpxEncoderConfig{1920, 1080, 1.0f, VpxCodecId::VP9, std::nullopt};
  const EncoderConfig vp8 = VpxEncoderConfig{1920, 1080, 1.0f, VpxCodecId::VP8, std::nullopt};
  const EncoderConfig av1 = AomEncoderConfig{1920, 1080, 1.0f, std::nullopt};
  EXPECT_FALSE(choice.choose_i444(vp9));  // no connection

  SupportedDecoding wants = decodes_all();
  wants.set_prefer_chroma(zqh::I444);
  *wants.mutable_i444() = ability(true, false);
  choice.update(codec_update::Update{1, wants});
  choice.update(codec_update::Update{2, wants});
  EXPECT_TRUE(choice.choose_i444(vp9));
  EXPECT_FALSE(choice.choose_i444(vp8));
  EXPECT_FALSE(choice.choose_i444(av1));  // nobody decodes 4:4:4 AV1

  // Peer 2 still can decode 4:4:4 but now prefers 4:2:0, which is enough to turn it off for both.
  SupportedDecoding plain = wants;
  plain.set_prefer_chroma(zqh::I420);
  choice.update(codec_update::Update{2, plain});
  EXPECT_FALSE(choice.choose_i444(vp9));
  // Copied from `wants`, not from `plain`, so the wish is back and only the ability is missing.
  SupportedDecoding no_ability = wants;
  no_ability.clear_i444();
  choice.update(codec_update::Update{2, no_ability});
  EXPECT_FALSE(choice.choose_i444(vp9));
}

TEST(EncoderFront, SupportedEncodingAndCamera) {
  const zqh::SupportedEncoding e = Encoder::supported_encoding();
  EXPECT_TRUE(e.vp8());
  EXPECT_TRUE(e.av1());
  EXPECT_FALSE(e.h264());
  EXPECT_FALSE(e.h265());
  // Protobuf messages have no equality operator, so the serialized bytes are compared.
  EXPECT_EQ(e.i444().SerializeAsString(), ability(true, true).SerializeAsString());
  EXPECT_EQ(new_camera_capturer().text, "This platform doesn't support camera yet");

  auto encoder = Encoder::create(VpxEncoderConfig{640, 480, 1.0f, VpxCodecId::VP8, std::nullopt}, false);
  ASSERT_TRUE(encoder);
  EXPECT_TRUE(encoder->ops().can_set_quality());
  EXPECT_TRUE(encoder->ops().holds_no_frames());
  EXPECT_FALSE(encoder->ops().is_hardware_backed());
}

// Separates three outcomes of decode(): an error for a codec this decoder was not made for or for
// bad data, success holding false when there is no picture, and success holding true, which is not
// reached here.
TEST(DecoderSet, CreatesOnlyTheRequestedDecoder) {
  Decoder h264(VideoCodecKind::H264);
  EXPECT_FALSE(h264.valid());

  Decoder vp9(VideoCodecKind::VP9);
  ASSERT_TRUE(vp9.valid());
  RgbImage image;
  Chroma chroma;
  EncodedVideo vp8_frames{VideoCodecKind::VP8, {}};
  auto r = vp9.decode(vp8_frames, image, chroma);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "vp8 decoder not available");
  r = vp9.decode(EncodedVideo{VideoCodecKind::Unknown, {}}, image, chroma);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "unsupported video frame type!");
  r = vp9.decode(EncodedVideo{VideoCodecKind::VP9, {}}, image, chroma);  // nothing to decode yet
  ASSERT_TRUE(r);
  // Looks at the value inside a successful result; the check on the garbage frame below looks at
  // the result itself, which must be an error.
  EXPECT_FALSE(*r);
  EncodedVideo garbage{VideoCodecKind::VP9, {EncodedFrame{"not a vp9 frame", true, 0}}};
  EXPECT_FALSE(vp9.decode(garbage, image, chroma));
}

TEST(DecoderSet, SupportedDecodingsFollowPeerOptions) {
  auto options = std::make_shared<MemoryOptionStore>();
  install_option_store(options);
  SupportedDecoding plain = Decoder::supported_decodings(std::nullopt, false, std::nullopt, {});
  EXPECT_EQ(plain.ability_vp8(), 1);
  EXPECT_EQ(plain.ability_vp9(), 1);
  EXPECT_EQ(plain.ability_av1(), 1);
  EXPECT_EQ(plain.ability_h264(), 0);
  EXPECT_EQ(plain.ability_h265(), 0);
  EXPECT_EQ(plain.prefer(), SupportedDecoding::Auto);
  EXPECT_EQ(plain.prefer_chroma(), zqh::I420);
  EXPECT_EQ(plain.i444().SerializeAsString(), ability(true, true).SerializeAsString());

  // A codec in the last argument is reported as not decodable, and the others keep their ability.
  SupportedDecoding no_av1 = Decoder::supported_decodings(std::nullopt, false, std::nullopt, {VideoCodecKind::AV1});
  EXPECT_EQ(no_av1.ability_av1(), 0);
  EXPECT_EQ(no_av1.ability_vp9(), 1);
  EXPECT_EQ(no_av1.ability_vp8(), 1);

  struct Row {
    const char* preference;
    const char* i444;
    PreferCodec prefer;
    zqh::Chroma chroma;
  };
  // Option values are matched by exact case: "VP9" gives Auto and "y" gives 4:2:0. The "h265" row
  // shows that a preference is passed on even though the ability for H265 is reported as 0.
  for (const Row& row : {Row{"av1", "Y", SupportedDecoding::AV1, zqh::I444}, Row{"vp8", "N", SupportedDecoding::VP8, zqh::I420},
                         Row{"VP9", "y", SupportedDecoding::Auto, zqh::I420}, Row{"h265", "", SupportedDecoding::H265, zqh::I420}}) {
    // The rows write to the same peer, so both options are set each time and nothing of the row
    // before remains.
    options->set_peer_option("123456789", "codec-preference", row.preference);
    options->set_peer_option("123456789", "i444", row.i444);
    SupportedDecoding d = Decoder::supported_decodings("123456789", false, std::nullopt, {});
    EXPECT_EQ(d.prefer(), row.prefer) << row.preference;
    EXPECT_EQ(d.prefer_chroma(), row.chroma) << row.i444;
  }
  install_option_store(std::make_shared<MemoryOptionStore>());
}

// The first overload takes the machine's state as an argument, which makes exact counts testable.
// 32 idle processors give 16 threads, or 8 when the caller's limit is 8; a load of 9 on 4
// processors still leaves 1 thread.
TEST(CodecBudget, ThreadCountFromProcessorsLoadAndMemory) {
  struct Row {
    unsigned cpus;
    double load;
    uint64_t available;
    unsigned max;
    unsigned expected;
  };
  for (const Row& r : {Row{8, 1.0, 5 * kGiB + kGiB / 2, 64, 2}, Row{1, 0.0, 64 * kGiB, 64, 1},
                       Row{4, 9.0, 64 * kGiB, 64, 1}, Row{32, 0.0, 64 * kGiB, 64, 16}, Row{32, 0.0, 64 * kGiB, 8, 8},
                       Row{256, 0.0, 1024 * kGiB, 64, 64}, Row{16, 2.0, 64 * kGiB, 64, 4}}) {
    SystemLoad load;
    load.cpus = r.cpus;
    load.load[0] = r.load;
    load.available_memory = r.available;
    EXPECT_EQ(codec_thread_count(load, r.max), r.expected) << r.cpus << " cpus, load " << r.load;
  }
  // This overload takes no machine state, so its result depends on where the test runs and only
  // the bounds can be checked.
  const unsigned live = codec_thread_count(64);
  EXPECT_GE(live, 1u);
  EXPECT_LE(live, 64u);
}

// Sizes are compared by pixel count, not by shape, so 393600 x 1 is a valid probe. It lies 86400
// pixels from both neighbouring rows.
TEST(CodecBudget, BaseBitrateFromNearestSize) {
  EXPECT_EQ(base_bitrate_kbps(1920, 1080), 2073u);
  EXPECT_EQ(base_bitrate_kbps(2560, 1600), 3333u);
  EXPECT_EQ(base_bitrate_kbps(1366, 768), 1100u);
  // 640x480 (307200) and 800x600 (480000) are 172800 apart: half-way takes the smaller row.
  EXPECT_EQ(base_bitrate_kbps(393600, 1), 513u);
}

}  // namespace
}  // namespace grabix
