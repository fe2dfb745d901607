#include "src/server/connection/file_traffic.h"

#include "libs/base/src/fs/file_job.h"
#include "libs/base/src/wire/codec.h"
#include "libs/base/src/wire/file_job_json.h"
#include "src/common/builtin_config.h"
#include "src/server/connection/log.h"
#include "src/ui_cm_interface/file_limit.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <type_traits>

namespace vantor::server {

namespace {

// A read job of the file-transfer library run by this process (print jobs).
class LocalReadJob : public ReadJob {
 public:
  explicit LocalReadJob(base::fs::FileJob job) : job_(std::move(job)), files_(job_.directory()) {}
  int32_t id() const override { return job_.id; }
  const zqh::FileDirectory& files() const override { return files_; }
  void confirm(const zqh::FileTransferSendConfirmRequest& request) override { job_.confirm(request); }
  std::string status_json(bool cancelled) const override {
    return base::fs::serialize_transfer_job_status(job_, false, cancelled, "");
  }
  base::fs::FileJob& job() { return job_; }

 private:
  base::fs::FileJob job_;
  zqh::FileDirectory files_;
};

zqh_common::Result<std::shared_ptr<ReadJob>> new_local_read(const ReadJobRequest& r) {
  const auto& send = r.request;
  base::fs::DataSource source = std::filesystem::path(send.path());
  if (r.data) source = base::fs::MemoryBytes{*r.data, 0};
  auto job = base::fs::FileJob::new_read(send.id(), send.file_type(), send.path(), std::move(source), send.file_num(),
                                         send.include_hidden(), false, r.overwrite_detection);
  if (!job) return zqh_common::Error::other(job.error);
  job.value->conn_id = static_cast<int32_t>(r.conn_id);
  return std::shared_ptr<ReadJob>(std::make_shared<LocalReadJob>(std::move(*job.value)));
}

zqh_common::Result<std::string> step_local_reads(ReadJobs& jobs, const std::function<void(zqh::Message)>& send) {
  // The library steps plain jobs: lend them out and take back the ones that go on.
  std::vector<base::fs::FileJob> lent;
  std::vector<std::shared_ptr<LocalReadJob>> owners;
  ReadJobs remaining;
  for (auto& j : jobs) {
    auto local = std::dynamic_pointer_cast<LocalReadJob>(j);
    if (!local) {
      remaining.push_back(j);
      continue;
    }
    owners.push_back(local);
    lent.push_back(std::move(local->job()));
  }
  auto status = base::fs::handle_read_jobs(lent, [&](zqh::Message m) {
    send(std::move(m));
    return true;
  });
  for (auto& owner : owners) {
    auto it = std::find_if(lent.begin(), lent.end(), [&](const base::fs::FileJob& f) { return f.id == owner->id(); });
    if (it == lent.end()) continue;
    owner->job() = std::move(*it);
    lent.erase(it);
    remaining.push_back(owner);
  }
  jobs = std::move(remaining);
  if (!status) return zqh_common::Error::other(status.error);
  return status.value->value_or("");
}

}  // namespace

FileJobServices& file_job_services() {
  static FileJobServices services = [] {
    FileJobServices s;
    s.new_read = new_local_read;
    s.handle_read_jobs = step_local_reads;
    s.serialize_transfer_jobs = [](const ReadJobs& jobs) {
      nlohmann::json array = nlohmann::json::array();
      for (const auto& j : jobs) {
        if (auto local = std::dynamic_pointer_cast<LocalReadJob>(j)) {
          array.push_back(nlohmann::json::parse(local->job().serialize()));
        }
      }
      return array.dump();
    };
    s.check_file_transfer_max_files = [](uint64_t count) { return ui_cm_interface::check_file_transfer_max_files(count); };
    return s;
  }();
  return services;
}

namespace {

bool one_way_file_transfer() { return common::builtin_option_value("one-way-file-transfer") == "Y"; }

// Whether `child`'s parent directory is `dir`, comparing component by component.
bool is_parent_dir_of(const std::string& dir, const std::string& child) {
  return std::filesystem::path(child).parent_path() == std::filesystem::path(dir);
}

}  // namespace

void FileTraffic::send_error(int32_t id, const std::string& text, int32_t file_num) {
  links_.send(base::fs::new_error_string(id, text, file_num));
}

// --- the connection manager's results ---

bool FileTraffic::relay(const FromCm& item) {
  return std::visit(
      [this](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        constexpr bool file_result = std::is_same_v<T, CmReadJobInitResult> || std::is_same_v<T, CmFileBlock> ||
                                     std::is_same_v<T, CmFileReadDone> || std::is_same_v<T, CmFileReadError> ||
                                     std::is_same_v<T, CmFileDigest> || std::is_same_v<T, CmAllFilesResult>;
        if constexpr (file_result) {
          if (r.conn_id != links_.conn_id) return true;
          if constexpr (std::is_same_v<T, CmReadJobInitResult>) relay_read_job_init(r);
          if constexpr (std::is_same_v<T, CmFileBlock>) relay_file_block(r);
          if constexpr (std::is_same_v<T, CmFileReadDone>) relay_read_done(r);
          if constexpr (std::is_same_v<T, CmFileReadError>) relay_read_error(r);
          if constexpr (std::is_same_v<T, CmFileDigest>) relay_digest(r);
          if constexpr (std::is_same_v<T, CmAllFilesResult>) relay_all_files(r);
        }
        return file_result;
      },
      item);
}

void FileTraffic::relay_read_job_init(const CmReadJobInitResult& r) {
  if (!pending_reads_.contains(r.id)) {
    conn_log()->warn("Received ReadJobInitResult for unknown or stale job id={}, ignoring", r.id);
    return;
  }
  if (auto* error = std::get_if<std::string>(&r.result)) {
    pending_reads_.erase(r.id);
    send_error(r.id, *error, 0);
    return;
  }
  auto dir = base::parse<zqh::FileDirectory>(std::get<EncodedDirectory>(r.result).bytes);
  if (!dir) {
    conn_log()->error("Failed to parse FileDirectory: {}", dir.error);
    pending_reads_.erase(r.id);
    send_error(r.id, "internal error", 0);
    return;
  }
  zqh::Message msg;
  *msg.mutable_file_response()->mutable_dir() = *dir.value;
  links_.send(std::move(msg));
  links_.audit(FileAuditType::Send, *dir.value);
  file_transferred_ = true;
}

void FileTraffic::relay_file_block(const CmFileBlock& r) {
  if (!pending_reads_.contains(r.id)) {
    conn_log()->debug("Dropping file block for cancelled/unknown job id={}, file_num={}", r.id, r.file_num);
    return;
  }
  zqh::Message msg;
  auto* block = msg.mutable_file_response()->mutable_block();
  block->set_id(r.id);
  block->set_file_num(r.file_num);
  block->set_data(r.data);
  block->set_compressed(r.compressed);
  links_.send(std::move(msg));
}

void FileTraffic::relay_read_done(const CmFileReadDone& r) {
  if (!pending_reads_.erase(r.id)) {
    conn_log()->debug("Dropping FileReadDone for cancelled/unknown job id={}, file_num={}", r.id, r.file_num);
    return;
  }
  zqh::Message msg;
  auto* done = msg.mutable_file_response()->mutable_done();
  done->set_id(r.id);
  done->set_file_num(r.file_num);
  links_.send(std::move(msg));
}

void FileTraffic::relay_read_error(const CmFileReadError& r) {
  if (!pending_reads_.erase(r.id)) {
    conn_log()->debug("Dropping FileReadError for cancelled/unknown job id={}, file_num={}", r.id, r.file_num);
    return;
  }
  send_error(r.id, r.err, r.file_num);
}

void FileTraffic::relay_digest(const CmFileDigest& r) {
  if (!pending_reads_.contains(r.id)) {
    conn_log()->debug("Dropping digest for cancelled/unknown job id={}, file_num={}", r.id, r.file_num);
    return;
  }
  zqh::Message msg;
  auto* digest = msg.mutable_file_response()->mutable_digest();
  digest->set_id(r.id);
  digest->set_file_num(r.file_num);
  digest->set_last_modified(r.last_modified);
  digest->set_file_size(r.file_size);
  digest->set_is_resume(r.is_resume);
  links_.send(std::move(msg));
}

void FileTraffic::relay_all_files(const CmAllFilesResult& r) {
  if (auto* error = std::get_if<std::string>(&r.result)) {
    send_error(r.id, *error, -1);
    return;
  }
  auto dir = base::parse<zqh::FileDirectory>(std::get<EncodedDirectory>(r.result).bytes);
  if (!dir) {
    send_error(r.id, "deserialize failed for " + r.path + ": " + dir.error, -1);
    return;
  }
  zqh::Message msg;
  *msg.mutable_file_response()->mutable_dir() = *dir.value;
  links_.send(std::move(msg));
}

void FileTraffic::send_fs(FsRequest request) {
  if (links_.manager_gone && links_.manager_gone()) {
    refuse_unserved(request);
    return;
  }
  links_.to_cm(CmFs{std::move(request)});
}

void FileTraffic::refuse_unserved(const FsRequest& request) {
  const std::string text(kNoFileManager);
  std::visit(
      [&](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        // The same shapes the manager answers its own failures with.
        if constexpr (std::is_same_v<T, FsReadDir>) {
          send_error(0, text, -1);
        } else if constexpr (std::is_same_v<T, FsReadAllFiles>) {
          send_error(r.id, text, -1);
        } else if constexpr (std::is_same_v<T, FsReadFile>) {
          pending_reads_.erase(r.id);
          send_error(r.id, text, 0);
        } else if constexpr (std::is_same_v<T, FsNewWrite> || std::is_same_v<T, FsCheckDigest> ||
                             std::is_same_v<T, FsWriteDone> || std::is_same_v<T, FsRemoveFile>) {
          send_error(r.id, text, r.file_num);
        } else if constexpr (std::is_same_v<T, FsCreateDir> || std::is_same_v<T, FsRemoveDir> ||
                             std::is_same_v<T, FsRename>) {
          send_error(r.id, text, 0);
        }
        // Cancels, confirmations, blocks and write errors expect no answer; an empty-folder
        // listing that fails has none either.
      },
      request);
}

void FileTraffic::on_manager_gone() {
  auto pending = std::move(pending_reads_);
  pending_reads_.clear();
  for (int32_t id : pending) send_error(id, std::string(kNoFileManager), 0);
}

namespace {
constexpr size_t kRefusedJobsKept = 1024;
}  // namespace

void FileTraffic::end_downloads(const std::string& text) {
  auto pending = std::move(pending_reads_);
  pending_reads_.clear();
  for (int32_t id : pending) {
    send_fs(FsCancelRead{id});
    send_error(id, text, 0);
  }
  for (const auto& job : read_jobs_) {
    links_.to_cm(CmFileTransferLog{"transfer", job->status_json(true)});
    send_error(job->id(), text, 0);
  }
  read_jobs_.clear();
}

void FileTraffic::refuse(const zqh::Message& msg, const std::string& text) {
  using R = zqh::FileResponse;
  using A = zqh::FileAction;
  auto fail = [&](int32_t id, int32_t file_num, bool upload) {
    // The peer names the jobs: past a bound the record starts again (a job may then hear its
    // refusal twice) rather than growing with every id it makes up.
    if (refused_jobs_.size() >= kRefusedJobsKept) refused_jobs_.clear();
    if (!refused_jobs_.insert(id).second) return;
    if (upload) send_fs(FsWriteError{id, file_num, text});
    send_error(id, text, file_num);
  };
  if (msg.has_file_response()) {
    const auto& r = msg.file_response();
    switch (r.union_case()) {
      case R::kBlock: fail(r.block().id(), r.block().file_num(), true); break;
      case R::kDone: fail(r.done().id(), r.done().file_num(), true); break;
      case R::kDigest: fail(r.digest().id(), r.digest().file_num(), true); break;
      // The peer giving up on a job still ends it here.
      case R::kError: on_file_response(r); break;
      default: break;
    }
  } else if (msg.has_file_action()) {
    const auto& a = msg.file_action();
    switch (a.union_case()) {
      // A new transfer fails at once instead of waiting for an answer that never comes.
      case A::kSend: fail(a.send().id(), 0, false); break;
      case A::kReceive: fail(a.receive().id(), 0, false); break;
      case A::kCancel: cancel(a.cancel().id()); break;
      default: break;
    }
  }
}

void FileTraffic::request_read_dir(const std::string& dir, bool include_hidden) {
  send_fs(FsReadDir{dir, include_hidden});
}

void FileTraffic::request_read_empty_dirs(const std::string& dir, bool include_hidden) {
  send_fs(FsReadEmptyDirs{dir, include_hidden});
}

void FileTraffic::start_local_read_job(const ReadJobRequest& request) {
  const int32_t id = request.request.id();
  auto& services = file_job_services();
  auto job = services.new_read(request);
  if (!job) {
    send_error(id, job.error().message, 0);
    return;
  }
  const auto& files = (*job)->files();
  if (auto refusal = services.check_file_transfer_max_files(static_cast<uint64_t>(files.entries_size()))) {
    send_error(id, *refusal, 0);
    return;
  }
  zqh::Message msg;
  *msg.mutable_file_response()->mutable_dir() = files;
  links_.send(std::move(msg));
  links_.audit(FileAuditType::Send, files);
  read_jobs_.push_back(std::move(*job));
}

zqh_common::Result<void> FileTraffic::step_read_jobs() {
  if (read_jobs_.empty()) return {};
  auto& services = file_job_services();
  links_.to_cm(CmFileTransferLog{"transfer", services.serialize_transfer_jobs(read_jobs_)});
  auto log = services.handle_read_jobs(read_jobs_, links_.send);
  if (!log) return log.error();
  if (!log->empty()) links_.to_cm(CmFileTransferLog{"transfer", std::move(*log)});
  return {};
}

// --- the peer's messages ---

ReadJobs::iterator FileTraffic::find_read_job(int32_t id) {
  return std::find_if(read_jobs_.begin(), read_jobs_.end(), [id](const auto& job) { return job->id() == id; });
}

void FileTraffic::cancel(int32_t id) {
  if (pending_reads_.erase(id)) {
    send_fs(FsCancelRead{id});
  } else if (auto job = find_read_job(id); job != read_jobs_.end()) {
    links_.to_cm(CmFileTransferLog{"transfer", (*job)->status_json(true)});
    read_jobs_.erase(job);
  } else {
    send_fs(FsCancelWrite{id});
  }
}

void FileTraffic::send_confirm(const zqh::FileTransferSendConfirmRequest& confirm) {
  if (pending_reads_.contains(confirm.id())) {
    send_fs(FsSendConfirmForRead{confirm.id(), confirm.file_num(), confirm.skip(), confirm.offset_blk()});
  } else if (auto job = find_read_job(confirm.id()); job != read_jobs_.end()) {
    (*job)->confirm(confirm);
  } else {
    // An upload's confirmation: the manager's write job takes it as the peer sent it.
    zqh::Message msg;
    *msg.mutable_file_action()->mutable_send_confirm() = confirm;
    send_fs(FsSendConfirm{base::encode(msg)});
  }
}

void FileTraffic::on_file_action(const zqh::FileAction& action, int32_t peer_version) {
  using A = zqh::FileAction;
  const auto conn_id = links_.conn_id;
  // Files leave this device, or its files change: refused while transfers go one way only.
  if (one_way_file_transfer()) {
    std::optional<int32_t> refused;
    switch (action.union_case()) {
      case A::kSend: refused = action.send().id(); break;
      case A::kCreate: refused = action.create().id(); break;
      case A::kRemoveDir: refused = action.remove_dir().id(); break;
      case A::kRemoveFile: refused = action.remove_file().id(); break;
      case A::kRename: refused = action.rename().id(); break;
      default: break;
    }
    if (refused) {
      links_.send(base::fs::new_one_way_file_transfer_error(*refused));
      return;
    }
  }
  switch (action.union_case()) {
    case A::kReadDir:
      request_read_dir(action.read_dir().path(), action.read_dir().include_hidden());
      break;
    case A::kSend: {
      const auto& send = action.send();
      ReadJobRequest request{send, conn_id, peer_version >= kNewerReadJobVersion, std::nullopt};
      if (send.file_type() == zqh::FileTransferSendRequest::Printer) {
        request.data = file_job_services().take_print_job(send.path());
        if (!request.data) {
          send_error(send.id(), "No print job for this path", 0);
          break;
        }
        start_local_read_job(request);
      } else {
        pending_reads_.insert(send.id());
        send_fs(FsReadFile{send.id(), send.path(), send.file_num(), send.include_hidden(), request.overwrite_detection,
                           conn_id});
      }
      break;
    }
    case A::kReceive: {
      const auto& receive = action.receive();
      if (auto refusal = file_job_services().check_file_transfer_max_files(static_cast<uint64_t>(receive.files_size()))) {
        send_error(receive.id(), *refusal, receive.file_num());
        break;
      }
      zqh::FileDirectory files;
      files.set_id(receive.id());
      files.set_path(receive.path());
      *files.mutable_entries() = receive.files();
      send_fs(FsNewWrite{receive.id(), receive.path(), receive.file_num(), base::encode(files),
                         peer_version >= kNewerReadJobVersion, receive.total_size(), conn_id});
      links_.audit(FileAuditType::Receive, files);
      file_transferred_ = true;
      break;
    }
    case A::kCreate: {
      const auto& create = action.create();
      links_.to_cm(CmFileTransferLog{
          "create_dir", nlohmann::json{{"id", create.id()}, {"connId", conn_id}, {"path", create.path()}}.dump()});
      send_fs(FsCreateDir{create.id(), create.path()});
      break;
    }
    case A::kRemoveDir: {
      const auto& remove = action.remove_dir();
      log_dir_removed(remove.id(), remove.path(), zqh_common::clock().now());
      send_fs(FsRemoveDir{remove.id(), remove.path(), remove.recursive()});
      break;
    }
    case A::kRemoveFile: {
      const auto& remove = action.remove_file();
      log_file_removed(remove.id(), remove.path(), zqh_common::clock().now());
      send_fs(FsRemoveFile{remove.id(), remove.path(), remove.file_num()});
      break;
    }
    case A::kAllFiles: {
      const auto& all = action.all_files();
      send_fs(FsReadAllFiles{all.id(), all.path(), all.include_hidden(), conn_id});
      break;
    }
    case A::kCancel:
      cancel(action.cancel().id());
      break;
    case A::kSendConfirm:
      send_confirm(action.send_confirm());
      break;
    case A::kRename: {
      const auto& rename = action.rename();
      links_.to_cm(CmFileTransferLog{"rename", nlohmann::json{{"id", rename.id()},
                                                              {"connId", conn_id},
                                                              {"path", rename.path()},
                                                              {"newName", rename.new_name()}}
                                                   .dump()});
      send_fs(FsRename{rename.id(), rename.path(), rename.new_name()});
      break;
    }
    case A::kReadEmptyDirs:
      request_read_empty_dirs(action.read_empty_dirs().path(), action.read_empty_dirs().include_hidden());
      break;
    case A::UNION_NOT_SET:
      break;
  }
}

void FileTraffic::on_file_response(const zqh::FileResponse& response) {
  using R = zqh::FileResponse;
  switch (response.union_case()) {
    case R::kBlock: {
      const auto& block = response.block();
      send_fs(FsWriteBlock{block.id(), block.file_num(), block.data(), block.compressed()});
      break;
    }
    case R::kDone:
      send_fs(FsWriteDone{response.done().id(), response.done().file_num()});
      break;
    case R::kDigest: {
      // A digest from the peer describes a file of its upload (the peer sends it with is_upload
      // false): the check is marked as an upload here, so that the manager's answer reaches the
      // peer as the answer to that upload.
      const auto& d = response.digest();
      send_fs(FsCheckDigest{d.id(), d.file_num(), d.file_size(), d.last_modified(), true, d.is_resume()});
      break;
    }
    case R::kError: {
      // The peer gave up on a job: a download of ours stops, an upload is failed by the manager.
      const auto& e = response.error();
      if (pending_reads_.erase(e.id())) {
        send_fs(FsCancelRead{e.id()});
      } else if (auto job = find_read_job(e.id()); job != read_jobs_.end()) {
        read_jobs_.erase(job);
      } else {
        send_fs(FsWriteError{e.id(), e.file_num(), e.error()});
      }
      break;
    }
    default:
      break;  // listings are answers to this side's requests, which it never sends
  }
}

// --- the remove log ---

CmFileTransferLog FileTraffic::remove_item(const RemoveRecord& r, bool dir) const {
  return {"remove", base::json_string_of_remove_action(r.id, links_.conn_id, r.path, dir)};
}

CmFileTransferLog FileTraffic::log_file_removed(int32_t id, const std::string& path, zqh_common::Clock::TimePoint now) {
  last_remove_ = now;
  removed_files_.push_back({id, path});
  return remove_item(removed_files_.back(), false);
}

CmFileTransferLog FileTraffic::log_dir_removed(int32_t id, const std::string& path, zqh_common::Clock::TimePoint now) {
  last_remove_ = now;
  RemoveRecord record{id, path};
  // The directory's record stands for what lay directly in it.
  std::erase_if(removed_dirs_, [&](const RemoveRecord& r) { return is_parent_dir_of(path, r.path); });
  std::erase_if(removed_files_, [&](const RemoveRecord& r) { return is_parent_dir_of(path, r.path); });
  const bool covered = std::any_of(removed_dirs_.begin(), removed_dirs_.end(),
                                   [&](const RemoveRecord& r) { return is_parent_dir_of(r.path, path); });
  if (!covered) removed_dirs_.push_back(record);
  return remove_item(record, true);
}

std::vector<CmFileTransferLog> FileTraffic::flush_remove_log(zqh_common::Clock::TimePoint now) {
  const bool many = removed_files_.size() + removed_dirs_.size() >= kRemoveLogHeld;
  if (!last_remove_ || (!many && now - *last_remove_ < std::chrono::seconds(1))) return {};
  std::vector<CmFileTransferLog> items;
  for (const auto& r : removed_files_) items.push_back(remove_item(r, false));
  for (const auto& r : removed_dirs_) items.push_back(remove_item(r, true));
  removed_files_.clear();
  removed_dirs_.clear();
  return items;
}

}  // namespace vantor::server
