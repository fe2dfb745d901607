#pragma once
// The controlling side's file-transfer jobs of one connection: downloads are write jobs fed by
// the peer's blocks, uploads are read jobs that the loop's file timer advances, and remove jobs
// hold the listing of a folder being deleted. The session loop owns one `FileJobs` and calls
// it on its own task only; each call returns the messages for the peer, in order, and reports
// outcomes to the user interface through the session's event sink. The decision about an
// existing file is always taken here: by the resume rule, the job's remembered answer, or the
// user ("override_file_confirm").

#include "libs/base/src/fs/file_job.h"
#include "libs/zqh_common/src/async/clock.h"
#include "src/client/session.h"

#include <map>
#include <set>
#include <vector>

namespace vantor::client {

class FileJobs {
 public:
  // What the loop knows of the peer when a call runs.
  struct Peer {
    int64_t version = 0;  // get_version_number of its version text
    bool windows = false;
  };
  using Out = std::vector<zqh::Message>;

  explicit FileJobs(SessionEventSink& sink);

  Out handle(const request::SendFiles& r, const Peer& peer);
  Out handle(const request::AddJob& r, const Peer& peer);
  Out handle(const request::ResumeJob& r);
  Out handle(const request::SetConfirmOverrideFile& r);
  Out handle(const request::ReadDirToRemove& r);
  Out handle(const request::RemoveFile& r);
  Out handle(const request::RemoveAllEmptyDirs& r);
  Out handle(const request::CreateDir& r);
  Out handle(const request::RenameFile& r);
  // Tells the peer and drops every job with `id`; a download's staging files go.
  Out cancel_job(int32_t id);

  // The peer's answers: listings, blocks, digests, done and error notices.
  Out on_response(const zqh::FileResponse& response, const Peer& peer);

  // The peer's own start answer for an upload (its side had no file of that name).
  void on_peer_confirm(const zqh::FileTransferSendConfirmRequest& request);

  // One step of the uploads (the loop's file timer runs it while uploads exist).
  Out step_read_jobs();
  bool has_read_jobs() const { return !read_jobs_.empty(); }
  // Progress of every job, at most once a second.
  void report_job_progress(zqh_common::Clock::TimePoint now);

  const std::vector<base::fs::FileJob>& write_jobs() const { return write_jobs_; }
  const std::vector<base::fs::FileJob>& read_jobs() const { return read_jobs_; }

 private:
  struct RemoveJob {
    std::vector<zqh::FileEntry> files;
    std::string path;
    bool is_remote = false;
  };
  void handle_job_status(int32_t id, int32_t file_num, const std::optional<std::string>& error);
  // Drops the open questions of job `id`: it ended, and its answers go nowhere.
  void forget_questions(int32_t id);
  // Ends job `id` on `error`: the peer is told to cancel it, the user gets the error.
  Out fail_job(int32_t id, const std::string& error);
  base::fs::FileJob* find(std::vector<base::fs::FileJob>& jobs, int32_t id);
  // The job with `id` that the user has started: a waiting one has asked nothing of the peer yet.
  base::fs::FileJob* find_started(std::vector<base::fs::FileJob>& jobs, int32_t id);
  Out on_dir(zqh::FileDirectory dir, const Peer& peer);
  Out on_block(const zqh::FileTransferBlock& block);
  Out on_done(const zqh::FileTransferDone& done);
  Out on_error(const zqh::FileTransferError& error);
  Out on_upload_digest(const zqh::FileTransferDigest& digest);
  Out on_download_digest(const zqh::FileTransferDigest& digest, const Peer& peer);
  // Resume, the remembered answer or the user: the answer to apply, or nothing while the user
  // is asked.
  std::optional<zqh::FileTransferSendConfirmRequest> decide(base::fs::FileJob& job, const zqh::FileTransferDigest& d,
                                                            const std::string& read_path, bool is_upload);

  SessionEventSink& sink_;
  std::vector<base::fs::FileJob> read_jobs_, write_jobs_;
  std::map<int32_t, RemoveJob> remove_jobs_;
  // Jobs cancelled here: a done or error of the peer's that crossed the cancel is not reported.
  std::set<int32_t> cancelled_;
  // The questions about an existing file that wait for the user's answer (job id, file number):
  // the peer waits for that answer too, so a digest it repeats meanwhile asks nothing more.
  std::set<std::pair<int32_t, int32_t>> asked_;
  zqh_common::Clock::TimePoint status_instant_;
  std::map<int32_t, uint64_t> status_transferred_;
};

// Peers from "1.1.10" on confirm each file before its blocks; from "1.4.2" on they resume.
inline constexpr int64_t kOverwriteDetectionVersion = 1'001'010;
inline constexpr int64_t kResumeVersion = 1'004'002;

}  // namespace vantor::client
