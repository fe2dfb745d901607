#pragma once

// The process-wide records of the configuration store (internal to the store).

#include <mutex>
#include <optional>
#include <shared_mutex>

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/lock_file.h"
#include "libs/zqh_common/src/rate_limiter.h"

namespace zqh_common::config {

inline constexpr const char* kLogTarget = "zqh_common::config";

struct ConfigCell {
  std::shared_mutex mu;
  Config record;
};
struct Config2Cell {
  std::shared_mutex mu;
  Config2 record;
};

// A record as this process last read it from its file or wrote it there. The UI, the server
// process and the connection manager each keep a copy of the identity record and of the server
// settings, and each stores it: a store writes what this process changed since, over the file
// as it is now, so that what another process wrote meanwhile stays.
template <class Record>
class SyncedRecord {
 public:
  void set(const Record& record) {
    std::lock_guard lock(mu_);
    record_ = record;
  }
  std::optional<Record> get() const {
    std::lock_guard lock(mu_);
    return record_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<Record> record_;
};

// First use runs the load steps once per process.
ConfigCell& config_cell();
Config2Cell& config2_cell();
Config first_load_config();
Config2 first_load_config2();

// The cached signing key pair.
struct KeyPairCache {
  std::mutex mu;
  std::optional<KeyPair> pair;
};
KeyPairCache& key_pair_cache();

// Shared by the Config2 store and the peer-profile writer.
RateLimiter& invalid_config_file_limiter();

// Holds an exclusive lock on the lock file beside the record of `suffix` ("" the identity
// record, "2" the server settings), across processes.
class ConfigFileLock {
 public:
  explicit ConfigFileLock(std::string_view suffix = "");

 private:
  LockFile lock_;
};

// Step of the permanent-password rules used by the Config store: an error text or nothing.
std::optional<std::string> check_permanent_password_storage(Config& record);

}  // namespace zqh_common::config
