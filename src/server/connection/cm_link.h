#pragma once

// What a connection and the connection manager (the local user's window) say to each other.
// The IPC link carries these as `Data` items; the connection sees only these types.

#include "libs/zqh_common/src/error.h"
#include "src/server/child_processes.h"
#include "src/server/connection/conn_handle.h"
#include "src/server/connection/permissions.h"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace vantor::server {

// --- connection → manager ---
struct CmLogin {
  ConnId id = 0;
  std::string peer_id, name, avatar, port_forward;
  bool is_file_transfer = false, is_view_camera = false, is_terminal = false;
  bool authorized = false;
  PermissionFlags permissions;
  bool from_switch = false;
};
struct CmClosed {
  bool disconnected = false;  // a chat or a file transfer happened: keep the window's record
};
struct CmChat {
  std::string text;
};
struct CmVoiceCallClosed {
  std::string reason;
};
// One line of the manager's file-transfer log: ("remove" | "create_dir" | "rename" | "transfer", JSON).
struct CmFileTransferLog {
  std::string action, log;
};
// The peer's clipboard file list (names and sizes), for the manager's file-paste view.
struct CmClipboardFiles {
  std::vector<std::pair<std::string, uint64_t>> files;
};

// File-system requests the manager carries out for a file-transfer session: it runs as the
// logged-in user, reads and writes the files, and answers the peer (or this connection).
struct FsReadDir {
  std::string dir;
  bool include_hidden = false;
};
struct FsReadEmptyDirs {
  std::string dir;
  bool include_hidden = false;
};
struct FsReadAllFiles {
  int32_t id = 0;
  std::string path;
  bool include_hidden = false;
  ConnId conn_id = 0;
};
struct FsReadFile {
  int32_t id = 0;
  std::string path;
  int32_t file_num = 0;
  bool include_hidden = false;
  bool overwrite_detection = false;
  ConnId conn_id = 0;
};
struct FsCancelRead {
  int32_t id = 0;
};
struct FsSendConfirmForRead {
  int32_t id = 0;
  int32_t file_num = 0;
  bool skip = false;
  uint32_t offset_blk = 0;
};
struct FsNewWrite {
  int32_t id = 0;
  std::string path;
  int32_t file_num = 0;
  std::string files;  // the encoded list of the peer's FileEntry records (a FileDirectory)
  bool overwrite_detection = false;
  uint64_t total_size = 0;
  ConnId conn_id = 0;
};
struct FsWriteBlock {
  int32_t id = 0;
  int32_t file_num = 0;
  std::string data;
  bool compressed = false;
};
struct FsWriteDone {
  int32_t id = 0;
  int32_t file_num = 0;
};
struct FsWriteError {
  int32_t id = 0;
  int32_t file_num = 0;
  std::string err;
};
struct FsCheckDigest {
  int32_t id = 0;
  int32_t file_num = 0;
  uint64_t file_size = 0, last_modified = 0;
  bool is_upload = false, is_resume = false;
};
struct FsSendConfirm {
  std::string message;  // the encoded peer Message holding the send-confirm file action
};
struct FsCancelWrite {
  int32_t id = 0;
};
struct FsCreateDir {
  int32_t id = 0;
  std::string path;
};
struct FsRemoveDir {
  int32_t id = 0;
  std::string path;
  bool recursive = false;
};
struct FsRemoveFile {
  int32_t id = 0;
  std::string path;
  int32_t file_num = 0;
};
struct FsRename {
  int32_t id = 0;
  std::string path, new_name;
};
using FsRequest = std::variant<FsReadDir, FsReadEmptyDirs, FsReadAllFiles, FsReadFile, FsCancelRead, FsSendConfirmForRead,
                               FsNewWrite, FsWriteBlock, FsWriteDone, FsWriteError, FsCheckDigest, FsSendConfirm,
                               FsCancelWrite, FsCreateDir, FsRemoveDir, FsRemoveFile, FsRename>;
struct CmFs {
  FsRequest request;
};

using ToCm = std::variant<CmLogin, CmClosed, CmChat, CmVoiceCallClosed, CmFileTransferLog, CmClipboardFiles, CmFs>;

// --- manager → connection ---
struct CmAuthorize {};
struct CmClose {};
struct CmChatMessage {
  std::string text;
};
struct CmSwitchPermission {
  std::string name;
  bool enabled = false;
};
struct CmError {
  std::string text;
};
struct CmRawMessage {
  std::string bytes;
};
struct CmSwitchSidesBack {};
struct CmVoiceCallResponse {
  bool accepted = false;
};
struct CmCloseVoiceCall {
  std::string reason;
};
// Results of the manager's file reading for this connection. A listing result is either the
// encoded FileDirectory ("Ok") or an error text ("Err").
struct EncodedDirectory {
  std::string bytes;
};
using DirectoryResult = std::variant<EncodedDirectory, std::string>;
struct CmReadJobInitResult {
  int32_t id = 0;
  int32_t file_num = 0;
  bool include_hidden = false;
  ConnId conn_id = 0;
  DirectoryResult result;
};
struct CmFileBlock {
  int32_t id = 0;
  int32_t file_num = 0;
  std::string data;
  bool compressed = false;
  ConnId conn_id = 0;
};
struct CmFileReadDone {
  int32_t id = 0;
  int32_t file_num = 0;
  ConnId conn_id = 0;
};
struct CmFileReadError {
  int32_t id = 0;
  int32_t file_num = 0;
  std::string err;
  ConnId conn_id = 0;
};
struct CmFileDigest {
  int32_t id = 0;
  int32_t file_num = 0;
  uint64_t last_modified = 0, file_size = 0;
  bool is_resume = false;
  ConnId conn_id = 0;
};
struct CmAllFilesResult {
  int32_t id = 0;
  ConnId conn_id = 0;
  std::string path;
  DirectoryResult result;
};
using FromCm = std::variant<CmAuthorize, CmClose, CmChatMessage, CmSwitchPermission, CmError, CmRawMessage,
                            CmSwitchSidesBack, CmVoiceCallResponse, CmCloseVoiceCall, CmReadJobInitResult, CmFileBlock,
                            CmFileReadDone, CmFileReadError, CmFileDigest, CmAllFilesResult>;

// The connection's side of one link: where its notices go, and the sender the manager uses.
using ToCmSink = std::function<void(ToCm)>;
using FromCmSender = std::function<bool(FromCm)>;

// --- the link over the "_cm" channel ---
//
// Each connection's link is one task on a runtime of its own: it waits while the console shows
// the login window, connects to the manager of the console user (starting one when none
// answers), and then relays until either side ends; a manager that goes away while the login it
// was shown is unanswered hands it to the next manager. Items the connection queues before the
// link is connected wait for it; nothing is dropped while the link lives. Every end is logged
// once as "ipc to connection manager exit: " and the error; the connection's sender is dropped
// then. A root server starts the manager as the console user, reaches that user's "_cm"
// socket, and talks only to a manager running as that user.

// What the link asks of the system; tests replace parts of it.
struct CmLinkPlatform {
  // The console owner as a numeric user id: empty with no graphical session, "0" while the login
  // window shows.
  std::function<std::string()> console_owner;
  std::function<bool()> runs_as_root;
  // Starts this program with `args` in the console user's session: the child, nothing when
  // there is no console user, or the error.
  std::function<zqh_common::Result<std::optional<StartedChild>>(const std::vector<std::string>&)> run_as_console_user;
  // Starts this program with `args` as this process's user.
  std::function<zqh_common::Result<StartedChild>(const std::vector<std::string>&)> run_me;
  // The socket of the manager: this user's, or, given the console user (a root server), that
  // user's.
  std::function<std::string(std::optional<uid_t>)> cm_path;
  // The time of the last local mouse click, answered to the manager's `ClickTime`.
  std::function<int64_t()> last_click_time;
};
CmLinkPlatform& cm_link_platform();

// Starts the link of connection `id`; `from_cm` receives what the manager sends it.
ToCmSink open_cm_link(ConnId id, FromCmSender from_cm);
// Whether someone can answer approval requests here: a graphical session (or its login
// window) owns the console.
bool has_graphical_session();
// Installs both as the connections' hooks (the server process does this at start).
void install_cm_link();

}  // namespace vantor::server
