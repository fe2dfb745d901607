#pragma once
// The JSON forms of a transfer job's state (the connection manager's file-transfer log) and of
// the ".digest" side file kept beside a partial download.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace base {

// What a transfer job writes to JSON; the job itself fills it.
struct FileJobRecord {
  std::int64_t conn_id = 0;
  std::string data_source;  // local path; empty when the data lives in memory
  std::optional<bool> default_overwrite_strategy;  // true overwrite, false skip, none: ask
  bool enable_overwrite_detection = false;
  bool file_confirmed = false;
  bool file_is_waiting = false;
  std::int32_t file_num = 0;
  bool file_skipped = false;
  std::uint64_t finished_size = 0;
  std::int32_t id = 0;
  bool is_last_job = false;
  bool is_remote = false;
  bool is_resume = false;
  std::string remote;
  bool show_hidden = false;
  std::uint64_t total_size = 0;
  std::uint64_t transferred = 0;
  bool printer = false;  // "type": "Printer" rather than "Generic"
};

// The job object, keys in ascending byte order.
nlohmann::json to_json(const FileJobRecord& job);
// The status form: the job object plus "cancel", "done" and "error".
nlohmann::json to_status_json(const FileJobRecord& job, bool cancel, bool done,
                              const std::string& error);
// Reads a job object back; nothing when a key is missing or of the wrong type.
std::optional<FileJobRecord> file_job_from_json(const nlohmann::json& object);

// One remove action of the peer for the connection manager's transfer log:
// {"connId":…,"dir":…,"id":…,"path":…}, "dir" true for a directory.
std::string json_string_of_remove_action(std::int32_t id, std::int64_t conn_id, const std::string& path, bool dir);

// The ".digest" side file: size and modification time of the source file.
struct FileDigest {
  std::uint64_t size = 0;
  std::uint64_t modified = 0;
};

// {"size":…,"modified":…}
std::string file_digest_text(const FileDigest& digest);
// Reads the object form or the two-element array form [size, modified]. On failure the error
// names what was expected ("struct FileDigest").
std::optional<FileDigest> parse_file_digest(std::string_view text, std::string* error = nullptr);

}  // namespace base
