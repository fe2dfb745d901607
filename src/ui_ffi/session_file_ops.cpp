// Bodies of the file manager's operations: local listings answered here, everything else
// handed to the session loop, which owns the transfer jobs and talks to the peer.
#include "libs/base/src/fs/dir_ops.h"
#include "libs/zqh_common/src/lib/log.h"
#include "src/common/utils.h"
#include "src/ui_ffi/operations.h"
#include "src/ui_ffi/session_ops.h"
#include "src/client/io_loop/last_jobs.h"

#include <iostream>

namespace vantor::ui_ffi {

namespace usi = ui_session_interface;
using usi::SessionId;

namespace {

void send_to(const SessionId& id, client::LoopRequest request) {
  if (auto ref = find_session(id)) ref->session->send(std::move(request));
}

void send_file_action(const SessionId& id, const std::function<void(zqh::FileAction&)>& fill) {
  if (auto ref = find_session(id)) {
    zqh::Message msg;
    fill(*msg.mutable_file_action());
    ref->session->send_message(std::move(msg));
  }
}

client::request::SendFiles job_of(int32_t act_id, std::string path, std::string to, int32_t file_num,
                                  bool include_hidden, bool is_remote) {
  client::request::SendFiles job;
  job.id = act_id;
  job.type = zqh::FileTransferSendRequest::Generic;
  job.path = std::move(path);
  job.to = std::move(to);
  job.file_num = file_num;
  job.include_hidden = include_hidden;
  job.is_remote = is_remote;
  return job;
}

}  // namespace

namespace ops {

Reply<void> session_read_remote_dir(SessionId session_id, std::string path, bool include_hidden) {
  send_file_action(session_id, [&](zqh::FileAction& a) {
    a.mutable_read_dir()->set_path(path);
    a.mutable_read_dir()->set_include_hidden(include_hidden);
  });
  return {};
}

// The local reads answer for any session id: they never look one up.
Reply<std::string> session_read_local_dir_sync(SessionId, std::string path, bool show_hidden) {
  auto dir = base::fs::read_dir(path, show_hidden);
  if (!dir) return std::string();
  dir.value->set_id(0);
  dir.value->set_path(path);
  return common::file_dir_to_json(*dir.value);
}

Reply<void> session_read_remote_empty_dirs_recursive_sync(SessionId session_id, std::string path,
                                                           bool include_hidden) {
  send_file_action(session_id, [&](zqh::FileAction& a) {
    a.mutable_read_empty_dirs()->set_path(path);
    a.mutable_read_empty_dirs()->set_include_hidden(include_hidden);
  });
  return {};
}

Reply<std::string> session_read_local_empty_dirs_recursive_sync(SessionId, std::string path, bool include_hidden) {
  auto dirs = base::fs::get_empty_dirs(path, include_hidden);
  if (!dirs) return std::string();
  return common::file_dirs_to_json(*dirs.value);
}

Reply<void> session_send_files(SessionId session_id, int32_t act_id, std::string path, std::string to,
                               int32_t file_num, bool include_hidden, bool is_remote, bool /*is_dir*/) {
  send_to(session_id, job_of(act_id, std::move(path), std::move(to), file_num, include_hidden, is_remote));
  return {};
}

Reply<void> session_add_job(SessionId session_id, int32_t act_id, std::string path, std::string to, int32_t file_num,
                            bool include_hidden, bool is_remote) {
  send_to(session_id, client::request::AddJob{
                          job_of(act_id, std::move(path), std::move(to), file_num, include_hidden, is_remote)});
  return {};
}

Reply<void> session_resume_job(SessionId session_id, int32_t act_id, bool is_remote) {
  send_to(session_id, client::request::ResumeJob{act_id, is_remote});
  return {};
}

Reply<void> session_cancel_job(SessionId session_id, int32_t act_id) {
  send_to(session_id, client::request::CancelJob{act_id});
  return {};
}

Reply<void> session_set_confirm_override_file(SessionId session_id, int32_t act_id, int32_t file_num,
                                              bool need_override, bool remember, bool is_upload) {
  ZLOG_INFO("vantor::client::file_trait", "confirm file transfer, job: {}, need_override: {}", act_id, need_override);
  send_to(session_id, client::request::SetConfirmOverrideFile{act_id, file_num, need_override, remember, is_upload});
  return {};
}

Reply<void> session_remove_file(SessionId session_id, int32_t act_id, std::string path, int32_t file_num,
                                bool is_remote) {
  send_to(session_id, client::request::RemoveFile{act_id, std::move(path), file_num, is_remote});
  return {};
}

Reply<void> session_read_dir_to_remove_recursive(SessionId session_id, int32_t act_id, std::string path,
                                                 bool is_remote, bool show_hidden) {
  send_to(session_id, client::request::ReadDirToRemove{std::move(path), act_id, is_remote, show_hidden});
  return {};
}

Reply<void> session_remove_all_empty_dirs(SessionId session_id, int32_t act_id, std::string path, bool is_remote) {
  if (is_remote) {
    send_to(session_id, client::request::RemoveAllEmptyDirs{act_id, std::move(path)});
    return {};
  }
  const auto error = base::fs::remove_empty_dirs(path);
  // Reported as the peer reports its own removal (file number 0), so that the folder's delete job
  // ends in the window for this side too.
  auto ref = find_session(session_id);
  if (!ref) {
    if (error) zqh_common::log::log_dropped("vantor::ui_ffi", *error);
    return {};
  }
  if (error) {
    ref->session->sink().push_event("job_error",
                                    {{"id", std::to_string(act_id)}, {"err", *error}, {"file_num", "0"}});
  } else {
    ref->session->sink().push_event("job_done", {{"id", std::to_string(act_id)}, {"file_num", "0"}});
  }
  return {};
}

Reply<void> session_create_dir(SessionId session_id, int32_t act_id, std::string path, bool is_remote) {
  send_to(session_id, client::request::CreateDir{act_id, std::move(path), is_remote});
  return {};
}

Reply<void> session_rename_file(SessionId session_id, int32_t act_id, std::string path, std::string new_name,
                                bool is_remote) {
  send_to(session_id, client::request::RenameFile{act_id, std::move(path), std::move(new_name), is_remote});
  return {};
}

Reply<void> session_load_last_transfer_jobs(SessionId session_id) {
  if (auto ref = find_session(session_id)) {
    client::load_last_jobs(*ref->session);
  } else {
    std::cerr << "cannot load last transfer job from non-existed session. Please ensure session is connected before "
                 "calling load last transfer jobs."
              << std::endl;
  }
  return {};
}

}  // namespace ops
}  // namespace vantor::ui_ffi
