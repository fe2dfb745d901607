#include "src/client/io_loop/file_jobs.h"

#include "libs/base/src/fs/dir_ops.h"
#include "libs/base/src/wire/render.h"
#include "src/client/log.h"
#include "src/common/utils.h"

#include <charconv>
#include <cmath>
#include <iterator>
#include <limits>

namespace vantor::client {

namespace fs = base::fs;
using fs::FileJob;

namespace {

zqh::FileTransferSendConfirmRequest confirm_request(int32_t id, int32_t file_num) {
  zqh::FileTransferSendConfirmRequest r;
  r.set_id(id);
  r.set_file_num(file_num);
  return r;
}

zqh::Message file_action(std::function<void(zqh::FileAction&)> fill) {
  zqh::Message msg;
  fill(*msg.mutable_file_action());
  return msg;
}

// The shortest text that reads back as `v`, in plain positional form (no exponent, whole values
// without a fraction), whatever its magnitude.
std::string decimal(double v) {
  if (!std::isfinite(v)) return "0";
  char text[400];  // the longest fixed form of a double (about 310 digits of DBL_MAX) fits
  const auto written = std::to_chars(std::begin(text), std::end(text), v, std::chars_format::fixed);
  return std::string(text, written.ptr);
}

void push_folder_summary(SessionEventSink& sink, int32_t id, const std::vector<zqh::FileEntry>& files) {
  uint64_t total = 0;
  for (const auto& f : files) total += f.size();
  const nlohmann::json info = {{"id", id}, {"num_entries", files.size()}, {"total_size", total}};
  sink.push_event("update_folder_files", {{"info", info.dump()}});
}

void push_file_dir(SessionEventSink& sink, int32_t id, const std::string& path, const std::vector<zqh::FileEntry>& files) {
  zqh::FileDirectory dir;
  dir.set_id(id);
  dir.set_path(path);
  for (const auto& f : files) *dir.add_entries() = f;
  sink.push_event("file_dir", {{"is_local", "false"}, {"value", common::file_dir_to_json(dir)}});
}

}  // namespace

FileJobs::FileJobs(SessionEventSink& sink) : sink_(sink), status_instant_(zqh_common::clock().now()) {}

FileJob* FileJobs::find(std::vector<FileJob>& jobs, int32_t id) {
  for (auto& job : jobs) {
    if (job.id == id) return &job;
  }
  return nullptr;
}

FileJob* FileJobs::find_started(std::vector<FileJob>& jobs, int32_t id) {
  FileJob* job = find(jobs, id);
  return job && !job->is_last_job ? job : nullptr;
}

void FileJobs::handle_job_status(int32_t id, int32_t file_num, const std::optional<std::string>& error) {
  if (error) {
    sink_.push_event("job_error", {{"id", std::to_string(id)}, {"err", *error}, {"file_num", std::to_string(file_num)}});
  } else {
    sink_.push_event("job_done", {{"id", std::to_string(id)}, {"file_num", std::to_string(file_num)}});
  }
}

// --- the user's requests ---

FileJobs::Out FileJobs::handle(const request::SendFiles& r, const Peer& peer) {
  loop_log()->info("send files, is remote {}", r.is_remote);
  const bool detection = peer.version >= kOverwriteDetectionVersion;
  if (r.is_remote) {
    loop_log()->debug("New job {}, write to {} from remote {}", r.id, r.to, r.path);
    fs::DataSource source = fs::MemoryBytes{};
    if (r.type == zqh::FileTransferSendRequest::Generic) {
      if (auto error = fs::validate_download_file_name(r.path, peer.windows)) {
        handle_job_status(r.id, -1, error);
        return {};
      }
      source = std::filesystem::path(r.to);
    }
    write_jobs_.push_back(FileJob::new_write(r.id, r.type, r.path, std::move(source), r.file_num, r.include_hidden,
                                             true, detection));
    return {fs::new_send(r.id, r.path, r.file_num, r.include_hidden, r.type)};
  }
  auto job = FileJob::new_read(r.id, r.type, r.to, std::filesystem::path(r.path), r.file_num, r.include_hidden, false,
                               detection);
  if (!job) {
    handle_job_status(r.id, -1, job.error);
    return {};
  }
  loop_log()->debug("New job {}, read {} to remote {}, {} files", r.id, r.path, r.to, job.value->files.size());
  push_folder_summary(sink_, r.id, job.value->files);
  Out out{fs::new_receive(r.id, r.to, r.file_num, job.value->files, job.value->total_size)};
  read_jobs_.push_back(std::move(*job.value));
  return out;
}

FileJobs::Out FileJobs::handle(const request::AddJob& a, const Peer& peer) {
  const auto& r = a.job;
  const bool detection = peer.version >= kOverwriteDetectionVersion;
  if (r.is_remote) {
    loop_log()->debug("new write waiting job {}, write to {} from remote {}", r.id, r.to, r.path);
    // A waiting download is checked like one started at once: its start sends the path as is.
    if (r.type == zqh::FileTransferSendRequest::Generic) {
      if (auto error = fs::validate_download_file_name(r.path, peer.windows)) {
        handle_job_status(r.id, -1, error);
        return {};
      }
    }
    auto job = FileJob::new_write(r.id, r.type, r.path, std::filesystem::path(r.to), r.file_num, r.include_hidden, true,
                                  detection);
    job.is_last_job = true;
    write_jobs_.push_back(std::move(job));
    return {};
  }
  auto job = FileJob::new_read(r.id, r.type, r.to, std::filesystem::path(r.path), r.file_num, r.include_hidden, false,
                               detection);
  if (!job) {
    handle_job_status(r.id, -1, job.error);
    return {};
  }
  loop_log()->debug("new read waiting job {}, read {} to remote {}, {} files", r.id, r.path, r.to,
                    job.value->files.size());
  push_folder_summary(sink_, r.id, job.value->files);
  job.value->is_last_job = true;
  read_jobs_.push_back(std::move(*job.value));
  return {};
}

FileJobs::Out FileJobs::handle(const request::ResumeJob& r) {
  if (r.is_remote) {
    FileJob* job = find(write_jobs_, r.id);
    if (!job) return {};
    job->is_last_job = false;
    job->is_resume = true;
    return {fs::new_send(r.id, job->remote, job->file_num, job->show_hidden, zqh::FileTransferSendRequest::Generic)};
  }
  FileJob* job = find(read_jobs_, r.id);
  if (!job) return {};
  if (!job->is_path_source()) {
    loop_log()->error("Resume job with memory cursor");
    return {};
  }
  job->is_last_job = false;
  job->is_resume = true;
  job->set_finished_size_on_resume();
  return {fs::new_receive(r.id, job->remote, job->file_num, job->files, job->total_size)};
}

FileJobs::Out FileJobs::handle(const request::SetConfirmOverrideFile& r) {
  asked_.erase({r.id, r.file_num});
  FileJob* job = find(r.is_upload ? read_jobs_ : write_jobs_, r.id);
  if (!job) return {};
  if (r.remember) job->default_overwrite_strategy = r.need_override;
  auto request = confirm_request(r.id, r.file_num);
  if (r.need_override) {
    request.set_offset_blk(0);
  } else {
    request.set_skip(true);
  }
  job->confirm(request);
  // An upload's peer learns the answer from what the job sends next.
  if (r.is_upload) return {};
  return {fs::new_send_confirm(request)};
}

FileJobs::Out FileJobs::cancel_job(int32_t id) {
  Out out{file_action([&](zqh::FileAction& a) { a.mutable_cancel()->set_id(id); })};
  if (auto job = fs::remove_job_by_id(write_jobs_, id)) job->cancel_download();
  fs::remove_job_by_id(read_jobs_, id);
  remove_jobs_.erase(id);
  cancelled_.insert(id);
  forget_questions(id);
  return out;
}

void FileJobs::forget_questions(int32_t id) {
  constexpr auto kLowest = std::numeric_limits<int32_t>::min(), kHighest = std::numeric_limits<int32_t>::max();
  asked_.erase(asked_.lower_bound({id, kLowest}), asked_.upper_bound({id, kHighest}));
}

FileJobs::Out FileJobs::handle(const request::ReadDirToRemove& r) {
  if (r.is_remote) {
    remove_jobs_[r.id] = RemoveJob{{}, r.path, true};
    return {file_action([&](zqh::FileAction& a) {
      auto* all = a.mutable_all_files();
      all->set_id(r.id);
      all->set_path(r.path);
      all->set_include_hidden(r.include_hidden);
    })};
  }
  auto files = fs::get_recursive_files(r.path, r.include_hidden);
  if (!files) {
    handle_job_status(r.id, -1, files.error);
    return {};
  }
  push_file_dir(sink_, r.id, r.path, *files.value);
  remove_jobs_[r.id] = RemoveJob{std::move(*files.value), r.path, false};
  return {};
}

FileJobs::Out FileJobs::handle(const request::RemoveFile& r) {
  if (r.is_remote) {
    return {file_action([&](zqh::FileAction& a) {
      auto* remove = a.mutable_remove_file();
      remove->set_path(r.path);
      remove->set_id(r.id);
      remove->set_file_num(r.file_num);
    })};
  }
  handle_job_status(r.id, r.file_num, fs::remove_file_checked(r.path));
  return {};
}

FileJobs::Out FileJobs::handle(const request::RemoveAllEmptyDirs& r) {
  return {file_action([&](zqh::FileAction& a) {
    auto* remove = a.mutable_remove_dir();
    remove->set_path(r.path);
    remove->set_id(r.id);
    remove->set_recursive(true);
  })};
}

FileJobs::Out FileJobs::handle(const request::CreateDir& r) {
  if (r.is_remote) {
    return {file_action([&](zqh::FileAction& a) {
      a.mutable_create()->set_path(r.path);
      a.mutable_create()->set_id(r.id);
    })};
  }
  handle_job_status(r.id, -1, fs::create_dir_checked(r.path));
  return {};
}

FileJobs::Out FileJobs::handle(const request::RenameFile& r) {
  if (r.is_remote) {
    return {file_action([&](zqh::FileAction& a) {
      auto* rename = a.mutable_rename();
      rename->set_id(r.id);
      rename->set_path(r.path);
      rename->set_new_name(r.new_name);
    })};
  }
  handle_job_status(r.id, -1, fs::rename_file_checked(r.path, r.new_name));
  return {};
}

// --- the peer's answers ---

FileJobs::Out FileJobs::on_response(const zqh::FileResponse& response, const Peer& peer) {
  using R = zqh::FileResponse;
  switch (response.union_case()) {
    case R::kDir: return on_dir(response.dir(), peer);
    case R::kBlock: return on_block(response.block());
    case R::kError: return on_error(response.error());
    case R::kDone: return on_done(response.done());
    case R::kDigest:
      return response.digest().is_upload() ? on_upload_digest(response.digest())
                                           : on_download_digest(response.digest(), peer);
    case R::kEmptyDirs:
      sink_.push_event("empty_dirs", {{"is_local", "false"}, {"value", common::empty_dirs_to_json(response.empty_dirs())}});
      return {};
    default: return {};
  }
}

FileJobs::Out FileJobs::on_dir(zqh::FileDirectory dir, const Peer& peer) {
  if (peer.windows) fs::convert_windows_separators(*dir.mutable_entries());
  const int32_t id = dir.id();
  if (id <= 0) {
    if (auto error = fs::validate_listing_name(dir.entries(), peer.windows)) {
      handle_job_status(id, -1, error);
      return {};
    }
  }
  std::vector<zqh::FileEntry> entries(dir.entries().begin(), dir.entries().end());
  if (FileJob* job = find_started(write_jobs_, id)) {
    loop_log()->info("job set_files: {}", base::debug_string(dir));
    if (auto error = job->set_files(entries)) {
      loop_log()->warn("Rejected unsafe file list from remote peer for job {}: {}", id, *error);
      return fail_job(id, *error);
    }
    job->set_finished_size_on_resume();
    push_file_dir(sink_, id, dir.path(), job->files);
    return {};
  }
  if (auto it = remove_jobs_.find(id); it != remove_jobs_.end()) {
    it->second.files = entries;
    push_file_dir(sink_, id, dir.path(), entries);
    return {};
  }
  push_file_dir(sink_, id, dir.path(), entries);
  return {};
}

FileJobs::Out FileJobs::on_block(const zqh::FileTransferBlock& block) {
  FileJob* job = find_started(write_jobs_, block.id());
  if (!job) return {};
  auto error = job->write_block(block);
  if (job->type == zqh::FileTransferSendRequest::Printer) return {};
  report_job_progress(zqh_common::clock().now());
  if (!error) return {};
  return fail_job(block.id(), *error);
}

FileJobs::Out FileJobs::on_error(const zqh::FileTransferError& e) {
  if (cancelled_.erase(e.id())) return {};
  forget_questions(e.id());
  // The peer gave up: the files it sent stay staged as they are, a whole one as much as a broken
  // off one, so that a resumed job takes them up.
  auto job = fs::remove_job_by_id(write_jobs_, e.id());
  if (!job) job = fs::remove_job_by_id(read_jobs_, e.id());
  if (job && job->type == zqh::FileTransferSendRequest::Printer) {
    loop_log()->error("Printer job error: {}", e.error());
    return {};
  }
  handle_job_status(e.id(), e.file_num(), e.error());
  return {};
}

FileJobs::Out FileJobs::on_done(const zqh::FileTransferDone& done) {
  if (cancelled_.erase(done.id())) return {};
  forget_questions(done.id());
  auto job = fs::remove_job_by_id(write_jobs_, done.id());
  if (!job) {
    handle_job_status(done.id(), done.file_num(), std::nullopt);
    return {};
  }
  // A commit that fails keeps the staging files: nothing received is thrown away.
  std::optional<std::string> error = job->finalize_download_file();
  if (!error) error = job->job_skipped();
  if (job->type == zqh::FileTransferSendRequest::Printer) {
    const std::string data = job->take_bytes();
    if (error) {
      loop_log()->error("Receive print job failed, error {}", *error);
    } else {
      loop_log()->info("Receive print job done, data len: {}", data.size());
    }
    return {};
  }
  handle_job_status(done.id(), done.file_num(), error);
  return {};
}

std::optional<zqh::FileTransferSendConfirmRequest> FileJobs::decide(FileJob& job, const zqh::FileTransferDigest& d,
                                                                    const std::string& read_path, bool is_upload) {
  auto request = confirm_request(d.id(), d.file_num());
  if (d.is_identical() && job.is_resume && d.transferred_size() != 0) {
    request.set_offset_blk(static_cast<uint32_t>(d.transferred_size()));
  } else if (job.default_overwrite_strategy) {
    if (*job.default_overwrite_strategy) {
      request.set_offset_blk(0);
    } else {
      request.set_skip(true);
    }
  } else {
    if (!asked_.emplace(d.id(), d.file_num()).second) {
      loop_log()->warn("Dropped the peer's repeated digest of file {} of job {}: the user is asked about it already",
                       d.file_num(), d.id());
      return std::nullopt;
    }
    sink_.push_event("override_file_confirm", {{"id", std::to_string(d.id())},
                                               {"file_num", std::to_string(d.file_num())},
                                               {"read_path", read_path},
                                               {"is_upload", is_upload ? "true" : "false"},
                                               {"is_identical", d.is_identical() ? "true" : "false"}});
    return std::nullopt;
  }
  return request;
}

FileJobs::Out FileJobs::fail_job(int32_t id, const std::string& error) {
  Out out = cancel_job(id);
  handle_job_status(id, -1, error);
  return out;
}

FileJobs::Out FileJobs::on_upload_digest(const zqh::FileTransferDigest& d) {
  FileJob* job = find_started(read_jobs_, d.id());
  if (!job || !job->is_path_source()) return {};
  // The job waits for the answer about its current file; one about a file it does not have
  // will never be followed by the right one.
  if (d.file_num() < 0 || static_cast<size_t>(d.file_num()) >= job->files.size()) {
    return fail_job(d.id(), "Wrong file number");
  }
  const std::string path = fs::string_from_utf8_or_empty(
      fs::join_path_if_name(job->path(), job->files[static_cast<size_t>(d.file_num())].name()).string());
  auto request = decide(*job, d, path, true);
  if (!request) return {};
  job->confirm(*request);
  return {fs::new_send_confirm(*request)};
}

FileJobs::Out FileJobs::on_download_digest(const zqh::FileTransferDigest& d, const Peer& peer) {
  FileJob* job = find_started(write_jobs_, d.id());
  if (!job || !job->is_path_source()) return {};
  // The check refuses a file number outside the list ("Wrong file number"): the peer waits for
  // an answer, so the job ends on it rather than staying silent.
  auto check = job->check_download_digest(peer.version >= kResumeVersion, d);
  if (!check) return fail_job(d.id(), check.error);
  const std::string path = fs::string_from_utf8_or_empty(
      fs::join_path_if_name(job->path(), job->files[static_cast<size_t>(d.file_num())].name()).string());
  if (check.value->not_exists) {
    auto request = confirm_request(d.id(), d.file_num());
    request.set_offset_blk(0);
    return {fs::new_send_confirm(request)};
  }
  auto request = decide(*job, check.value->reply, path, false);
  if (!request) return {};
  job->confirm(*request);
  return {fs::new_send_confirm(*request)};
}

void FileJobs::on_peer_confirm(const zqh::FileTransferSendConfirmRequest& request) {
  if (FileJob* job = find_started(read_jobs_, request.id())) job->confirm(request);
}

// --- uploads and progress ---

FileJobs::Out FileJobs::step_read_jobs() {
  Out out;
  // Jobs waiting for the user to start them stay out of the step.
  std::vector<FileJob> waiting, active;
  for (auto& job : read_jobs_) (job.is_last_job ? waiting : active).push_back(std::move(job));
  auto status = fs::handle_read_jobs(active, [&](zqh::Message m) {
    out.push_back(std::move(m));
    return true;
  });
  read_jobs_ = std::move(waiting);
  for (auto& job : active) read_jobs_.push_back(std::move(job));
  if (status && *status.value) loop_log()->debug("upload finished: {}", **status.value);
  return out;
}

void FileJobs::report_job_progress(zqh_common::Clock::TimePoint now) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - status_instant_).count();
  if (elapsed <= 999) return;
  auto report = [&](const FileJob& job) {
    uint64_t last = status_transferred_.contains(job.id) ? status_transferred_[job.id] : 0;
    // A job started again under an id that an earlier job had counts from nothing.
    if (job.transferred < last) last = 0;
    status_transferred_[job.id] = job.transferred;
    const double speed = static_cast<double>(job.transferred - last) / (static_cast<double>(elapsed) / 1000.0);
    sink_.push_event("job_progress", {{"id", std::to_string(job.id)},
                                      {"file_num", std::to_string(job.file_num - 1)},
                                      {"speed", decimal(speed)},
                                      {"finished_size", decimal(static_cast<double>(job.finished_size))}});
  };
  for (const auto& job : read_jobs_) report(job);
  for (const auto& job : write_jobs_) report(job);
  status_instant_ = now;
}

}  // namespace vantor::client
