#pragma once

// File copy and paste between the peer and this machine's clipboard, as a connection sees it:
// the file-clipboard service takes the peer's clipboard messages, and hands the connection the
// local clipboard's messages for the peer through a channel per connection.

#include "libs/clipboard/src/clip_file.h"
#include "libs/zqh_common/src/error.h"
#include "proto/message.pb.h"
#include "src/server/channel.h"
#include "src/server/connection/cm_link.h"
#include "src/server/connection/conn_handle.h"

#include <functional>
#include <optional>
#include <string>

namespace vantor::server {

// A step of file copy and paste, shared with the client side and the clipboard library.
using ClipboardFile = ::clipboard::ClipboardFile;

// The file-clipboard service of the process; tests install a fake.
struct FileClipboardService {
  // Hands a peer's clipboard message to the connection's file-clipboard context, re-creating the
  // context when it is gone; the error says why it could not be restarted.
  std::function<zqh_common::Result<void>(ConnId, const zqh::Cliprdr&)> serve = [](ConnId, const zqh::Cliprdr&) {
    return zqh_common::Result<void>(zqh_common::Error::other("no file clipboard on this machine"));
  };
  // The connection's channel of local clipboard messages for its peer; nothing when the
  // process has no file clipboard.
  std::function<std::optional<ChannelReceiver<ClipboardFile>>(ConnId)> open_channel = [](ConnId) {
    return std::optional<ChannelReceiver<ClipboardFile>>();
  };
};
FileClipboardService& file_clipboard_service();

// Installs the real service: the peer's steps go to the process's file-clipboard context or are
// answered from this side's offered files, answers and the library's own messages reach each
// connection through its channel.
void install_file_clipboard_service();

// The peer's clipboard message: its file list goes to the connection manager, the rest to the
// connection's file-clipboard context; requests for this side's file data are dropped while
// transfers go one way only.
// A peer below 1.3.8 (`peer_has_file_clipboard` false) gets no file-clipboard routing.
void serve_peer_cliprdr(ConnId id, const zqh::Cliprdr& cliprdr, bool peer_has_file_clipboard,
                        const std::function<void(ToCm)>& to_cm);

// What the connection sends its peer for one local clipboard message: nothing before login,
// nothing that would announce or ask for files while file transfer is off, and no announcement
// of this side's files while transfers go one way only.
std::optional<zqh::Message> clipboard_file_for_peer(const ClipboardFile& clip, bool authorized,
                                                    bool file_transfer_enabled);

}  // namespace vantor::server
