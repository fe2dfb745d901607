/*
 * Downloads a published update, checks it and passes it to the registered installer.
 * `install_update` drives it: it fetches the manifest, goes on only for a newer version, makes a
 * temporary folder and lets `install_in` do the rest there. The HTTP callbacks feed a
 * `PackageSink`, whose thread hashes and writes the bytes; the digest may be read only after that
 * thread has been joined. The file gets its final name once size and digest agree with the
 * manifest. The installer and the quit function are shared by the process under one mutex.
 */
#include "src/updater/update_install.h"

#include "libs/zqh_common/src/lib/log.h"
#include "src/version.h"
#include "src/zqhs_http/http_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <thread>
#include <vector>

namespace vantor::updater {

using zqh_common::Error;
namespace fs = std::filesystem;

namespace {

constexpr const char* kLog = "vantor::qv_update";
// Two hours, given to the transfer as its total timeout.
constexpr long kDownloadTimeoutMs = 7'200'000;

// Guards the two slots below. It is held only while a slot is set or copied, not while the
// installer or the quit function runs, so either of them may call the setters without a deadlock.
std::mutex hooks_mutex;
std::shared_ptr<PackageInstaller> installer_slot;
std::function<void()> quit_slot;

Error fail(std::string text) { return Error::other(std::move(text)); }
// Call it directly after the failed system call, before another one can overwrite `errno`.
Error errno_error(const std::string& what) { return fail(what + ": " + std::strerror(errno)); }

// `mkdir` fails with EEXIST if anything has the name already, even a dangling link, so a folder
// returned here was created by this call and is open to this user only. An empty TMPDIR counts as
// unset.
Result<fs::path> make_temp_folder() {
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = tmp && *tmp ? fs::path(tmp) : fs::path("/tmp");
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    uint64_t n = (static_cast<uint64_t>(random()) << 32) | random();
    fs::path folder = base / ("qv-update-" + std::to_string(::getpid()) + "-" + std::to_string(n));
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    // Only a taken name is worth another try; a missing base folder or denied access would fail
    // the same way each time.
    if (errno != EEXIST) return errno_error("cannot create " + folder.string());
  }
  return fail("Could not create a temporary folder for the update.");
}

// Hashes the package and writes it to `fd` on a thread of its own, so that neither holds up the
// transfer: the body is gathered into blocks of 1 MiB, at most four wait for the thread, and each
// written block is handed to the disk at once (the final fsync then has little left to do).
class PackageSink {
 public:
  // `fd` and `sha` are borrowed: they must outlive the thread, and the caller must leave `sha`
  // alone until `finish` has returned.
  PackageSink(int fd, EVP_MD_CTX* sha, fs::path path)
      : fd_(fd), sha_(sha), path_(std::move(path)), worker_([this] { run(); }) {}
  // Destroying a thread that is still joinable ends the process, so the sink joins here on early
  // exits. After an earlier `finish` this finds nothing left to do.
  ~PackageSink() { (void)finish(); }
  PackageSink(const PackageSink&) = delete;
  PackageSink& operator=(const PackageSink&) = delete;

  // The thread's error, if it stopped.
  Result<void> add(std::span<const char> chunk) {
    while (!chunk.empty()) {
      // Fills the current block up to 1,048,576 bytes. With 1,000,000 gathered and a chunk of
      // 100,000, the first 48,576 complete the block and the other 51,424 begin the next one.
      const size_t n = std::min(chunk.size(), kBlockSize - current_.size());
      current_.insert(current_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
      chunk = chunk.subspan(n);
      if (current_.size() == kBlockSize)
        if (auto handed = hand_over(); !handed) return handed;
    }
    return {};
  }

  // Hands over the last block and waits for the thread; its error, if any.
  Result<void> finish() {
    if (worker_.joinable()) {
      // The result can be dropped because the thread's error stays in `error_`, which is read
      // after the join.
      if (!current_.empty()) (void)hand_over();
      {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so that the thread cannot test the flag, miss the change and then
        // sleep through the notification.
        closed_ = true;
      }
      changed_.notify_all();
      worker_.join();
    }
    std::lock_guard lock(mutex_);
    if (error_) return *error_;
    return {};
  }

 private:
  // Together these bound the memory to about six blocks: four waiting, one with the thread and one
  // being gathered.
  static constexpr size_t kBlockSize = 1 << 20, kQueuedBlocks = 4;

  Result<void> hand_over() {
    std::unique_lock lock(mutex_);
    // The error is part of the condition because a stopped thread takes no more blocks; with a
    // full queue the caller would otherwise wait for ever.
    changed_.wait(lock, [&] { return blocks_.size() < kQueuedBlocks || error_; });
    if (error_) return *error_;
    blocks_.push_back(std::exchange(current_, {}));
    lock.unlock();
    changed_.notify_all();
    return {};
  }

  void run() {
    off_t offset = 0;
    for (;;) {
      std::vector<char> block;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !blocks_.empty() || closed_; });
        // Reached with an empty queue only after closing, so blocks queued before `finish` are
        // still written.
        if (blocks_.empty()) return;
        block = std::move(blocks_.front());
        blocks_.pop_front();
      }
      changed_.notify_all();
      // Runs without the lock, so the transfer can queue further blocks while the disk is busy.
      auto written = hash_and_write(block, offset);
      if (!written) {
        std::lock_guard lock(mutex_);
        error_ = written.error();
        changed_.notify_all();
        return;
      }
    }
  }

  Result<void> hash_and_write(const std::vector<char>& block, off_t& offset) {
    EVP_DigestUpdate(sha_, block.data(), block.size());
    std::span<const char> rest(block);
    while (!rest.empty()) {
      // `write` may take fewer bytes than asked for, so the loop goes on with the rest; a signal
      // before anything was written just repeats the call.
      ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno_error("cannot write " + path_.string());
      rest = rest.subspan(static_cast<size_t>(n));
    }
    ::sync_file_range(fd_, offset, static_cast<off_t>(block.size()), SYNC_FILE_RANGE_WRITE);
    // The start of the next block in the file, needed for its range above: after two full blocks
    // it is 2,097,152.
    offset += static_cast<off_t>(block.size());
    return {};
  }

  const int fd_;
  EVP_MD_CTX* const sha_;
  const fs::path path_;
  std::vector<char> current_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<char>> blocks_;
  bool closed_ = false;
  std::optional<Error> error_;
  std::thread worker_;  // last: starts once the rest exists
};

// Streams the package into `partial`, hashing it; the lower-case hex digest.
Result<std::string> download_package(const std::string& url, const fs::path& partial, uint64_t size) {
  auto client = zqhs_http::create_strict_http_client(url);
  if (!client) return client.error();
  // Must come before the transfer, since the O_EXCL open below fails if anything is left at the
  // path.
  auto cleared = clear_download_target(partial);
  if (!cleared) return cleared.error();
  int fd = -1;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!sha || EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) != 1) return fail("SHA-256 is not available");
  std::optional<PackageSink> sink;
  uint64_t total = 0;
  zqhs_http::Transfer transfer;
  transfer.url = url;
  transfer.headers = update_request_headers();
  transfer.total_timeout_ms = kDownloadTimeoutMs;
  // The file and the sink come into being only for a 2xx status, so an error page is never written
  // as a package.
  transfer.on_response = [&](uint16_t status) -> Result<void> {
    if (status < 200 || status > 299) return fail("update download failed: HTTP " + std::to_string(status));
    fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno_error("cannot create " + partial.string());
    sink.emplace(fd, sha.get(), partial);
    return {};
  };
  transfer.on_chunk = [&](std::span<const char> chunk) -> Result<void> {
    total += chunk.size();
    // Checked before the chunk is passed on: with 100 bytes announced and 90 received, a chunk of
    // 20 is refused whole and none of it reaches the file.
    if (total > size) return fail("update package is larger than announced");
    return sink->add(chunk);
  };
  auto status = client->perform(transfer);
  auto finish = [&]() -> Result<std::string> {
    if (!status) return status.error();
    if (!sink) return fail("update download failed: no answer");
    // Joins the thread first; flushing the file or closing the digest earlier would miss blocks
    // still in the queue.
    if (auto written = sink->finish(); !written) return written.error();
    if (::fsync(fd) != 0) return errno_error("cannot flush " + partial.string());
    // Only a body that is too short gets this far, as a longer one was stopped in `on_chunk`.
    if (total != size)
      return fail("update package size mismatch: expected " + std::to_string(size) + ", got " + std::to_string(total));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(sha.get(), digest, &len);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; ++i) {
      out += hex[digest[i] >> 4];
      out += hex[digest[i] & 15];
    }
    return out;
  };
  auto outcome = finish();
  // Ends the thread before the descriptor is closed. In the other order it could still be writing
  // to a number that another file has meanwhile been given.
  sink.reset();
  if (fd >= 0) ::close(fd);
  return outcome;
}

// Ignores case, since a manifest digest in capitals means the same bytes. The sizes are compared
// first because `std::equal` reads as many characters from `b` as `a` has.
bool same_hex(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

Result<void> install_in(const fs::path& folder, const Manifest& manifest, const UpdateChannel& channel) {
  if (!is_valid_update_download_path(manifest.url)) return fail("invalid update download path");
  fs::path partial = folder / kUpdatePartialName;
  fs::path package = folder / kUpdatePackageName;
  auto digest = download_package(channel.base_url + manifest.url, partial, manifest.size);
  // Gathers the failures in one place, so that the partial file is removed once below whichever
  // step failed.
  auto verified = [&]() -> Result<void> {
    if (!digest) return digest.error();
    if (!same_hex(*digest, manifest.sha256)) return fail("update package hash mismatch");
    auto cleared = clear_download_target(package);
    if (!cleared) return cleared.error();
    std::error_code ec;
    // Both names are in the same folder, so this is a plain rename with no copying, and the final
    // name never shows a half-written file.
    fs::rename(partial, package, ec);
    if (ec) return fail(ec.message());
    return {};
  }();
  if (!verified) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    return verified.error();
  }
  ZLOG_INFO(kLog, "[qv-update] version {} downloaded and verified", manifest.version);
  ZLOG_INFO(kLog, "[qv-update] installing version {}", manifest.version);
  // Passes on the computed digest, which is lower-case whatever the manifest's spelling.
  return install_package(UpdatePackage{package, *digest, manifest.size, manifest.version});
}

}  // namespace

void set_package_installer(std::shared_ptr<PackageInstaller> installer) {
  std::lock_guard lock(hooks_mutex);
  installer_slot = std::move(installer);
}

std::shared_ptr<PackageInstaller> package_installer() {
  std::lock_guard lock(hooks_mutex);
  return installer_slot;
}

Result<void> install_package(const UpdatePackage& package) {
  // The copied pointer keeps the installer alive until `install` returns, even if another one is
  // registered meanwhile.
  auto installer = package_installer();
  if (!installer) return fail("no platform installer is available");
  return installer->install(package);
}

void set_quit_request(std::function<void()> quit) {
  std::lock_guard lock(hooks_mutex);
  quit_slot = std::move(quit);
}

bool is_valid_update_download_path(std::string_view path) {
  // The path is appended to the channel's base URL as it is. The single leading slash keeps it
  // from running on into the host name.
  if (path.empty() || path[0] != '/' || path.starts_with("//")) return false;
  for (size_t i = 0; i < path.size(); ++i) {
    auto c = static_cast<unsigned char>(path[i]);
    if (c == '\\' || c <= 0x20 || c == 0x7F) return false;
    // Non-ASCII white space and C1 controls, in UTF-8: U+0080-U+009F, U+00A0, U+0085,
    // U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
    if (c == 0xC2 && i + 1 < path.size()) {
      auto d = static_cast<unsigned char>(path[i + 1]);
      if (d <= 0xA0) return false;
    }
    // Near the end `substr` gives fewer than three bytes, which cannot match, so no length check
    // is needed.
    if (c == 0xE1 && path.substr(i, 3) == "\xE1\x9A\x80") return false;
    if (c == 0xE2 && i + 2 < path.size()) {
      auto d = static_cast<unsigned char>(path[i + 1]), e = static_cast<unsigned char>(path[i + 2]);
      if (d == 0x80 && (e <= 0x8A || e == 0xA8 || e == 0xA9 || e == 0xAF)) return false;
      if (d == 0x81 && e == 0x9F) return false;
    }
    if (c == 0xE3 && path.substr(i, 3) == "\xE3\x80\x80") return false;
  }
  return true;
}

Result<void> clear_download_target(const fs::path& path) {
  std::error_code ec;
  // Looks at a link itself and not at its target, so a link to a folder is removed as a link and
  // the folder stays.
  auto status = fs::symlink_status(path, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return {};
    return fail(ec.message());
  }
  // A missing path may be reported as an error code or as this file type; either way there is
  // nothing to clear.
  if (status.type() == fs::file_type::not_found) return {};
  if (status.type() == fs::file_type::directory) return fail(path.string() + " is a folder");
  fs::remove(path, ec);
  if (ec) return fail(ec.message());
  return {};
}

std::string install_update(const UpdateChannel& channel) {
  auto outcome = [&]() -> Result<void> {
    auto fetched = fetch_verified_manifest(channel);
    if (!fetched) return fetched.error();
    // Two levels: the outer result says whether fetching worked, the inner value whether a
    // manifest exists.
    if (!*fetched) return fail("No update is published.");
    const Manifest& manifest = **fetched;
    // Any result but 1 stops here, before a folder is made or the package is requested.
    if (compare_update_versions(manifest.version, vantor::version()) != 1) return fail("Vantor is already up to date.");
    auto folder = make_temp_folder();
    if (!folder) return folder.error();
    auto installed = install_in(*folder, manifest, channel);
    std::error_code ec;
    // Runs after success and failure alike. If it fails, that is only logged and the outcome of
    // the installation stands.
    fs::remove_all(*folder, ec);
    if (ec) ZLOG_WARN(kLog, "[qv-update] could not remove the temporary update folder: {}", ec.message());
    return installed;
  }();
  if (!outcome) {
    ZLOG_ERROR(kLog, "[qv-update] update failed: {}", outcome.error().message);
    return "error:" + outcome.error().message;
  }
  std::function<void()> quit;
  {
    std::lock_guard lock(hooks_mutex);
    // Copied so that the function runs after the lock is released; if it called `set_quit_request`
    // with the mutex held, it would block itself.
    quit = quit_slot;
  }
  if (quit) quit();
  return "";
}

}  // namespace vantor::updater
