#pragma once

// The per-session state that the connect path, the login and the session loop share: the
// peer, the connection type, what the user chose for this peer, the login challenge and the
// password forms, the direct state of the current attempt, the peer's information after login
// and the recording inputs. Always used through the session's read-write lock.

#include "libs/grabix/src/common/video.h"
#include "libs/zqh_common/src/config/peer_profile.h"
#include "proto/message.pb.h"
#include "proto/rendezvous.pb.h"
#include "src/client/connect_rules.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantor::client {

// Where the session password came from: not known, the clear password of a shared
// address-book entry, or the salted password saved in the user's personal address book.
struct PasswordSource {
  enum class Kind { Undefined, SharedAb, PersonalAb };
  Kind kind = Kind::Undefined;
  std::string value;  // SharedAb: the clear password; PersonalAb: the salted password

  static PasswordSource shared_ab(std::string clear) { return {Kind::SharedAb, std::move(clear)}; }
  static PasswordSource personal_ab(std::string salted) { return {Kind::PersonalAb, std::move(salted)}; }
  // A shared address-book password whose salted form under `hash` is `password`.
  bool matches_shared_password(const std::string& password, const zqh::Hash& hash) const;
  // The personal address book's password, and it is `password`.
  bool is_personal_ab(const std::string& password) const { return kind == Kind::PersonalAb && value == password; }
  bool operator==(const PasswordSource&) const = default;
};

// Whether the current connection is direct: 0 relayed, 1 direct, 2 not known yet.
enum class DirectState : uint8_t { Relayed = 0, Direct = 1, Unknown = 2 };

struct SessionLoginState {
  std::string peer_id;
  zqh::ConnType conn_type = zqh::DEFAULT_CONN;
  zqh_common::config::PeerProfile profile;
  uint64_t session_id = 0;

  // How the connection must be made; fixed at session start.
  bool force_relay = false;
  bool proxy_or_force_relay = false;
  bool relay_only = false;  // force relay, a proxy or the WebSocket transport: no punching
  std::optional<PeerTarget::OtherServer> other_server;
  std::optional<std::string> switch_uuid;  // of a switch-sides request, taken by the login
  bool switch_back = false;                // the switch UUID was confirmed: the peer may switch back
  // A text of the session whose SHA-256 the connect path sends (text_digest).
  std::optional<std::string> digest_text;

  // Connect attempt.
  DirectState direct = DirectState::Unknown;
  bool peer_data_received = false;
  std::optional<std::chrono::steady_clock::time_point> restart_requested;

  // Login.
  zqh::Hash hash;
  std::string password;  // salted form: SHA-256(clear password || salt)
  PasswordSource password_source;
  bool remember = false;          // the profile held a stored password at initialisation
  bool request_approval = false;  // the login method asks the peer's user to accept
  // The clear password of a shared address-book entry given at session add; taken by the login.
  std::optional<std::string> shared_password;
  std::string legacy_password;  // clear text, only for a secured peer that asks for it
  std::optional<int32_t> custom_fps;

  // A terminal session of the local administrator (environment "IS_TERMINAL_ADMIN" = "Y"): it
  // logs in with OS credentials and keeps its own terminal service on the peer.
  bool terminal_admin = false;

  // After login.
  std::optional<zqh::PeerInfo> peer_info;
  // The peer's encoders, from its information after login or a later notice.
  zqh::SupportedEncoding supported_encoding;
  std::optional<uint32_t> selected_windows_session_id;  // the user's choice among the peer's OS sessions
  int32_t current_display = 0;
  bool record_requested = false;
  // The peer's recording permission: granted unless it says otherwise.
  bool recording_permission = true;
  // The host takes trusted-device credentials on this connection (the UI then offers
  // "Trust this device" with a second factor).
  bool enable_trusted_devices = false;

  // Port forwarding: the target the peer connects to, whether this connection asks for a
  // multiplexed tunnel, and whether the user wants tunnels at all ("enable-port-forward-mux").
  std::string port_forward_host;
  int32_t port_forward_port = 0;
  bool port_forward_multiplex = false;
  bool port_forward_mux_wanted = true;

  // Codecs whose decoder could not be made or kept failing in this session, in the order the
  // decoder threads gave up on them; only ever appended to.
  std::vector<grabix::VideoCodecKind> unsupported_codecs;

  // Initialises the state for the typed peer id: the profile, the login method
  // ("request-approval" or the password), the connection token of another window of the same
  // peer (its password, password source and session ID; ignored when it does not parse) and
  // the connection rules.
  void init_for_peer(const std::string& typed_id, zqh::ConnType type, std::optional<std::string> switch_uuid,
                     bool force_relay, std::optional<std::string> shared_password,
                     const std::optional<std::string>& conn_token, const std::string& login_method);
  // {"password", "password_source", "session_id"} for another window of this session; nothing
  // without a session password.
  std::optional<std::string> get_conn_token() const;

  // Sets the connection rules from the typed target (the profile is already loaded for
  // `target.id`); `force_relay` is what the caller asked for.
  void init_connect_state(const PeerTarget& target, bool force_relay, std::optional<std::string> switch_uuid);
  // A relayed or proxied connection, and one with no UDP or IPv6 punching.
  bool relay_or_proxy() const { return proxy_or_force_relay; }
  bool no_udp() const { return relay_only; }
  // Base64 of SHA-256 of the switch UUID text; empty without one.
  std::string switch_code() const;

  // The per-peer option that keeps the id of this session's terminal service on the peer.
  const char* terminal_service_option() const {
    return terminal_admin ? "terminal-admin-service-id" : "terminal-service-id";
  }

  // The per-peer option, empty when unset.
  std::string get_option(const std::string& key) const;
  void set_option(const std::string& key, const std::string& value);
  bool get_toggle_option(const std::string& key) const;

  // Writers of the peer's settings: each reloads the profile from the peer's file, changes it,
  // stores it and keeps what it stored as this state's copy.
  void update_profile(const std::function<void(zqh_common::config::PeerProfile&)>& change);
  // The per-peer option, stored; nothing happens when it already holds `value` (an empty value
  // is stored as the empty text).
  void save_option(const std::string& key, const std::string& value);
  std::string get_ui_option(const std::string& key) const;
  // Inserts `key`, or removes it for an empty value; stores in every case.
  void set_ui_option(const std::string& key, const std::string& value);
  // Flips the toggle `name` and answers the message that tells the peer; a name that is no
  // toggle is a plain option ("Y" when unset or empty, else removed) and answers nothing.
  std::optional<zqh::Message> toggle_option(const std::string& name);
  // Stores the image quality; a message only for "best", "balanced" and "low".
  std::optional<zqh::Message> set_image_quality(const std::string& quality);
  // Stores image quality "custom" with `quality`; nothing (and nothing stored) when the value
  // the peer gets, `quality` × 256, does not fit 32 bits.
  std::optional<zqh::Message> set_custom_image_quality(int32_t quality);
  // The frame rate for the peer; with `save`, also the per-peer option "custom-fps".
  zqh::Message set_custom_fps(int32_t fps, bool save);

  // The LoginRequest this session sends with `login_password` (already challenge-bound).
  zqh::Message build_login_request(const std::string& os_username, const std::string& os_password,
                                   const std::string& login_password) const;

  // The option message that tells the peer which codecs this side decodes now (the
  // unsupported ones left out) and which one it prefers.
  zqh::Message supported_decodings_message() const;

  // Stores the peer's information of a successful login and what the profile keeps of it:
  // the peer's names and platform, the session password (remembered, kept as the address
  // book's, or removed; untouched while approval is requested), the other server's key and a
  // forced relay. Answers the salted password to offer the personal address book, if any.
  std::optional<std::string> handle_peer_info(const zqh::PeerInfo& info);

  bool is_restarting_remote_device() const;

  // The 32-byte SHA-256 of digest_text; empty when it is unset or empty.
  std::string text_digest() const;
};

}  // namespace vantor::client
