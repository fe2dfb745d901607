#pragma once

// Constructors of the server's fixed services. Each creates its state and starts its worker
// at once.
//
// The two clipboard services ("clipboard" and "file-clipboard") run on their service thread
// while anybody is subscribed: they subscribe to the process's clipboard listener under the
// service's name as soon as a connection joins (so that no change after the join goes
// unannounced), wake on every change (and at least every 333 ms to see whether they should
// stop), and read the clipboard through a handle of their own. "clipboard" sends the clipboard
// as `MultiClipboards` to every subscribed connection (each connection turns it into what its
// peer takes); "file-clipboard" hands the copied file paths to the file clipboard.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/server/service.h"

namespace vantor::clipboard {
class ClipboardHub;
}

namespace vantor::server {

// "clipboard" or "file-clipboard", on the process's clipboard.
std::shared_ptr<Service> new_clipboard_service(const std::string& name);
// The same on a given clipboard (tests use a display of their own).
std::shared_ptr<Service> new_clipboard_service(const std::string& name, clipboard::ClipboardHub& hub);

// What "file-clipboard" does with the file paths a change put on the clipboard (rebuild the
// offered file list and announce it to every peer); installed by the file clipboard. Unset:
// the paths are only logged.
using FileClipboardSync = std::function<void(const std::vector<std::string>& paths)>;
void set_file_clipboard_sync(FileClipboardSync sync);

}  // namespace vantor::server
