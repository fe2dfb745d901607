#pragma once

// Requests from elsewhere in the process to a connection: the privacy-mode code asks a
// connection to close because another session took privacy mode, or tells the owner of privacy
// mode that it went off by itself. Each connection keeps an inbox that its event loop reads when
// woken. (Closes from the web console come as sync signals, src/zqhs_http/sync/sync_signals.h.)

#include "src/server/connection/conn_handle.h"

#include <functional>
#include <memory>
#include <optional>

namespace vantor::server {

enum class CloseRequest { PrivacyMode, PrivacyModeEnded };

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

  // The request to act on, if any (a close first). A notice is taken only once.
  std::optional<CloseRequest> take();

  struct State;

 private:
  ConnId id_;
  std::shared_ptr<State> state_;
};

}  // namespace vantor::server
