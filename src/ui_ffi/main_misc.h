#pragma once

// The main window's platform and miscellaneous state that other modules and tests reach:
// the "options arrived" flag, the stored software-update address, wake-on-LAN and the
// online-state answer.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::ui_ffi {

void set_software_update_url(std::string url);

// The application folder the UI handed to its start-up call.
std::string app_dir();
// The texts the UI handed over at start.
std::string device_id_slot_text();
std::string device_name_slot_text();

// The online-state worker's answer as "callback_query_onlines" on the "main" stream.
void push_query_onlines_result(const std::vector<std::string>& onlines, const std::vector<std::string>& offlines);

}  // namespace vantor::ui_ffi
