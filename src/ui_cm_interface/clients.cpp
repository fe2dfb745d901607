#include "src/ui_cm_interface/clients.h"

#include "libs/zqh_common/src/lib/log.h"
#include "src/ui_session_interface/global_events.h"

#include <cstdlib>
#include <mutex>

namespace vantor::ui_cm_interface {

constinit zqh_common::ProcessWide<CmClients> CM_CLIENTS;

namespace {

std::mutex& hooks_mutex() {
  static std::mutex m;
  return m;
}
CmEventSink& event_sink() {
  static CmEventSink sink;
  return sink;
}
std::function<void()>& quit_hook() {
  static std::function<void()> hook;
  return hook;
}

constexpr const char* kTarget = "vantor::ui_cm_interface";
// What a push to the queue of a connection task that has ended reports.
constexpr const char* kTaskGone = "SendError(channel closed)";

auto logger() { return zqh_common::log::target(kTarget); }

const char* bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

nlohmann::ordered_json client_json(const Client& c) {
  nlohmann::ordered_json j;
  j["id"] = c.id;
  j["authorized"] = c.authorized;
  j["disconnected"] = c.disconnected;
  j["is_file_transfer"] = c.is_file_transfer;
  j["is_view_camera"] = c.is_view_camera;
  j["is_terminal"] = c.is_terminal;
  j["port_forward"] = c.port_forward;
  j["name"] = c.name;
  j["avatar"] = c.avatar;
  j["peer_id"] = c.peer_id;
  j["keyboard"] = c.keyboard;
  j["clipboard"] = c.clipboard;
  j["audio"] = c.audio;
  j["file"] = c.file;
  j["restart"] = c.restart;
  j["recording"] = c.recording;
  j["block_input"] = c.block_input;
  j["privacy_mode"] = c.privacy_mode;
  j["from_switch"] = c.from_switch;
  j["in_voice_call"] = c.in_voice_call;
  j["incoming_voice_call"] = c.incoming_voice_call;
  return j;
}

void set_cm_event_sink(CmEventSink sink) {
  std::lock_guard lock(hooks_mutex());
  event_sink() = std::move(sink);
}

void cm_event(const std::string& name, const nlohmann::json& fields) {
  CmEventSink sink;
  {
    std::lock_guard lock(hooks_mutex());
    sink = event_sink();
  }
  if (sink) {
    sink(name, fields);
  } else {
    ui_session_interface::push_cm_event(name, fields);
  }
}

namespace {

// The record's JSON text; empty when a text in it is not UTF-8.
std::string client_text(const Client& client) {
  try {
    return client_json(client).dump();
  } catch (const nlohmann::json::exception&) {
    return "";
  }
}

}  // namespace

void cm_add_connection(const Client& client) { cm_event("add_connection", {{"client", client_text(client)}}); }

void cm_remove_connection(int32_t id, bool close) {
  cm_event("on_client_remove", {{"id", std::to_string(id)}, {"close", bool_text(close)}});
}

void cm_new_message(int32_t id, const std::string& text) {
  cm_event("chat_server_mode", {{"id", std::to_string(id)}, {"text", text}});
}

void cm_update_voice_call_state(const Client& client) {
  cm_event("update_voice_call_state", {{"client", client_text(client)}});
}

void add_connection(Client client) {
  client.disconnected = client.in_voice_call = client.incoming_voice_call = false;
  auto& r = *CM_CLIENTS;
  {
    std::unique_lock lock(r.mutex);
    std::erase_if(r.clients,
                  [&](const auto& entry) { return entry.second.disconnected && entry.second.peer_id == client.peer_id; });
  }
  {
    std::unique_lock lock(r.mutex);
    r.clients.insert_or_assign(client.id, client);
  }
  cm_add_connection(client);
}

void end_connection(int32_t id, bool close, const CmSender* owner) {
  auto& r = *CM_CLIENTS;
  {
    std::unique_lock lock(r.mutex);
    auto it = r.clients.find(id);
    if (it != r.clients.end()) {
      const std::optional<CmSender>& holder = it->second.sender;
      if (owner && !(holder && holder->same_channel(*owner))) return;
      if (close) {
        r.clients.erase(it);
      } else {
        it->second.disconnected = true;
      }
    }
  }
  cm_remove_connection(id, close);
}

void set_voice_call_state(int32_t id, VoiceCallEvent event) {
  auto& r = *CM_CLIENTS;
  std::unique_lock lock(r.mutex);
  auto it = r.clients.find(id);
  if (it == r.clients.end()) return;
  it->second.in_voice_call = event == VoiceCallEvent::Started;
  it->second.incoming_voice_call = event == VoiceCallEvent::Incoming;
  cm_update_voice_call_state(it->second);
}

std::optional<Client> set_client_privacy_mode(int32_t id, bool enabled) {
  auto& r = *CM_CLIENTS;
  std::unique_lock lock(r.mutex);
  auto it = r.clients.find(id);
  if (it == r.clients.end()) return std::nullopt;
  it->second.privacy_mode = enabled;
  return it->second;
}

void set_client_permission(int32_t id, const std::string& name, bool enabled) {
  auto& r = *CM_CLIENTS;
  std::unique_lock lock(r.mutex);
  auto it = r.clients.find(id);
  if (it == r.clients.end()) return;
  Client& c = it->second;
  bool* granted = name == "keyboard"       ? &c.keyboard
                  : name == "clipboard"    ? &c.clipboard
                  : name == "audio"        ? &c.audio
                  : name == "file"         ? &c.file
                  : name == "restart"      ? &c.restart
                  : name == "block_input"  ? &c.block_input
                  : name == "privacy_mode" ? &c.privacy_mode
                                           : nullptr;
  if (granted) *granted = enabled;
}

bool send_to_connection(int32_t id, ipc::Data data, zqh_common::CallSite where) {
  auto& r = *CM_CLIENTS;
  std::shared_lock lock(r.mutex);
  auto it = r.clients.find(id);
  if (it == r.clients.end() || !it->second.sender) return false;
  if (!it->second.sender->send(std::move(data))) {
    zqh_common::log::log_dropped(kTarget, kTaskGone, where);
    return false;
  }
  return true;
}

void login_result(int32_t id, bool accept) {
  if (!accept) {
    close(id);
    return;
  }
  auto& r = *CM_CLIENTS;
  std::unique_lock lock(r.mutex);
  auto it = r.clients.find(id);
  if (it == r.clients.end()) return;
  it->second.authorized = true;
  ipc::Data data;
  data.value = ipc::Data::Authorize{};
  if (!it->second.sender || !it->second.sender->send(std::move(data))) zqh_common::log::log_dropped(kTarget, kTaskGone);
}

void remove_client(int32_t id) {
  auto& r = *CM_CLIENTS;
  std::unique_lock lock(r.mutex);
  r.clients.erase(id);
}

void close(int32_t id) {
  ipc::Data data;
  data.value = ipc::Data::Close{};
  send_to_connection(id, std::move(data));
}

std::string get_clients_state() {
  auto& r = *CM_CLIENTS;
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  {
    std::shared_lock lock(r.mutex);
    for (const auto& [id, client] : r.clients) array.push_back(client_json(client));
  }
  try {
    return array.dump();
  } catch (const nlohmann::json::exception&) {  // a text that is not UTF-8
    return "";
  }
}

size_t get_clients_length() {
  auto& r = *CM_CLIENTS;
  std::shared_lock lock(r.mutex);
  return r.clients.size();
}

void show_elevation(bool show) { cm_event("show_elevation", {{"show", bool_text(show)}}); }

void set_quit_hook(std::function<void()> hook) {
  std::lock_guard lock(hooks_mutex());
  quit_hook() = std::move(hook);
}

void quit_cm() {
  logger()->info("quit cm");
  auto& r = *CM_CLIENTS;
  {
    std::unique_lock lock(r.mutex);
    r.clients.clear();
  }
  std::function<void()> hook;
  {
    std::lock_guard lock(hooks_mutex());
    hook = quit_hook();
  }
  if (hook) {
    hook();
  } else {
    // The manager's IPC thread ends the process while the UI's thread still runs: static
    // destructors must not race it.
    logger()->flush();
    std::_Exit(0);
  }
}

}  // namespace vantor::ui_cm_interface
