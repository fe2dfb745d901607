#pragma once

// Address and name validators, release-id display versions and channel-count conversion of
// decoded audio.

#include "libs/zqh_common/src/error.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::common {

// An IPv4 address with an optional port, an IPv6 literal (bare, or bracketed with a port), or
// a domain name with a port.
bool is_ip_or_domain_with_port(std::string_view text);

// 1 to 253 bytes of UTF-8 without control or white-space characters or any of " * / < > ? \ |.
bool is_valid_hostname(std::string_view text);

// Text that can stand as one HTTP header value (a bearer token, say): no control byte but tab,
// so no line break that would start a header of its own and no NUL that would cut it short.
bool is_header_value(std::string_view text);

// "v1.2.3" or "1.2.3" (three parts of digits, each at most 65535, not all zero) -> "1.2.3".
zqh_common::Result<std::string> parse_display_version(std::string_view release_id);

// Converts interleaved samples between channel counts (1 to 8); the rates are passed through
// unchanged. Equal counts return the input; the input is first cut to whole source frames; other
// counts come back cut but otherwise unchanged. Downmixing averages groups of neighbouring
// channels; stereo goes to the left and right speakers of the target layout (PulseAudio's
// default channel map) and to its centre ones at half level each; other upmixing repeats each
// source channel over its share of the targets.
std::vector<float> audio_resample(std::span<const float> samples, uint32_t source_rate, uint32_t target_rate,
                                  uint16_t source_channels, uint16_t target_channels);

}  // namespace vantor::common
