#pragma once

// The device uuid this process registers with the rendezvous server: the machine uid, or for an
// instance slot a 16-byte uuid derived from the machine uid and the slot, so that each slot
// registers as a device of its own. Any thread.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vantor::qv_sessions {

// `machine_uid` unchanged without a slot; with one, the first 16 bytes of
// SHA-256(machine_uid || ":vt-slot:" || slot).
std::vector<uint8_t> slot_device_uuid(const std::vector<uint8_t>& machine_uid, std::optional<std::string_view> slot);

// `slot_device_uuid` of this machine and the process's instance slot.
std::vector<uint8_t> instance_device_uuid();

}  // namespace vantor::qv_sessions
