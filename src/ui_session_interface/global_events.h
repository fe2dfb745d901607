#pragma once

// The event streams of the UI's windows that belong to no session, by app type: "main", "cm",
// and "remote,<window id>" for other windows. The first window of a kind is reachable under its
// base type, later ones under their full type. Pushes come from any thread and never block on
// the UI; nothing is buffered.

#include "src/ui_ffi/port.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantor::ui_session_interface {

void start_global_event_stream(ui_ffi::PortSink stream, const std::string& app_type);
// Removes the stream registered under `app_type`; a first window registered under its base type
// is found by its full type too, so that no dead port stays behind.
void stop_global_event_stream(const std::string& app_type);
// None when no stream has that exact key, else whether the UI took the event.
std::optional<bool> push_global_event(const std::string& app_type, const std::string& event);
// A UI event (string fields, "name" added) on the "cm" stream; without one, a line on stdout.
void push_cm_event(const std::string& name, const nlohmann::json& fields);
// The registered keys (tests).
std::vector<std::string> global_event_stream_keys();
// The event `fields` (texts) as one JSON object on every stream but "main" and "cm": the
// session and other sub-windows. The keys are copied under the read lock; pushes come after.
void push_event_to_sub_windows(const std::map<std::string, std::string>& fields);

}  // namespace vantor::ui_session_interface
