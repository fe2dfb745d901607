// test-label: rendezvous
#include "src/common/validators.h"

#include <gtest/gtest.h>
#include <pulse/channelmap.h>

#include <string>

namespace vantor::common {
namespace {

TEST(Validators, IpOrDomainWithPort) {
  const std::pair<const char*, bool> cases[] = {
      {"1.2.3.4", true},        {"1.2.3.4:21116", true},     {"256.1.1.1", false},  {"1.2.3.4:", false},
      {"example.com", false},   {"example.com:21116", true}, {"EXAMPLE.Com:1", true}, {"a.b:123456", false},
      {"[fe80::1]:21116", true}, {"fe80::1", true},           {"::1", false},        {"-bad.com:1", false},
      {"", false},
  };
  for (auto [text, ok] : cases) EXPECT_EQ(is_ip_or_domain_with_port(text), ok) << text;
  // The longest name a port can follow, and texts a peer could send that are far longer.
  std::string longest;
  while (longest.size() < 240) longest += "abcdefghij.";
  longest += "com:21116";
  EXPECT_TRUE(is_ip_or_domain_with_port(longest)) << longest.size();
  std::string domain;
  while (domain.size() < 100'000) domain += "a.";
  EXPECT_FALSE(is_ip_or_domain_with_port(domain + "com:1"));
  EXPECT_FALSE(is_ip_or_domain_with_port("1.2.3.4:" + std::string(100'000, '7')));
}

TEST(Validators, Hostname) {
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {std::string(253, 'a'), true},
      {std::string(254, 'a'), false},
      {"office-mac-01", true},
      {"with space", false},
      {"a/b", false},
      {"a|b", false},
      {"a\tb", false},
      {"a\xc2\x85" "b", false},               // U+0085, a control and white space
      {"a\xe3\x80\x80" "b", false},           // U+3000 ideographic space
      {"\xd0\xbc\xd0\xb0\xd1\x88\xd0\xb8\xd0\xbd\xd0\xb0", true},  // Cyrillic
      {"bad\xff", false},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(is_valid_hostname(text), ok) << text;
}

TEST(Validators, DisplayVersion) {
  const std::pair<const char*, const char*> ok[] = {{"v1.2.3", "1.2.3"}, {"1.2.3", "1.2.3"}, {"0.0.1", "0.0.1"}};
  for (auto [id, version] : ok) EXPECT_EQ(parse_display_version(id).value(), version) << id;
  for (const char* id : {"1.2", "1.2.3.4", "1.a.3", "1.2.65536", "1..3", "vv1.2.3", "1.2.+3", ""}) {
    auto r = parse_display_version(id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().message, std::string("Release id is not a stable display version: ") + id);
  }
  EXPECT_EQ(parse_display_version("v0.0.0").error().message, "Release id has invalid display version: v0.0.0");
}

TEST(AudioResample, ChannelConversion) {
  const std::vector<float> stereo_odd{1, 3, 5, 7, 9};
  EXPECT_EQ(audio_resample(stereo_odd, 48000, 48000, 2, 1), (std::vector<float>{2, 6})) << "lone sample dropped";
  EXPECT_EQ(audio_resample(std::vector<float>{1, 2}, 48000, 48000, 1, 2), (std::vector<float>{1, 1, 2, 2}));
  EXPECT_EQ(audio_resample(stereo_odd, 48000, 48000, 2, 2), stereo_odd) << "equal counts pass through";
  std::vector<float> nine(20, 0.5f);
  EXPECT_EQ(audio_resample(nine, 48000, 48000, 9, 2).size(), 18u) << "cut to whole frames, otherwise unchanged";
  for (uint16_t from = 1; from <= 8; ++from)
    for (uint16_t to = 1; to <= 8; ++to) {
      std::vector<float> frames(from * 10, 0.25f);
      auto out = audio_resample(frames, 44100, 44100, from, to);
      ASSERT_EQ(out.size(), size_t{to} * 10) << from << "->" << to;
      for (float s : out) EXPECT_FLOAT_EQ(s, 0.25f) << from << "->" << to;
    }
}

// A stereo stream played on a device of more channels: each output channel must carry the
// side PulseAudio places it on (a playback stream opened without a map of its own gets the
// default map).
TEST(AudioResample, StereoReachesTheSpeakersOfItsSide) {
  constexpr float kLeft = 1, kRight = 3, kBoth = 2;
  for (uint16_t to = 3; to <= 8; ++to) {
    pa_channel_map map;
    std::vector<float> expected;
    if (pa_channel_map_init_auto(&map, to, PA_CHANNEL_MAP_DEFAULT)) {
      for (uint16_t c = 0; c < to; ++c) {
        const std::string position = pa_channel_position_to_string(map.map[c]);
        expected.push_back(position.find("left") != std::string::npos    ? kLeft
                           : position.find("right") != std::string::npos ? kRight
                                                                         : kBoth);
      }
    } else if (to == 7) {  // front pair, centre, LFE, rear centre, side pair
      expected = {kLeft, kRight, kBoth, kBoth, kBoth, kLeft, kRight};
    } else {  // front pair, centre, LFE, side pair, rear pair
      expected = {kLeft, kRight, kBoth, kBoth, kLeft, kRight, kLeft, kRight};
    }
    EXPECT_EQ(audio_resample(std::vector<float>{kLeft, kRight}, 48000, 48000, 2, to), expected) << "2->" << to;
  }
}

}  // namespace
}  // namespace vantor::common
