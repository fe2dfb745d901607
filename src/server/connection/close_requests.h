#pragma once

// Requests from elsewhere in the process to close a connection: the account synchronisation
// publishes the ids of connections closed from the web console, and the privacy-mode code asks
// a connection to close because another session took privacy mode, or tells the owner of
// privacy mode that it went off by itself. Each connection keeps an inbox that its event loop
// reads when woken.

#include "src/server/connection/conn_handle.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vantor::server {

enum class CloseRequest { WebConsole, PrivacyMode, PrivacyModeEnded };

// Every running connection whose id is listed closes ("Closed manually by web console").
void publish_web_console_close(const std::vector<ConnId>& ids);
// The connection closes and tells its peer that another session turned privacy mode on.
void request_privacy_close(ConnId id);
// The connection tells its peer that privacy mode went off and stays open.
void request_privacy_ended_notice(ConnId id);

class CloseRequestInbox {
 public:
  // `wake` runs on the requesting thread after a request was filed.
  CloseRequestInbox(ConnId id, std::function<void()> wake);
  ~CloseRequestInbox();
  CloseRequestInbox(const CloseRequestInbox&) = delete;
  CloseRequestInbox& operator=(const CloseRequestInbox&) = delete;

  // The request to act on, if any (the web console first). A notice is taken only once.
  std::optional<CloseRequest> take();

  struct State;

 private:
  ConnId id_;
  std::shared_ptr<State> state_;
};

}  // namespace vantor::server
