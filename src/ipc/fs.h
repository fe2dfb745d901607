#pragma once

// The socket folder and the pid file of an IPC server. Folders and files are opened without
// following symbolic links, and entries are removed through a descriptor of their open folder,
// never by their full path, so a link planted in a shared folder is neither followed nor used.
// Synchronous; called by one server's listener set-up at a time (server.h); nothing here holds
// a lock.
//
//   folder, service-scoped postfix   ipc_dir (/run/vantor)             0711, a root server owns it
//   folder, other postfixes          ipc_dir ($XDG_RUNTIME_DIR/vantor)  0700, the server's user
//   socket                           folder + "/ipc" + postfix         0666 service-scoped, else 0600
//   pid file                         socket + ".pid"                   0600, decimal pid, no line end

#include "libs/zqh_common/src/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantor::ipc::ipc_fs {

using zqh_common::Result;

// Creates the folder of `socket_path` when it is missing and checks it: a folder (not a link),
// owned by this user, with the mode of the postfix. A root server takes over a service folder
// that another user owns; modes are repaired. True when something was repaired (the folder's
// contents are then not to be trusted).
Result<bool> ensure_secure_parent_dir(const std::string& socket_path, std::string_view postfix);

// Removes `name` from the open folder `dir_fd` (a folder entry as a folder, a link itself); a
// missing entry is success. `parent` only names the folder in messages.
Result<void> remove_entry_at(int dir_fd, const std::string& parent, const std::string& name);

// Removes the socket file of `postfix` (of this user) through its folder; success when the
// folder or the socket is missing.
Result<void> remove_stale_socket(std::string_view postfix);

// Removes the socket and the pid file of `postfix` from the folder of `socket_path`.
Result<void> scrub_parent_entries(const std::string& socket_path, std::string_view postfix);

// Writes this process's id into the pid file at `path`: it must be a regular file of this user
// (it is created 0600 when missing; a link is refused).
Result<void> write_pid_file(const std::string& path);
// The same with a given pid, for tests.
Result<void> write_pid_file(const std::string& path, uint64_t pid);

// The pid recorded at `path`, read without following a link; nothing when the file is missing,
// not a regular file, empty, or holds anything but a positive decimal number.
std::optional<uint64_t> read_pid_file(const std::string& path);

}  // namespace vantor::ipc::ipc_fs
