#pragma once

// The peer's smaller notices as the session loop handles them: elevation and UAC prompts, the
// switch back of a switch-sides session, the peer's encoders, block-input and privacy-mode
// results, the peer's own message boxes, the terminal service to come back to, what the
// peer's login answer says about it, and what a reconnect restores on the first frame. Each
// runs on the loop's task, takes the session's login-state lock only for single reads or
// writes and reports through the session's event sink.

#include "proto/message.pb.h"
#include "src/client/session.h"

#include <string>
#include <vector>

namespace vantor::client {

// What the peer's information after login tells the loop about the peer.
struct PeerFacts {
  std::string platform;
  bool terminal_supported = false;
  bool installed = false;
  bool camera_supported = false;
  std::string idd_impl;  // the peer's virtual-display implementation, empty for none
};
// Updates `facts` from the login answer's `info`: the platform, the terminal feature (when the
// peer sent features), and from the platform additions (a JSON object) the installed flag, the
// camera support and the virtual-display implementation. Additions that are no JSON object
// leave those three as they were.
void record_peer_facts(PeerFacts& facts, const zqh::PeerInfo& info);

// Whether the peer serves this camera-view or terminal session; a peer that cannot gets a box
// and the answer false. Other session kinds pass.
bool peer_serves_session(Session& session, const PeerFacts& facts, const zqh::PeerInfo& info);

// The elevation prompts: `uac`, `foreground_window_elevated` and `elevation_response`.
void handle_elevation_notice(Session& session, const zqh::Misc& misc);
// Honoured only once after the switch-sides login confirmed it; otherwise logged.
void handle_switch_back(Session& session);
void store_supported_encoding(Session& session, const zqh::SupportedEncoding& encoding);
// Block-input and privacy-mode results; false when the loop must end (privacy mode taken by
// another connection).
bool handle_back_notification(Session& session, const zqh::BackNotification& notice);
// A message box the peer asks for: no redirect box and no link of the peer's choosing.
void show_peer_message_box(Session& session, const zqh::MessageBox& box);
// Keeps the id of a terminal service the peer opened, for the next login, then shows the answer.
void handle_terminal_response(Session& session, const zqh::TerminalResponse& response);

// What the first frame after a (re)connect turns on again at the peer: the virtual displays
// and privacy mode the user had on. Nothing for a camera view.
std::vector<zqh::Message> first_frame_restores(const SessionLoginState& state, const PeerFacts& facts);

}  // namespace vantor::client
