#pragma once

// Background downloads: a registry of jobs keyed by id (the UI polls progress through it) and
// the job itself, one HTTPS GET into a new file or into memory with a size check against the
// size announced in advance. Each job runs on a thread of its own; the registry's one lock is
// held only for short copies and updates and while a job creates its file, never across
// network waits or writes.
//
// Cancelling signals the job's cancel channel; removing the entry closes it. The job notices
// while the server's TLS is being probed, while it waits for the answer or between chunks, and
// its thread then drops the entry and deletes the partial file. A failed job keeps its entry
// (with the error) and its file. A job only ever touches its own entry: once removed, a newer
// job under the same id is not its own.

#include "libs/zqh_common/src/error.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantor::zqhs_http {

using zqh_common::Result;

// The sending end of a job's cancel channel; the job holds a weak reference to it, so that a
// dropped entry counts as a signal too.
struct CancelSignal {
  std::atomic<bool> signalled{false};
};
using CancelReceiver = std::weak_ptr<CancelSignal>;

struct DownloadData {
  std::vector<uint8_t> data;
  std::optional<std::filesystem::path> path;
  std::optional<uint64_t> total_size;
  uint64_t downloaded_size = 0;
  bool finished = false;
  std::optional<std::string> error;
};

// A snapshot of a job: "data" only once an in-memory job finished; or "Downloader not found".
Result<DownloadData> get_download_data(const std::string& id);
// {"data", "path", "total_size", "downloaded_size", "finished", "error"}, the empty optional
// members left out; an error for a path that is not valid UTF-8.
Result<std::string> download_data_json(const DownloadData& data);

// Registers a job and starts its thread. An unfailed job for the same id is reused when URL,
// path, size and the expected digest agree, else refused ("Existing download job does not
// match requested artifact"); a failed one, or one cancelled before it finished, is replaced
// (its file deleted). A file already at `path` is deleted and the parent folders created. The
// digest is recorded, not checked here: whoever uses the file checks it.
Result<void> download_file(const std::string& id, const std::string& url,
                           const std::optional<std::filesystem::path>& path, uint64_t total_size,
                           const std::string& sha256 = {});
// Signals the job to stop; nothing for an unknown id.
void cancel_downloader(const std::string& id);
// Drops the entry (a running job sees its channel closed).
void remove_downloader(const std::string& id);

// For tests: runs in a job once the answer's status is accepted, just before the job looks at
// its cancel signal a last time and creates its file; an empty function removes it.
void set_before_create_hook_for_tests(std::function<void()> hook);

// One job: true when the whole body arrived with the expected size, false when cancelled.
Result<bool> run_download_job(const std::string& url, const std::optional<std::filesystem::path>& path,
                              const std::string& id, uint64_t expected_size, const CancelReceiver& cancel);
// The body of a job's thread: runs the job and records its outcome in the registry.
void run_download_thread(const std::string& id, const std::string& url,
                         const std::optional<std::filesystem::path>& path, uint64_t expected_size,
                         CancelReceiver cancel);

}  // namespace vantor::zqhs_http
