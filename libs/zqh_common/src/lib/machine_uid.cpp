#include "libs/zqh_common/src/lib/machine_uid.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/log.h"

namespace zqh_common {
namespace {

constexpr const char* kTarget = "zqh_common";
constexpr int kMaxLoggedFailures = 30;

std::optional<std::string> read_machine_id_file(std::string& error) {
  std::ifstream in("/etc/machine-id");
  std::string line;
  if (!in || !std::getline(in, line)) {
    error = "cannot read /etc/machine-id";
    return std::nullopt;
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  if (line.empty()) {
    error = "/etc/machine-id is empty";
    return std::nullopt;
  }
  return line;
}

struct UidState {
  std::mutex mu;  // guards everything but the counter
  MachineUidReader reader = read_machine_id_file;
  std::optional<std::string> cache;
  bool retried = false;
  std::atomic<int> failures_logged{0};
};

UidState& state() {
  static UidState* s = new UidState;
  return *s;
}

std::string effective_user_name() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
    return found->pw_name;
  return "Unknown";
}

std::optional<std::string> read_once(std::string& error) {
  MachineUidReader reader;
  {
    std::lock_guard lock(state().mu);
    reader = state().reader;
  }
  return reader(error);
}

void remember(const std::string& uid) {
  std::lock_guard lock(state().mu);
  if (!state().cache) state().cache = uid;
}

void startup_retries() {
  {
    std::lock_guard lock(state().mu);
    if (state().retried) return;
  }
  // The retries run once; concurrent first callers wait for them.
  static std::mutex once_mu;
  std::lock_guard once(once_mu);
  {
    std::lock_guard lock(state().mu);
    if (state().retried) return;
  }
  int attempts = effective_user_name() == "root" ? 16 : 8;
  for (int i = 0; i < attempts; ++i) {
    std::string error;
    if (auto uid = read_once(error)) {
      remember(*uid);
      break;
    }
    ZLOG_ERROR(kTarget, "Failed to get machine uid in retry #{}: {}", i, error);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::lock_guard lock(state().mu);
  state().retried = true;
}

}  // namespace

std::vector<uint8_t> get_machine_uid() {
  startup_retries();
  {
    std::lock_guard lock(state().mu);
    if (state().cache) return {state().cache->begin(), state().cache->end()};
  }
  std::string error;
  if (auto uid = read_once(error)) {
    remember(*uid);
    return {uid->begin(), uid->end()};
  }
  int n = state().failures_logged.load();
  while (n < kMaxLoggedFailures && !state().failures_logged.compare_exchange_weak(n, n + 1)) {
  }
  if (n < kMaxLoggedFailures) ZLOG_ERROR(kTarget, "Failed to get machine uid: {}", error);
  return config::Config::get_key_pair().public_key;
}

void set_machine_uid_reader_for_tests(MachineUidReader reader) {
  std::lock_guard lock(state().mu);
  state().reader = reader ? std::move(reader) : MachineUidReader(read_machine_id_file);
  state().cache.reset();
  state().retried = false;
  state().failures_logged = 0;
}

}  // namespace zqh_common
