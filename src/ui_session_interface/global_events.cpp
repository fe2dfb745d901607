#include "src/ui_session_interface/global_events.h"

#include "libs/zqh_common/src/lib/log.h"
#include "src/ui_session_interface/ui_session_sink.h"

#include <cstdio>
#include <map>
#include <shared_mutex>

namespace vantor::ui_session_interface {

namespace {
struct Streams {
  std::shared_mutex mutex;
  std::map<std::string, ui_ffi::PortSink> by_type;
  std::map<std::string, std::string> base_of_full;  // a first window's full type -> its base key
};
Streams& streams() {
  static auto* s = new Streams();
  return *s;
}
std::string base_type(const std::string& app_type) { return app_type.substr(0, app_type.find(',')); }
}  // namespace

void start_global_event_stream(ui_ffi::PortSink stream, const std::string& app_type) {
  auto& s = streams();
  const std::string base = base_type(app_type);
  std::unique_lock lock(s.mutex);
  if (!s.by_type.count(base)) {
    s.by_type.emplace(base, stream);
    if (base != app_type) s.base_of_full[app_type] = base;
    return;
  }
  auto [it, inserted] = s.by_type.insert_or_assign(app_type, stream);
  if (!inserted) {
    zqh_common::log::target("vantor::ui_session_interface")
        ->warn("Global event stream of type {} is started before, but now removed", app_type);
  }
}

void stop_global_event_stream(const std::string& app_type) {
  auto& s = streams();
  std::unique_lock lock(s.mutex);
  s.by_type.erase(app_type);
  if (auto it = s.base_of_full.find(app_type); it != s.base_of_full.end()) {
    s.by_type.erase(it->second);
    s.base_of_full.erase(it);
  }
}

std::optional<bool> push_global_event(const std::string& app_type, const std::string& event) {
  auto& s = streams();
  std::shared_lock lock(s.mutex);
  auto it = s.by_type.find(app_type);
  if (it == s.by_type.end()) return std::nullopt;
  return it->second.add(ui_ffi::Value(event));
}

void push_cm_event(const std::string& name, const nlohmann::json& fields) {
  const std::string text = make_event_text(name, fields, true);
  auto& s = streams();
  std::shared_lock lock(s.mutex);
  auto it = s.by_type.find("cm");
  if (it == s.by_type.end()) {
    std::printf("Push event %s failed. No cm event stream found.\n", name.c_str());
    std::fflush(stdout);
    return;
  }
  it->second.add(ui_ffi::Value(text));
}

std::vector<std::string> global_event_stream_keys() {
  auto& s = streams();
  std::shared_lock lock(s.mutex);
  std::vector<std::string> keys;
  for (auto& [k, v] : s.by_type) keys.push_back(k);
  return keys;
}

void push_event_to_sub_windows(const std::map<std::string, std::string>& fields) {
  std::string text;
  try {
    text = nlohmann::json(fields).dump();
  } catch (const nlohmann::json::exception&) {
    // A text that is not UTF-8: the event stays empty.
  }
  for (const auto& key : global_event_stream_keys()) {
    if (key != "main" && key != "cm") push_global_event(key, text);
  }
}

}  // namespace vantor::ui_session_interface
