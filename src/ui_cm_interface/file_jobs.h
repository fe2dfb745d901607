#pragma once

// The connection manager's file work for one connection of a file-transfer session: it runs as
// the logged-in user, so the connection hands it every file-system request of the peer. Uploads
// of the peer become write jobs (staged, checked and committed here); downloads become read
// jobs that a timer step advances one block at a time. Answers the connection forwards as they
// are travel as `CmRawMessage`; the setup of a read job, its blocks, digests and end travel as
// their own results. Not thread-safe: one owner calls `serve` and `step_read_jobs` in turn.

#include "libs/base/src/fs/file_job.h"
#include "src/ipc/connection.h"
#include "src/server/connection/cm_link.h"

#include <functional>
#include <string>
#include <vector>

namespace vantor::ui_cm_interface {

class CmFileJobs {
 public:
  // `tx` carries answers to the connection; `transfer_log` gets one JSON text per job that
  // finishes, fails or is cancelled (may be empty). `frame_limit` is the largest frame the
  // connection writes: an answer whose JSON form would not fit fails its request instead.
  CmFileJobs(server::ConnId conn_id, std::function<void(server::FromCm)> tx,
             std::function<void(std::string)> transfer_log = nullptr, uint64_t frame_limit = ipc::kFrameLimit);
  // The connection's uploads end with it, as with `new_run`.
  ~CmFileJobs();
  CmFileJobs(const CmFileJobs&) = delete;
  CmFileJobs& operator=(const CmFileJobs&) = delete;

  void serve(const server::FsRequest& request);
  // The answer to a request whose blocking task failed with `error` (an exception out of
  // `serve`): the setup of a read job or a whole file list answers "Err", a folder listing
  // answers the peer with the error; any other request is only logged.
  void serve_failed(const server::FsRequest& request, const std::string& error);
  // One timer step: at most one block of one read job.
  void step_read_jobs();
  bool has_read_jobs() const { return !read_jobs_.empty(); }
  // The connection's loop starts again (a login, an accepted login): the uploads of the last
  // run are dropped; a file of theirs that arrived whole is committed, one cut short keeps its
  // staging file for a later job to resume. The read jobs carry over and answer under
  // `conn_id` from now on.
  void new_run(server::ConnId conn_id);
  // The JSON arrays of the jobs, for the window's transfer log.
  std::string read_jobs_json() const;
  std::string write_jobs_json() const;

 private:
  // False, with nothing sent, when the message is too large for one frame of the connection.
  bool send_peer(const zqh::Message& msg);
  // The refusal of an answer carrying `bytes` (plus `overhead` bytes of JSON around them) that
  // would not fit one frame; nothing when it fits.
  std::optional<std::string> too_large(const std::string& bytes, uint64_t overhead) const;
  void send_done_or_error(const std::optional<std::string>& error, int32_t id, int32_t file_num);
  // Logs why an ended job's open file stayed staged (`FileJob::commit_if_whole`), if it did.
  void log_kept(const base::fs::FileJob& job, const std::optional<std::string>& kept);
  void drop_write_jobs();
  // Ends a write job on an error for its file `failed_file` (the caller tells the peer): a file
  // that arrived whole before it is committed, a file cut short stays staged for a resumed job.
  // False when there is no such job.
  bool end_failed_write(int32_t id, int32_t failed_file, const std::string& error);
  void log_job(const base::fs::FileJob& job, bool done, bool cancel, const std::string& error);
  base::fs::FileJob* find(std::vector<base::fs::FileJob>& jobs, int32_t id);

  server::ConnId conn_id_;
  std::function<void(server::FromCm)> tx_;
  std::function<void(std::string)> transfer_log_;
  uint64_t frame_limit_;
  std::vector<base::fs::FileJob> read_jobs_, write_jobs_;
};

}  // namespace vantor::ui_cm_interface
