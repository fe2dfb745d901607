#include "src/keyboard/shortcuts.h"

#include "libs/zqh_common/src/config/json_strict.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "src/keyboard/log.h"
#include "src/keyboard/mapping.h"
#include "src/keyboard/records.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <stdexcept>

namespace vantor::keyboard {

using keytap::ListenerKey;
using Json = zqh_common::config::Json;

namespace {

constexpr std::array<std::pair<BindingModifier, std::string_view>, 4> kModifierNames{{
    {BindingModifier::Primary, "primary"},
    {BindingModifier::Ctrl, "ctrl"},
    {BindingModifier::Alt, "alt"},
    {BindingModifier::Shift, "shift"},
}};

std::string_view modifier_name(BindingModifier m) {
  for (const auto& [mod, name] : kModifierNames) {
    if (mod == m) return name;
  }
  return {};
}

// The fields of a JSON object by name, refusing a name given twice; unknown names are kept
// for the caller to skip.
std::map<std::string, const Json*> object_fields(const Json& object) {
  std::map<std::string, const Json*> fields;
  for (const auto& [key, value] : object.items()) {
    if (zqh_common::config::is_repeated_key(key)) {
      throw std::invalid_argument("duplicate field `" + std::string(zqh_common::config::original_key(key)) + "`");
    }
    fields[key] = &value;
  }
  return fields;
}

bool read_bool(const Json& value, std::string_view field) {
  if (!value.is_boolean()) throw std::invalid_argument("invalid type for `" + std::string(field) + "`, expected a boolean");
  return value.get<bool>();
}

std::string read_string(const Json& value, std::string_view field) {
  if (!value.is_string()) throw std::invalid_argument("invalid type for `" + std::string(field) + "`, expected a string");
  return value.get<std::string>();
}

std::vector<BindingModifier> read_mods(const Json& value) {
  if (!value.is_array()) throw std::invalid_argument("invalid type for `mods`, expected an array");
  std::vector<BindingModifier> mods;
  for (const auto& item : value) {
    const std::string name = read_string(item, "mods");
    const auto it = std::find_if(kModifierNames.begin(), kModifierNames.end(), [&](const auto& p) { return p.second == name; });
    if (it == kModifierNames.end()) {
      throw std::invalid_argument("unknown variant `" + name + "`, expected one of `primary`, `ctrl`, `alt`, `shift`");
    }
    mods.push_back(it->first);
  }
  return mods;
}

Binding read_binding(const Json& value) {
  Binding b;
  if (value.is_array()) {
    if (value.size() != 3) throw std::invalid_argument("a binding array needs 3 elements");
    b.action = read_string(value[0], "action");
    b.mods = read_mods(value[1]);
    b.key = read_string(value[2], "key");
    return b;
  }
  if (!value.is_object()) throw std::invalid_argument("invalid type for a binding, expected an object");
  const auto fields = object_fields(value);
  for (const char* name : {"action", "mods", "key"}) {
    if (!fields.contains(name)) throw std::invalid_argument(std::string("missing field `") + name + "`");
  }
  b.action = read_string(*fields.at("action"), "action");
  b.mods = read_mods(*fields.at("mods"));
  b.key = read_string(*fields.at("key"), "key");
  return b;
}

std::vector<Binding> read_binding_list(const Json& value) {
  if (!value.is_array()) throw std::invalid_argument("invalid type for `bindings`, expected an array");
  std::vector<Binding> out;
  for (const auto& item : value) out.push_back(read_binding(item));
  return out;
}

// Names of the keys a binding can use.
std::optional<std::string_view> binding_key_name(const ListenerKey& key) {
  using K = ListenerKey;
  static constexpr std::string_view kLetters[] = {"q", "w", "e", "r", "t", "y", "u", "i", "o", "p"};
  static constexpr std::string_view kMiddle[] = {"a", "s", "d", "f", "g", "h", "j", "k", "l"};
  static constexpr std::string_view kBottom[] = {"z", "x", "c", "v", "b", "n", "m"};
  static constexpr std::string_view kDigits[] = {"digit1", "digit2", "digit3", "digit4", "digit5",
                                                 "digit6", "digit7", "digit8", "digit9"};
  static constexpr std::string_view kF[] = {"f10", "f11", "f12"};
  static constexpr std::string_view kF2[] = {"f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9"};
  const int v = key.variant;
  if (v >= K::KeyQ && v <= K::KeyP) return kLetters[v - K::KeyQ];
  if (v >= K::KeyA && v <= K::KeyL) return kMiddle[v - K::KeyA];
  if (v >= K::KeyZ && v <= K::KeyM) return kBottom[v - K::KeyZ];
  if (v >= K::Num1 && v <= K::Num9) return kDigits[v - K::Num1];
  if (v >= K::F10 && v <= K::F12) return kF[v - K::F10];
  if (v >= K::F2 && v <= K::F9) return kF2[v - K::F2];
  switch (key.variant) {
    case K::Backspace: return "backspace";
    case K::Delete: return "delete";
    case K::DownArrow: return "arrow_down";
    case K::End: return "end";
    case K::F1: return "f1";
    case K::Home: return "home";
    case K::LeftArrow: return "arrow_left";
    case K::PageDown: return "page_down";
    case K::PageUp: return "page_up";
    case K::Return: case K::KpReturn: return "enter";
    case K::RightArrow: return "arrow_right";
    case K::Space: return "space";
    case K::Tab: return "tab";
    case K::UpArrow: return "arrow_up";
    case K::Num0: return "digit0";
    case K::Insert: return "insert";
    default: return std::nullopt;
  }
}

bool fires_on_release(std::string_view action) {
  static const std::set<std::string_view> kActions{"close_tab", "toggle_chat", "switch_sides", "restart_remote",
                                                   "switch_tab_next", "switch_tab_prev", "send_clipboard_keystrokes"};
  return kActions.contains(action);
}

bool releases_held_keys_first(std::string_view action) {
  static const std::set<std::string_view> kActions{"insert_lock", "toggle_view_only", "send_ctrl_alt_del",
                                                   "keyboard_mode_map", "keyboard_mode_legacy", "toggle_show_my_cursor",
                                                   "keyboard_mode_translate"};
  return fires_on_release(action) || kActions.contains(action);
}

struct ShortcutCache {
  std::shared_mutex mutex;
  std::shared_ptr<const Bindings> snapshot = std::make_shared<Bindings>();
};
ShortcutCache& shortcut_cache() {
  static ShortcutCache cache;
  return cache;
}

struct DeferredAction {
  SessionId session;
  std::string action;
};

struct InterceptionState {
  std::mutex suppressed_mutex;
  std::set<ListenerKey> suppressed_keys;
  std::mutex deferred_mutex;
  std::map<ListenerKey, DeferredAction> deferred_shortcut_actions;
  std::mutex restore_mutex;
  std::map<SessionId, std::map<ListenerKey, keytap::Event>> modifiers_to_restore;
};
InterceptionState& interception() {
  static InterceptionState state;
  return state;
}

void push_shortcut(KeyboardSession& session, const std::string& action) {
  session.push_event("shortcut_triggered", {{"action", action}});
}

// The peer messages of an event for the session, as its own key mapping would send them.
void send_converted(KeyboardSession& session, const keytap::Event& event) {
  const auto peer = normalize_peer_platform(session_peer_platform(session));
  for (auto& e : key_event_to_peer_events(peer, event, keyboard_mode_number(session.keyboard_mode()), false, 0)) {
    session.send_key_event(std::move(e));
  }
}

void restore_modifiers(KeyboardSession& session) {
  auto& st = interception();
  std::map<ListenerKey, keytap::Event> kept;
  {
    std::lock_guard lock(st.restore_mutex);
    const auto it = st.modifiers_to_restore.find(session.id());
    if (it == st.modifiers_to_restore.end()) return;
    kept = std::move(it->second);
    st.modifiers_to_restore.erase(it);
  }
  for (const auto& [key, press] : kept) {
    if (modifier_key_states().is_down(key)) send_converted(session, press);
  }
}

bool is_guarded_modifier(const ListenerKey& key, bool allow_swap_key) {
  switch (key.variant) {
    case ListenerKey::Alt: case ListenerKey::AltGr: return true;
    case ListenerKey::MetaLeft: case ListenerKey::MetaRight: return !allow_swap_key;
    case ListenerKey::ControlLeft: case ListenerKey::ControlRight: return allow_swap_key;
    default: return false;
  }
}

bool fire_shortcut(const ListenerKey& key, const std::string& action,
                   KeyboardSession& session) {
  if (releases_held_keys_first(action)) {
    for (const auto& [held, press] : held_keys().snapshot()) {
      if (!is_modifier_key(held)) send_converted(session, release_of(press));
    }
  }
  std::vector<keytap::Event> held_modifiers;
  std::vector<std::pair<ListenerKey, keytap::Event>> still_down;
  for (const auto& [held, press] : held_keys().snapshot()) {
    if (!is_modifier_key(held)) continue;
    held_modifiers.push_back(press);
    if (modifier_key_states().is_down(held)) still_down.emplace_back(held, press);
  }

  const bool swap = session.toggle_option("allow_swap_key");
  const bool guard = normalize_peer_platform(session_peer_platform(session)) == "windows" && !held_modifiers.empty() &&
                     std::all_of(held_modifiers.begin(), held_modifiers.end(), [&](const keytap::Event& e) {
                       return is_guarded_modifier(*keytap::event_key(e), swap);
                     });
  if (guard) send_guard_ctrl(true, swap, session);
  for (const auto& press : held_modifiers) send_converted(session, release_of(press));
  if (guard) send_guard_ctrl(false, swap, session);

  auto& st = interception();
  std::map<ListenerKey, keytap::Event> restore;
  for (const auto& [held, press] : still_down) {
    modifier_key_states().set(held, true);
    held_keys().put(held, press);
    restore.emplace(held, press);
  }
  {
    std::lock_guard lock(st.restore_mutex);
    st.modifiers_to_restore[session.id()] = std::move(restore);
  }
  {
    std::lock_guard lock(st.suppressed_mutex);
    st.suppressed_keys.insert(key);
  }
  if (fires_on_release(action)) {
    std::lock_guard lock(st.deferred_mutex);
    st.deferred_shortcut_actions.insert_or_assign(key, DeferredAction{session.id(), action});
    return true;
  }
  {
    std::lock_guard lock(st.deferred_mutex);
    st.deferred_shortcut_actions.erase(key);
  }
  push_shortcut(session, action);
  return true;
}

}  // namespace

Bindings parse_bindings(std::string_view json_text) {
  const auto parsed = zqh_common::config::parse_json_keeping_duplicates(json_text);
  if (!parsed) {
    try {
      [[maybe_unused]] const auto message_only = nlohmann::json::parse(json_text);
    } catch (const nlohmann::json::exception& e) {
      throw std::invalid_argument(e.what());
    }
    throw std::invalid_argument("nesting too deep");
  }
  Bindings out;
  if (parsed->is_array()) {
    if (parsed->size() > 3) throw std::invalid_argument("trailing elements in the shortcut array");
    if (parsed->size() > 0) out.enabled = read_bool((*parsed)[0], "enabled");
    if (parsed->size() > 1) out.pass_through = read_bool((*parsed)[1], "pass_through");
    if (parsed->size() > 2) out.bindings = read_binding_list((*parsed)[2]);
    return out;
  }
  if (!parsed->is_object()) throw std::invalid_argument("invalid type for the shortcut configuration, expected an object");
  const auto fields = object_fields(*parsed);
  if (const auto it = fields.find("enabled"); it != fields.end()) out.enabled = read_bool(*it->second, "enabled");
  if (const auto it = fields.find("pass_through"); it != fields.end()) out.pass_through = read_bool(*it->second, "pass_through");
  if (const auto it = fields.find("bindings"); it != fields.end()) out.bindings = read_binding_list(*it->second);
  return out;
}

std::string bindings_to_json(const std::vector<Binding>& bindings) {
  Json array = Json::array();
  for (const auto& b : bindings) {
    Json mods = Json::array();
    for (const auto m : b.mods) mods.push_back(modifier_name(m));
    Json record = Json::object();
    record["action"] = b.action;
    record["mods"] = std::move(mods);
    record["key"] = b.key;
    array.push_back(std::move(record));
  }
  return zqh_common::config::dump_compact(array);
}

std::string default_keyboard_shortcuts_json() {
  static constexpr std::pair<std::string_view, std::string_view> kDefaults[] = {
      {"send_ctrl_alt_del", "delete"},   {"toggle_fullscreen", "enter"},
      {"switch_display_next", "arrow_right"}, {"switch_display_prev", "arrow_left"},
      {"screenshot", "p"},               {"toggle_show_remote_cursor", "m"},
      {"toggle_mute", "s"},              {"toggle_block_input", "i"},
      {"toggle_chat", "c"},
  };
  std::vector<Binding> bindings;
  for (const auto& [action, key] : kDefaults) {
    bindings.push_back(
        {std::string(action), {BindingModifier::Primary, BindingModifier::Alt, BindingModifier::Shift}, std::string(key)});
  }
  return bindings_to_json(bindings);
}

void reload_keyboard_shortcuts() {
  const std::string text = zqh_common::config::LocalConfig::get_option("keyboard-shortcuts");
  auto config = std::make_shared<Bindings>();
  if (!text.empty()) {
    try {
      *config = parse_bindings(text);
    } catch (const std::exception& e) {
      shortcuts_log()->warn("Failed to parse keyboard shortcut config: {}", e.what());
      *config = Bindings{};
    }
  }
  std::erase_if(config->bindings, [](const Binding& b) { return !is_shortcut_action_available("macos", b.action, false); });
  auto& cache = shortcut_cache();
  std::unique_lock lock(cache.mutex);
  cache.snapshot = std::move(config);
}

bool is_shortcut_action_available(std::string_view platform, std::string_view action, bool flag) {
  static const std::set<std::string_view> kDesktopOnly{
      "close_tab", "screenshot", "pin_toolbar", "switch_sides", "toggle_toolbar", "switch_tab_next", "switch_tab_prev",
      "toggle_fullscreen", "keyboard_mode_map", "switch_display_all", "toggle_zoom_cursor", "keyboard_mode_legacy",
      "toggle_show_my_cursor", "keyboard_mode_translate", "toggle_enable_file_copy_paste"};
  const bool mobile = platform == "android" || platform == "ios";
  if (action == "toggle_relative_mouse_mode") return !mobile && !flag;
  if (kDesktopOnly.contains(action)) return !mobile;
  if (action == "reset_canvas") return mobile;
  if (action == "toggle_recording" || action == "toggle_voice_call") return platform != "ios";
  return true;
}

std::optional<std::string> match_shortcut_binding(const keytap::Event& event) {
  std::shared_ptr<const Bindings> config;
  {
    auto& cache = shortcut_cache();
    std::shared_lock lock(cache.mutex);
    config = cache.snapshot;
  }
  if (!config->enabled || config->pass_through || !keytap::is_key_press(event)) return std::nullopt;
  const auto name = binding_key_name(*keytap::event_key(event));
  if (!name) return std::nullopt;
  const ModifierFlags flags = current_modifier_flags();
  std::set<BindingModifier> held;
  if (flags.ctrl) held.insert(BindingModifier::Primary);
  if (flags.command) held.insert(BindingModifier::Ctrl);
  if (flags.alt) held.insert(BindingModifier::Alt);
  if (flags.shift) held.insert(BindingModifier::Shift);
  if (held.empty()) return std::nullopt;
  for (const auto& b : config->bindings) {
    if (b.key != *name || b.mods.empty()) continue;
    if (std::set<BindingModifier>(b.mods.begin(), b.mods.end()) == held) return b.action;
  }
  return std::nullopt;
}

bool intercept_shortcut(const keytap::Event& event, KeyboardSession& session) {
  const auto key = keytap::event_key(event);
  if (!key) return false;
  const bool press = keytap::is_key_press(event);
  auto& st = interception();
  if (!press) take_modifier_to_restore(session.id(), *key);

  {
    std::unique_lock lock(st.suppressed_mutex);
    if (st.suppressed_keys.contains(*key)) {
      if (press) return true;
      st.suppressed_keys.erase(*key);
      lock.unlock();
      std::optional<DeferredAction> deferred;
      {
        std::lock_guard deferred_lock(st.deferred_mutex);
        if (const auto it = st.deferred_shortcut_actions.find(*key); it != st.deferred_shortcut_actions.end()) {
          deferred = std::move(it->second);
          st.deferred_shortcut_actions.erase(it);
        }
      }
      if (deferred) {
        if (auto owner = session_by_id(deferred->session)) push_shortcut(*owner, deferred->action);
      }
      return true;
    }
  }

  std::optional<std::string> action;
  if (press && !held_keys().contains(*key)) action = match_shortcut_binding(event);
  if (!action) {
    if (press && !is_modifier_key(*key)) restore_modifiers(session);
    return false;
  }
  return fire_shortcut(*key, *action, session);
}

void clear_session_shortcut_state(const SessionId& id) {
  auto& st = interception();
  {
    std::lock_guard lock(st.deferred_mutex);
    std::erase_if(st.deferred_shortcut_actions, [&](const auto& entry) { return entry.second.session == id; });
  }
  std::map<ListenerKey, keytap::Event> restore;
  {
    std::lock_guard lock(st.restore_mutex);
    if (const auto it = st.modifiers_to_restore.find(id); it != st.modifiers_to_restore.end()) {
      restore = std::move(it->second);
      st.modifiers_to_restore.erase(it);
    }
  }
  for (const auto& [key, press] : restore) {
    modifier_key_states().set(key, false);
    held_keys().release(key);
  }
}

void hand_over_session_shortcut_state(const SessionId& from, const SessionId& to) {
  if (from == to) return;
  auto& st = interception();
  std::lock_guard lock(st.restore_mutex);
  const auto it = st.modifiers_to_restore.find(from);
  if (it == st.modifiers_to_restore.end()) return;
  auto kept = std::move(it->second);
  st.modifiers_to_restore.erase(it);
  st.modifiers_to_restore[to].merge(kept);
}

void clear_all_shortcut_triggers() {
  auto& st = interception();
  {
    std::lock_guard lock(st.suppressed_mutex);
    st.suppressed_keys.clear();
  }
  std::lock_guard lock(st.deferred_mutex);
  st.deferred_shortcut_actions.clear();
}

bool take_modifier_to_restore(const SessionId& id, const ListenerKey& key) {
  auto& st = interception();
  std::lock_guard lock(st.restore_mutex);
  const auto it = st.modifiers_to_restore.find(id);
  if (it == st.modifiers_to_restore.end() || it->second.erase(key) == 0) return false;
  if (it->second.empty()) st.modifiers_to_restore.erase(it);
  return true;
}

void send_guard_ctrl(bool down, bool allow_swap_key, KeyboardSession& session) {
  zqh::KeyEvent e;
  e.set_mode(zqh::Map);
  e.set_chr(allow_swap_key ? 57435 : 29);
  e.set_down(down);
  session.send_key_event(std::move(e));
}

}  // namespace vantor::keyboard
