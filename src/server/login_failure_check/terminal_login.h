#pragma once

// The one-time check a terminal-session login makes of the terminal service it names: a service
// that runs in user mode cannot be reached by this connection, which carries no service token.

#include "src/server/connection/conn_handle.h"
#include "src/server/connection/terminal_link.h"

#include <optional>
#include <string>

namespace vantor::server::login_failure_check {

inline constexpr const char* kTerminalUserMismatch = "Terminal service user mismatch detected.";

// Runs once per connection (later calls let the login go on): marks the session's terminal user
// token as set, and refuses when the named service runs in user mode. The refusal text goes to
// the peer as a login error; one second later the caller ends the connection.
std::optional<std::string> check_terminal_login(TerminalSession& session, bool is_terminal, ConnId conn_id,
                                                const std::string& ip);

}  // namespace vantor::server::login_failure_check
