#pragma once

// Starting helper programs and our own root scripts. A script runs as root through pkexec, which
// shows the administrator prompt; every value reaches it as a positional parameter of `sh -c`
// ("$1", "$2", ...), never as part of the script text, so no value can change what it runs.
// Blocking: the caller's thread waits for the program, the prompt included.

#include "libs/zqh_common/src/error.h"

#include <string>
#include <string_view>
#include <vector>

namespace vantor::platform {

// How a program ended, with what it wrote when the caller asked for its output.
struct ProgramRun {
  int status = 0;  // the exit status; -1 when a signal ended it
  std::string out, err;
};

// Starts `args` (no shell; args[0] is searched in PATH) and waits for it; with `capture` its
// standard output and error are kept. An error only when it could not start.
zqh_common::Result<ProgramRun> run_program(const std::vector<std::string>& args, bool capture = false);

// `script` as root through `pkexec` ("/bin/sh -c script sh args...").
zqh_common::Result<ProgramRun> run_as_administrator(const std::string& pkexec, std::string_view script,
                                                    const std::vector<std::string>& args, bool capture = false);

}  // namespace vantor::platform
