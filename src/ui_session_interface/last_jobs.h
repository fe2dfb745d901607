#pragma once

// The transfer jobs that the peer's profile saved, offered to the user interface again when a
// file-transfer window opens: one "load_last_job" event per job, uploads first.

#include "src/client/session.h"

#include <cstdint>
#include <string>

namespace vantor::ui_session_interface {

// The event text of one saved job: unchanged on the first connection of a session; after a
// reconnect the job is marked to start by itself ("auto_start") when its text ends in "}".
std::string last_job_text(const std::string& saved, uint64_t reconnect_count);

// Reads the peer's profile afresh and pushes its saved jobs to the session's views.
void load_last_jobs(client::Session& session);

}  // namespace vantor::ui_session_interface
