#pragma once

// The permanent password, its salt, the unlock PIN and the trusted-device grants over IPC.
//
// Client side (any process of the user but the "--server" one): these values are changed only
// by asking the "--server" process on the main channel and copying what it confirms; a new
// unlock PIN is stored locally first and then sent. Every operation opens its own connection
// (1000 ms to connect, 1000 ms for the answer). The blocking forms run on a runtime of their
// own and must not be called from a thread that runs asynchronous tasks.
//
// Server side: the state queries and the credential check the request handler (handle.h)
// answers with. No secret is logged.

#include "src/ipc/connection.h"

#include <string>

namespace vantor::ipc {

// --- client operations ---

// Copies the server process's permanent-password storage and salt into this process's
// configuration; nothing changes when it has none to give.
Result<void> get_permanent_password_storage_and_salt();
// Whether the server process has a permanent password; false (with a warning) when it cannot
// be asked.
bool is_permanent_password_set();
// Asks the server process to change the permanent password.
Result<void> set_permanent_password(const std::string& password);
// The exchange behind it: whether the server process changed it. On a change the new storage
// and salt are copied back (a failure to copy is only logged).
Task<Result<bool>> set_permanent_password_async(std::string password);
Result<bool> set_permanent_password_blocking(const std::string& password);
// Stores the unlock PIN (trimmed; empty removes it) locally, then sends it. 4 to 128 characters.
Result<void> set_unlock_pin(const std::string& pin, bool translated);
// A trusted-device request: the device list text for `List`, empty for the others.
Task<Result<std::string>> send_trusted_device_management(TrustedDeviceRequest request);

// --- server side ---

// The stored storage is valid for the salt, or none is stored and a preset password exists.
bool permanent_password_is_set();
// None is stored and the hard settings hold a preset permanent password.
bool permanent_password_is_preset();
// Whether changing to `password` replaces an existing credential (see the trust module).
bool verify_permanent_password(const std::string& password);

}  // namespace vantor::ipc
