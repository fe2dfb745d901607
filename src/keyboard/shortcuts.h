#pragma once

// Keyboard shortcuts of the local application while a session has the keyboard. Every key
// event of both key paths is offered to `intercept_shortcut` before it is mapped for the peer;
// a matching binding keeps the key from the peer, releases on the peer what is held, and tells
// the session's user interface which action to run ("shortcut_triggered"). The bindings come
// from the local option "keyboard-shortcuts" and are swapped in whole by a reload; matching
// works on a shared snapshot. Runs on the API worker threads and the keyboard-tap thread; each
// record is locked for one step and nothing is locked while sending or pushing.
//
// Modifier names: "primary" is the Control key here, "ctrl" the Super key, "alt" Alt or AltGr.

#include "libs/keytap/src/event.h"
#include "src/keyboard/session.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::keyboard {

enum class BindingModifier { Primary, Ctrl, Alt, Shift };

struct Binding {
  std::string action;
  std::vector<BindingModifier> mods;
  std::string key;
  friend bool operator==(const Binding&, const Binding&) = default;
};

struct Bindings {
  bool enabled = false;
  bool pass_through = false;
  std::vector<Binding> bindings;
  friend bool operator==(const Bindings&, const Bindings&) = default;
};

// The JSON form: an object {"enabled", "pass_through", "bindings"} (each optional) or an array
// of up to three values in that order; a binding is {"action", "mods", "key"} (all required) or
// an array of the three. Unknown fields are skipped; a field given twice, a wrong type or an
// unknown modifier name is an error (std::invalid_argument with the reason).
Bindings parse_bindings(std::string_view json_text);
std::string bindings_to_json(const std::vector<Binding>& bindings);

// The nine default bindings as a JSON array, for the user interface.
std::string default_keyboard_shortcuts_json();

// Reads the option "keyboard-shortcuts" and replaces the bindings in use.
void reload_keyboard_shortcuts();

bool is_shortcut_action_available(std::string_view platform, std::string_view action, bool flag);

// The action of the first binding matching a key press with the modifiers held now.
std::optional<std::string> match_shortcut_binding(const keytap::Event& event);

// Whether the event is consumed by a shortcut (then it must not reach the peer).
bool intercept_shortcut(const keytap::Event& event, KeyboardSession& session);

// Forgets the session's deferred actions and the modifiers kept for restoring on its peer.
void clear_session_shortcut_state(const SessionId& id);

// Another view became current: the modifiers kept for restoring on the peer of `from` are kept
// for `to` from now on (with what `to` kept already), since the keys still held reach `to`.
void hand_over_session_shortcut_state(const SessionId& from, const SessionId& to);

// Forgets every trigger key and deferred action (the session's "view-only" toggle was switched
// on while the grab is not in use).
void clear_all_shortcut_triggers();

// Removes `key` from the modifiers kept for restoring on the session's peer; true when it was
// there (it was then already released on the peer).
bool take_modifier_to_restore(const SessionId& id, const keytap::ListenerKey& key);

// A Map-mode left Control (scan code 29, or 57435 with "allow_swap_key"), so that releasing
// Alt or Windows alone does not open a menu on a Windows peer.
void send_guard_ctrl(bool down, bool allow_swap_key, KeyboardSession& session);

}  // namespace vantor::keyboard
