#pragma once

// Process-wide bookkeeping of incoming connections: running ids, authorised connections with
// their session scope, recent sessions that may come back without a new password, and the
// control permissions that came with connections from the rendezvous server.

#include "src/server/connection/conn_handle.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::server {

enum class SessionScope : uint8_t { Remote = 0, FileTransfer = 1, PortForward = 2, ViewCamera = 3, Terminal = 4, Unknown = 5 };

std::string_view scope_name(SessionScope scope);

struct PeerSessionKey {
  std::string peer_id;
  std::string peer_name;
  uint64_t session_id = 0;
  bool operator==(const PeerSessionKey&) const = default;
};

// The instant of the last message received in a session, shared with its connection.
struct SharedInstant {
  std::mutex mutex;
  std::chrono::steady_clock::time_point at;
  void touch(std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(mutex);
    at = now;
  }
  std::chrono::steady_clock::time_point get() {
    std::lock_guard lock(mutex);
    return at;
  }
};

struct RecentSession {
  std::string password;  // the temporary password the session logged in with
  std::shared_ptr<SharedInstant> last_receive;
  bool tfa = false;
};

// --- running connections ---
ConnId register_live_conn(ConnId id);
void unregister_live_conn(ConnId id);
std::vector<ConnId> live_conn_ids();

// --- recent sessions ---
// Runs `f` on the session table's record of `key` (created with `make` when absent and
// `make` is set) under the table's lock.
void with_session_record(const PeerSessionKey& key, const std::function<void(RecentSession*)>& f,
                         const std::function<std::optional<RecentSession>()>& make = {});
// Removes records whose last receive lies `max_age` or more before `now`.
void prune_session_records(std::chrono::steady_clock::time_point now, std::chrono::seconds max_age);
void mark_session_tfa(const PeerSessionKey& key, std::chrono::steady_clock::time_point now);
void drop_session_record(ConnId id, const PeerSessionKey& key);
bool has_session_record(const PeerSessionKey& key);

// --- authorised connections ---
// Listed from authorisation until dropped. Hooks run on open and end (codec, quality and input
// bookkeeping of the services plug in here).
class AuthedConnGuard {
 public:
  AuthedConnGuard(ConnId id, SessionScope scope, PeerSessionKey key);
  ~AuthedConnGuard();
  AuthedConnGuard(const AuthedConnGuard&) = delete;
  AuthedConnGuard& operator=(const AuthedConnGuard&) = delete;
  ConnId id() const { return id_; }
  SessionScope scope() const { return scope_; }

 private:
  // Remote and camera sessions receive video and so take part in quality control.
  bool watches_video() const { return scope_ == SessionScope::Remote || scope_ == SessionScope::ViewCamera; }

  ConnId id_;
  SessionScope scope_;
};

struct AuthedConnInfo {
  ConnId id;
  SessionScope scope;
  PeerSessionKey key;
};
std::vector<AuthedConnInfo> authed_conns();
// Runs `f` under the list's lock when no authorised remote-desktop connection is listed, so
// that no such connection can be added meanwhile.
void when_no_authed_remote(const std::function<void()>& f);
bool has_newer_remote_conn(ConnId id, const PeerSessionKey& key);

// Called with (all authorised, authorised remote) whenever the authorised set changes; the
// keep-awake worker subscribes here.
void set_wake_request_sink(std::function<void(size_t all, size_t remote)> sink);
// Sends the current counts to the keep-awake worker.
void send_wake_request();
// The keep-awake option as the worker last applied it (unset before its first request).
void set_keep_awake_seen(bool on);
std::optional<bool> keep_awake_seen();
// Asks the worker again when the option changed since it last looked (or it never did).
void recheck_keep_awake_option();

// --- control permissions from the rendezvous server ---
void register_control_permissions(ConnId id, uint64_t permissions);
void unregister_control_permissions(ConnId id);
// Two bits per permission index: 0 unset, 1 off, 2 on. With deny_wins any "off" wins.
std::optional<bool> combined_control_permission(unsigned index, bool deny_wins);

// Empties every table (tests).
void clear_session_tables_for_tests();

}  // namespace vantor::server
