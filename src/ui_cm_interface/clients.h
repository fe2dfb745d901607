#pragma once

// The connection manager's registry of the incoming connections of the "--server" process:
// one record per connection ID, created at the connection's login, changed by what the server
// and the local user report, and shown to the manager's window through the "cm" event stream.
// Every record keeps the sending end of its connection task's outbound queue, so an operation
// on a connection reaches the server process by queueing a message. Safe from any thread.

#include "libs/zqh_common/src/call_site.h"
#include "libs/zqh_common/src/lib/process_wide.h"
#include "src/ipc/data.h"
#include "src/server/channel.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace vantor::ui_cm_interface {

using CmSender = server::ChannelSender<ipc::Data>;

struct Client {
  int32_t id = 0;
  bool authorized = false, disconnected = false;
  bool is_file_transfer = false, is_view_camera = false, is_terminal = false;
  std::string port_forward, name, avatar, peer_id;
  bool keyboard = false, clipboard = false, audio = false, file = false, restart = false, recording = false,
       block_input = false, privacy_mode = false, from_switch = false;
  bool in_voice_call = false, incoming_voice_call = false;
  std::optional<CmSender> sender;  // not part of the JSON form
};

// The JSON form the window reads: the 21 fields in declaration order.
nlohmann::ordered_json client_json(const Client& client);

// The records by connection ID, in no order. Use the operations below; the few that reach into
// the map hold `mutex` (shared for reads and queue pushes) and never wait while they hold it.
struct CmClients {
  std::shared_mutex mutex;
  std::unordered_map<int32_t, Client> clients;
};
extern zqh_common::ProcessWide<CmClients> CM_CLIENTS;

// The window's events about one connection, on the "cm" stream.
void cm_add_connection(const Client& client);                // "add_connection"
void cm_remove_connection(int32_t id, bool close);           // "on_client_remove"
void cm_new_message(int32_t id, const std::string& text);    // "chat_server_mode"
void cm_update_voice_call_state(const Client& client);       // "update_voice_call_state"

// Creates or replaces the record of `client.id` (its state flags reset); drops the disconnected
// records of the same peer first; pushes "add_connection".
void add_connection(Client client);
// The connection task ended: removes the record (`close`) or marks it disconnected; pushes
// "on_client_remove" either way. With the ending task's queue as `owner`, a record that a later
// login under the same ID took over (on another link) is that task's: it is left as it is and
// the window hears nothing.
void end_connection(int32_t id, bool close, const CmSender* owner = nullptr);

enum class VoiceCallEvent { Started, Incoming, Closed };
void set_voice_call_state(int32_t id, VoiceCallEvent event);
// The changed record's copy; nothing without a record.
std::optional<Client> set_client_privacy_mode(int32_t id, bool enabled);
// The record follows a permission the local user switched (the server applies it without
// telling the manager); an unknown id or name changes nothing.
void set_client_permission(int32_t id, const std::string& name, bool enabled);

// Asks the server to end the connection; nothing without a record.
void close(int32_t id);
// Queues `data` for the connection's task; false without a record or a live task (then logged
// at debug level as dropped at `where`).
bool send_to_connection(int32_t id, ipc::Data data, zqh_common::CallSite where = zqh_common::CallSite::here());
// The local user's answer to a login: accepted, the record reads authorized before
// `Authorize` is queued; refused, `close`. Nothing without a record.
void login_result(int32_t id, bool accept);
// Drops the record whatever its state; tells nobody.
void remove_client(int32_t id);

// The JSON array of all records; "[]" when there are none.
std::string get_clients_state();
size_t get_clients_length();
void show_elevation(bool show);

// Clears the registry and ends the connection manager (`set_quit_hook`; the default ends the
// process with status 0, without static destructors).
void quit_cm();
void set_quit_hook(std::function<void()> hook);

// Where the registry's and the connection tasks' events go: the "cm" event stream unless a
// test replaces it. Fields are texts.
using CmEventSink = std::function<void(const std::string& name, const nlohmann::json& fields)>;
void set_cm_event_sink(CmEventSink sink);
void cm_event(const std::string& name, const nlohmann::json& fields);

}  // namespace vantor::ui_cm_interface
