#pragma once

// What a logged-in connection hands the peer's clipboard, voice-call audio and cursor requests
// to, and how it learns whether this machine shows its logon or lock screen. The process
// installs these once; tests replace them with fakes.

#include "libs/zqh_common/src/async/runtime.h"
#include "proto/message.pb.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

namespace vantor::server {

// Which side of a session writes the clipboard.
enum class ClipboardSide : uint8_t { Controlled = 0, Controlling = 1 };

// What a voice call's playback takes: the format first, then frames. The sender answers false
// when the playback has ended.
using VoiceCallItem = std::variant<zqh::AudioFormat, zqh::AudioFrame>;
using VoiceCallSender = std::function<bool(VoiceCallItem)>;

struct SessionServices {
  // Writes the peer's clipboard entries to this machine's clipboard. Unset: no clipboard here.
  std::function<void(std::vector<zqh::Clipboard>, ClipboardSide)> update_clipboard;
  // Takes the placeholder of the files a connection offered off the clipboard when it ends.
  std::function<void(ClipboardSide, int32_t conn_id)> try_empty_clipboard_files;
  // Stops the file copy and paste of a connection whose peer turned file transfer off.
  std::function<void(int32_t conn_id)> stop_file_clipboard;
  // Starts a playback of the peer's voice-call audio; the playback lasts while its sender does.
  std::function<VoiceCallSender()> new_voice_call_playback;
  // The cursor image kept under an id, if any.
  std::function<std::optional<zqh::CursorData>(uint64_t id)> lookup_cursor_data;
  // Whether the machine shows its logon or lock screen (blocking: asks the login manager).
  std::function<bool()> at_logon_or_lock_screen;
};
SessionServices& session_services();

// Asks `at_logon_or_lock_screen` on a worker thread, as the login manager may be slow. A check
// that fails is logged (at most once a minute) and counts as not at the screen.
zqh_common::Task<bool> check_logon_or_lock_screen();

}  // namespace vantor::server
