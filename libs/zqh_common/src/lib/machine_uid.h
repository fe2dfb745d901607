#pragma once

// The machine identifier from which the key for stored secrets is derived: the text of
// /etc/machine-id. When it cannot be read, the machine's signing public key stands in (not
// cached, so a later call tries the file again).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zqh_common {

std::vector<uint8_t> get_machine_uid();

// Reads the identifier; nothing with a reason in `error` when it cannot.
using MachineUidReader = std::function<std::optional<std::string>(std::string& error)>;
// Replaces the reader and forgets the cache, the failure count and the start-up retries.
// For tests.
void set_machine_uid_reader_for_tests(MachineUidReader reader);

}  // namespace zqh_common
