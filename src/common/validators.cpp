#include "src/common/validators.h"

#include "libs/zqh_common/src/lib/common.h"
#include "libs/zqh_common/src/socket_client.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <regex>
#include <string_view>

namespace vantor::common {
namespace {

// Which side of the stereo picture each output channel is on, per channel count: 'L' plays the
// left channel, 'R' the right one, 'C' (centre, rear centre, LFE) both at half level. Counts 3
// to 6 follow PulseAudio's default channel map, which a playback stream opened without a map
// of its own gets; 7 and 8, for which that map has no layout, follow the usual 6.1 and 7.1
// order (front pair, centre, LFE, then the surrounds).
constexpr std::string_view kStereoSides[9] = {"", "C", "LR", "LRC", "LCRC", "LRCLR", "LLCRRC", "LRCCCLR", "LRCCLRLR"};

const std::regex& ipv4_with_port() {
  static const std::regex re(
      R"(^(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)(:\d+)?$)");
  return re;
}

const std::regex& domain_with_port() {
  static const std::regex re(R"(^([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z][a-z-]{0,61}[a-z]:\d{1,5}$)",
                             std::regex::icase);
  return re;
}

// Decodes one UTF-8 code point at `i`; nothing on a malformed sequence.
std::optional<char32_t> next_code_point(std::string_view s, size_t& i) {
  unsigned char c = s[i];
  size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return std::nullopt;
  char32_t cp = len == 1 ? c : c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    unsigned char cont = s[i + k];
    if ((cont & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (cont & 0x3F);
  }
  static constexpr char32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMinForLength[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += len;
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

bool is_ip_or_domain_with_port(std::string_view text) {
  // Nothing longer than a 253-character name, a colon and five digits is an address; the
  // pattern engine recurses once per character and a long enough text would overflow the stack.
  constexpr size_t kLongestAddress = 253 + 1 + 5;
  if (text.size() > kLongestAddress) return false;
  return std::regex_match(text.begin(), text.end(), ipv4_with_port()) || zqh_common::is_ipv6_addr_text(text) ||
         std::regex_match(text.begin(), text.end(), domain_with_port());
}

bool is_valid_hostname(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  for (size_t i = 0; i < text.size();) {
    auto cp = next_code_point(text, i);
    if (!cp || is_control(*cp) || is_white_space(*cp)) return false;
    if (std::u32string_view(U"\"*/<>?\\|").find(*cp) != std::u32string_view::npos) return false;
  }
  return true;
}

bool is_header_value(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

zqh_common::Result<std::string> parse_display_version(std::string_view release_id) {
  std::string_view version = release_id;
  if (version.starts_with('v')) version.remove_prefix(1);
  std::vector<uint32_t> parts;
  size_t start = 0;
  bool well_formed = true;
  while (well_formed) {
    size_t dot = version.find('.', start);
    std::string_view part = version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    well_formed = !part.empty() && ec == std::errc() && end == part.data() + part.size() &&
                  part.find_first_not_of("0123456789") == std::string_view::npos && value <= 65535;
    parts.push_back(value);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (!well_formed || parts.size() != 3)
    return zqh_common::Error::other("Release id is not a stable display version: " + std::string(release_id));
  if (zqh_common::get_version_number(version) < 1)
    return zqh_common::Error::other("Release id has invalid display version: " + std::string(release_id));
  return std::string(version);
}

std::vector<float> audio_resample(std::span<const float> samples, uint32_t, uint32_t, uint16_t source_channels,
                                  uint16_t target_channels) {
  if (source_channels == target_channels || source_channels == 0) return {samples.begin(), samples.end()};
  size_t frames = samples.size() / source_channels;
  std::span<const float> whole = samples.first(frames * source_channels);
  if (source_channels > 8 || target_channels < 1 || target_channels > 8) return {whole.begin(), whole.end()};
  std::vector<float> out(frames * target_channels, 0.0f);
  for (size_t f = 0; f < frames; ++f) {
    const float* in = &whole[f * source_channels];
    float* to = &out[f * target_channels];
    if (source_channels > target_channels) {
      std::vector<int> counts(target_channels, 0);
      for (size_t c = 0; c < source_channels; ++c) {
        size_t t = c * target_channels / source_channels;
        to[t] += in[c];
        ++counts[t];
      }
      for (size_t t = 0; t < target_channels; ++t) to[t] /= static_cast<float>(counts[t]);
    } else if (source_channels == 2) {
      const std::string_view sides = kStereoSides[target_channels];
      for (size_t t = 0; t < target_channels; ++t) {
        to[t] = sides[t] == 'L' ? in[0] : sides[t] == 'R' ? in[1] : (in[0] + in[1]) / 2;
      }
    } else {
      for (size_t t = 0; t < target_channels; ++t) to[t] = in[t * source_channels / target_channels];
    }
  }
  return out;
}

}  // namespace vantor::common
