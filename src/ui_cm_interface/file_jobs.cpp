#include "src/ui_cm_interface/file_jobs.h"

#include "libs/base/src/fs/dir_ops.h"
#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/ui_cm_interface/file_limit.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <type_traits>

namespace vantor::ui_cm_interface {

namespace fs = base::fs;
using fs::FileJob;
using namespace server;

namespace {

const std::shared_ptr<spdlog::logger>& cm_log() {
  static const auto* logger = new std::shared_ptr<spdlog::logger>(zqh_common::log::target("vantor::ui_cm_interface"));
  return *logger;
}

zqh::FileTransferDigest digest_of(const FsCheckDigest& r) {
  zqh::FileTransferDigest d;
  d.set_id(r.id);
  d.set_file_num(r.file_num);
  d.set_file_size(r.file_size);
  d.set_last_modified(r.last_modified);
  d.set_is_resume(r.is_resume);
  return d;
}

bool in_range(const FileJob& job, int32_t file_num) {
  return file_num >= 0 && static_cast<size_t>(file_num) < job.files.size();
}

// The length of `bytes` in the JSON form the channel writes them in: an array of decimal numbers.
uint64_t json_length_of(const std::string& bytes) {
  uint64_t length = 2 + (bytes.empty() ? 0 : bytes.size() - 1);
  for (unsigned char b : bytes) length += b >= 100 ? 3 : b >= 10 ? 2 : 1;
  return length;
}

// The JSON text around the bytes of an answer: its message written with no bytes, less "[]".
uint64_t overhead_of(ipc::Data::Value value) {
  ipc::Data data;
  data.value = std::move(value);
  return data.serialize().size() - 2;
}

}  // namespace

CmFileJobs::CmFileJobs(ConnId conn_id, std::function<void(FromCm)> tx, std::function<void(std::string)> transfer_log,
                       uint64_t frame_limit)
    : conn_id_(conn_id), tx_(std::move(tx)), transfer_log_(std::move(transfer_log)), frame_limit_(frame_limit) {}

std::optional<std::string> CmFileJobs::too_large(const std::string& bytes, uint64_t overhead) const {
  const uint64_t length = overhead + json_length_of(bytes);
  if (length <= frame_limit_) return std::nullopt;
  return fmt::format("the answer of {} bytes is too large to send (at most {})", length, frame_limit_);
}

// A frame over the limit would end the connection with every job of it.
bool CmFileJobs::send_peer(const zqh::Message& msg) {
  static const uint64_t overhead = overhead_of(ipc::Data::RawMessage{});
  std::string bytes = base::encode(msg);
  if (auto refusal = too_large(bytes, overhead)) {
    cm_log()->warn("not sent: {}", *refusal);
    return false;
  }
  tx_(CmRawMessage{std::move(bytes)});
  return true;
}

void CmFileJobs::send_done_or_error(const std::optional<std::string>& error, int32_t id, int32_t file_num) {
  send_peer(error ? fs::new_error(id, error, file_num) : fs::new_done(id, file_num));
}

void CmFileJobs::log_job(const FileJob& job, bool done, bool cancel, const std::string& error) {
  if (transfer_log_) transfer_log_(fs::serialize_transfer_job_status(job, done, cancel, error));
}

void CmFileJobs::log_kept(const FileJob& job, const std::optional<std::string>& kept) {
  if (kept) cm_log()->info("file {} of ended job {} stays staged: {}", job.file_num, job.id, *kept);
}

bool CmFileJobs::end_failed_write(int32_t id, int32_t failed_file, const std::string& error) {
  auto job = fs::remove_job_by_id(write_jobs_, id);
  if (!job) return false;
  // The peer moved on from the open file before the error came, so it may be whole.
  if (job->file_num != failed_file) log_kept(*job, job->commit_if_whole());
  log_job(*job, false, false, error);
  return true;
}

void CmFileJobs::drop_write_jobs() {
  for (auto& job : write_jobs_) log_kept(job, job.commit_if_whole());
  write_jobs_.clear();
}

FileJob* CmFileJobs::find(std::vector<FileJob>& jobs, int32_t id) {
  for (auto& job : jobs) {
    if (job.id == id) return &job;
  }
  return nullptr;
}

void CmFileJobs::serve(const FsRequest& request) {
  std::visit(
      [&](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, FsReadEmptyDirs>) {
          auto dirs = fs::get_empty_dirs(r.dir, r.include_hidden);
          if (!dirs) return;
          zqh::Message msg;
          auto* out = msg.mutable_file_response()->mutable_empty_dirs();
          out->set_path(r.dir);
          for (auto& d : *dirs.value) *out->add_empty_dirs() = std::move(d);
          send_peer(msg);
        } else if constexpr (std::is_same_v<T, FsReadDir>) {
          std::string dir = r.dir;
          if (dir.empty()) {
            const char* home = std::getenv("HOME");
            dir = home ? home : "/";
          }
          // A listing that throws (out of memory in a huge folder) is answered like one that
          // fails: the peer gets the reason, the connection goes on.
          base::Result<zqh::FileDirectory> listing;
          try {
            listing = fs::read_dir(dir, r.include_hidden);
          } catch (...) {
            send_peer(fs::new_error_boxed(0, std::current_exception(), -1));
            return;
          }
          if (!listing) {
            send_peer(fs::new_error(0, listing.error, -1));
            return;
          }
          zqh::Message msg;
          *msg.mutable_file_response()->mutable_dir() = std::move(*listing.value);
          if (!send_peer(msg)) send_peer(fs::new_error_string(0, "the folder listing is too large to send", -1));
        } else if constexpr (std::is_same_v<T, FsRemoveDir>) {
          // A recursive removal is how the peer clears the folders a deleted folder leaves,
          // once its user has deleted the files they chose to: the files they kept (and hidden
          // ones they were never shown) stay, only the folders left empty go.
          if (r.recursive) {
            send_done_or_error(fs::remove_empty_dirs(r.path), r.id, 0);
          } else {
            // Only an empty folder: a file (or a link) at the path is not what the peer asked
            // to remove, and stays.
            std::optional<std::string> error;
            if (::rmdir(r.path.c_str()) != 0) error = std::error_code(errno, std::generic_category()).message();
            send_done_or_error(error, r.id, 0);
          }
        } else if constexpr (std::is_same_v<T, FsRemoveFile>) {
          send_done_or_error(fs::remove_file_checked(r.path), r.id, r.file_num);
        } else if constexpr (std::is_same_v<T, FsCreateDir>) {
          send_done_or_error(fs::create_dir_checked(r.path), r.id, 0);
        } else if constexpr (std::is_same_v<T, FsRename>) {
          send_done_or_error(fs::rename_file_checked(r.path, r.new_name), r.id, 0);
        } else if constexpr (std::is_same_v<T, FsNewWrite>) {
          auto job = FileJob::new_write(r.id, zqh::FileTransferSendRequest::Generic, "", std::filesystem::path(r.path),
                                        r.file_num, false, false, r.overwrite_detection);
          job.conn_id = conn_id_;
          auto files = base::parse<zqh::FileDirectory>(r.files);
          std::optional<std::string> error;
          if (!files) {
            error = files.error;
          } else {
            error = job.set_files(files.value->entries());
          }
          if (error) {
            cm_log()->warn("Reject unsafe transfer file list for {}: {}", r.path, *error);
            send_peer(fs::new_error(r.id, error, r.file_num));
            return;
          }
          write_jobs_.push_back(std::move(job));
        } else if constexpr (std::is_same_v<T, FsWriteBlock>) {
          FileJob* job = find(write_jobs_, r.id);
          if (!job) return;
          zqh::FileTransferBlock block;
          block.set_id(r.id);
          block.set_file_num(r.file_num);
          block.set_data(r.data);
          block.set_compressed(r.compressed);
          if (auto error = job->write_block(block)) {
            // The peer ends the job on this error and sends nothing more for it: the job ends
            // here too, so blocks still on their way are not appended behind the failed one. A
            // block refused past the end of a file that had arrived whole leaves that file whole:
            // it is kept.
            if (job->file_num == r.file_num) log_kept(*job, job->commit_if_whole());
            end_failed_write(r.id, r.file_num, *error);
            send_peer(fs::new_error(r.id, error, r.file_num));
          }
        } else if constexpr (std::is_same_v<T, FsCheckDigest>) {
          FileJob* job = find(write_jobs_, r.id);
          // A job cancelled meanwhile has nothing to answer.
          if (!job) return;
          // The peer waits for the answer to its digest: a file number outside the list ends
          // the job with an error, as it does for a block.
          if (!in_range(*job, r.file_num)) {
            end_failed_write(r.id, r.file_num, "Wrong file number");
            send_peer(fs::new_error_string(r.id, "Wrong file number", r.file_num));
            return;
          }
          job->note_peer_digest(digest_of(r));
          // The path is checked like every path a write job touches: no link on the way.
          auto path = job->file_path(job->files[static_cast<size_t>(r.file_num)].name());
          // A failed check ends the job: the peer gives it up on the error.
          if (!path) {
            end_failed_write(r.id, r.file_num, "Invalid file name");
            send_peer(fs::new_error_string(r.id, "Invalid file name", r.file_num));
            return;
          }
          auto check = fs::check_digest(r.is_resume, *path, digest_of(r));
          if (!check) {
            end_failed_write(r.id, r.file_num, check.error);
            send_peer(fs::new_error(r.id, check.error, r.file_num));
          } else if (check.value->not_exists) {
            zqh::FileTransferSendConfirmRequest start;
            start.set_id(r.id);
            start.set_file_num(r.file_num);
            start.set_offset_blk(0);
            send_peer(fs::new_send_confirm(start));
          } else {
            zqh::Message msg;
            auto* digest = msg.mutable_file_response()->mutable_digest();
            *digest = check.value->reply;
            digest->set_is_upload(r.is_upload);
            send_peer(msg);
          }
        } else if constexpr (std::is_same_v<T, FsSendConfirm>) {
          auto msg = base::parse<zqh::Message>(r.message);
          if (!msg || !msg.value->file_action().has_send_confirm()) return;
          const auto& confirm = msg.value->file_action().send_confirm();
          if (FileJob* job = find(write_jobs_, confirm.id())) job->confirm(confirm);
        } else if constexpr (std::is_same_v<T, FsWriteDone>) {
          auto job = fs::remove_job_by_id(write_jobs_, r.id);
          if (!job) return;
          // A commit that fails (size, rename, removal) fails the job for the peer too.
          auto error = job->finish_download();
          log_job(*job, !error, false, error.value_or(""));
          send_done_or_error(error, r.id, r.file_num);
        } else if constexpr (std::is_same_v<T, FsWriteError>) {
          if (!end_failed_write(r.id, r.file_num, r.err)) return;
          send_peer(fs::new_error_string(r.id, r.err, r.file_num));
        } else if constexpr (std::is_same_v<T, FsCancelWrite>) {
          auto job = fs::remove_job_by_id(write_jobs_, r.id);
          if (!job) return;
          job->cancel_download();
          log_job(*job, false, true, "");
        } else if constexpr (std::is_same_v<T, FsReadFile>) {
          CmReadJobInitResult result{r.id, r.file_num, r.include_hidden, r.conn_id, std::string()};
          auto job = FileJob::new_read(r.id, zqh::FileTransferSendRequest::Generic, "", std::filesystem::path(r.path),
                                       r.file_num, r.include_hidden, false, r.overwrite_detection);
          if (!job) {
            result.result = "validation failed: " + job.error;
          } else if (auto refusal = check_file_transfer_max_files(job.value->files.size())) {
            result.result = *refusal;
          } else {
            job.value->conn_id = conn_id_;
            zqh::FileDirectory dir = job.value->directory();
            dir.set_path(r.path);
            std::string bytes = base::encode(dir);
            const uint64_t overhead =
                overhead_of(ipc::Data::ReadJobInitResult{r.id, r.file_num, r.include_hidden, r.conn_id, ipc::Bytes{}});
            if (auto refusal = too_large(bytes, overhead)) {
              result.result = *refusal;
            } else {
              result.result = EncodedDirectory{std::move(bytes)};
            }
          }
          const bool ok = std::holds_alternative<EncodedDirectory>(result.result);
          tx_(std::move(result));
          if (ok) read_jobs_.push_back(std::move(*job.value));
        } else if constexpr (std::is_same_v<T, FsCancelRead>) {
          if (auto job = fs::remove_job_by_id(read_jobs_, r.id)) log_job(*job, false, true, "");
        } else if constexpr (std::is_same_v<T, FsSendConfirmForRead>) {
          FileJob* job = find(read_jobs_, r.id);
          if (!job) return;
          zqh::FileTransferSendConfirmRequest confirm;
          confirm.set_id(r.id);
          confirm.set_file_num(r.file_num);
          if (r.skip) {
            confirm.set_skip(true);
          } else {
            confirm.set_offset_blk(r.offset_blk);
          }
          job->confirm(confirm);
        } else if constexpr (std::is_same_v<T, FsReadAllFiles>) {
          CmAllFilesResult result{r.id, r.conn_id, r.path, std::string()};
          auto files = fs::get_recursive_files(r.path, r.include_hidden);
          if (!files) {
            result.result = files.error;
          } else if (auto refusal = check_file_transfer_max_files(files.value->size())) {
            result.result = *refusal;
          } else {
            zqh::FileDirectory dir;
            dir.set_id(r.id);
            dir.set_path(r.path);
            for (auto& f : *files.value) *dir.add_entries() = std::move(f);
            std::string bytes = base::encode(dir);
            const uint64_t overhead = overhead_of(ipc::Data::AllFilesResult{r.id, r.conn_id, r.path, ipc::Bytes{}});
            if (auto refusal = too_large(bytes, overhead)) {
              result.result = *refusal;
            } else {
              result.result = EncodedDirectory{std::move(bytes)};
            }
          }
          tx_(std::move(result));
        }
      },
      request);
}

void CmFileJobs::serve_failed(const FsRequest& request, const std::string& error) {
  if (auto* r = std::get_if<FsReadFile>(&request)) {
    tx_(CmReadJobInitResult{r->id, r->file_num, r->include_hidden, r->conn_id, "validation task failed: " + error});
  } else if (auto* r = std::get_if<FsReadAllFiles>(&request)) {
    tx_(CmAllFilesResult{r->id, r->conn_id, r->path, "task failed: " + error});
  } else if (std::holds_alternative<FsReadDir>(request)) {
    send_peer(fs::new_error_string(0, error, -1));
  } else {
    cm_log()->error("file request failed: {}", error);
  }
}

CmFileJobs::~CmFileJobs() { drop_write_jobs(); }

void CmFileJobs::new_run(ConnId conn_id) {
  conn_id_ = conn_id;
  drop_write_jobs();
}

std::string CmFileJobs::read_jobs_json() const { return fs::serialize_transfer_jobs(read_jobs_); }
std::string CmFileJobs::write_jobs_json() const { return fs::serialize_transfer_jobs(write_jobs_); }

void CmFileJobs::step_read_jobs() {
  std::vector<int32_t> finished;
  for (auto& job : read_jobs_) {
    if (job.is_last_job) continue;
    if (auto error = job.init_data_stream()) {
      tx_(CmFileReadError{job.id, job.file_num, *error, conn_id_});
      finished.push_back(job.id);
      continue;
    }
    const bool has_file = in_range(job, job.file_num);
    if (job.type == zqh::FileTransferSendRequest::Generic && has_file && job.enable_overwrite_detection &&
        !job.file_confirmed && !job.file_is_waiting) {
      auto stamp = job.current_file_stamp();
      if (!stamp) {
        tx_(CmFileReadError{job.id, job.file_num, stamp.error, conn_id_});
        finished.push_back(job.id);
        continue;
      }
      job.file_is_waiting = true;
      tx_(CmFileDigest{job.id, job.file_num, stamp.value->first, stamp.value->second, job.is_resume, conn_id_});
    }
    auto block = job.read_block();
    if (!block) {
      tx_(CmFileReadError{job.id, job.file_num, block.error, conn_id_});
      finished.push_back(job.id);
      break;
    }
    if (*block.value) {
      auto& b = **block.value;
      tx_(CmFileBlock{b.id(), b.file_num(), std::move(*b.mutable_data()), b.compressed(), conn_id_});
      break;
    }
    if (!job.enable_overwrite_detection || (!job.file_confirmed && !job.file_is_waiting)) {
      finished.push_back(job.id);
      if (auto skipped = job.job_skipped()) {
        log_job(job, false, false, *skipped);
        tx_(CmFileReadError{job.id, job.file_num, *skipped, conn_id_});
      } else {
        log_job(job, true, false, "");
        tx_(CmFileReadDone{job.id, job.file_num, conn_id_});
      }
    }
    break;
  }
  for (int32_t id : finished) fs::remove_job_by_id(read_jobs_, id);
}

}  // namespace vantor::ui_cm_interface
