#pragma once

// The texts that carry a session description between the two sides: "webrtc://" followed by
// standard Base64 of a compact JSON object with sorted keys ("ice_policy" only when the owner
// allows every candidate kind, "sdp" without candidate lines, every line ending CR LF, and
// "type"). Candidates travel separately, so the text stays small.

#include "libs/zqh_common/src/error.h"

#include <string>
#include <string_view>

namespace zqh_common::webrtc {

inline constexpr std::string_view kEndpointPrefix = "webrtc://";

// A session description as the standard JSON form names it.
struct SessionDescription {
  std::string type;  // "offer", "answer", "pranswer", "rollback"
  std::string sdp;
};

bool is_webrtc_endpoint(std::string_view target);
// The JSON text of an endpoint; errors of kind invalid input.
Result<std::string> decode_endpoint(std::string_view endpoint);
std::string encode_endpoint(const SessionDescription& description, bool relay_only);
// The description in the JSON of a decoded endpoint (other keys ignored).
Result<SessionDescription> parse_session_description(std::string_view json);
// The endpoint decodes to an object whose "ice_policy" is "all".
bool endpoint_allows_all_candidates(std::string_view endpoint);
// The DTLS fingerprint ("sha-256 AB:CD:...") at session level, else of the first application
// section that has one.
Result<std::string> sdp_fingerprint(std::string_view sdp);
// The ICE user fragment of a description (session level, else the first section that has
// one), empty when there is none. Unique per peer connection, unlike the DTLS certificate,
// which the stack makes once per process.
std::string sdp_ice_ufrag(std::string_view sdp);

}  // namespace zqh_common::webrtc
