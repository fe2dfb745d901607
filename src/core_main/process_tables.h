#pragma once

// Constant tables the whole process reads, from any thread: which injection key a protocol
// control key presses on the controlled side, and which keys of the local keyboard hook are
// modifiers on the controlling side.

#include "libs/keyjet/src/key.h"
#include "libs/keytap/src/key_codes.h"
#include "proto/message.pb.h"

#include <array>
#include <optional>

namespace vantor::core_main {

// The control-key map: the injection key of the same name for every control key from Alt to
// RAlt (Menu presses Alt; RShift, RControl and RAlt the right-hand keys). Unknown, the volume
// and power keys, CtrlAltDel and LockScreen have no entry: they are not injected as keys.
std::optional<keyjet::Key> control_key_to_key(zqh::ControlKey key);

// The modifier keys of the local keyboard hook.
inline constexpr std::array<keytap::ListenerKey::Variant, 8> MODIFIER_KEYS = {
    keytap::ListenerKey::Alt,       keytap::ListenerKey::AltGr,     keytap::ListenerKey::ControlLeft,
    keytap::ListenerKey::ControlRight, keytap::ListenerKey::MetaLeft, keytap::ListenerKey::MetaRight,
    keytap::ListenerKey::ShiftLeft, keytap::ListenerKey::ShiftRight,
};
bool is_modifier_key(const keytap::ListenerKey& key);

}  // namespace vantor::core_main
