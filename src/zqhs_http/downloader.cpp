#include "src/zqhs_http/downloader.h"

#include "libs/zqh_common/src/lib/log.h"
#include "src/zqhs_http/http_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace vantor::zqhs_http {

using zqh_common::Error;
namespace fs = std::filesystem;

namespace {

constexpr const char* kLog = "vantor::zqhs_http::downloader";

struct Downloader {
  std::vector<uint8_t> data;
  std::string url, sha256;
  std::optional<fs::path> path;
  std::optional<std::string> error;
  std::shared_ptr<CancelSignal> cancel;
  uint64_t total_size = 0;
  uint64_t downloaded_size = 0;
  bool finished = false;
};

std::mutex downloaders_mutex;
std::map<std::string, Downloader>& downloaders() {
  static std::map<std::string, Downloader> map;
  return map;
}

std::mutex before_create_mutex;
std::function<void()>& before_create_hook() {
  static std::function<void()> hook;
  return hook;
}

void run_before_create_hook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(before_create_mutex);
    hook = before_create_hook();
  }
  if (hook) hook();
}

Error not_found() { return Error::other("Downloader not found"); }

Error errno_error(const std::string& what) { return Error::other(what + ": " + std::strerror(errno)); }

bool is_cancelled(const CancelReceiver& cancel) {
  auto signal = cancel.lock();
  return !signal || signal->signalled.load();
}

// The entry of the job that holds `cancel`; none when it was removed, even when a newer job of
// the same id took its place. The caller holds `downloaders_mutex`.
Downloader* own_entry(const std::string& id, const CancelReceiver& cancel) {
  auto it = downloaders().find(id);
  if (it == downloaders().end()) return nullptr;
  const auto& signal = it->second.cancel;
  const bool same = !cancel.owner_before(signal) && !signal.owner_before(cancel);
  return same ? &it->second : nullptr;
}

class OutputFile {
 public:
  ~OutputFile() { close(); }
  Result<void> create(const fs::path& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) return errno_error("cannot create " + path.string());
    return {};
  }
  Result<void> write(std::span<const char> bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno_error("write failed");
      bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return {};
  }
  bool open() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::string percentage(uint64_t done, uint64_t total) {
  if (total == 0) return "0";
  return fmt::format("{:.2f}", static_cast<double>(done) / static_cast<double>(total) * 100.0);
}

}  // namespace

Result<DownloadData> get_download_data(const std::string& id) {
  std::lock_guard lock(downloaders_mutex);
  auto it = downloaders().find(id);
  if (it == downloaders().end()) return not_found();
  const Downloader& d = it->second;
  DownloadData out;
  if (d.finished && !d.path) out.data = d.data;
  out.path = d.path;
  out.total_size = d.total_size;
  out.downloaded_size = d.downloaded_size;
  out.finished = d.finished;
  out.error = d.error;
  return out;
}

Result<std::string> download_data_json(const DownloadData& data) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (!data.data.empty()) out["data"] = data.data;
  if (data.path) out["path"] = data.path->string();
  if (data.total_size) out["total_size"] = *data.total_size;
  out["downloaded_size"] = data.downloaded_size;
  out["finished"] = data.finished;
  if (data.error) out["error"] = *data.error;
  try {
    return out.dump();
  } catch (const std::exception& e) {
    return Error::invalid_data(e.what());
  }
}

Result<void> download_file(const std::string& id, const std::string& url, const std::optional<fs::path>& path,
                           uint64_t total_size, const std::string& sha256) {
  std::shared_ptr<CancelSignal> signal;
  {
    std::lock_guard lock(downloaders_mutex);
    auto& map = downloaders();
    if (auto it = map.find(id); it != map.end()) {
      Downloader& old = it->second;
      // A job cancelled before it finished is on its way out and takes its entry with it: a new
      // request for the same file gets a job of its own rather than that one.
      const bool leaving = !old.finished && old.cancel->signalled;
      if (!old.error && !leaving) {
        if (old.url == url && old.path == path && old.total_size == total_size && old.sha256 == sha256) return {};
        return Error::other("Existing download job does not match requested artifact");
      }
      // A cancelled job that is still running keeps writing to its own, by then unlinked, file.
      if (old.path) {
        std::error_code ec;
        fs::remove(*old.path, ec);
        if (ec) ZLOG_WARN(kLog, "Failed to remove stale download file {}: {}", old.path->string(), ec.message());
      }
      map.erase(it);
    }
    if (path) {
      std::error_code ec;
      fs::remove(*path, ec);
      if (ec && ec != std::errc::no_such_file_or_directory) return Error::other(ec.message());
      if (path->has_parent_path()) {
        fs::create_directories(path->parent_path(), ec);
        if (ec) return Error::other(ec.message());
      }
    }
    signal = std::make_shared<CancelSignal>();
    Downloader entry;
    entry.url = url;
    entry.sha256 = sha256;
    entry.path = path;
    entry.total_size = total_size;
    entry.cancel = signal;
    map.emplace(id, std::move(entry));
  }
  std::thread(run_download_thread, id, url, path, total_size, CancelReceiver(signal)).detach();
  return {};
}

void set_before_create_hook_for_tests(std::function<void()> hook) {
  std::lock_guard lock(before_create_mutex);
  before_create_hook() = std::move(hook);
}

void cancel_downloader(const std::string& id) {
  std::lock_guard lock(downloaders_mutex);
  if (auto it = downloaders().find(id); it != downloaders().end()) it->second.cancel->signalled = true;
}

void remove_downloader(const std::string& id) {
  std::lock_guard lock(downloaders_mutex);
  downloaders().erase(id);
}

Result<bool> run_download_job(const std::string& url, const std::optional<fs::path>& path, const std::string& id,
                              uint64_t expected_size, const CancelReceiver& cancel) {
  // A cancel while the server's TLS is still being found stops the probe too.
  auto client = create_strict_http_client(url, [&] { return is_cancelled(cancel); });
  if (!client) {
    if (client.error().message == kCancelled) return false;
    return client.error();
  }
  OutputFile file;
  uint64_t received = 0;
  bool was_cancelled = false;
  Transfer transfer;
  transfer.url = url;
  transfer.cancelled = [&] { return is_cancelled(cancel); };
  transfer.on_response = [&](uint16_t status) -> Result<void> {
    // Only a 2xx answer carries the file: the body of a redirect or any other status is a page
    // about it, never the content (redirects are not followed).
    if (status < 200 || status > 299)
      return Error::other("HTTP status " + std::to_string(status) + " for url (" + url + ")");
    // A job cancelled meanwhile creates nothing: a new job of the same id may own the path now.
    // Looked at under the lock that a cancel and a new job's start take, so that no new job
    // can take the path between the look and the creation.
    run_before_create_hook();
    std::lock_guard lock(downloaders_mutex);
    if (is_cancelled(cancel)) return Error::other(std::string(kCancelled));
    if (path) return file.create(*path);
    return {};
  };
  transfer.on_chunk = [&](std::span<const char> chunk) -> Result<void> {
    uint64_t next = received + chunk.size();
    if (next < received) return Error::other("Download size overflow");
    if (next > expected_size)
      return Error::other("Download size exceeds expected size: expected " + std::to_string(expected_size) +
                          ", got " + std::to_string(next));
    if (path) {
      auto written = file.write(chunk);
      if (!written) return written.error();
    }
    std::lock_guard lock(downloaders_mutex);
    Downloader* entry = own_entry(id, cancel);
    if (!entry) return not_found();
    if (!path) entry->data.insert(entry->data.end(), chunk.begin(), chunk.end());
    received = next;
    entry->downloaded_size = next;
    return {};
  };
  auto status = client->perform(transfer);
  file.close();
  if (!status) {
    if (status.error().message == kCancelled) {
      was_cancelled = true;
    } else {
      // A failure while the body was arriving is logged here too.
      if (received > 0) ZLOG_ERROR(kLog, "Download {} failed: {}", id, status.error().message);
      return status.error();
    }
  }
  if (was_cancelled) return false;
  if (received != expected_size)
    return Error::other("Download size mismatch: expected " + std::to_string(expected_size) + ", got " +
                        std::to_string(received));
  std::lock_guard lock(downloaders_mutex);
  Downloader* entry = own_entry(id, cancel);
  if (!entry) return not_found();
  entry->finished = true;
  return true;
}

void run_download_thread(const std::string& id, const std::string& url, const std::optional<fs::path>& path,
                         uint64_t expected_size, CancelReceiver cancel) {
  auto outcome = run_download_job(url, path, id, expected_size, cancel);
  if (!outcome) {
    ZLOG_ERROR(kLog, "Download {}, failed: {}", id, outcome.error().message);
    std::lock_guard lock(downloaders_mutex);
    if (Downloader* entry = own_entry(id, cancel)) entry->error = outcome.error().message;
    return;
  }
  uint64_t done = 0, total = 0;
  {
    std::lock_guard lock(downloaders_mutex);
    if (const Downloader* entry = own_entry(id, cancel)) {
      done = entry->downloaded_size;
      total = entry->total_size;
    }
  }
  ZLOG_INFO(kLog, "Download {} end, {}/{}, {} %", id, done, total, percentage(done, total));
  if (*outcome) return;
  // Cancelled, or removed while it ran: the partial file goes either way, unless a newer job has
  // taken its path since (that job cleared the path itself and writes its own file there).
  std::lock_guard lock(downloaders_mutex);
  if (own_entry(id, cancel)) downloaders().erase(id);
  if (!path) return;
  for (const auto& [other_id, other] : downloaders())
    if (other.path == path) return;
  std::error_code ec;
  fs::remove(*path, ec);
}

}  // namespace vantor::zqhs_http
