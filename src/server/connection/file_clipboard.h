#pragma once

// File copy and paste between the peer and this machine's clipboard, as a connection sees it:
// the file-clipboard service takes the peer's clipboard messages, and hands the connection the
// local clipboard's messages for the peer through a channel per connection.

#include "libs/zqh_common/src/error.h"
#include "proto/message.pb.h"
#include "src/server/channel.h"
#include "src/server/connection/cm_link.h"
#include "src/server/connection/conn_handle.h"

#include <functional>
#include <optional>
#include <string>

namespace vantor::server {

// A message of the local file clipboard for the peer: the peer form of the message, or the
// local notification kind (type, title, text), which only arises inside this process.
struct ClipboardFile {
  enum class Kind {
    MonitorReady,
    FormatList,
    FormatListResponse,
    FormatDataRequest,
    FormatDataResponse,
    FileContentsRequest,
    FileContentsResponse,
    TryEmpty,
    Files,
    Notification,
  };
  Kind kind = Kind::MonitorReady;
  zqh::Cliprdr cliprdr;
  std::string notification_type, notification_title, notification_text;
};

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

// The peer's clipboard message: its file list goes to the connection manager, the rest to the
// connection's file-clipboard context; requests for this side's file data are dropped while
// transfers go one way only.
void serve_peer_cliprdr(ConnId id, const zqh::Cliprdr& cliprdr, const std::function<void(ToCm)>& to_cm);

// The peer form of a local clipboard message; nothing for the local notification kind.
std::optional<zqh::Message> clip_to_msg(const ClipboardFile& clip);

// What the connection sends its peer for one local clipboard message: nothing before login,
// nothing that would announce or ask for files while file transfer is off, and no announcement
// of this side's files while transfers go one way only.
std::optional<zqh::Message> clipboard_file_for_peer(const ClipboardFile& clip, bool authorized,
                                                    bool file_transfer_enabled);

}  // namespace vantor::server
