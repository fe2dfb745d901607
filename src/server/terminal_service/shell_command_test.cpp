// test-label: services
// Which shell a terminal runs and the environment it gets, on made-up machines.

#include "src/server/terminal_service/shell_command.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace vantor::server::terminal_service {
namespace {

struct Machine {
  std::map<std::string, std::string> env;
  std::set<std::string> files;
  std::set<std::string> locales{"C.UTF-8", "en_US.UTF-8"};

  ShellHost host() const {
    return ShellHost{
        .env = [this](const std::string& n) -> std::optional<std::string> {
          auto it = env.find(n);
          if (it == env.end()) return std::nullopt;
          return it->second;
        },
        .exists = [this](const std::string& p) { return files.contains(p); },
        .has_locale = [this](const std::string& l) { return locales.contains(l); },
    };
  }
};

std::optional<std::string> set_value(const ShellCommand& c, const std::string& name) {
  for (const auto& [n, v] : c.set_env) {
    if (n == name) return v;
  }
  return std::nullopt;
}

TEST(ShellCommand, TheShellIsTheServersOrTheFirstThatExistsAndRunsAsALoginShell) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::set<std::string> files;
    std::string shell;
  };
  const Case cases[] = {
      {"SHELL wins", {{"SHELL", "/usr/bin/fish"}}, {"/bin/bash"}, "/usr/bin/fish"},
      {"an empty SHELL counts as unset", {{"SHELL", ""}}, {"/bin/bash", "/bin/sh"}, "/bin/bash"},
      {"zsh before sh", {}, {"/bin/zsh", "/bin/sh"}, "/bin/zsh"},
      {"sh when only sh exists", {}, {"/bin/sh"}, "/bin/sh"},
      {"sh when none exists", {}, {}, "/bin/sh"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m{c.env, c.files};
    const auto command = shell_command(m.host());
    EXPECT_EQ(command.program, c.shell);
    EXPECT_EQ(command.args, std::vector<std::string>{"-l"});
  }
}

TEST(ShellCommand, TermFollowsTheTerminfoDatabase) {
  const std::pair<std::set<std::string>, std::string> cases[] = {
      {{"/usr/share/terminfo/x/xterm-256color"}, "xterm-256color"},
      {{"/lib/terminfo/x/xterm-256color"}, "xterm-256color"},
      {{"/usr/share/terminfo/78/xterm-256color"}, "xterm-256color"},
      {{"/usr/share/terminfo/x/xterm"}, "xterm"},
  };
  for (const auto& [files, term] : cases) {
    Machine m{{}, files};
    EXPECT_EQ(set_value(shell_command(m.host()), "TERM"), term) << *files.begin();
  }
}

TEST(ShellCommand, ANonUtf8LocaleGetsAUtf8CharacterType) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::set<std::string> locales;
    std::optional<std::string> ctype;  // LC_CTYPE set, LC_ALL removed; nothing: no change
  };
  const Case cases[] = {
      {"a UTF-8 LANG changes nothing", {{"LANG", "de_DE.UTF-8"}}, {"en_US.UTF-8"}, std::nullopt},
      {"utf8 in any case counts", {{"LC_CTYPE", "en_GB.Utf8"}}, {"en_US.UTF-8"}, std::nullopt},
      {"nothing set", {}, {"en_US.UTF-8"}, "en_US.UTF-8"},
      {"LC_ALL without UTF-8 wins over a UTF-8 LC_CTYPE", {{"LC_ALL", "C"}, {"LC_CTYPE", "en_US.UTF-8"}},
       {"en_US.UTF-8"}, "en_US.UTF-8"},
      {"a set but empty LC_ALL decides", {{"LC_ALL", ""}, {"LANG", "fr_FR.UTF-8"}}, {"en_US.UTF-8"}, "en_US.UTF-8"},
      {"C.UTF-8 when en_US.UTF-8 is not installed", {{"LANG", "POSIX"}}, {"C.UTF-8"}, "C.UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m{c.env, {}, c.locales};
    const auto command = shell_command(m.host());
    EXPECT_EQ(set_value(command, "LC_CTYPE"), c.ctype);
    EXPECT_EQ(command.unset_env, c.ctype ? std::vector<std::string>{"LC_ALL"} : std::vector<std::string>{});
    for (const char* other : {"LC_ALL", "LANG"}) EXPECT_EQ(set_value(command, other), std::nullopt);
  }
}

TEST(ShellCommand, Utf8LocaleNames) {
  for (const char* yes : {"en_US.UTF-8", "C.utf8", "x.uTf-8", "UTF8"}) EXPECT_TRUE(is_utf8_locale(yes)) << yes;
  for (const char* no : {"", "C", "en_US.ISO-8859-1", "UTF-16", "UTF_8"}) EXPECT_FALSE(is_utf8_locale(no)) << no;
}

}  // namespace
}  // namespace vantor::server::terminal_service
