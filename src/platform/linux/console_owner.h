#pragma once

// Who owns the console: the user of the active session on the machine's first seat, as the
// login manager reports it. Blocking (asks the login manager); any thread.

#include <string>
#include <string_view>

namespace vantor::platform {

// With "-l" the user's name, with "-n" the numeric user id; empty when no session is active,
// the user cannot be looked up, or the flag is another one.
std::string get_console_owner(std::string_view flag);

}  // namespace vantor::platform
