#include "libs/base/src/fs/file_job.h"

#include "libs/base/src/fs/dir_ops.h"
#include "libs/base/src/wire/codec.h"
#include "libs/base/src/wire/file_names.h"
#include "libs/base/src/wire/render.h"
#include "libs/base/src/wire/zstd_frames.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>

namespace base::fs {
namespace {

std::shared_ptr<spdlog::logger> log() {
  auto logger = spdlog::get("base::fs");
  return logger ? logger : spdlog::default_logger();
}

std::string os_error(int err) { return std::strerror(err); }

std::string display(const DataSource& source) {
  if (auto* p = std::get_if<std::filesystem::path>(&source)) return "File: " + p->string();
  return "Bytes";
}

// Blocks travel as zstd frames at level 3, and only when the frame is shorter than the block.
// Each thread keeps its compressor and a frame buffer one byte short of a block: a frame that
// would not be shorter fails to fit, and a block that does not shrink is not copied again.
std::optional<std::string> compress_shorter(std::string_view data) {
  thread_local std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> ctx(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  thread_local std::string frame(kBlockSize, '\0');
  if (!ctx || data.size() < 2 || data.size() > kBlockSize) return std::nullopt;
  const size_t n = ZSTD_compressCCtx(ctx.get(), frame.data(), data.size() - 1, data.data(), data.size(), 3);
  if (ZSTD_isError(n)) return std::nullopt;
  return frame.substr(0, n);
}

}  // namespace

std::optional<std::string> decompress_block(std::string_view data, size_t limit) {
  std::unique_ptr<ZSTD_DCtx, decltype(&ZSTD_freeDCtx)> ctx(ZSTD_createDCtx(), &ZSTD_freeDCtx);
  if (!ctx || data.empty()) return std::nullopt;
  std::string out;
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  ZstdFrameSizes frames;
  char chunk[65536];
  for (;;) {
    ZSTD_outBuffer o{chunk, sizeof chunk, 0};
    const size_t left = ZSTD_decompressStream(ctx.get(), &o, &in);
    if (ZSTD_isError(left)) return std::nullopt;
    out.append(chunk, o.pos);
    if (out.size() > limit) return std::nullopt;
    if (left == 0 && !frames.frame_ended(data.data(), in.pos, out.size())) return std::nullopt;
    if (in.pos == in.size) {
      if (left == 0) break;                         // every frame decoded and flushed
      if (o.pos < o.size) return std::nullopt;  // a truncated frame
    }
  }
  return out;
}

namespace {

bool exists_at(int dir, const std::string& name, struct stat* st, Error& error) {
  struct stat local{};
  if (::fstatat(dir, name.c_str(), st ? st : &local, AT_SYMLINK_NOFOLLOW) == 0) return true;
  if (errno != ENOENT && errno != ENOTDIR) error = os_error(errno);
  return false;
}

bool exists_path(const std::filesystem::path& p, struct stat* st, Error& error) {
  return exists_at(AT_FDCWD, p.string(), st, error);
}

Error write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return std::nullopt;
}

// Appends a received block at the end of `fd`. A block of zeros extends the file with a hole
// instead: a sparse source stays sparse here and its empty stretches cost no disk writes.
Error append_block(int fd, std::string_view data) {
  struct stat st{};
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  const bool zeros = !data.empty() && data.front() == '\0' && std::memcmp(data.data(), data.data() + 1, data.size() - 1) == 0;
  if (!zeros || at < 0 || ::fstat(fd, &st) != 0 || st.st_size != at) return write_all(fd, data);
  const off_t end = at + static_cast<off_t>(data.size());
  if (::ftruncate(fd, end) != 0 || ::lseek(fd, end, SEEK_SET) < 0) return os_error(errno);
  return std::nullopt;
}

Result<UniqueFd> open_dir(const std::filesystem::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Result<UniqueFd>::fail(os_error(errno));
  return Result<UniqueFd>::ok(UniqueFd(fd));
}

// Reads a ".digest" side file without following a link; nothing when it is unusable.
std::optional<FileDigest> read_digest_at(int dir, const std::string& name) {
  UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() > 4096) return std::nullopt;
  }
  return parse_file_digest(text);
}

Error create_exclusive(int dir, const std::string& name, UniqueFd& out) {
  const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return os_error(errno);
  out = UniqueFd(fd);
  return std::nullopt;
}

Error set_mtime_at(int dir, const std::string& name, uint64_t seconds) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = 0;
  if (::utimensat(dir, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return os_error(errno);
  return std::nullopt;
}

// The side files of `p` must not be links either.
Error check_side_files(const std::filesystem::path& p) {
  auto name = final_component(p);
  if (!name) return "invalid download file name";
  for (const char* suffix : {".download", ".digest"}) {
    if (auto error = check_path_components(p.parent_path(), *name + suffix)) return error;
  }
  return std::nullopt;
}

std::string plain_digest_text(uint64_t size, uint64_t modified) {
  return "{\"modified\":" + std::to_string(modified) + ",\"size\":" + std::to_string(size) + "}";
}

// A job holds the staging file it writes with an exclusive lock for as long as it has it open:
// another transfer of the same file (another connection, another job) neither resumes it nor is
// offered to, as the bytes in it are that job's. A file system without locks locks nothing.
bool lock_staging(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK; }

// Held on a destination folder while a job puts a fresh staging file in place, and while a job
// checks that the folder's staging file is its own and then renames or removes it: a second
// transfer of the same file cannot replace the staging file between that check and its use.
// A file system without locks locks nothing.
class FolderLock {
 public:
  explicit FolderLock(int dir) : dir_(dir) {
    while (::flock(dir_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~FolderLock() { ::flock(dir_, LOCK_UN); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int dir_;
};

// Whether a job other than the one with `own` open is writing the staging file `staging`.
bool written_by_another(const std::filesystem::path& staging, int own) {
  UniqueFd fd(::open(staging.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return false;
  struct stat probed{}, mine{};
  if (own >= 0 && ::fstat(fd.get(), &probed) == 0 && ::fstat(own, &mine) == 0 && probed.st_dev == mine.st_dev &&
      probed.st_ino == mine.st_ino) {
    return false;
  }
  return ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// A confirmation names its resume offset in 32 bits: a staging file longer than that goes on
// from the furthest offset it can name, and what lies past it is received again.
constexpr uint64_t kMaxResumeOffset = std::numeric_limits<uint32_t>::max();

// A download of `d` that can go on where it stopped: the digest beside the destination names
// the same size and time, and the staging file holds part of it. Fills `reply` to resume it.
// `own` is the file the asking job has open, if any.
bool reply_resumable_staging(const std::filesystem::path& side, const std::filesystem::path& staging,
                             const zqh::FileTransferDigest& d, zqh::FileTransferDigest& reply, int own = -1) {
  Error ignored;
  struct stat staged{};
  if (!exists_path(side, nullptr, ignored) || !exists_path(staging, &staged, ignored)) return false;
  if (written_by_another(staging, own)) return false;
  auto digest = read_digest_at(AT_FDCWD, side.string());
  // A staging file that holds more than the whole file was changed since: nothing follows its end.
  if (!digest || digest->size != d.file_size() || digest->modified != d.last_modified() || staged.st_size == 0 ||
      static_cast<uint64_t>(staged.st_size) > d.file_size())
    return false;
  reply.set_last_modified(d.last_modified());
  reply.set_file_size(d.file_size());
  reply.set_transferred_size(std::min(static_cast<uint64_t>(staged.st_size), kMaxResumeOffset));
  reply.set_is_identical(true);
  return true;
}

// The reply for the regular file `st` already at the destination: its time and size, and
// whether it is the peer's file.
void reply_existing_file(const struct stat& st, const zqh::FileTransferDigest& d, zqh::FileTransferDigest& reply) {
  reply.set_last_modified(st.st_mtim.tv_sec > 0 ? static_cast<uint64_t>(st.st_mtim.tv_sec) : 0);
  reply.set_file_size(static_cast<uint64_t>(st.st_size));
  reply.set_is_identical(is_identical_destination(static_cast<uint64_t>(st.st_size), st.st_mtim.tv_sec,
                                                  st.st_mtim.tv_nsec, d.file_size(), d.last_modified()));
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}
UniqueFd::~UniqueFd() { reset(); }
void UniqueFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// --- construction ---

FileJob FileJob::new_write(int32_t id, JobType type, std::string remote, DataSource source, int32_t file_num,
                           bool show_hidden, bool is_remote, bool enable_overwrite_detection) {
  log()->info("new write {}", display(source));
  FileJob job;
  job.id = id;
  job.type = type;
  job.remote = std::move(remote);
  job.data_source = std::move(source);
  job.file_num = file_num;
  job.show_hidden = show_hidden;
  job.is_remote = is_remote;
  job.enable_overwrite_detection = enable_overwrite_detection;
  if (is_remote && type == zqh::FileTransferSendRequest::Generic) job.confirmation = DownloadConfirmation{};
  return job;
}

Result<FileJob> FileJob::new_read(int32_t id, JobType type, std::string remote, DataSource source, int32_t file_num,
                                  bool show_hidden, bool is_remote, bool enable_overwrite_detection) {
  log()->info("new read {}", display(source));
  FileJob job;
  job.id = id;
  job.type = type;
  job.remote = std::move(remote);
  job.file_num = file_num;
  job.show_hidden = show_hidden;
  job.is_remote = is_remote;
  job.enable_overwrite_detection = enable_overwrite_detection;
  job.reader_ = true;
  if (auto* p = std::get_if<std::filesystem::path>(&source)) {
    if (!is_valid_utf8(p->string())) return Result<FileJob>::fail("Invalid path");
    auto files = get_recursive_files(*p, show_hidden);
    if (!files) return Result<FileJob>::fail(files.error);
    job.files = std::move(*files.value);
    for (const auto& f : job.files) job.total_size += f.size();
  } else {
    job.total_size = std::get<MemoryBytes>(source).bytes.size();
  }
  job.data_source = std::move(source);
  return Result<FileJob>::ok(std::move(job));
}

Error FileJob::set_files(std::vector<zqh::FileEntry> new_files) {
  if (confirmation && !files.empty()) return "cannot replace an accepted download file list";
  Entries entries(new_files.begin(), new_files.end());
  if (auto error = validate_file_list(entries)) return error;
  if (is_path_source()) {
    for (const auto& f : new_files) {
      if (auto error = check_path_components(path(), f.name())) return error;
    }
  }
  uint64_t total = 0;
  for (const auto& f : new_files) total += f.size();
  total_size = total;
  files = std::move(new_files);
  return std::nullopt;
}

// --- confirmation ---

void FileJob::set_file_confirmed(bool value) {
  log()->info("id: {}, file_confirmed: {}", id, value);
  file_confirmed = value;
  file_skipped = false;
}

void FileJob::skip_current_file() {
  log()->debug("skip file {} in job {}", file_num, id);
  stream_ = Stream{};
  log()->info("id: {}, file_confirmed: {}", id, false);
  file_confirmed = false;
  // The next file starts unconfirmed and not waiting, or its digest would never be sent.
  file_is_waiting = false;
  file_num += 1;
  file_skipped = true;
}

std::optional<std::string> FileJob::job_skipped() const {
  if (file_skipped && files.size() == 1) return std::string("skipped");
  return std::nullopt;
}

void FileJob::set_finished_size_on_resume() {
  if (!is_resume || file_num <= 0) return;
  uint64_t sum = 0;
  const size_t end = std::min(static_cast<size_t>(file_num), files.size());
  for (size_t i = 0; i < end; ++i) sum += files[i].size();
  finished_size = sum;
}

void FileJob::confirm(const zqh::FileTransferSendConfirmRequest& request) {
  using C = zqh::FileTransferSendConfirmRequest;
  const bool in_range = request.file_num() >= 0 && static_cast<size_t>(request.file_num()) < files.size();
  if (confirmation && request.id() == id) {
    DownloadConfirmation c;
    c.file_num = request.file_num();
    if (!in_range || request.union_case() == C::UNION_NOT_SET) {
      c.accepted = false;
    } else if (request.union_case() == C::kSkip) {
      c.accepted = !request.skip();
    } else {
      c.accepted = true;
      c.offset = request.offset_blk();
    }
    confirmation = c;
    if (request.union_case() == C::kOffsetBlk && request.offset_blk() != 0) return;
  }
  if (request.file_num() != file_num) {
    // A writer without a download guard hears of a later file before its first block comes: its
    // resume waits for that block.
    if (!reader_ && !confirmation && in_range && request.union_case() == C::kOffsetBlk && request.offset_blk() != 0) {
      pending_resume_ = std::make_pair(request.file_num(), request.offset_blk());
      return;
    }
    log()->info("file num truncated, ignoring");
    return;
  }
  if (request.union_case() == C::UNION_NOT_SET) return;
  if (request.union_case() == C::kSkip) {
    if (request.skip()) {
      skip_current_file();
    } else {
      set_file_confirmed(true);
    }
    return;
  }
  set_file_confirmed(true);
  resume_error_.reset();
  const uint32_t offset = request.offset_blk();
  if (offset == 0 || !in_range || !is_path_source()) return;
  // The peer goes on from the offset: this side must too, or the file fails.
  const auto fail_resume = [&](std::string why) {
    stream_ = Stream{};
    resume_error_ = std::make_pair(file_num, "cannot resume at offset " + std::to_string(offset) + ": " + why);
  };
  auto p = file_path(files[static_cast<size_t>(file_num)].name());
  if (!p) {
    fail_resume("invalid file name");
    return;
  }
  if (reader_) {
    struct stat st{};
    if (::stat(p->c_str(), &st) != 0) {
      log()->warn("File {} not found, cannot seek to offset {}", p->string(), offset);
      fail_resume("file not found");
      return;
    }
    UniqueFd fd(::open(p->c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
      const int err = errno;
      log()->warn("Failed to open file {}: {}", p->string(), os_error(err));
      fail_resume(os_error(err));
      return;
    }
    // Past the end there is nothing to send from: the peer holds more than this file.
    if (::fstat(fd.get(), &st) != 0 || static_cast<uint64_t>(st.st_size) < offset) {
      fail_resume("the offset is past the end of the file");
      return;
    }
    if (::lseek(fd.get(), offset, SEEK_SET) < 0) {
      fail_resume(os_error(errno));
      return;
    }
    stream_ = Stream{};
    stream_.file = std::move(fd);
  } else {
    // A write job resumes its staging file, never the destination.
    if (auto error = resume_staging(*p, offset)) {
      log()->warn("Failed to open file {}.download: {}", p->string(), *error);
      fail_resume(*error);
      return;
    }
  }
  transferred += offset;
  finished_size += offset;
}

// --- paths ---

std::optional<std::filesystem::path> FileJob::file_path(std::string_view name) const {
  if (!is_path_source()) return std::nullopt;
  if (type == zqh::FileTransferSendRequest::Printer) return join_path_if_name(path(), name);
  auto p = confirmation ? resolve_download_path(path(), name) : join_transfer_path(path(), name);
  if (!p) {
    log()->error("Invalid file name in transfer job {}: {}", id, p.error);
    return std::nullopt;
  }
  return *p.value;
}

Result<std::filesystem::path> FileJob::download_path(int32_t n) const {
  using R = Result<std::filesystem::path>;
  if (n < 0 || static_cast<size_t>(n) >= files.size()) return R::fail("Wrong file number");
  if (!is_path_source()) return R::fail("download destination is not a file path");
  return resolve_download_path(path(), files[static_cast<size_t>(n)].name());
}

std::filesystem::path join_path_if_name(const std::filesystem::path& base, std::string_view name) {
  return name.empty() ? base : base / std::string(name);
}

// --- reading ---

Error FileJob::init_data_stream() {
  if (auto* memory = std::get_if<MemoryBytes>(&data_source)) {
    if (!stream_.open()) {
      stream_ = Stream{};
      stream_.memory = true;
      memory->position = 0;
    }
    return std::nullopt;
  }
  if (file_num < 0 || static_cast<size_t>(file_num) >= files.size()) {
    stream_ = Stream{};
    return std::nullopt;
  }
  if (resume_error_ && resume_error_->first == file_num) {
    // The file ends here, as one that cannot be read does.
    Error error = std::exchange(resume_error_, std::nullopt)->second;
    stream_ = Stream{};
    file_num += 1;
    file_confirmed = file_is_waiting = false;
    return error;
  }
  if (stream_.open()) return std::nullopt;
  const auto p = join_path_if_name(path(), files[static_cast<size_t>(file_num)].name());
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    const int err = errno;
    file_num += 1;
    return os_error(err);
  }
  stream_ = Stream{};
  stream_.file = std::move(fd);
  return std::nullopt;
}

Result<std::pair<uint64_t, uint64_t>> FileJob::current_file_stamp() const {
  using R = Result<std::pair<uint64_t, uint64_t>>;
  if (!stream_.open()) return R::fail("file is None");
  if (stream_.memory) return R::fail("No digest for buf stream");
  struct stat st{};
  if (::fstat(stream_.file.get(), &st) != 0) return R::fail(os_error(errno));
  const uint64_t seconds = st.st_mtim.tv_sec > 0 ? static_cast<uint64_t>(st.st_mtim.tv_sec) : 0;
  return R::ok({seconds, static_cast<uint64_t>(st.st_size)});
}

Result<std::optional<zqh::FileTransferBlock>> FileJob::read_block() {
  using R = Result<std::optional<zqh::FileTransferBlock>>;
  if (type != zqh::FileTransferSendRequest::Printer && enable_overwrite_detection && !file_confirmed) {
    return R::ok(std::nullopt);
  }
  const bool memory_source = !is_path_source();
  std::string name;
  if (!memory_source) {
    if (file_num < 0 || static_cast<size_t>(file_num) >= files.size()) {
      stream_ = Stream{};
      return R::ok(std::nullopt);
    }
    name = files[static_cast<size_t>(file_num)].name();
    if (files.size() == 1 && name.empty()) name = final_component(path()).value_or("");
  }
  if (!stream_.open()) return R::fail("data stream is None");
  const int32_t reading = file_num;
  std::string buf;
  size_t n = 0;
  if (stream_.memory) {
    auto& memory = std::get<MemoryBytes>(data_source);
    n = std::min(kBlockSize, memory.bytes.size() - std::min(memory.position, memory.bytes.size()));
    buf.assign(memory.bytes, std::min(memory.position, memory.bytes.size()), n);
    memory.position += n;
  } else {
    buf.resize(kBlockSize);
    while (n < kBlockSize) {
      const ssize_t r = ::read(stream_.file.get(), buf.data() + n, kBlockSize - n);
      if (r < 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        file_num += 1;
        stream_ = Stream{};
        file_confirmed = file_is_waiting = false;
        return R::fail(os_error(err));
      }
      if (r == 0) break;
      n += static_cast<size_t>(r);
    }
  }
  zqh::FileTransferBlock block;
  block.set_id(id);
  block.set_file_num(reading);
  if (n > 0) {
    finished_size += n;
    buf.resize(n);
    bool compressed = false;
    if (!memory_source && is_compressible_file_name(name)) {
      if (auto packed = compress_shorter(buf)) {
        buf = std::move(*packed);
        compressed = true;
      }
    }
    transferred += buf.size();
    block.set_data(std::move(buf));
    block.set_compressed(compressed);
    return R::ok(std::move(block));
  }
  stream_ = Stream{};
  if (memory_source) return R::ok(std::nullopt);
  file_num += 1;
  file_confirmed = file_is_waiting = false;
  return R::ok(std::move(block));
}

Result<std::optional<std::string>> handle_read_jobs(std::vector<FileJob>& jobs,
                                                    const std::function<bool(zqh::Message)>& send) {
  using R = Result<std::optional<std::string>>;
  std::vector<int32_t> finished;
  std::optional<std::string> status;
  const auto send_or_fail = [&](zqh::Message msg) { return send(std::move(msg)); };
  // A file that cannot be read ends its job: the peer gives the job up on the error, so nothing
  // more of it may follow, least of all a done that would call it complete.
  const auto fail_job = [&](FileJob& job, int32_t at, const std::string& text) {
    status = serialize_transfer_job_status(job, false, false, text);
    finished.push_back(job.id);
    return send_or_fail(new_error_string(job.id, text, at));
  };
  for (auto& job : jobs) {
    const int32_t current = job.file_num;
    if (auto error = job.init_data_stream()) {
      if (!fail_job(job, current, *error)) return R::fail("peer queue closed");
      continue;
    }
    const bool has_file = !job.is_path_source() || static_cast<size_t>(job.file_num) < job.files.size();
    if (job.type == zqh::FileTransferSendRequest::Generic && job.enable_overwrite_detection && !job.file_confirmed &&
        !job.file_is_waiting && has_file) {
      auto stamp = job.current_file_stamp();
      if (!stamp) {
        if (!fail_job(job, current, stamp.error)) return R::fail("peer queue closed");
        continue;
      }
      zqh::Message msg;
      auto* digest = msg.mutable_file_response()->mutable_digest();
      digest->set_id(job.id);
      digest->set_file_num(job.file_num);
      digest->set_last_modified(stamp.value->first);
      digest->set_file_size(stamp.value->second);
      digest->set_is_resume(job.is_resume);
      log()->info("id: {}, file_num: {}, digest message is sent. waiting for confirm. msg: {}", job.id, job.file_num,
                  debug_string(msg));
      job.file_is_waiting = true;
      if (!send_or_fail(std::move(msg))) return R::fail("peer queue closed");
      continue;
    }
    auto block = job.read_block();
    if (!block) {
      if (!fail_job(job, current, block.error)) return R::fail("peer queue closed");
      continue;
    }
    if (*block.value) {
      zqh::Message msg;
      *msg.mutable_file_response()->mutable_block() = std::move(**block.value);
      if (!send_or_fail(std::move(msg))) return R::fail("peer queue closed");
      continue;
    }
    if (job.enable_overwrite_detection && (job.file_confirmed || job.file_is_waiting)) continue;
    status = serialize_transfer_job_status(job, true, false, "");
    finished.push_back(job.id);
    bool sent;
    if (auto skipped = job.job_skipped()) {
      status = serialize_transfer_job_status(job, false, false, *skipped);
      sent = send_or_fail(new_error_string(job.id, *skipped, job.file_num));
    } else {
      sent = send_or_fail(new_done(job.id, job.file_num));
    }
    if (!sent) return R::fail("peer queue closed");
  }
  for (int32_t id : finished) remove_job_by_id(jobs, id);
  return R::ok(std::move(status));
}

// --- writing ---

Error remove_file_if_exists(const std::filesystem::path& path, int dir) {
  if (::unlinkat(dir, path.c_str(), 0) != 0 && errno != ENOENT) return os_error(errno);
  return std::nullopt;
}

uint64_t FileJob::announced_size(int32_t n) const {
  if (auto it = announced_.find(n); it != announced_.end()) return it->second.size;
  return files[static_cast<size_t>(n)].size();
}

uint64_t FileJob::announced_modified(int32_t n) const {
  if (const uint64_t listed = files[static_cast<size_t>(n)].modified_time(); listed != 0) return listed;
  auto it = announced_.find(n);
  return it != announced_.end() ? it->second.modified : 0;
}

void FileJob::note_peer_digest(const zqh::FileTransferDigest& d) {
  peer_size = d.file_size();
  peer_modified = d.last_modified();
  announced_[d.file_num()] = Announced{d.file_size(), d.last_modified()};
}

Result<DigestCheck> FileJob::check_download_digest(bool resume_allowed, const zqh::FileTransferDigest& d) {
  using R = Result<DigestCheck>;
  if (d.file_num() != file_num && stream_.open()) {
    Error error = finalize_download_file();
    stream_ = Stream{};
    if (error) return R::fail(*error);
  }
  if (d.file_num() < 0 || static_cast<size_t>(d.file_num()) >= files.size()) return R::fail("Wrong file number");
  if (!is_path_source()) return R::fail("download destination is not a file path");
  note_peer_digest(d);
  auto resolved = resolve_download_path(path(), files[static_cast<size_t>(d.file_num())].name());
  if (!resolved) return R::fail(resolved.error);
  const std::filesystem::path& p = *resolved.value;
  const std::filesystem::path staging = p.string() + ".download", side = p.string() + ".digest";
  DigestCheck out;
  out.reply.set_id(d.id());
  out.reply.set_file_num(d.file_num());
  Error error;
  struct stat pst{};
  const bool p_exists = exists_path(p, &pst, error);
  if (error) return R::fail(*error);
  if (resume_allowed && is_resume && !p_exists && reply_resumable_staging(side, staging, d, out.reply, stream_.file.get()))
    return R::ok(std::move(out));
  if (p_exists && S_ISREG(pst.st_mode)) {
    reply_existing_file(pst, d, out.reply);
    return R::ok(std::move(out));
  }
  const bool staged = exists_path(staging, nullptr, error) || (!error && exists_path(side, nullptr, error));
  if (error) return R::fail(*error);
  if (staged) return R::ok(std::move(out));
  out.not_exists = true;
  return R::ok(std::move(out));
}

Result<DigestCheck> check_digest(bool resume_allowed, const std::filesystem::path& p, const zqh::FileTransferDigest& d) {
  using R = Result<DigestCheck>;
  DigestCheck out;
  out.reply.set_id(d.id());
  out.reply.set_file_num(d.file_num());
  const std::filesystem::path staging = p.string() + ".download", side = p.string() + ".digest";
  if (resume_allowed && reply_resumable_staging(side, staging, d, out.reply)) return R::ok(std::move(out));
  Error ignored;
  struct stat st{};
  if (!exists_path(p, &st, ignored) || !S_ISREG(st.st_mode)) {
    out.not_exists = true;
    return R::ok(std::move(out));
  }
  reply_existing_file(st, d, out.reply);
  return R::ok(std::move(out));
}

Error FileJob::open_staging_fresh(const std::filesystem::path& p, bool guarded) {
  const auto name = final_component(p);
  if (!name) return "invalid download file name";
  std::error_code ec;
  std::filesystem::create_directories(p.parent_path(), ec);
  if (ec && guarded) return ec.message();
  auto dir = open_dir(p.parent_path());
  // A folder that could not be made is why the file cannot be opened: the user hears that cause.
  if (!dir) return ec ? ec.message() : dir.error;
  const int dfd = dir.value->get();
  const std::string staging = *name + ".download", side = *name + ".digest";
  Stream s;
  FolderLock folder(dfd);
  if (guarded) {
    if (auto error = remove_file_if_exists(staging, dfd)) return error;
    if (auto error = create_exclusive(dfd, staging, s.file)) return error;
    lock_staging(s.file.get());
    if (auto error = remove_file_if_exists(side, dfd)) return error;
    UniqueFd g;
    if (auto error = create_exclusive(dfd, side, g)) return error;
    if (auto error = write_all(g.get(), file_digest_text({peer_size, peer_modified}))) return error;
  } else {
    if (auto error = remove_file_if_exists(side, dfd)) return error;
    if (auto error = remove_file_if_exists(staging, dfd)) return error;
    if (auto error = create_exclusive(dfd, staging, s.file)) return error;
    lock_staging(s.file.get());
    UniqueFd g;
    if (!create_exclusive(dfd, side, g)) write_all(g.get(), plain_digest_text(peer_size, peer_modified));
  }
  s.dir = std::move(*dir.value);
  s.name = *name;
  stream_ = std::move(s);
  return std::nullopt;
}

Error FileJob::resume_staging(const std::filesystem::path& p, uint32_t offset) {
  const auto name = final_component(p);
  if (!name) return "invalid download file name";
  auto dir = open_dir(p.parent_path());
  if (!dir) return dir.error;
  const int dfd = dir.value->get();
  UniqueFd fd(::openat(dfd, (*name + ".download").c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return os_error(errno);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (!S_ISREG(st.st_mode)) return "download resume staging path is not a regular file";
  if (st.st_nlink != 1) return "hard-linked download resume staging file is not allowed";
  // What the job itself had open of it goes first: its own lock is no other transfer's.
  stream_ = Stream{};
  if (!lock_staging(fd.get())) return "the staging file is being written by another transfer of the same file";
  // A guarded download resumes exactly where its staging file ends, or, for a staging file
  // longer than an offset can name, at the largest offset with the rest cut off; no writer goes
  // on past the end, which would leave a stretch of zeros inside the file.
  const uint64_t staged = static_cast<uint64_t>(st.st_size);
  const bool capped = offset == kMaxResumeOffset && staged > offset;
  if ((confirmation && staged != offset && !capped) || staged < offset) {
    return "download resume offset does not match staging file size";
  }
  if (confirmation && capped && ::ftruncate(fd.get(), static_cast<off_t>(offset)) != 0) return os_error(errno);
  if (::lseek(fd.get(), offset, SEEK_SET) < 0) return os_error(errno);
  Stream s;
  s.file = std::move(fd);
  s.dir = std::move(*dir.value);
  s.name = *name;
  stream_ = std::move(s);
  return std::nullopt;
}

Error FileJob::write_block(const zqh::FileTransferBlock& b) {
  if (b.id() != id) return "Wrong id";
  const bool memory = !is_path_source();
  if (confirmation && !memory) {
    if (b.file_num() < 0 || static_cast<size_t>(b.file_num()) >= files.size()) return "Wrong file number";
    if (!(b.file_num() == file_num && stream_.open())) {
      Error commit_error = finalize_download_file();
      stream_ = Stream{};
      if (commit_error) return commit_error;
      auto p = download_path(b.file_num());
      if (!p) return p.error;
      const bool accepted = confirmation->accepted && confirmation->file_num == b.file_num();
      const uint32_t offset = accepted ? confirmation->offset : 0;
      Error error;
      const bool p_exists = exists_path(*p.value, nullptr, error);
      if (error) return error;
      const bool d_exists = exists_path(p.value->string() + ".download", nullptr, error);
      if (error) return error;
      const bool g_exists = exists_path(p.value->string() + ".digest", nullptr, error);
      if (error) return error;
      const bool resume = accepted && offset > 0;
      if ((p_exists || d_exists || g_exists) && !accepted) return "download overwrite requires confirmation";
      if (resume) {
        if (p_exists) return "download overwrite requires confirmation";
        struct stat gst{};
        if (::stat((p.value->string() + ".digest").c_str(), &gst) != 0 || !S_ISREG(gst.st_mode)) {
          return "download resume metadata is not a regular file";
        }
        if (auto e = resume_staging(*p.value, offset)) return e;
        file_num = b.file_num();
        transferred += offset;
        finished_size += offset;
      } else {
        if (auto e = open_staging_fresh(*p.value, true)) return e;
        file_num = b.file_num();
      }
    }
  } else if (memory) {
    if (!stream_.open()) {
      stream_ = Stream{};
      stream_.memory = true;
    }
  } else {
    if (b.file_num() < 0 || static_cast<size_t>(b.file_num()) >= files.size()) return "Wrong file number";
    if (resume_error_ && resume_error_->first == b.file_num()) return resume_error_->second;
    if (!(b.file_num() == file_num && stream_.open())) {
      if (auto e = finish_download()) return e;
      file_num = b.file_num();
      if (type == zqh::FileTransferSendRequest::Printer) {
        UniqueFd fd(::open(path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (!fd) return os_error(errno);
        stream_ = Stream{};
        stream_.file = std::move(fd);
      } else {
        auto p = join_transfer_path(path(), files[static_cast<size_t>(file_num)].name());
        if (!p) return p.error;
        if (auto e = check_side_files(*p.value)) return e;
        if (pending_resume_ && pending_resume_->first == file_num) {
          const uint32_t offset = std::exchange(pending_resume_, std::nullopt)->second;
          if (auto e = resume_staging(*p.value, offset)) return e;
          transferred += offset;
          finished_size += offset;
        } else if (auto e = open_staging_fresh(*p.value, false)) {
          return e;
        }
      }
    }
  }
  // The block's content.
  std::string decompressed;
  std::string_view data = b.data();
  if (b.compressed()) {
    auto out = decompress_block(b.data(), kMaxBlockDecompressed);
    if (!out) return "failed to decompress file block";
    decompressed = std::move(*out);
    data = decompressed;
  }
  if (!stream_.open()) return confirmation ? "download file stream is missing" : (b.compressed() ? "data stream is None" : "file is None");
  // A file never commits at more than its announced size, so a sender that goes on past it (a
  // download's peer or an upload's) is refused before its bytes fill the destination's disk.
  if (type == zqh::FileTransferSendRequest::Generic && !stream_.memory) {
    const off_t at = ::lseek(stream_.file.get(), 0, SEEK_CUR);
    const uint64_t announced = announced_size(file_num);
    if (at < 0) return os_error(errno);
    if (static_cast<uint64_t>(at) > announced || data.size() > announced - static_cast<uint64_t>(at)) {
      return "received more than the announced size of " + std::to_string(announced) + " bytes";
    }
  }
  if (stream_.memory) {
    if (memory_error_) return memory_error_;
    auto& bytes = std::get<MemoryBytes>(data_source).bytes;
    if (data.size() > kMaxPrintJobBytes - bytes.size()) {
      memory_error_ = "print job larger than " + std::to_string(kMaxPrintJobBytes) + " bytes";
      std::string().swap(bytes);
      return memory_error_;
    }
    bytes.append(data);
  } else if (auto e = append_block(stream_.file.get(), data)) {
    return e;
  }
  finished_size += data.size();
  transferred += b.data().size();
  return std::nullopt;
}

bool FileJob::owns_staging() const {
  struct stat named{}, open{};
  if (::fstatat(stream_.dir.get(), (stream_.name + ".download").c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fstat(stream_.file.get(), &open) != 0) {
    return false;
  }
  return named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

Error FileJob::commit(const std::filesystem::path& p) {
  const int32_t n = file_num;
  struct stat st{};
  if (::fstat(stream_.file.get(), &st) != 0) return os_error(errno);
  const uint64_t announced = announced_size(n);
  if (static_cast<uint64_t>(st.st_size) != announced) {
    return "received size " + std::to_string(st.st_size) + " does not match the announced size " +
           std::to_string(announced);
  }
  const int dfd = stream_.dir.get();
  const std::string staging = stream_.name + ".download", side = stream_.name + ".digest";
  if (final_component(p) != stream_.name) return "download destination changed";
  {
    FolderLock folder(dfd);
    if (!owns_staging()) return "the staging file was replaced by another transfer of the same file";
    if (test_hooks::before_commit_rename) test_hooks::before_commit_rename();
    if (::renameat(dfd, staging.c_str(), dfd, stream_.name.c_str()) != 0) return os_error(errno);
  }
  const uint64_t modified = announced_modified(n);
  announced_.erase(n);
  if (auto e = remove_file_if_exists(side, dfd)) return e;
  // 0 is a time the sender did not give: the file keeps the time it was written.
  if (modified != 0) {
    if (auto e = set_mtime_at(dfd, stream_.name, modified)) return e;
  }
  stream_ = Stream{};
  return std::nullopt;
}

Error FileJob::finalize_download_file() {
  if (!confirmation) return finish_download();
  if (!stream_.open()) return std::nullopt;
  if (file_num < 0 || static_cast<size_t>(file_num) >= files.size()) return "Wrong file number";
  if (!is_path_source()) return "download destination is not a file path";
  auto p = resolve_download_path(path(), files[static_cast<size_t>(file_num)].name());
  if (!p) return p.error;
  Error error;
  if (exists_path(*p.value, nullptr, error)) {
    const bool allowed = confirmation->accepted && confirmation->file_num == file_num && confirmation->offset == 0;
    if (!allowed) return "download overwrite requires confirmation";
  }
  if (error) return error;
  return commit(*p.value);
}

Error FileJob::finish_download() {
  if (confirmation) {
    Error error = finalize_download_file();
    if (error) log()->error("Failed to finish download {}: {}", id, *error);
    return error;
  }
  if (memory_error_) return memory_error_;
  if (type != zqh::FileTransferSendRequest::Generic || !is_path_source() || file_num < 0 ||
      static_cast<size_t>(file_num) >= files.size() || !stream_.open() || stream_.memory) {
    stream_ = Stream{};
    return std::nullopt;
  }
  auto p = file_path(files[static_cast<size_t>(file_num)].name());
  if (!p) return "Invalid file name";
  return commit(*p);
}

void FileJob::remove_download_file() {
  if (type == zqh::FileTransferSendRequest::Printer || !is_path_source() || file_num < 0 ||
      static_cast<size_t>(file_num) >= files.size()) {
    return;
  }
  if (confirmation && !stream_.open()) return;
  if (stream_.dir) {
    // Side files another transfer of the same file put in place of ours are that one's.
    FolderLock folder(stream_.dir.get());
    if (owns_staging()) {
      ::unlinkat(stream_.dir.get(), (stream_.name + ".download").c_str(), 0);
      ::unlinkat(stream_.dir.get(), (stream_.name + ".digest").c_str(), 0);
    }
  } else if (auto p = file_path(files[static_cast<size_t>(file_num)].name());
             p && !written_by_another(p->string() + ".download", -1)) {
    ::unlink((p->string() + ".download").c_str());
    ::unlink((p->string() + ".digest").c_str());
  }
  stream_ = Stream{};
}

Error FileJob::commit_if_whole() {
  if (!stream_.open()) return std::nullopt;
  // The commit takes the file only when every announced byte of it is there.
  return finalize_download_file();
}

void FileJob::cancel_download() {
  commit_if_whole();
  remove_download_file();
}

std::string FileJob::take_bytes() {
  if (auto* memory = std::get_if<MemoryBytes>(&data_source)) return std::exchange(memory->bytes, {});
  return {};
}

// --- records ---

zqh::FileDirectory FileJob::directory() const {
  zqh::FileDirectory dir;
  dir.set_id(id);
  dir.set_path(is_path_source() ? string_from_utf8_or_empty(path().string()) : std::string());
  for (const auto& f : files) *dir.add_entries() = f;
  return dir;
}

FileJobRecord FileJob::record() const {
  FileJobRecord r;
  r.conn_id = conn_id;
  r.data_source = is_path_source() ? path().string() : std::string();
  r.default_overwrite_strategy = default_overwrite_strategy;
  r.enable_overwrite_detection = enable_overwrite_detection;
  r.file_confirmed = file_confirmed;
  r.file_is_waiting = file_is_waiting;
  r.file_num = file_num;
  r.file_skipped = file_skipped;
  r.finished_size = finished_size;
  r.id = id;
  r.is_last_job = is_last_job;
  r.is_remote = is_remote;
  r.is_resume = is_resume;
  r.remote = remote;
  r.show_hidden = show_hidden;
  r.total_size = total_size;
  r.transferred = transferred;
  r.printer = type == zqh::FileTransferSendRequest::Printer;
  return r;
}

std::string serialize_transfer_jobs(const std::vector<FileJob>& jobs) {
  nlohmann::json array = nlohmann::json::array();
  for (const auto& job : jobs) array.push_back(to_json(job.record()));
  return array.dump();
}

std::string serialize_transfer_job_status(const FileJob& job, bool done, bool cancel, const std::string& error) {
  return to_status_json(job.record(), cancel, done, error).dump();
}

int32_t next_transfer_job_id() {
  static std::atomic<int32_t> next{1};
  return next.fetch_add(1);
}

std::optional<FileJob> remove_job_by_id(std::vector<FileJob>& jobs, int32_t id) {
  auto it = std::find_if(jobs.begin(), jobs.end(), [id](const FileJob& j) { return j.id == id; });
  if (it == jobs.end()) return std::nullopt;
  FileJob job = std::move(*it);
  jobs.erase(it);
  return job;
}

// --- messages ---

zqh::Message new_send(int32_t id, const std::string& path, int32_t file_num, bool include_hidden, JobType type) {
  log()->info("new send: {}, id: {}", path, id);
  zqh::Message msg;
  auto* send = msg.mutable_file_action()->mutable_send();
  send->set_id(id);
  send->set_path(path);
  send->set_include_hidden(include_hidden);
  send->set_file_num(file_num);
  send->set_file_type(type);
  return msg;
}

zqh::Message new_receive(int32_t id, const std::string& path, int32_t file_num, const std::vector<zqh::FileEntry>& files,
                         uint64_t total_size) {
  zqh::Message msg;
  auto* receive = msg.mutable_file_action()->mutable_receive();
  receive->set_id(id);
  receive->set_path(path);
  for (const auto& f : files) *receive->add_files() = f;
  receive->set_file_num(file_num);
  receive->set_total_size(total_size);
  return msg;
}

zqh::Message new_send_confirm(const zqh::FileTransferSendConfirmRequest& request) {
  zqh::Message msg;
  *msg.mutable_file_action()->mutable_send_confirm() = request;
  return msg;
}

zqh::Message new_dir(int32_t id, const zqh::FileDirectory& directory) {
  zqh::Message msg;
  auto* dir = msg.mutable_file_response()->mutable_dir();
  *dir = directory;
  dir->set_id(id);
  return msg;
}

zqh::Message new_done(int32_t id, int32_t file_num) {
  zqh::Message msg;
  auto* done = msg.mutable_file_response()->mutable_done();
  done->set_id(id);
  done->set_file_num(file_num);
  return msg;
}

zqh::Message new_error(int32_t id, const Error& error, int32_t file_num) {
  return new_error_string(id, error.value_or(""), file_num);
}

zqh::Message new_error_boxed(int32_t id, const std::exception_ptr& error, int32_t file_num) {
  std::string text = "unknown error";
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  return new_error_string(id, text, file_num);
}

zqh::Message new_error_string(int32_t id, const std::string& text, int32_t file_num) {
  zqh::Message msg;
  auto* error = msg.mutable_file_response()->mutable_error();
  error->set_id(id);
  error->set_error(text);
  error->set_file_num(file_num);
  return msg;
}

zqh::Message new_one_way_file_transfer_error(int32_t id) { return new_error_string(id, "one-way-file-transfer-tip", 0); }

}  // namespace base::fs
