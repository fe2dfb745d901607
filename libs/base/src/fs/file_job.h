#pragma once
// One file-transfer job: a read job on the side that sends files, a write job on the side that
// receives them; both peers keep a job with the same id. A job is owned by the one task that
// owns its list (the session loop, the connection, the connection manager's handler) and is
// never shared; its calls are synchronous file operations made on that task.
//
// Receiving never writes a generic file straight to its destination: the bytes go to
// "<name>.download" beside it, with "<name>.digest" describing the source, and the commit
// renames the staging file within its folder. Where the peer chose the name, no link is
// followed: side files are checked, opened with O_NOFOLLOW (O_EXCL when new) under the
// folder's descriptor, and renamed within it.

#include "libs/base/src/fs/names.h"
#include "libs/base/src/wire/file_job_json.h"

#include <fcntl.h>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace base::fs {

inline constexpr size_t kBlockSize = 131'072;
// What a compressed block may expand to: the block plus room for a peer's own framing.
inline constexpr size_t kMaxBlockDecompressed = kBlockSize + 65'536;

// The content of a compressed file block: nothing when it is not zstd (a frame that holds more or
// less than its header declares is not) or expands past `limit`.
std::optional<std::string> decompress_block(std::string_view data, size_t limit);
// What a print job received into memory may hold: a peer that sends more fails the job and its
// bytes are let go, rather than growing this process without end.
inline constexpr size_t kMaxPrintJobBytes = size_t{256} << 20;

using JobType = zqh::FileTransferSendRequest::FileType;

namespace test_hooks {
// When set, called by a commit once it has found the folder's staging file to be its own and
// before it renames it into place. Set it only while no job commits.
inline std::function<void()> before_commit_rename;
}  // namespace test_hooks

// An owned descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  ~UniqueFd();
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

// In-memory bytes of a print job, with the reader's position.
struct MemoryBytes {
  std::string bytes;
  size_t position = 0;
};
using DataSource = std::variant<std::filesystem::path, MemoryBytes>;

struct DownloadConfirmation {
  bool accepted = false;
  int32_t file_num = 0;
  uint32_t offset = 0;
};

// The receiver's answer to a digest: the local file (or a resumable staging file), or nothing
// at the destination.
struct DigestCheck {
  bool not_exists = false;
  zqh::FileTransferDigest reply;
};

class FileJob {
 public:
  static FileJob new_write(int32_t id, JobType type, std::string remote, DataSource source, int32_t file_num,
                           bool show_hidden, bool is_remote, bool enable_overwrite_detection);
  static Result<FileJob> new_read(int32_t id, JobType type, std::string remote, DataSource source, int32_t file_num,
                                  bool show_hidden, bool is_remote, bool enable_overwrite_detection);

  FileJob(FileJob&&) = default;
  FileJob& operator=(FileJob&&) = default;

  // Replaces a write job's file list; a guarded download keeps the first list it accepted.
  Error set_files(std::vector<zqh::FileEntry> files);
  Error set_files(const Entries& files) { return set_files(std::vector<zqh::FileEntry>(files.begin(), files.end())); }
  // Applies the receiver's answer (skip, start, resume at a byte offset). Never fails; a resume
  // that cannot be prepared is logged and leaves the job without a stream.
  void confirm(const zqh::FileTransferSendConfirmRequest& request);
  void set_file_confirmed(bool value);
  void skip_current_file();
  std::optional<std::string> job_skipped() const;
  void set_finished_size_on_resume();

  std::optional<std::filesystem::path> file_path(std::string_view name) const;
  Result<std::filesystem::path> download_path(int32_t file_num) const;

  // --- reading ---
  Error init_data_stream();
  // (modification seconds, size) of the open file.
  Result<std::pair<uint64_t, uint64_t>> current_file_stamp() const;
  // A block, nothing (waiting or finished), or an error.
  Result<std::optional<zqh::FileTransferBlock>> read_block();

  // --- writing ---
  // Records the sender's digest of one file of a write job: what that file's ".digest" side file
  // describes, and the size its commit expects (the file may have changed since the list).
  void note_peer_digest(const zqh::FileTransferDigest& digest);
  // The controlling side's digest check of a download (resume only for a peer that can).
  Result<DigestCheck> check_download_digest(bool resume_allowed, const zqh::FileTransferDigest& digest);
  Error write_block(const zqh::FileTransferBlock& block);
  // Commits the current staged file of a guarded download.
  Error finalize_download_file();
  // Commits the current staged file; errors are returned (a failed commit fails the job).
  Error finish_download();
  // Removes the current file's side files (cancel, error).
  void remove_download_file();
  // Commits the open staged file when every announced byte of it arrived; why it stays staged
  // otherwise (a file cut short keeps its staging file for a resume).
  Error commit_if_whole();
  // A cancelled write job: the file being received goes, but one that arrived whole and only
  // waited for the next file to be committed is committed first.
  void cancel_download();

  zqh::FileDirectory directory() const;  // {id, path, files}
  FileJobRecord record() const;
  std::string serialize() const { return to_json(record()).dump(); }
  bool is_path_source() const { return std::holds_alternative<std::filesystem::path>(data_source); }
  const std::filesystem::path& path() const { return std::get<std::filesystem::path>(data_source); }
  bool has_stream() const { return stream_.open(); }
  // The print job's bytes (in-memory write jobs); nothing once the job failed.
  std::string take_bytes();

  std::string remote;
  std::vector<zqh::FileEntry> files;
  DataSource data_source;
  uint64_t total_size = 0, finished_size = 0, transferred = 0;
  uint64_t peer_size = 0, peer_modified = 0;
  JobType type = zqh::FileTransferSendRequest::Generic;
  std::optional<DownloadConfirmation> confirmation;
  int32_t id = 0, file_num = 0, conn_id = 0;
  bool show_hidden = false, is_remote = false, is_last_job = false, is_resume = false;
  bool enable_overwrite_detection = false, file_confirmed = false, file_skipped = false, file_is_waiting = false;
  std::optional<bool> default_overwrite_strategy;

 private:
  FileJob() = default;
  // The open file of the current file number (or the in-memory stream), and for a staged write
  // the checked folder it lives in with the destination's name.
  struct Stream {
    UniqueFd file;
    bool memory = false;
    UniqueFd dir;
    std::string name;  // the destination's final component
    bool open() const { return memory || static_cast<bool>(file); }
  };
  Error open_staging_fresh(const std::filesystem::path& p, bool guarded);
  Error resume_staging(const std::filesystem::path& p, uint32_t offset);
  Error commit(const std::filesystem::path& p);
  // Whether the open staging file is still the one its folder names: a second transfer of the
  // same file starts a staging file of its own in its place.
  bool owns_staging() const;
  // The size the sender announced for file `n`: its digest when one came, else the list's.
  uint64_t announced_size(int32_t n) const;
  // The time file `n` takes when it commits: the list's, else its digest's (the connection
  // manager's lists carry no times), else none (0).
  uint64_t announced_modified(int32_t n) const;

  Stream stream_;
  // What the sender's digests announced (size, modification time), by file number, until the
  // file commits. The connection manager hears the next file's digest before the open file
  // commits.
  struct Announced {
    uint64_t size = 0, modified = 0;
  };
  std::map<int32_t, Announced> announced_;
  // A resume (file number, offset) confirmed for a later file of an unguarded write job.
  std::optional<std::pair<int32_t, uint32_t>> pending_resume_;
  // A confirmed resume that could not be prepared (file number, why): that file fails rather
  // than going from its first byte while the peer goes on from the offset.
  std::optional<std::pair<int32_t, std::string>> resume_error_;
  bool reader_ = false;  // made by new_read
  // Why an in-memory write job failed (its data went past kMaxPrintJobBytes): every later block
  // and the job's end report it.
  Error memory_error_;
};

int32_t next_transfer_job_id();
// Removes the first job with `id`, keeping the order of the others.
std::optional<FileJob> remove_job_by_id(std::vector<FileJob>& jobs, int32_t id);
std::filesystem::path join_path_if_name(const std::filesystem::path& base, std::string_view name);

// Removes the file `path` (relative to the folder `dir` when one is given; a link itself, never
// its target); a file that is not there counts as removed.
Error remove_file_if_exists(const std::filesystem::path& path, int dir = AT_FDCWD);

// The connection manager's check of an upload's digest against what lies at `p`.
Result<DigestCheck> check_digest(bool resume_allowed, const std::filesystem::path& p, const zqh::FileTransferDigest& digest);

// Drives every read job one step: digests, blocks, done and error messages go to `send`, which
// returns false when the peer's queue is closed (that ends the call with an error). The result
// is the status text of the last job that finished, if any; finished jobs leave `jobs`.
Result<std::optional<std::string>> handle_read_jobs(std::vector<FileJob>& jobs,
                                                    const std::function<bool(zqh::Message)>& send);

std::string serialize_transfer_jobs(const std::vector<FileJob>& jobs);
std::string serialize_transfer_job_status(const FileJob& job, bool done, bool cancel, const std::string& error);

// Message builders.
zqh::Message new_send(int32_t id, const std::string& path, int32_t file_num, bool include_hidden, JobType type);
zqh::Message new_receive(int32_t id, const std::string& path, int32_t file_num, const std::vector<zqh::FileEntry>& files,
                         uint64_t total_size);
zqh::Message new_send_confirm(const zqh::FileTransferSendConfirmRequest& request);
zqh::Message new_dir(int32_t id, const zqh::FileDirectory& directory);
zqh::Message new_done(int32_t id, int32_t file_num);
// An error answer carrying an error of this layer (an `Error`, or a `Result`'s error text).
zqh::Message new_error(int32_t id, const Error& error, int32_t file_num);
zqh::Message new_error_string(int32_t id, const std::string& text, int32_t file_num);
// An error answer carrying what a failed task threw: an exception's text, else "unknown error".
zqh::Message new_error_boxed(int32_t id, const std::exception_ptr& error, int32_t file_num);
zqh::Message new_one_way_file_transfer_error(int32_t id);

}  // namespace base::fs
