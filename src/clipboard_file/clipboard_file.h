#pragma once

// File copy and paste, the core's side: the peer form of each file-clipboard step and back,
// the format list that announces local files, the local answers to the peer's requests, and
// the process's file-clipboard context (created when first needed, used under one lock).

#include "libs/clipboard/src/channels.h"
#include "libs/clipboard/src/clip_file.h"
#include "libs/clipboard/src/error.h"
#include "libs/clipboard/src/file_context.h"
#include "proto/message.pb.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantor::clipboard_file {

using ::clipboard::ClipboardFile;
using ::clipboard::CliprdrError;

// The peer message of one step; a notice becomes a message box, an empty `Files` entry named
// by a local path takes its size from that file (and is left out when that cannot be read).
zqh::Message clip_to_msg(ClipboardFile clip);
// The step a received message carries; nothing for a file list or an empty message.
std::optional<ClipboardFile> msg_to_clip(zqh::Cliprdr cliprdr);
// The announcement of local files: the descriptor list and the contents formats, in this order.
ClipboardFile new_file_format_list();
using ::clipboard::lookup_clipboard_format_name;

// The answers to a step of the peer on connection `conn_id`, in order (possibly none).
std::vector<ClipboardFile> serve_clip_file(const ClipboardFile& clip, int32_t conn_id);
std::vector<zqh::Message> serve_clip_file_message(const ClipboardFile& clip, int32_t conn_id);

// The local clipboard now holds `paths` (files copied here): the offered list is rebuilt and,
// when that works, the file format list goes to every connection. False when the list could not
// be built (logged; nothing is announced).
bool offer_local_files(const std::vector<std::string>& paths);
// The same, announced only to the connections `conn_ids`.
bool offer_local_files(const std::vector<std::string>& paths, const std::vector<int32_t>& conn_ids);

// Whether a step goes to the file-clipboard context rather than being answered here.
bool is_for_file_context(ClipboardFile::Kind kind);

// --- the process's file-clipboard context ---

using ContextFactory = std::function<::clipboard::CliprdrResult<std::unique_ptr<::clipboard::FileClipboardContext>>()>;
// What creates the context; tests install a fake. Returns the factory it replaces.
ContextFactory set_context_factory(ContextFactory factory);
// Makes sure the holder has a context; the creation error otherwise.
std::optional<CliprdrError> clipboard_context_send();
// The step for the context of this process, with the connection id (host: the connection's,
// client: the session's clipboard channel); dropped when no context exists.
std::optional<CliprdrError> send_clip_to_file_context(int32_t conn_id, ClipboardFile clip);
inline std::optional<CliprdrError> send_clip_to_file_context_conn(int32_t conn_id, ClipboardFile clip) {
  return send_clip_to_file_context(conn_id, std::move(clip));
}
// Asks the context to drop the placeholder it offers for `conn_id`; false when none exists.
bool empty_file_clipboard(int32_t conn_id);
// Connection `conn_id` turned file transfer off: the files offered to it are no longer served,
// the context withdraws its offer and ends its paste.
void stop_file_clipboard(int32_t conn_id);
// Drops the context (its threads end); for the end of the process and tests.
void drop_file_clipboard_context();

}  // namespace vantor::clipboard_file
