#pragma once

// The keyboard's view of a controlling-side `client::Session`: its login state (peer platform
// and version, connection type, peer options), its keyboard permission, its event sink and its
// outgoing queue. The session-API layer registers one per open session.

#include "src/client/session.h"
#include "src/keyboard/session.h"

#include <memory>

namespace vantor::keyboard {

std::shared_ptr<KeyboardSession> keyboard_session_of(std::shared_ptr<client::Session> session, SessionId id);

// The session's keyboard mode: the peer option "keyboard_mode" when it parses and the peer
// supports it, else "map" for peers of version 1.2.0 or later and "legacy" for older ones.
std::string session_keyboard_mode(const std::string& option, std::int64_t peer_version, std::string_view peer_platform);

}  // namespace vantor::keyboard
