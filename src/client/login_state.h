#pragma once

// The per-session state that the connect path, the login and the session loop share: the
// peer, the connection type, what the user chose for this peer, the login challenge and the
// password forms, the direct state of the current attempt, the peer's information after login
// and the recording inputs. Always used through the session's read-write lock.

#include "libs/zqh_common/src/config/peer_profile.h"
#include "proto/message.pb.h"
#include "proto/rendezvous.pb.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vantor::client {

// Where the password of the last login came from.
enum class PasswordSource { Undefined, SharedAb, PersonalAb };

// Whether the current connection is direct: 0 relayed, 1 direct, 2 not known yet.
enum class DirectState : uint8_t { Relayed = 0, Direct = 1, Unknown = 2 };

// The version text this side reports to peers.
inline constexpr const char* kLoginVersion = "1.5.3";

struct SessionLoginState {
  std::string peer_id;
  zqh::ConnType conn_type = zqh::DEFAULT_CONN;
  zqh_common::config::PeerProfile profile;
  uint64_t session_id = 0;

  // Connect attempt.
  DirectState direct = DirectState::Unknown;
  bool peer_data_received = false;
  std::optional<std::chrono::steady_clock::time_point> restart_requested;

  // Login.
  zqh::Hash hash;
  std::string password;  // salted form: SHA-256(clear password || salt)
  PasswordSource password_source = PasswordSource::Undefined;
  std::string legacy_password;  // clear text, only for a secured peer that asks for it
  std::optional<int32_t> custom_fps;

  // After login.
  std::optional<zqh::PeerInfo> peer_info;
  int32_t current_display = 0;
  bool record_requested = false;
  bool recording_permission = false;
  // The host takes trusted-device credentials on this connection (the UI then offers
  // "Trust this device" with a second factor).
  bool enable_trusted_devices = false;

  // Port forwarding: the target the peer connects to, whether this connection asks for a
  // multiplexed tunnel, and whether the user wants tunnels at all ("enable-port-forward-mux").
  std::string port_forward_host;
  int32_t port_forward_port = 0;
  bool port_forward_multiplex = false;
  bool port_forward_mux_wanted = true;

  // The per-peer option, empty when unset.
  std::string get_option(const std::string& key) const;
  void set_option(const std::string& key, const std::string& value);
  bool get_toggle_option(const std::string& key) const;

  // The LoginRequest this session sends with `login_password` (already challenge-bound).
  zqh::Message build_login_request(const std::string& os_username, const std::string& os_password,
                                   const std::string& login_password) const;

  // Stores the peer's information of a successful login.
  void handle_peer_info(const zqh::PeerInfo& info);

  bool is_restarting_remote_device() const;
};

}  // namespace vantor::client
