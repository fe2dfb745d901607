#pragma once

// What a peer may do: the control permissions from the rendezvous server, then the local
// "access-mode", then the permission options ("enable-keyboard" and its siblings). A local
// option switched off always wins over a permission the server grants.

#include <cstdint>
#include <optional>
#include <string>

namespace vantor::server {

// Bit offset of an option key in the control-permission word, or nothing.
std::optional<unsigned> control_permission_offset(const std::string& option_key);

bool permission_enabled(const std::string& option_key, std::optional<uint64_t> control_permissions);

// The connection's live permission flags.
struct PermissionFlags {
  bool keyboard = false;
  bool clipboard = false;
  bool audio = false;
  bool file = false;
  bool restart = false;
  bool recording = false;  // always starts off
  bool block_input = false;
  bool privacy_mode = false;

  static PermissionFlags from_options(std::optional<uint64_t> control_permissions);
};

}  // namespace vantor::server
