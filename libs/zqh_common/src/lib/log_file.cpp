#include "libs/zqh_common/src/lib/log_file.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <regex>
#include <vector>

#include "libs/zqh_common/src/config/paths.h"

namespace zqh_common::log {
namespace fs = std::filesystem;

namespace {

std::tm local_tm(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

bool same_local_day(std::chrono::system_clock::time_point a, std::chrono::system_clock::time_point b) {
  std::tm x = local_tm(a), y = local_tm(b);
  return x.tm_year == y.tm_year && x.tm_yday == y.tm_yday;
}

}  // namespace

RotatingFileSink::RotatingFileSink(fs::path dir, std::string stem, size_t max_bytes, size_t keep,
                                   Clock clock)
    : dir_(std::move(dir)), stem_(std::move(stem)), max_bytes_(max_bytes), keep_(keep),
      clock_(std::move(clock)) {
  if (!dir_.empty() && !config::create_private_dirs(dir_))
    throw spdlog::spdlog_ex("cannot create log folder " + dir_.string());
  // A file left by an earlier run becomes a rotated file named after its last write (a link in
  // its place is moved aside the same way, never followed).
  std::error_code ec;
  fs::path cur = current_path();
  struct stat st {};
  if (::lstat(cur.c_str(), &st) == 0 && st.st_size > 0) {
    auto start = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
    fs::rename(cur, dir_ / rotated_name(start), ec);
  }
  if (!open_current()) throw spdlog::spdlog_ex("cannot open log file " + current_path().string(), errno);
  remove_old();
}

RotatingFileSink::~RotatingFileSink() {
  if (file_) std::fclose(file_);
}

fs::path RotatingFileSink::current_path() const { return dir_ / (stem_ + "_rCURRENT.log"); }

bool RotatingFileSink::open_current() {
  // The folder may have been removed while the process ran.
  if (!dir_.empty()) config::create_private_dirs(dir_);
  // Made private as it is created, and never through a link: a root process started with a
  // user's HOME logs into a folder that user can write in.
  const int fd =
      ::open(current_path().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fchmod(fd, 0600) != 0 || !(file_ = ::fdopen(fd, "a"))) {
    ::close(fd);
    return false;
  }
  std::setvbuf(file_, nullptr, _IONBF, 0);
  written_ = 0;
  started_ = clock_();
  return true;
}

std::string RotatingFileSink::rotated_name(std::chrono::system_clock::time_point start) const {
  std::string stamp = fmt::format("{:%Y-%m-%d_%H-%M-%S}", local_tm(start));
  std::string base = stem_ + "_r" + stamp;
  std::error_code ec;
  if (!fs::exists(dir_ / (base + ".log"), ec) && !fs::exists(dir_ / (base + ".log.gz"), ec))
    return base + ".log";
  int next = 0;
  std::regex numbered(std::regex_replace(base, std::regex(R"([.^$|()\[\]{}*+?\\-])"), R"(\$&)") +
                      R"(\.restart-(\d{4})\.log(\.gz)?)");
  for (const auto& e : fs::directory_iterator(dir_, ec)) {
    std::smatch m;
    std::string name = e.path().filename().string();
    if (std::regex_match(name, m, numbered)) next = std::max(next, std::stoi(m[1]) + 1);
  }
  return fmt::format("{}.restart-{:04d}.log", base, next);
}

void RotatingFileSink::rotate() {
  std::fclose(file_);
  file_ = nullptr;
  std::error_code ec;
  fs::rename(current_path(), dir_ / rotated_name(started_), ec);
  open_current();
  remove_old();
}

void RotatingFileSink::remove_old() {
  std::vector<std::pair<std::string, fs::path>> rotated;
  std::error_code ec;
  std::string prefix = stem_ + "_r";
  for (const auto& e : fs::directory_iterator(dir_.empty() ? fs::path(".") : dir_, ec)) {
    std::string name = e.path().filename().string();
    if (name.starts_with(prefix) && name != current_path().filename().string() &&
        (name.ends_with(".log") || name.ends_with(".log.gz")))
      rotated.emplace_back(name, e.path());
  }
  if (rotated.size() <= keep_) return;
  // Names sort by their start time (and restart number).
  std::sort(rotated.begin(), rotated.end());
  for (size_t i = 0; i + keep_ < rotated.size(); ++i) fs::remove(rotated[i].second, ec);
}

void RotatingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  auto now = clock_();
  if (file_ && (written_ > max_bytes_ || !same_local_day(started_, now))) rotate();
  // Without a file (it could not be opened again) the line is dropped; the next one tries again.
  if (!file_ && !open_current()) return;
  spdlog::memory_buf_t buf;
  formatter_->format(msg, buf);
  std::fwrite(buf.data(), 1, buf.size(), file_);
  written_ += buf.size();
}

void RotatingFileSink::flush_() {
  if (file_) std::fflush(file_);
}

}  // namespace zqh_common::log
