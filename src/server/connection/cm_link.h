#pragma once

// What a connection and the connection manager (the local user's window) say to each other.
// The IPC link carries these as `Data` items; the connection sees only these types.

#include "src/server/connection/conn_handle.h"
#include "src/server/connection/permissions.h"

#include <functional>
#include <string>
#include <variant>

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
using ToCm = std::variant<CmLogin, CmClosed, CmChat, CmVoiceCallClosed>;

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
using FromCm = std::variant<CmAuthorize, CmClose, CmChatMessage, CmSwitchPermission, CmError, CmRawMessage,
                            CmSwitchSidesBack, CmVoiceCallResponse, CmCloseVoiceCall>;

// The connection's side of one link: where its notices go, and the sender the manager uses.
using ToCmSink = std::function<void(ToCm)>;
using FromCmSender = std::function<bool(FromCm)>;

}  // namespace vantor::server
