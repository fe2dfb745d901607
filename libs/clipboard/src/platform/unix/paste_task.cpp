#include "libs/clipboard/src/platform/unix/paste_task.h"

#include "libs/base/src/fs/names.h"
#include "libs/zqh_common/src/config/record_file.h"
#include "libs/zqh_common/src/lib/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace clipboard::platform::unix {
namespace fs = std::filesystem;

namespace {

auto task_log() { return zqh_common::log::target("clipboard::platform::unix::paste_task"); }
auto context_log() { return zqh_common::log::target("clipboard::platform::unix::pasteboard_context"); }

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

bool something_at(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

void send_to_peer(int32_t conn_id, ClipboardFile msg) {
  if (auto err = send_clip_data(conn_id, std::move(msg))) {
    task_log()->debug("failed to send to conn {}: {}", conn_id, err->to_string());
  }
}

std::optional<fs::path> final_file_name(const fs::path& path) {
  if (!something_at(path)) return path;
  auto free = free_file_name(path, false);
  if (!free) task_log()->error("Failed to get new file name: {}", path.string());
  return free;
}

// The descriptor's times on the file at `path`: access and modification; the creation time has
// no place to go here. Failures are ignored.
void apply_file_times(const fs::path& path, const FileDescription& entry) {
  struct timespec times[2];
  times[0] = {static_cast<time_t>(entry.times[0].seconds), static_cast<long>(entry.times[0].nanos)};
  times[1] = {static_cast<time_t>(entry.times[1].seconds), static_cast<long>(entry.times[1].nanos)};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// A new file that must not exist yet, never through a link.
int create_new(const fs::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

}  // namespace

CliprdrResult<fs::path> join_paste_path(const fs::path& target_dir, std::string_view name) {
  if (!zqh_common::config::is_valid_utf8(name)) {
    return CliprdrError::invalid_request("clipboard file name is not valid UTF-8");
  }
  auto joined = base::fs::join_transfer_path(target_dir, name);
  if (!joined) return CliprdrError::invalid_request(joined.error);
  return *joined.value;
}

std::optional<fs::path> free_file_name(const fs::path& path, bool is_dir) {
  if (!something_at(path)) return path;
  const fs::path name = path.filename();
  const bool plain = is_dir || !name.has_extension();
  for (uint32_t i = 1; i <= 9'999'998; ++i) {
    fs::path candidate =
        plain ? fs::path(path.string() + " (" + std::to_string(i) + ")")
              : path.parent_path() / (name.stem().string() + "-" + std::to_string(i) + name.extension().string());
    if (!something_at(candidate)) return candidate;
  }
  return std::nullopt;
}

// --- writer ---

StagingWriter::~StagingWriter() {
  if (fd_ >= 0) ::close(fd_);
}

std::error_code StagingWriter::write(std::string_view data) {
  if (buf_.size() + data.size() > kPasteWriteBuffer) {
    if (auto ec = flush()) return ec;
  }
  if (data.size() >= kPasteWriteBuffer) {
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
  buf_.append(data);
  return {};
}

std::error_code StagingWriter::flush() {
  std::string_view rest = buf_;
  while (!rest.empty()) {
    ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  buf_.clear();
  return {};
}

// --- task ---

std::optional<CliprdrError> PasteTask::advance(uint64_t n) {
  if (!active()) return std::nullopt;
  received += n;
  size_t start = 0;
  if (current_index != -1) {
    if (offset + n < current_size) {
      offset += n;
      if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        return CliprdrError::invalid_request("File progress byte count exceeds i64::MAX: " + std::to_string(offset));
      }
      return std::nullopt;
    }
    if (auto err = finish_current_file()) return err;
    start = static_cast<size_t>(current_index) + 1;
  }
  for (size_t i = start; i < files.size(); ++i) {
    const auto& entry = files[i];
    auto joined = join_paste_path(target_dir, entry.name);
    if (auto* err = std::get_if<CliprdrError>(&joined)) return *err;
    const fs::path path = std::get<fs::path>(joined);
    if (entry.is_dir) {
      std::error_code ec;
      fs::create_directories(path, ec);
      if (ec || !fs::is_directory(fs::symlink_status(path, ec))) {
        return CliprdrError::file_error(path.string(), ec ? ec : std::make_error_code(std::errc::not_a_directory));
      }
      continue;
    }
    if (entry.size == 0) {
      auto final_path = final_file_name(path);
      if (!final_path) continue;
      int fd = create_new(*final_path);
      if (fd < 0) return CliprdrError::file_error(final_path->string(), last_error());
      ::close(fd);
      apply_file_times(*final_path, entry);
      continue;
    }
    current_index = static_cast<int32_t>(i);
    offset = 0;
    return download();
  }
  if (!writer) {
    current_index = static_cast<int32_t>(files.size());
    offset = 0;
    current_size = 0;
  }
  return std::nullopt;
}

std::optional<CliprdrError> PasteTask::download() {
  if (current_index < 0 || static_cast<size_t>(current_index) >= files.size()) {
    return CliprdrError::invalid_request("Invalid file index: " + std::to_string(current_index) +
                                         ", file count: " + std::to_string(files.size()));
  }
  const auto& entry = files[static_cast<size_t>(current_index)];
  auto joined = join_paste_path(target_dir, entry.name);
  if (auto* err = std::get_if<CliprdrError>(&joined)) return *err;
  const fs::path path = std::get<fs::path>(joined);
  auto staging = free_file_name(path.string() + kStagingSuffix, entry.is_dir);
  if (!staging) return CliprdrError::common_error("Failed to get download file path: " + path.string());
  if (!staging->has_parent_path()) {
    return CliprdrError::common_error("Failed to get parent of the download file path: " + path.string());
  }
  std::error_code ec;
  if (!fs::exists(staging->parent_path(), ec)) {
    fs::create_directories(staging->parent_path(), ec);
    if (ec) return CliprdrError::file_error(staging->parent_path().string(), ec);
  }
  int fd = create_new(*staging);
  if (fd < 0) {
    error = CliprdrError::file_error(staging->string(), last_error());
    return std::nullopt;
  }
  writing_index = current_index;
  current_size = entry.size;
  download_path = *staging;
  writer = std::make_unique<StagingWriter>(fd);
  if (current_size > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    return CliprdrError::invalid_request("File progress byte count exceeds i64::MAX: " + std::to_string(current_size));
  }
  return std::nullopt;
}

std::optional<CliprdrError> PasteTask::send_next_request() {
  if (!active()) return std::nullopt;
  if (current_index < 0 || static_cast<size_t>(current_index) >= files.size()) {
    return CliprdrError::invalid_request("Invalid file index: " + std::to_string(current_index));
  }
  const auto& entry = files[static_cast<size_t>(current_index)];
  const uint64_t length = std::min(entry.size - offset, kPasteRange);
  zqh::Cliprdr c;
  auto* q = c.mutable_file_contents_request();
  q->set_stream_id(current_index);
  q->set_list_index(current_index);
  q->set_dw_flags(kContentsRange);
  q->set_n_position_low(static_cast<int32_t>(static_cast<uint32_t>(offset & 0xFFFFFFFF)));
  q->set_n_position_high(static_cast<int32_t>(static_cast<uint32_t>(offset >> 32)));
  q->set_cb_requested(static_cast<int32_t>(length));
  q->set_have_clip_data_id(true);
  q->set_clip_data_id(static_cast<int32_t>(entry.clip_data_id));
  send_to_peer(entry.conn_id, ClipboardFile::of(std::move(c), ClipboardFile::Kind::FileContentsRequest));
  last_request_at = zqh_common::clock().now();
  return std::nullopt;
}

std::optional<CliprdrError> PasteTask::finish_current_file() {
  if (!writer) return std::nullopt;
  if (writing_index == -1) {
    task_log()->error("Invalid download file index");
    return std::nullopt;
  }
  // Bytes that never reached the disk fail the file: a short file must not take its name.
  if (auto ec = writer->flush()) {
    task_log()->error("Failed to flush file: {}", ec.message());
    return CliprdrError::file_error(download_path.string(), ec);
  }
  writer.reset();
  if (static_cast<size_t>(writing_index) >= files.size()) {
    task_log()->error("Failed to get file description: {}", writing_index);
    return std::nullopt;
  }
  const auto& entry = files[static_cast<size_t>(writing_index)];
  auto joined = join_paste_path(target_dir, entry.name);
  if (auto* err = std::get_if<CliprdrError>(&joined)) return *err;
  auto final_path = final_file_name(std::get<fs::path>(joined));
  if (!final_path) return std::nullopt;  // the data stays under the staging name
  // The times go on before the rename, which keeps them: the file shows under its name whole.
  apply_file_times(download_path, entry);
  std::error_code ec;
  fs::rename(download_path, *final_path, ec);
  if (ec) return CliprdrError::file_error(final_path->string(), ec);
  download_path.clear();
  writing_index = -1;
  return std::nullopt;
}

void PasteTask::finish() {
  if (error) {
    cleanup();
    return;
  }
  if (auto err = finish_current_file()) {
    task_log()->error("Failed to finish paste task: {}", err->to_string());
    error = *err;
    cleanup();
    return;
  }
  if (received != total_size) error = CliprdrError::invalid_request("Failed to download all files");
}

void PasteTask::fail(CliprdrError e) {
  error = std::move(e);
  cleanup();
}

void PasteTask::cleanup() {
  writer.reset();
  if (!download_path.empty()) {
    std::error_code ec;
    fs::remove(download_path, ec);
    download_path.clear();
  }
}

// --- runner ---

PasteTaskRunner::PasteTaskRunner() : thread_([this] { run_responses(); }) {}

PasteTaskRunner::~PasteTaskRunner() {
  {
    std::lock_guard lock(queue_mu_);
    exit_ = true;
  }
  queue_cv_.notify_all();
  thread_.join();
}

void PasteTaskRunner::on_file_pasted(const PasteObserverInfo& info) {
  context_log()->info("file {} is pasted to {}", info.src, info.dst);
  const fs::path dst(info.dst);
  if (!dst.has_parent_path() || dst.parent_path() == dst) {
    context_log()->error("failed to get parent path of {}, no need to perform pasting", info.dst);
    return;
  }
  {
    std::lock_guard lock(pending_mu_);
    pending_ = info;
  }
  std::error_code ec;
  fs::remove(info.src, ec);
  fs::remove(info.dst, ec);
  if (auto err = send_clip_data(info.conn_id, ClipboardFile::format_data_request(info.format_id))) {
    context_log()->debug("failed to send format data request: {}", err->to_string());
  }
}

std::optional<CliprdrError> PasteTaskRunner::handle_format_data_response(int32_t conn_id, int32_t msg_flags,
                                                                         const std::string& format_data) {
  context_log()->debug("handle format data response, msg_flags: {}", msg_flags);
  std::lock_guard runner_lock(mu_);
  fs::path target_dir;
  {
    // A list is taken only as the answer to the last paste's request, from the connection that
    // was asked, and once: no peer can drop files into a folder the user pasted into before.
    std::lock_guard lock(pending_mu_);
    if (!pending_ || (pending_->conn_id != 0 && pending_->conn_id != conn_id)) {
      return CliprdrError::common_error("failed to get parent path");
    }
    const fs::path dst = std::exchange(pending_, std::nullopt)->dst;
    if (!dst.has_parent_path() || dst.parent_path() == dst) {
      return CliprdrError::common_error("failed to get parent path");
    }
    target_dir = dst.parent_path();
  }
  std::error_code ec;
  if (!fs::exists(target_dir, ec)) return CliprdrError::common_error("target path does not exist");
  auto parsed = parse_file_descriptors(
      std::span(reinterpret_cast<const uint8_t*>(format_data.data()), format_data.size()), conn_id);
  if (auto* err = std::get_if<CliprdrError>(&parsed)) return *err;
  std::lock_guard task_lock(task_mu_);
  if (task_ && task_->active()) {
    context_log()->error("Previous paste task is not finished, ignore new request.");
    return std::nullopt;
  }
  PasteTask task;
  task.last_request_at = zqh_common::clock().now();
  task.target_dir = target_dir;
  task.files = std::move(std::get<0>(parsed));
  // Folders carry whatever size their file system reports; only files count toward the total.
  for (const auto& f : task.files) {
    if (!f.is_dir) task.total_size += f.size;
  }
  std::optional<CliprdrError> init;
  for (const auto& f : task.files) {
    auto joined = join_paste_path(target_dir, f.name);
    if (auto* err = std::get_if<CliprdrError>(&joined)) {
      init = *err;
      break;
    }
  }
  if (!init) init = task.advance(0);
  if (init) {
    task_log()->error("Failed to initialize paste task: {}", init->to_string());
    task.error = *init;
    task.cleanup();
  }
  if (!task.active()) {
    task.finish();
  } else if (auto err = task.send_next_request()) {
    task_log()->error("Failed to send file contents request, error: {}", err->to_string());
    task.fail(*err);
  }
  task_ = std::move(task);
  return std::nullopt;
}

void PasteTaskRunner::forward_file_contents_response(ContentsResponse response) {
  context_log()->debug("handle file contents response");
  {
    std::lock_guard lock(queue_mu_);
    if (exit_) return;
    queue_.push_back(std::move(response));
  }
  queue_cv_.notify_one();
}

bool PasteTaskRunner::has_active_task() {
  std::lock_guard lock(task_mu_);
  return task_ && task_->active();
}

std::optional<PasteProgress> PasteTaskRunner::progress() {
  std::lock_guard runner_lock(mu_);
  std::lock_guard lock(task_mu_);
  if (!task_) return std::nullopt;
  const double fraction = task_->total_size == 0 ? 1.0 : static_cast<double>(task_->received) / task_->total_size;
  return PasteProgress{fraction, task_->canceled, task_->error.has_value()};
}

void PasteTaskRunner::cancel() {
  std::lock_guard runner_lock(mu_);
  std::lock_guard lock(task_mu_);
  if (!task_) return;
  task_->canceled = true;
  task_->cleanup();
}

void PasteTaskRunner::cancel_for(int32_t conn_id) {
  std::lock_guard runner_lock(mu_);
  {
    std::lock_guard lock(pending_mu_);
    if (pending_ && pending_->conn_id == conn_id) pending_.reset();
  }
  std::lock_guard lock(task_mu_);
  if (!task_ || !task_->active() || task_->files.empty() || task_->files.front().conn_id != conn_id) return;
  task_->canceled = true;
  task_->cleanup();
}

void PasteTaskRunner::run_responses() {
  int failed = 0;
  for (;;) {
    std::optional<ContentsResponse> response;
    {
      std::unique_lock lock(queue_mu_);
      if (exit_) return;
      queue_cv_.wait_for(lock, std::chrono::milliseconds(300), [&] { return exit_ || !queue_.empty(); });
      if (exit_) return;
      if (!queue_.empty()) {
        response = std::move(queue_.front());
        queue_.pop_front();
      }
    }
    std::lock_guard task_lock(task_mu_);
    // Only an answer to the last request is news from the peer: answers for another stream or
    // from another connection do not hold the time-out off.
    const auto fail_if_silent = [&] {
      if (task_ && task_->active() && zqh_common::clock().now() - task_->last_request_at > kPeerSilence) {
        task_->error = CliprdrError::invalid_request("Failed to read file contents");
        task_->finish();
        failed = 0;
      }
    };
    if (!response || !task_ || !task_->active() || response->stream_id != task_->current_index) {
      fail_if_silent();
      continue;
    }
    PasteTask& task = *task_;
    if (response->msg_flags != kMsgFlagsOk) {
      if (++failed > kFailedResponsesAllowed) {
        task.error = CliprdrError::invalid_request("Failed to read file contents, stream id: " +
                                                   std::to_string(response->stream_id) +
                                                   ", msg_flags: " + std::to_string(response->msg_flags));
      }
    } else {
      const auto& entry = task.files[static_cast<size_t>(task.current_index)];
      if (entry.conn_id != response->conn_id) {
        task_log()->error("Invalid response conn id: {}, expected: {}", response->conn_id, entry.conn_id);
        fail_if_silent();
        continue;
      }
      // An answer longer than asked is as bad as a failed one: it would overrun the file.
      const uint64_t asked = std::min(entry.size - task.offset, kPasteRange);
      std::optional<CliprdrError> err;
      if (response->data.empty() || response->data.size() > asked) {
        if (++failed > kFailedResponsesAllowed) {
          task.error = CliprdrError::invalid_request(
              "Failed to read file contents, stream id: " + std::to_string(response->stream_id) +
              ", length: " + std::to_string(response->data.size()) + ", asked: " + std::to_string(asked));
        }
      } else if (!task.writer) {
        err = CliprdrError::file_error(task.download_path.string(), std::make_error_code(std::errc::bad_file_descriptor));
      } else if (auto ec = task.writer->write(response->data)) {
        err = CliprdrError::file_error(task.download_path.string(), ec);
      } else {
        err = task.advance(response->data.size());
      }
      if (err) {
        task_log()->error("Failed to handle file contents response: {}", err->to_string());
        task.error = *err;
        task.cleanup();
      }
    }
    if (!task.active()) {
      task.finish();
      failed = 0;
    } else if (auto err = task.send_next_request()) {
      task_log()->error("Failed to send file contents request: {}", err->to_string());
      task.fail(*err);
    }
  }
}

}  // namespace clipboard::platform::unix
