#pragma once

// Constant tables the whole process reads, from any thread: which injection key a protocol
// control key presses on the controlled side, and which keys of the local keyboard hook are
// modifiers on the controlling side, the names of keys the user interface sends by name, and
// the boxes of two login errors.

#include "libs/keyjet/src/key.h"
#include "libs/keytap/src/key_codes.h"
#include "proto/message.pb.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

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

// A key the user interface names: a character (its code point) or a protocol control key.
using NamedKey = std::variant<char32_t, zqh::ControlKey>;
// The key of a name of the key-name table ("VK_A" is 'a', "VK_PLUS" '=', "VK_RETURN" Return,
// "CTRL_ALT_DEL" CtrlAltDel ...); names match exactly, with case. Built once, read-only.
std::optional<NamedKey> key_by_name(std::string_view name);

// The message box of a login error that the peer names by a known text, and whether the
// session stays open for another attempt; nothing for any other text.
struct LoginErrorBox {
  std::string_view type, title, text, link;
  bool keep_session;
};
std::optional<LoginErrorBox> login_error_box(std::string_view error);

}  // namespace vantor::core_main
