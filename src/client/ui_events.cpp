#include "src/client/ui_events.h"

#include "libs/zqh_common/src/bytes_codec.h"
#include "libs/zqh_common/src/compress.h"
#include "libs/zqh_common/src/lib/common.h"
#include "libs/zqh_common/src/password_security/password_security.h"

#include <algorithm>

#include <cmath>

namespace vantor::client {

namespace {
constexpr double kTwoToThe63 = 9223372036854775808.0;
}  // namespace

std::string make_displays_json(const google::protobuf::RepeatedPtrField<zqh::DisplayInfo>& displays) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& d : displays) {
    nlohmann::json o = {{"x", d.x()},
                        {"y", d.y()},
                        {"width", d.width()},
                        {"height", d.height()},
                        {"cursor_embedded", d.cursor_embedded() ? 1 : 0}};
    if (d.has_original_resolution()) {
      o["original_width"] = d.original_resolution().width();
      o["original_height"] = d.original_resolution().height();
    }
    // A scale so small that the scaled width is no 64-bit number gives none, as a scale of 0 does.
    if (d.scale() > 0) {
      const double scaled = std::round(d.width() / d.scale());
      if (std::abs(scaled) < kTwoToThe63) o["scaled_width"] = static_cast<int64_t>(scaled);
    }
    list.push_back(std::move(o));
  }
  return list.dump();
}

std::string make_resolutions_json(const zqh::SupportedResolutions& resolutions) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& r : resolutions.resolutions()) list.push_back({{"width", r.width()}, {"height", r.height()}});
  return list.dump();
}

nlohmann::json peer_info_fields(const zqh::PeerInfo& info) {
  nlohmann::json features = nlohmann::json::object();
  if (info.has_features()) features["privacy_mode"] = info.features().privacy_mode() ? 1 : 0;
  if (zqh_common::get_version_number(info.version()) < zqh_common::get_version_number("1.2.0")) {
    features["privacy_mode"] = 0;
  }
  return {{"username", info.username()},
          {"hostname", info.hostname()},
          {"platform", info.platform()},
          {"sas_enabled", info.sas_enabled() ? "true" : "false"},
          {"displays", make_displays_json(info.displays())},
          {"version", info.version()},
          {"features", features.dump()},
          {"current_display", std::to_string(info.current_display())},
          {"resolutions", make_resolutions_json(info.resolutions())},
          {"platform_additions", info.platform_additions()}};
}

nlohmann::json switch_display_fields(const zqh::SwitchDisplay& d) {
  return {{"display", std::to_string(d.display())},
          {"x", std::to_string(d.x())},
          {"y", std::to_string(d.y())},
          {"width", std::to_string(d.width())},
          {"height", std::to_string(d.height())},
          {"cursor_embedded", d.cursor_embedded() ? "1" : "0"},
          {"resolutions", make_resolutions_json(d.resolutions())},
          {"original_width", std::to_string(d.has_original_resolution() ? d.original_resolution().width() : 0)},
          {"original_height", std::to_string(d.has_original_resolution() ? d.original_resolution().height() : 0)}};
}

nlohmann::json windows_sessions_fields(const zqh::WindowsSessions& sessions) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& s : sessions.sessions()) {
    list.push_back({{"sid", std::to_string(s.sid())},
                    {"name", s.name()},
                    {"qv_user", s.qv_user()},
                    {"qv_client_name", s.qv_client_name()},
                    {"qv_client_ip", s.qv_client_ip()},
                    {"qv_logon_time", std::to_string(s.qv_logon_time())},
                    {"qv_state", std::to_string(s.qv_state())},
                    {"qv_station", s.qv_station()},
                    {"qv_has_id", s.qv_has_id() ? "true" : "false"},
                    {"qv_current", s.qv_current() ? "true" : "false"}});
  }
  return {{"windows_sessions", list.dump()}};
}

nlohmann::json quality_status_fields(const QualityStatus& status) {
  nlohmann::json fps = nlohmann::json::object();
  for (const auto& [display, rate] : status.fps) fps[std::to_string(display)] = rate;
  auto number = [](const std::optional<uint32_t>& v) { return v ? std::to_string(*v) : std::string(); };
  return {{"speed", status.speed.value_or("")},
          {"fps", fps.dump()},
          {"delay", number(status.delay)},
          {"target_bitrate", number(status.target_bitrate)},
          {"codec_format", status.codec_format.value_or("")},
          {"chroma", status.chroma.value_or("")}};
}

std::optional<nlohmann::json> terminal_response_fields(const zqh::TerminalResponse& response) {
  using R = zqh::TerminalResponse;
  switch (response.union_case()) {
    case R::kOpened: {
      const auto& o = response.opened();
      nlohmann::json fields = {{"type", "opened"},         {"terminal_id", o.terminal_id()},
                               {"success", o.success()},   {"message", o.message()},
                               {"pid", o.pid()},           {"service_id", o.service_id()},
                               {"replay_terminal_output", o.replay_terminal_output()}};
      if (o.persistent_sessions_size() > 0) {
        fields["persistent_sessions"] =
            std::vector<int32_t>(o.persistent_sessions().begin(), o.persistent_sessions().end());
      }
      return fields;
    }
    case R::kClosed:
      return nlohmann::json{{"type", "closed"},
                            {"terminal_id", response.closed().terminal_id()},
                            {"exit_code", response.closed().exit_code()}};
    case R::kError:
      return nlohmann::json{
          {"type", "error"}, {"terminal_id", response.error().terminal_id()}, {"message", response.error().message()}};
    case R::kData: {
      const auto& d = response.data();
      const auto* bytes = reinterpret_cast<const uint8_t*>(d.data().data());
      std::string text;
      if (!d.compressed()) {
        text = zqh_common::password_security::base64_encode(std::span(bytes, d.data().size()));
      } else if (auto plain = zqh_common::decompress_frame(
                     std::span(bytes, d.data().size()),
                     std::min(zqh_common::kMaxFramePayload, zqh_common::kMaxDecompressedSize))) {
        text = zqh_common::password_security::base64_encode(*plain);
      }
      return nlohmann::json{{"type", "data"}, {"terminal_id", d.terminal_id()}, {"data", text}};
    }
    default:
      return std::nullopt;
  }
}

}  // namespace vantor::client
