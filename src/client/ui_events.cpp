#include "src/client/ui_events.h"

#include "libs/zqh_common/src/lib/common.h"

#include <cmath>

namespace vantor::client {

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
    if (d.scale() > 0) o["scaled_width"] = static_cast<int64_t>(std::round(d.width() / d.scale()));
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

}  // namespace vantor::client
