#include "libs/zqh_common/src/webrtc/endpoint.h"

#include "libs/zqh_common/src/password_security/password_security.h"

#include <gst/sdp/sdp.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace zqh_common::webrtc {
namespace {

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 9;
    if (n == 9) return false;
    uint32_t cp = n == 0 ? c : n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// Candidate lines go separately; every other line ends CR LF.
std::string strip_candidates(std::string_view sdp) {
  std::string out;
  size_t pos = 0;
  while (pos < sdp.size()) {
    size_t end = sdp.find('\n', pos);
    std::string_view line = sdp.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? sdp.size() : end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("a=candidate:") || line.starts_with("a=end-of-candidates")) continue;
    if (line.empty() && pos >= sdp.size()) break;
    out.append(line);
    out.append("\r\n");
  }
  return out;
}

}  // namespace

bool is_webrtc_endpoint(std::string_view target) { return target.starts_with(kEndpointPrefix); }

Result<std::string> decode_endpoint(std::string_view endpoint) {
  if (!is_webrtc_endpoint(endpoint)) return Error::invalid_input("Invalid WebRTC endpoint format");
  auto raw = password_security::base64_decode(endpoint.substr(kEndpointPrefix.size()));
  if (!raw) return Error::invalid_input("Failed to decode Base64 SDP");
  std::string text(raw->begin(), raw->end());
  if (!valid_utf8(text)) return Error::invalid_input("Failed to convert decoded bytes to UTF-8");
  return text;
}

std::string encode_endpoint(const SessionDescription& description, bool relay_only) {
  nlohmann::json object = nlohmann::json::object();
  if (!relay_only) object["ice_policy"] = "all";
  object["sdp"] = strip_candidates(description.sdp);
  object["type"] = description.type.empty() ? "Unspecified" : description.type;
  std::string json = object.dump();
  return std::string(kEndpointPrefix) +
         password_security::base64_encode({reinterpret_cast<const uint8_t*>(json.data()), json.size()});
}

Result<SessionDescription> parse_session_description(std::string_view json) {
  auto object = nlohmann::json::parse(json, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return Error::invalid_data("invalid session description JSON");
  auto type = object.find("type");
  auto sdp = object.find("sdp");
  if (type == object.end() || !type->is_string()) return Error::invalid_data("session description without a type");
  if (sdp == object.end() || !sdp->is_string()) return Error::invalid_data("session description without an sdp");
  std::string t = type->get<std::string>();
  if (t != "offer" && t != "answer" && t != "pranswer" && t != "rollback")
    return Error::invalid_data("unknown session description type " + t);
  return SessionDescription{t, sdp->get<std::string>()};
}

bool endpoint_allows_all_candidates(std::string_view endpoint) {
  auto json = decode_endpoint(endpoint);
  if (!json) return false;
  auto object = nlohmann::json::parse(*json, nullptr, false);
  if (object.is_discarded() || !object.is_object()) return false;
  auto policy = object.find("ice_policy");
  return policy != object.end() && policy->is_string() && policy->get<std::string>() == "all";
}

Result<std::string> sdp_fingerprint(std::string_view sdp) {
  GstSDPMessage* raw = nullptr;
  if (gst_sdp_message_new(&raw) != GST_SDP_OK) return Error::other("SDP parser unavailable");
  std::unique_ptr<GstSDPMessage, decltype(&gst_sdp_message_free)> message(raw, gst_sdp_message_free);
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.data()), sdp.size(), raw) != GST_SDP_OK)
    return Error::invalid_data("SDP parse error");
  if (const gchar* value = gst_sdp_message_get_attribute_val(raw, "fingerprint"); value && *value) return std::string(value);
  for (guint m = 0; m < gst_sdp_message_medias_len(raw); ++m) {
    const GstSDPMedia* media = gst_sdp_message_get_media(raw, m);
    const gchar* kind = gst_sdp_media_get_media(media);
    if (!kind || std::string_view(kind) != "application") continue;
    for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
      const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, a);
      if (!attribute->key || std::string_view(attribute->key) != "fingerprint") continue;
      if (!attribute->value || !*attribute->value) break;
      return std::string(attribute->value);
    }
  }
  return Error::other("SDP fingerprint attribute not found");
}

std::string sdp_ice_ufrag(std::string_view sdp) {
  GstSDPMessage* raw = nullptr;
  if (gst_sdp_message_new(&raw) != GST_SDP_OK) return "";
  std::unique_ptr<GstSDPMessage, decltype(&gst_sdp_message_free)> message(raw, gst_sdp_message_free);
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.data()), sdp.size(), raw) != GST_SDP_OK) return "";
  if (const gchar* value = gst_sdp_message_get_attribute_val(raw, "ice-ufrag"); value && *value) return value;
  for (guint m = 0; m < gst_sdp_message_medias_len(raw); ++m) {
    const gchar* value = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(raw, m), "ice-ufrag");
    if (value && *value) return value;
  }
  return "";
}

}  // namespace zqh_common::webrtc
