#include "src/client/io_loop/last_jobs.h"

#include "libs/zqh_common/src/config/peer_profile.h"
#include "libs/zqh_common/src/lib/log.h"

#include <nlohmann/json.hpp>

namespace vantor::client {

namespace {
constexpr const char* kLog = "vantor::ui_session_interface";

// The saved texts of the jobs that read or write files (not the in-memory print jobs).
std::vector<std::string> saved_texts(const std::vector<base::fs::FileJob>& jobs) {
  std::vector<std::string> texts;
  for (const auto& job : jobs) {
    if (job.type == zqh::FileTransferSendRequest::Generic && job.is_path_source()) texts.push_back(job.serialize());
  }
  return texts;
}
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

void load_last_jobs(Session& session) {
  const std::string peer = session.read([](const SessionLoginState& s) { return s.peer_id; });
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

void save_unfinished_jobs(Session& session, const FileJobs& jobs) {
  zqh_common::config::TransferSerde saved;
  saved.write_jobs = saved_texts(jobs.write_jobs());
  saved.read_jobs = saved_texts(jobs.read_jobs());
  ZLOG_INFO(kLog, "meta: write jobs {}, read jobs {}", nlohmann::json(saved.write_jobs).dump(),
            nlohmann::json(saved.read_jobs).dump());
  session.write([&](SessionLoginState& s) {
    if (zqh_common::config::PeerProfile::load(s.peer_id).transfer == saved) return;
    s.update_profile([&](zqh_common::config::PeerProfile& p) { p.transfer = saved; });
  });
}

}  // namespace vantor::client
