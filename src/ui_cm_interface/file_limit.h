#pragma once

// The limit on the number of files of one transfer, shared by the server process and the
// connection manager: the built-in setting "file-transfer-max-files", read once per process.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::ui_cm_interface {

// The limit a setting text gives: no practical limit when it does not read as an unsigned
// number (the empty text included), 10,000 for "0", else the number. Blanks around it are ignored.
uint64_t file_transfer_max_files_of(std::string_view setting);

// Nothing when `count` files are within `limit`; else the refusal text, also logged as a warning.
std::optional<std::string> check_file_transfer_max_files(uint64_t count, uint64_t limit);
// The same against this process's limit.
std::optional<std::string> check_file_transfer_max_files(uint64_t count);

}  // namespace vantor::ui_cm_interface
