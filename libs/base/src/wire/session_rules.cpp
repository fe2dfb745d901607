#include "libs/base/src/wire/session_rules.h"

#include <algorithm>

namespace base::session {

std::optional<bool> bool_option(int value) {
  if (value == zqh::OptionMessage::Yes) return true;
  if (value == zqh::OptionMessage::No) return false;
  return std::nullopt;
}

QualityChoice quality_choice(const zqh::OptionMessage& options) {
  QualityChoice choice;
  switch (options.image_quality()) {
    case zqh::Low:
    case zqh::Balanced:
    case zqh::Best:
      choice.preset = options.image_quality();
      break;
    case zqh::NotSet:
      // The percentage travels in bits 8 to 19; bits above them are not part of it.
      if (options.custom_image_quality() > 0) {
        choice.custom_percent = (options.custom_image_quality() >> 8) & 0xFFF;
      }
      break;
    default:
      break;
  }
  return choice;
}

std::optional<std::int32_t> requested_fps(std::int32_t custom_fps) {
  if (custom_fps < 1 || custom_fps > 120) return std::nullopt;
  return custom_fps;
}

bool is_valid_redirect_id(std::string_view id) {
  return id.size() >= 6 && id.size() <= 16 &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_forbidden_peer_box_type(std::string_view msgtype) {
  return msgtype.starts_with(kSessionRedirectBoxType);
}

}  // namespace base::session
