#pragma once

// Marks of recent remote-session choices. When the user of a controlling session picks another
// operating-system session of the remote device, the session is marked for 30 seconds; a
// redirect message from that peer is honoured only while a fresh mark exists, and each mark
// admits one redirect. Process-wide, in memory; any thread.

#include <chrono>
#include <cstdint>

namespace vantor::qv_sessions {

inline constexpr std::chrono::seconds kSessionChoiceLifetime{30};

// Marks (or refreshes the mark of) the controlling session `session_id`.
void note_session_choice(uint64_t session_id);

// Whether `session_id` has a fresh mark; the mark is used up.
bool session_slot_seen_recently(uint64_t session_id);

}  // namespace vantor::qv_sessions
