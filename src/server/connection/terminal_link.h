#pragma once

// A connection's terminal session: the terminal service it drives (pseudo-terminals run by the
// terminal service of the process), the fields its login sets, and the peer's terminal actions.

#include "libs/zqh_common/src/error.h"
#include "proto/message.pb.h"
#include "src/server/connection/conn_handle.h"
#include "src/server/terminal_service/terminal_service.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantor::server {

// One terminal service (a set of terminals of one service id) as a connection uses it.
class TerminalService {
 public:
  virtual ~TerminalService() = default;
  // Opens, feeds, resizes or closes a terminal: nothing to answer, a response, or an error.
  virtual zqh_common::Result<std::optional<zqh::TerminalResponse>> handle_action(const zqh::TerminalAction& action) = 0;
  // The connection receives the terminals' output through its handle.
  virtual void subscribe(const ConnHandle& handle) = 0;
  // Stops the service's worker and waits for it.
  virtual void join() = 0;
};

using terminal_service::TerminalOwner;

// The terminal services of the process (src/server/terminal_service); tests install fakes.
struct TerminalServices {
  // Whether the service of that id was created in user mode; nothing when there is none.
  std::function<std::optional<bool>(const std::string& service_id)> get_mode_flag;
  // Creates the owner's service of that id or re-attaches the running one.
  std::function<zqh_common::Result<std::shared_ptr<TerminalService>>(const std::string& service_id, bool persistent,
                                                                     bool user_mode, const TerminalOwner& owner)>
      create_service;
  // Marks the owner's service persistent (it outlives its connections) or not.
  std::function<zqh_common::Result<void>(const std::string& service_id, const TerminalOwner& owner, bool persistent)>
      set_persistent;
};
TerminalServices& terminal_services();

inline constexpr const char* kTerminalUserTokenNotSet = "Terminal user token is not set.";

// The answer to an action this connection may not run: an error for the terminal it names, so
// that the peer's terminal shows why instead of waiting.
zqh::Message terminal_refusal(const zqh::TerminalAction& action, const std::string& text);

// The terminal fields of a connection.
struct TerminalSession {
  bool login_checked = false;    // the terminal login check ran
  bool user_token_set = false;   // set by that check; terminal actions need it
  std::string service_id;        // from the login request, or made when the service opens
  TerminalOwner owner;           // the login's peer ID and elevation
  bool persistent = false;       // the peer's "terminal_persistent" choice
  std::shared_ptr<TerminalService> service;
  // The connection, from the login on: a service made by a later action subscribes it too.
  std::optional<ConnHandle> subscriber;

  // What a terminal login asks for: the service id it names and who asks. An id that is not a
  // plain name (letters, digits, "_" and "-", at most 128, no leading "-") is ignored: the
  // session gets a new service. A login that names an operating-system account is elevated.
  void request(const zqh::LoginRequest& login);

  // Opens (or reuses) the connection's terminal service at login and subscribes the connection.
  // A service that cannot be made (no thread for its worker) is tried again by the next action.
  void open(const ConnHandle& handle);
  // The peer's terminal action: the message to send back, if any (also the failure of the
  // service to start); an error when the session cannot serve terminal actions.
  zqh_common::Result<std::optional<zqh::Message>> handle_action(const zqh::TerminalAction& action);
  // The peer's persistence choice, passed on to a running service.
  void set_persistent(bool on);
  // The connection is gone: stop the service it owns and wait for it.
  void release();

 private:
  zqh_common::Result<void> ensure_service();
};

}  // namespace vantor::server
