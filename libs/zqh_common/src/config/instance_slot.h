#pragma once

// The instance slot: the name of a second instance of the program on this machine, with an
// identity of its own. Set once at start-up, before any thread reads it; read from any thread
// afterwards. Most processes run without one.

#include <optional>
#include <string>

namespace zqh_common::config {

// The slot set at start-up, or nothing.
std::optional<std::string> get_instance_slot();

// Sets the slot. Only the first call counts, and only before the first read: a slot never
// changes while the process runs, so a process that was once read as slot-less stays so.
void set_instance_slot(std::string slot);

}  // namespace zqh_common::config
