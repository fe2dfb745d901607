#pragma once

// The transfer jobs a file-transfer session keeps across connections: a connection that ends
// with jobs unfinished saves them in the peer's profile, and the next file-transfer window
// gets them back from there, one "load_last_job" event per job, uploads first.

#include "src/client/io_loop/file_jobs.h"
#include "src/client/session.h"

#include <cstdint>
#include <string>

namespace vantor::client {

// The event text of one saved job: unchanged on the first connection of a session; after a
// reconnect the job is marked to start by itself ("auto_start") when its text ends in "}".
std::string last_job_text(const std::string& saved, uint64_t reconnect_count);

// Reads the peer's profile afresh and pushes its saved jobs to the session's views.
void load_last_jobs(Session& session);

// Replaces the profile's saved jobs by the unfinished file jobs of `jobs` (print jobs are not
// kept); the profile is stored only when the lists changed.
void save_unfinished_jobs(Session& session, const FileJobs& jobs);

}  // namespace vantor::client
