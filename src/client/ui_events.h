#pragma once

// The fields of the session events whose shape is fixed for every user interface: the peer's
// displays and resolutions, its description after login, the display switch, the quality
// status, and the offered Windows sessions. Every sink posts the same
// fields; values are JSON strings unless a builder says otherwise.

#include "proto/message.pb.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vantor::client {

// A JSON array of {"x","y","width","height","cursor_embedded"[, "original_width",
// "original_height"][, "scaled_width"]} (integers), as text.
std::string make_displays_json(const google::protobuf::RepeatedPtrField<zqh::DisplayInfo>& displays);
// A JSON array of {"width","height"} as text; "[]" for none.
std::string make_resolutions_json(const zqh::SupportedResolutions& resolutions);

// "peer_info".
nlohmann::json peer_info_fields(const zqh::PeerInfo& info);
// "switch_display".
nlohmann::json switch_display_fields(const zqh::SwitchDisplay& display);
// "set_multiple_windows_session".
nlohmann::json windows_sessions_fields(const zqh::WindowsSessions& sessions);

// "update_quality_status": every field present, the empty text for what the report lacks;
// "fps" is a JSON object text of the rate per display ("{}" for none).
struct QualityStatus {
  std::optional<std::string> speed;
  std::map<int32_t, int32_t> fps;
  std::optional<uint32_t> delay, target_bitrate;
  std::optional<std::string> codec_format;  // "VP8", "VP9", "AV1", "H264", "H265" or "Unknown"
  std::optional<std::string> chroma;
};
nlohmann::json quality_status_fields(const QualityStatus& status);

// "terminal_response" (numbers and booleans as JSON numbers and booleans): by the answer's
// kind "opened", "closed", "error" or "data" (output in standard Base64, decompressed first
// when marked compressed, within what one frame can carry; empty when that fails). Nothing
// for an answer without a kind.
std::optional<nlohmann::json> terminal_response_fields(const zqh::TerminalResponse& response);

}  // namespace vantor::client
