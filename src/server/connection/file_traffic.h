#pragma once

// File-transfer traffic of one controlled-side connection. The connection manager process does
// the file work of a session (it runs as the logged-in user): the peer's file actions go to it
// as file-system requests, and its results come back here to be relayed to the peer. Read jobs
// whose data lives in this process (print jobs) run here, driven by the connection's file
// timer. Remove actions are staged and reported to the manager's transfer log in batches.

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/error.h"
#include "proto/message.pb.h"
#include "src/server/connection/cm_link.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace vantor::server {

// A read job this process runs itself: the files the peer downloads from it.
class ReadJob {
 public:
  virtual ~ReadJob() = default;
  virtual int32_t id() const = 0;
  // The job's file list as the peer gets it (id, path, entries).
  virtual const zqh::FileDirectory& files() const = 0;
  // The peer's answer to a digest: skip the file or resume at a block.
  virtual void confirm(const zqh::FileTransferSendConfirmRequest& request) = 0;
  // The job's status line for the manager's transfer log.
  virtual std::string status_json(bool cancelled) const = 0;
};
using ReadJobs = std::vector<std::shared_ptr<ReadJob>>;

// What a read job is built from.
struct ReadJobRequest {
  zqh::FileTransferSendRequest request;
  ConnId conn_id = 0;
  bool overwrite_detection = false;
  std::optional<std::string> data;  // a print job's bytes; none: the files under the path
};

// The file-transfer job library and the manager's file-count limit, as the connections use
// them. The process installs the real ones; tests put fakes in their place.
struct FileJobServices {
  // Builds a read job; an error text for a path or name that cannot be served.
  std::function<zqh_common::Result<std::shared_ptr<ReadJob>>(const ReadJobRequest&)> new_read =
      [](const ReadJobRequest&) -> zqh_common::Result<std::shared_ptr<ReadJob>> {
    return zqh_common::Error::other("file transfer jobs are not available");
  };
  // One step over the read jobs: messages for the peer go to `send`; the result is a transfer
  // log text (may be empty) or an error that ends the connection. Finished jobs leave `jobs`.
  std::function<zqh_common::Result<std::string>(ReadJobs& jobs, const std::function<void(zqh::Message)>& send)>
      handle_read_jobs = [](ReadJobs& jobs, const std::function<void(zqh::Message)>&) -> zqh_common::Result<std::string> {
    jobs.clear();
    return std::string();
  };
  // The JSON array of the jobs' states.
  std::function<std::string(const ReadJobs&)> serialize_transfer_jobs = [](const ReadJobs&) { return std::string("[]"); };
  // The print job kept for a path, taken (a job is printed once).
  std::function<std::optional<std::string>(const std::string& path)> take_print_job = [](const std::string&) {
    return std::optional<std::string>();
  };
  // Nothing when `count` files may be transferred, else the refusal text.
  std::function<std::optional<std::string>(uint64_t count)> check_file_transfer_max_files;
};
FileJobServices& file_job_services();

// Kinds of file-transfer audit records.
enum class FileAuditType : uint32_t { Send = 0, Receive = 1 };

// Where file traffic goes: the peer, the connection manager, the audit service.
struct FileTrafficLinks {
  ConnId conn_id = 0;
  std::function<void(zqh::Message)> send;
  std::function<void(ToCm)> to_cm;
  std::function<void(FileAuditType, const zqh::FileDirectory&)> audit;
  // True once no connection manager can serve requests any more (none could be started, or its
  // link ended); unset: one always can.
  std::function<bool()> manager_gone;
};

// What the peer is told for a file request that no connection manager is left to serve.
inline constexpr std::string_view kNoFileManager = "The connection manager is not running";

class FileTraffic {
 public:
  explicit FileTraffic(FileTrafficLinks links) : links_(std::move(links)) {}

  // --- the peer's messages ---
  // One file action; `peer_version` is the peer's version number (major*1e6 + minor*1e3 + patch).
  void on_file_action(const zqh::FileAction& action, int32_t peer_version);
  // Blocks, digests, completions and errors of the jobs the peer runs with this side.
  void on_file_response(const zqh::FileResponse& response);

  // --- the connection manager's results ---
  // A file result of the manager: relayed when it is for this connection, dropped when it is
  // another's. False for items that are not file results.
  bool relay(const FromCm& item);
  void relay_read_job_init(const CmReadJobInitResult& r);
  void relay_file_block(const CmFileBlock& r);
  void relay_read_done(const CmFileReadDone& r);
  void relay_read_error(const CmFileReadError& r);
  void relay_digest(const CmFileDigest& r);
  void relay_all_files(const CmAllFilesResult& r);

  void request_read_dir(const std::string& dir, bool include_hidden);
  void request_read_empty_dirs(const std::string& dir, bool include_hidden);
  void start_local_read_job(const ReadJobRequest& request);
  // The manager went away: the downloads it was reading fail at the peer instead of waiting.
  void on_manager_gone();

  // --- the file permission switched off ---
  // The downloads in flight end: the manager stops reading, the peer's jobs fail with `text`.
  void end_downloads(const std::string& text);
  // A file message of the peer that is not served without the permission. A job it belongs
  // to fails at both ends with `text` (once per job) rather than being dropped silently: an
  // upload would otherwise look finished at the peer while the file here stays incomplete.
  void refuse(const zqh::Message& msg, const std::string& text);

  // --- the remove log ---
  CmFileTransferLog log_file_removed(int32_t id, const std::string& path, zqh_common::Clock::TimePoint now);
  CmFileTransferLog log_dir_removed(int32_t id, const std::string& path, zqh_common::Clock::TimePoint now);
  // The staged records once a whole second passed since the last remove action, or once they
  // are kRemoveLogHeld; else nothing.
  std::vector<CmFileTransferLog> flush_remove_log(zqh_common::Clock::TimePoint now);

  // --- the file timer ---
  bool has_read_jobs() const { return !read_jobs_.empty(); }
  // One step of the local read jobs; an error ends the connection.
  zqh_common::Result<void> step_read_jobs();

  // Whether a transfer happened on this connection (the manager keeps its record then).
  bool file_transferred() const { return file_transferred_; }
  bool is_pending(int32_t id) const { return pending_reads_.contains(id); }

 private:
  struct RemoveRecord {
    int32_t id = 0;
    std::string path;
  };
  void send_error(int32_t id, const std::string& text, int32_t file_num);
  void send_fs(FsRequest request);
  // The peer's answer to a request that nobody can serve, for the requests it waits on.
  void refuse_unserved(const FsRequest& request);
  CmFileTransferLog remove_item(const RemoveRecord& r, bool dir) const;
  ReadJobs::iterator find_read_job(int32_t id);
  void cancel(int32_t id);
  void send_confirm(const zqh::FileTransferSendConfirmRequest& confirm);

  FileTrafficLinks links_;
  // Read jobs handed to the manager whose traffic may still reach the peer.
  std::unordered_set<int32_t> pending_reads_;
  ReadJobs read_jobs_;
  // Jobs of the peer already failed for want of the permission.
  std::unordered_set<int32_t> refused_jobs_;
  std::vector<RemoveRecord> removed_files_, removed_dirs_;
  std::optional<zqh_common::Clock::TimePoint> last_remove_;
  bool file_transferred_ = false;
};

// Remove records held for the next whole second without a removal: past them they go out at
// the next look.
inline constexpr size_t kRemoveLogHeld = 10'000;

// Peers from version "1.1.10" on (major × 10⁶ + minor × 10³ + patch) get overwrite detection
// on the jobs they start.
inline constexpr int32_t kNewerReadJobVersion = 1'001'010;

}  // namespace vantor::server
