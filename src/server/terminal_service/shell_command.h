#pragma once

// Which shell a terminal runs and with which environment changes: the server's SHELL, else the
// first of bash, zsh and sh that exists; always a login shell; TERM xterm-256color when the
// terminfo database has it; and a UTF-8 character type unless the server's locale already is
// one. The inputs come through ShellHost so that the choice can be checked against any machine.

#include "src/server/terminal_service/pty.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::server::terminal_service {

// What the choice reads of the server process and the machine.
struct ShellHost {
  std::function<std::optional<std::string>(const std::string& name)> env;
  // A file system entry exists at the path.
  std::function<bool(const std::string& path)> exists;
  // The C library can load the locale.
  std::function<bool(const std::string& locale)> has_locale;
};

// This process and this machine.
ShellHost this_host();

// True when the value, upper-cased, contains "UTF-8" or "UTF8".
bool is_utf8_locale(std::string_view value);

ShellCommand shell_command(const ShellHost& host);

}  // namespace vantor::server::terminal_service
