#pragma once

// The built-in client configuration of this build, written into the option tables once at
// process start, and read access to the built-in settings.

#include <array>
#include <string>
#include <string_view>

namespace vantor::common {

// Build settings. Empty by default: nothing leaves the machine until a user configures a
// rendezvous server (with its key) or an API server.
inline constexpr std::string_view kBuiltinRendezvousHost = "";
inline constexpr std::string_view kBuiltinRendezvousKey = "";
inline constexpr std::string_view kBuiltinApiServer = "";

// Writes the built-in rows into the option tables (idempotent). Call before any option is read.
void apply_custom_client_config();

// The value of `key` in the built-in settings; empty when absent.
std::string builtin_option_value(const std::string& key);

// True when this build's application name is not the stock "Lumeo".
bool is_custom_client();

// SHA-256 of the machine identifier (sent with login requests for trusted devices).
std::array<uint8_t, 32> hashed_machine_uid();

}  // namespace vantor::common
