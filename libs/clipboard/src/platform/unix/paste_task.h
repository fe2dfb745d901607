#pragma once

// Pasting files the peer copied: once the paste observer has seen the placeholder copied into
// a folder, the peer is asked for its descriptor list, and the listed folders and files are
// created there one after the other. Each file is fetched in ranges of at most 4 MiB, one
// request outstanding, into a staging file next to its destination, then renamed into place
// with its time set. A peer silent for 5 s of clock time, or four failed answers, fail the
// task; a failure deletes only the open staging file.
//
// Threads: the caller of the context (descriptor list, responses queued), the observer's
// worker (`on_file_pasted`) and the response thread. Locks: the runner's mutex before the task
// holder's and before the pending paste's; the response thread takes only the stop record's
// and the task holder's, never both at once.

#include "libs/clipboard/src/clip_file.h"
#include "libs/clipboard/src/error.h"
#include "libs/clipboard/src/file_context.h"
#include "libs/clipboard/src/platform/unix/filetype.h"
#include "libs/zqh_common/src/async/clock.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace clipboard::platform::unix {

inline constexpr uint64_t kPasteRange = 4 * 1024 * 1024;
inline constexpr size_t kPasteWriteBuffer = 8 * 1024 * 1024;
inline constexpr auto kPeerSilence = std::chrono::seconds(5);
inline constexpr int kFailedResponsesAllowed = 3;
inline constexpr char kStagingSuffix[] = ".lmdownload";

// A placeholder handed out and, once seen, where its copy appeared.
struct PasteObserverInfo {
  std::string src;
  std::string dst;
  int32_t format_id = 0;
  int32_t conn_id = 0;  // 0: every connection
  bool operator==(const PasteObserverInfo&) const = default;
};

struct ContentsResponse {
  std::string data;
  int32_t conn_id = 0;
  int32_t msg_flags = 0;
  int32_t stream_id = 0;
};

// An open staging file written through a buffer.
class StagingWriter {
 public:
  explicit StagingWriter(int fd) : fd_(fd) { buf_.reserve(kPasteWriteBuffer); }
  StagingWriter(const StagingWriter&) = delete;
  StagingWriter& operator=(const StagingWriter&) = delete;
  ~StagingWriter();
  std::error_code write(std::string_view data);
  std::error_code flush();

 private:
  int fd_;
  std::string buf_;
};

struct PasteTask {
  std::filesystem::path download_path;  // the open staging file; empty when none
  std::unique_ptr<StagingWriter> writer;
  std::optional<CliprdrError> error;
  zqh_common::Clock::TimePoint last_request_at;
  uint64_t offset = 0;
  uint64_t total_size = 0;
  uint64_t received = 0;
  uint64_t current_size = 0;
  int32_t current_index = -1;
  int32_t writing_index = -1;
  bool canceled = false;
  std::filesystem::path target_dir;
  std::vector<FileDescription> files;

  bool active() const {
    return !canceled && !error && current_index < static_cast<int32_t>(files.size());
  }
  std::optional<CliprdrError> advance(uint64_t n);
  std::optional<CliprdrError> send_next_request();
  std::optional<CliprdrError> finish_current_file();
  void finish();
  void fail(CliprdrError e);
  void cleanup();

 private:
  std::optional<CliprdrError> download();
};

// The paste task of one file-clipboard context with its response thread.
class PasteTaskRunner {
 public:
  PasteTaskRunner();
  ~PasteTaskRunner();  // ends the response thread (within one 300 ms wait)
  PasteTaskRunner(const PasteTaskRunner&) = delete;
  PasteTaskRunner& operator=(const PasteTaskRunner&) = delete;

  // The observer saw the placeholder `info.src` copied to `info.dst`.
  void on_file_pasted(const PasteObserverInfo& info);
  // The peer's descriptor list for the last paste: taken once, and only from the connection the
  // paste asked (any connection when it asked them all).
  std::optional<CliprdrError> handle_format_data_response(int32_t conn_id, int32_t msg_flags,
                                                          const std::string& format_data);
  void forward_file_contents_response(ContentsResponse response);
  bool has_active_task();
  std::optional<PasteProgress> progress();
  void cancel();
  // Ends the paste that waits for or fetches files from connection `conn_id`, if any.
  void cancel_for(int32_t conn_id);
  // The runner's own lock, held by an offer while it checks for an active task.
  std::mutex& mutex() { return mu_; }

 private:
  void run_responses();

  std::mutex mu_;
  std::mutex pending_mu_;
  std::optional<PasteObserverInfo> pending_;
  std::mutex task_mu_;
  std::optional<PasteTask> task_;
  std::mutex queue_mu_;
  std::condition_variable queue_cv_;
  std::deque<ContentsResponse> queue_;
  bool exit_ = false;  // under queue_mu_
  std::thread thread_;
};

// Path helpers of the paste, exposed for tests.
CliprdrResult<std::filesystem::path> join_paste_path(const std::filesystem::path& target_dir, std::string_view name);
// `path` when nothing is there, else the first free variant: "name (i)" for folders and names
// without an extension, "stem-i.ext" otherwise; nothing when all are taken.
std::optional<std::filesystem::path> free_file_name(const std::filesystem::path& path, bool is_dir);

}  // namespace clipboard::platform::unix
