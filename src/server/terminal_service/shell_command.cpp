#include "src/server/terminal_service/shell_command.h"

#include "src/server/terminal_service/log.h"

#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

namespace vantor::server::terminal_service {
namespace {

// Where terminfo databases keep xterm-256color: the letter layout of Debian's ncurses and the
// hexadecimal layout some other builds use.
constexpr const char* kXterm256Entries[] = {
    "/etc/terminfo/x/xterm-256color",       "/lib/terminfo/x/xterm-256color",
    "/usr/share/terminfo/x/xterm-256color", "/usr/share/terminfo/78/xterm-256color",
};

}  // namespace

ShellHost this_host() {
  return ShellHost{
      .env = [](const std::string& name) -> std::optional<std::string> {
        const char* v = std::getenv(name.c_str());
        if (!v) return std::nullopt;
        return std::string(v);
      },
      .exists = [](const std::string& path) {
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
      },
      .has_locale = [](const std::string& name) {
        locale_t loc = newlocale(LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(0));
        if (!loc) return false;
        freelocale(loc);
        return true;
      },
  };
}

bool is_utf8_locale(std::string_view value) {
  std::string upper(value);
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  return upper.find("UTF-8") != std::string::npos || upper.find("UTF8") != std::string::npos;
}

ShellCommand shell_command(const ShellHost& host) {
  ShellCommand command;
  if (auto shell = host.env("SHELL"); shell && !shell->empty()) {
    command.program = *shell;
  } else {
    command.program = "/bin/sh";
    for (const char* candidate : {"/bin/bash", "/bin/zsh", "/bin/sh"}) {
      if (host.exists(candidate)) {
        command.program = candidate;
        break;
      }
    }
  }
  ZLOG_DEBUG(kLog, "Using shell: {}", command.program);

  command.args = {"-l"};
  ZLOG_DEBUG(kLog, "Added -l flag for Linux login shell");

  const bool xterm256 = std::any_of(std::begin(kXterm256Entries), std::end(kXterm256Entries),
                                    [&](const char* path) { return host.exists(path); });
  const std::string term = xterm256 ? "xterm-256color" : "xterm";
  command.set_env.emplace_back("TERM", term);
  ZLOG_DEBUG(kLog, "Set TERM={} for Linux PTY", term);

  std::optional<std::string> locale;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    if ((locale = host.env(name))) break;
  }
  if (!locale || !is_utf8_locale(*locale)) {
    const std::string ctype = host.has_locale("en_US.UTF-8") ? "en_US.UTF-8" : "C.UTF-8";
    command.unset_env.emplace_back("LC_ALL");
    command.set_env.emplace_back("LC_CTYPE", ctype);
    ZLOG_DEBUG(kLog, "Set LC_CTYPE={} for Linux PTY", ctype);
  }

  if (auto home = host.env("HOME"); home && !home->empty()) command.working_dir = *home;
  return command;
}

}  // namespace vantor::server::terminal_service
