#pragma once

// The fields of the session events whose shape is fixed for every user interface: the peer's
// displays and resolutions, its description after login, the display switch, the quality
// status, and the offered Windows sessions. Every sink posts the same
// fields; values are JSON strings unless a builder says otherwise.

#include "proto/message.pb.h"

#include <nlohmann/json.hpp>

#include <cstdint>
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

}  // namespace vantor::client
