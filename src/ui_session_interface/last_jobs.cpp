#include "src/ui_session_interface/last_jobs.h"

#include "libs/zqh_common/src/config/peer_profile.h"
#include "libs/zqh_common/src/lib/log.h"

namespace vantor::ui_session_interface {

namespace {
constexpr const char* kLog = "vantor::ui_session_interface";
}

std::string last_job_text(const std::string& saved, uint64_t reconnect_count) {
  if (reconnect_count == 0) return saved;
  const auto first = saved.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return std::string();
  const auto last = saved.find_last_not_of(" \t\r\n\f\v");
  std::string text = saved.substr(first, last - first + 1);
  if (text.back() == '}') {
    text.pop_back();
    text += ",\"auto_start\": true}";
  } else {
    ZLOG_WARN(kLog, "The last character is not '}}': {}, auto start is ignored", text);
  }
  return text;
}

void load_last_jobs(client::Session& session) {
  const std::string peer = session.read([](const client::SessionLoginState& s) { return s.peer_id; });
  const auto profile = zqh_common::config::PeerProfile::load(peer);
  const uint64_t reconnects = session.reconnect_count.load();
  auto push = [&](const std::vector<std::string>& jobs, const char* kind) {
    for (const auto& saved : jobs) {
      if (saved.empty()) continue;
      const std::string text = last_job_text(saved, reconnects);
      session.sink().push_event("load_last_job", {{"value", text}});
      ZLOG_INFO(kLog, "restore {}: {}", kind, text);
    }
  };
  push(profile.transfer.read_jobs, "read_job");
  push(profile.transfer.write_jobs, "write_job");
}

}  // namespace vantor::ui_session_interface
