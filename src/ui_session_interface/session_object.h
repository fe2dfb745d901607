#pragma once

// What the user interface asks of one session beyond its login state: the codec preference,
// the platform and path separator of either side, the per-peer options (with the remote
// directory kept per remote user), resolution changes and the peer's answers to them, and
// switching sides. Each call takes the session's locks one at a time; a resolution answer
// takes the last change before the login state.

#include "libs/zqh_common/src/async/runtime.h"
#include "proto/message.pb.h"
#include "src/client/session.h"

#include <cstdint>
#include <memory>
#include <string>

namespace vantor::ui_session_interface {

// Tells the peer which codecs this side decodes now and which one it prefers.
void change_prefer_codec(client::Session& session);

// The peer's platform text (empty before its information arrives), or this side's, "Linux".
std::string get_platform(const client::Session& session, bool is_remote);
// "\\" when that side's platform text is exactly "Windows", else "/".
std::string get_path_sep(const client::Session& session, bool is_remote);

// A per-peer option, empty when unset; "remote_dir" answers the directory remembered for the
// peer's current remote user.
std::string get_option(const client::Session& session, const std::string& key);
// Stores a per-peer option unless it holds the value already; "remote_dir" sets the current
// remote user's entry of the per-user directory map (JSON object text), keeping the others.
void set_option(client::Session& session, const std::string& key, const std::string& value);
// The entry of `user` in a stored "remote_dir" map; empty when the map or the entry is missing.
std::string remote_dir_of(const std::string& stored, const std::string& user);
// `stored` with the entry of `user` set to `dir` (a missing or broken map starts empty).
std::string with_remote_dir(const std::string& stored, const std::string& user, const std::string& dir);

// Asks the peer for `width` x `height` on `display` (the older form without a display for a
// peer before 1.2.4) and remembers the request, so that the peer's answer is recognised.
void change_resolution(client::Session& session, int32_t display, int32_t width, int32_t height);
// The peer's display switch: "switch_display" to the views, then the display's custom
// resolution is kept up to date: a size other than the original one is remembered when it is
// what this session asked for that display at most 14 s before, and forgotten when it is not;
// the original size forgets it.
void handle_switch_display(client::Session& session, const zqh::SwitchDisplay& sd);

// Asks the local server process for a switch-sides token for the peer (1 s to connect, 1 s for
// the answer) and hands it to the peer. Without a server process, or without an answer that
// is a UUID, nothing reaches the peer.
zqh_common::Task<void> switch_sides(std::shared_ptr<client::Session> session);

}  // namespace vantor::ui_session_interface
