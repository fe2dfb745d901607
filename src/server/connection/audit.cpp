#include "src/server/connection/audit.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/machine_uid.h"
#include "src/common/api_server.h"
#include "src/common/http.h"
#include "src/server/connection/log.h"

#include <boost/algorithm/string/trim.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace vantor::server {

namespace {

std::mutex transport_mutex;
std::shared_ptr<AuditTransport> transport_instance;

std::string base64(const std::vector<uint8_t>& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

struct Outcome {
  bool ok = false;
  bool retryable = false;
  std::string failure;
};

Outcome judge(const zqh_common::Result<std::pair<uint16_t, std::string>>& response) {
  auto cut = [](std::string s) { return s.size() > 128 ? s.substr(0, 128) : s; };
  if (!response) return {false, true, response.error().message};
  auto [status, body] = *response;
  if (status >= 200 && status <= 299) {
    if (boost::trim_copy(body).empty()) return {true, false, {}};
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_string() &&
        !parsed["error"].get<std::string>().empty()) {
      return {false, true, "server error: " + cut(parsed["error"].get<std::string>())};
    }
    return {false, true, "unexpected response body: " + cut(body)};
  }
  const bool retryable = status == 408 || status == 429 || status >= 500;
  return {false, retryable, "status " + std::to_string(status) + ": " + cut(body)};
}

// Posts through the core's HTTP client under the API fallback policy.
class HttpAuditTransport final : public AuditTransport {
 public:
  zqh_common::Task<zqh_common::Result<std::pair<uint16_t, std::string>>> post(std::string url,
                                                                               std::string body) override {
    return common::post_request_with_status(std::move(url), std::move(body), "");
  }
};

std::string seconds_text(zqh_common::Clock::Duration d) {
  return fmt::format("{}s", std::chrono::duration<double>(d).count());
}

}  // namespace

void set_audit_transport(std::shared_ptr<AuditTransport> transport) {
  std::lock_guard lock(transport_mutex);
  transport_instance = std::move(transport);
}

std::shared_ptr<AuditTransport> audit_transport() {
  std::lock_guard lock(transport_mutex);
  if (!transport_instance) transport_instance = std::make_shared<HttpAuditTransport>();
  return transport_instance;
}

std::string audit_endpoint(std::string_view kind) {
  using zqh_common::config::Config;
  return common::get_audit_server(Config::get_option("api-server"), Config::get_option("custom-rendezvous-server"),
                                  std::string(kind));
}

void add_common_audit_members(nlohmann::json& record, ConnId conn_id) {
  record["id"] = zqh_common::config::Config::get_id();
  record["uuid"] = base64(zqh_common::get_machine_uid());
  record["conn_id"] = conn_id;
  record["nonce"] = boost::uuids::to_string(boost::uuids::random_generator()());
}

nlohmann::json file_audit_record(const std::string& peer_id, uint32_t type, const std::string& path,
                                 const std::vector<FileAuditEntry>& entries, nlohmann::json info, const std::string& ip,
                                 const std::string& peer_name) {
  std::vector<const FileAuditEntry*> largest;
  for (const auto& e : entries) largest.push_back(&e);
  std::stable_sort(largest.begin(), largest.end(), [](auto* a, auto* b) { return a->size > b->size; });
  if (largest.size() > 10) largest.resize(10);
  auto files = nlohmann::json::array();
  for (auto* e : largest) files.push_back({e->name, e->size});
  info["ip"] = ip;
  info["name"] = peer_name;
  info["num"] = entries.size();
  info["files"] = std::move(files);
  return {{"peer_id", peer_id},
          {"type", type},
          {"path", path},
          {"is_file", entries.size() == 1 && entries.front().name.empty()},
          {"info", info.dump()}};
}

zqh_common::Task<zqh_common::Result<void>> post_audit(std::string endpoint, nlohmann::json record) {
  // The process clock is looked up again after every wait: a post can outlive the clock that
  // was installed when it started.
  const std::string body = record.dump();
  const auto start = zqh_common::clock().now();
  auto transport = audit_transport();
  for (int attempt = 1;; ++attempt) {
    auto response = co_await transport->post(endpoint, body);
    auto outcome = judge(response);
    if (outcome.ok) co_return zqh_common::Result<void>{};
    auto elapsed = zqh_common::clock().now() - start;
    if (!outcome.retryable || attempt == kAuditAttempts || elapsed >= kAuditDeadline) {
      conn_log()->error("Audit post dropped (attempt {}/{}, {} elapsed): {}", attempt, kAuditAttempts,
                        seconds_text(elapsed), outcome.failure);
      co_return zqh_common::Error::other(outcome.failure);
    }
    conn_log()->warn("Audit post failed (attempt {}/{}): {}", attempt, kAuditAttempts, outcome.failure);
    co_await zqh_common::clock().sleep_for(attempt == 1 ? std::chrono::seconds(10) : std::chrono::seconds(30));
    if (zqh_common::clock().now() - start >= kAuditDeadline) {
      conn_log()->error("Audit post dropped (attempt {}/{}, deadline passed during backoff): {}", attempt,
                        kAuditAttempts, outcome.failure);
      co_return zqh_common::Error::other(outcome.failure);
    }
  }
}

zqh_common::Task<void> post_seq_loop(std::shared_ptr<AuditPostQueue> queue) {
  for (;;) {
    auto received = co_await queue->async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (std::get<0>(received) || std::get<1>(received).first.empty()) break;
    auto& item = std::get<1>(received);
    auto posted = co_await post_audit(std::move(item.first), std::move(item.second));
    if (!posted) conn_log()->debug("{}, vantor::server::connection:{}:{}", posted.error().message, __FILE__, __LINE__);
  }
  conn_log()->debug("post_seq_loop exited");
}

}  // namespace vantor::server
