#pragma once

// Connection audit records and their delivery to the deployment's audit service: one JSON
// object per record, posted with a few retries within a fixed deadline, then dropped. Nothing
// of a connection waits for a post.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/error.h"
#include "src/server/connection/conn_handle.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantor::server {

// One HTTP POST of a JSON body: (status, body) or the error of a request that got no answer.
class AuditTransport {
 public:
  virtual ~AuditTransport() = default;
  virtual zqh_common::Task<zqh_common::Result<std::pair<uint16_t, std::string>>> post(std::string url,
                                                                                   std::string body) = 0;
};

// The transport of the process: the core's HTTP client unless a test installs its own.
void set_audit_transport(std::shared_ptr<AuditTransport> transport);
std::shared_ptr<AuditTransport> audit_transport();

// The endpoint of a record kind ("conn", "file", "alarm") from the configured API server or the
// one derived from the custom rendezvous server; empty (nothing is reported) when there is none.
std::string audit_endpoint(std::string_view kind);

// Adds "id", "uuid", "conn_id" and "nonce" to a record.
void add_common_audit_members(nlohmann::json& record, ConnId conn_id);

// The members of a file-transfer record ("file" kind) besides the common ones: "peer_id",
// "type", "path", "is_file" (one entry with an empty name) and "info" (compact JSON text of
// `info` plus "ip", "name", "num" and "files": the 10 largest entries as [name, size], equal
// sizes in their order).
struct FileAuditEntry {
  std::string name;
  uint64_t size = 0;
};
nlohmann::json file_audit_record(const std::string& peer_id, uint32_t type, const std::string& path,
                                 const std::vector<FileAuditEntry>& entries, nlohmann::json info, const std::string& ip,
                                 const std::string& peer_name);

inline constexpr int kAuditAttempts = 3;
inline constexpr std::chrono::seconds kAuditDeadline{120};

// Posts one record: three attempts, pauses of 10 s and 30 s, all within 120 s of the start.
zqh_common::Task<zqh_common::Result<void>> post_audit(std::string endpoint, nlohmann::json record);

// A connection's audit records (endpoint, record), delivered one after another in queue order.
using AuditPostQueue = zqh_common::Channel<std::pair<std::string, nlohmann::json>>;
// Posts what the queue holds, each record to its end (retries included) before the next; a
// failed post does not stop the ones after it. Returns when the queue is closed or yields an
// empty endpoint, the connection's end marker.
zqh_common::Task<void> post_seq_loop(std::shared_ptr<AuditPostQueue> queue);

}  // namespace vantor::server
