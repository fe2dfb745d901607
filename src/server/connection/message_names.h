#pragma once

// What a session of one scope may send: a peer that logged in for a file transfer, a port
// forward, a camera view or a terminal must not use the messages of another kind of session.
// Pure functions over the message; the dispatch decides what to do with a violation.

#include "proto/message.pb.h"
#include "src/server/connection/session_registry.h"

#include <optional>
#include <string_view>

namespace vantor::server {

// The name a message is reported under ("mouse_event", "misc.chat_message", "message.other", ...).
std::string_view message_name(const zqh::Message& msg);

// Misc refresh requests and an option that only lists supported decodings.
bool is_video_control(const zqh::Message& msg);

// Nothing when the message belongs to the scope; otherwise the name to report
// ("session.auth_type" while the scope is not fixed).
std::optional<std::string_view> out_of_scope_name(SessionScope scope, const zqh::Message& msg);

// The part of an option message a scope may apply, and whether anything else was asked for.
struct OptionFilter {
  std::optional<zqh::OptionMessage> kept;
  bool dropped = false;  // reported as "login.option"
};
OptionFilter camera_option_filter(const zqh::OptionMessage& option);
OptionFilter terminal_option_filter(const zqh::OptionMessage& option);
OptionFilter scoped_login_option(SessionScope scope, const zqh::OptionMessage& option);
// Nothing for scopes that apply a runtime option whole (remote) or not at all.
std::optional<OptionFilter> scoped_runtime_option(SessionScope scope, const zqh::OptionMessage& option);

}  // namespace vantor::server
