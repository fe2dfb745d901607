#include "src/keyboard/session.h"

#include "libs/base/src/wire/input_rules.h"

#include <fmt/format.h>

#include <map>
#include <shared_mutex>

namespace vantor::keyboard {

namespace {
struct Registry {
  std::shared_mutex mutex;
  std::map<SessionId, std::shared_ptr<KeyboardSession>> sessions;
  std::optional<SessionId> current;
};
Registry& registry() {
  static Registry r;
  return r;
}
}  // namespace

std::string to_hex(const SessionId& id) {
  if (id.high == 0) return fmt::format("{:x}", id.low);
  return fmt::format("{:x}{:016x}", id.high, id.low);
}

void swap_control_command(zqh::KeyEvent& event) {
  if (event.has_control_key()) event.set_control_key(base::input::control_command_swap(event.control_key()));
  for (int i = 0; i < event.modifiers_size(); ++i) {
    const int m = event.modifiers(i);
    if (zqh::ControlKey_IsValid(m)) {
      event.set_modifiers(i, base::input::control_command_swap(static_cast<zqh::ControlKey>(m)));
    }
  }
}

void add_session(std::shared_ptr<KeyboardSession> session) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  const SessionId id = session->id();
  r.sessions[id] = std::move(session);
}

void remove_session(const SessionId& id) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  r.sessions.erase(id);
}

std::shared_ptr<KeyboardSession> session_by_id(const SessionId& id) {
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  const auto it = r.sessions.find(id);
  return it == r.sessions.end() ? nullptr : it->second;
}

std::vector<SessionId> registered_session_ids() {
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  std::vector<SessionId> ids;
  for (const auto& entry : r.sessions) ids.push_back(entry.first);
  return ids;
}

void clear_current_session_id() {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  r.current.reset();
}

void set_current_session_id(const SessionId& id) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  r.current = id;
}

std::optional<SessionId> current_session_id() {
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  return r.current;
}

std::shared_ptr<KeyboardSession> current_session() {
  auto& r = registry();
  std::shared_lock lock(r.mutex);
  if (!r.current) return nullptr;
  const auto it = r.sessions.find(*r.current);
  return it == r.sessions.end() ? nullptr : it->second;
}

}  // namespace vantor::keyboard
