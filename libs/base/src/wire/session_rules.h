#pragma once
// How the controlled side reads session options, and the checks on a session redirect.

#include "proto/message.pb.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace base::session {

// Yes → on, No → off, anything else (NotSet or an undeclared number) → unchanged.
std::optional<bool> bool_option(int value);

// The image quality an OptionMessage asks for: a preset, a custom percentage, or nothing.
struct QualityChoice {
  std::optional<zqh::ImageQuality> preset;  // Low, Balanced or Best
  std::optional<std::int32_t> custom_percent;
};
QualityChoice quality_choice(const zqh::OptionMessage& options);

// The frame rate asked for, when it lies in 1..120.
std::optional<std::int32_t> requested_fps(std::int32_t custom_fps);

// A redirect target: 6 to 16 ASCII decimal digits.
bool is_valid_redirect_id(std::string_view id);

// Box types a peer may not use: only the session itself shows redirect boxes.
inline constexpr std::string_view kSessionRedirectBoxType = "qv-session-redirect";
bool is_forbidden_peer_box_type(std::string_view msgtype);

}  // namespace base::session
