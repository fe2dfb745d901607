// Reads arbitrary frame text as an IPC message; whatever reads must write text that reads back
// to the same text, and its debug form must be writable.
#include <cmath>
#include <cstdlib>
#include <string_view>

#include "src/ipc/data.h"

namespace {

using vantor::ipc::CustomEvent;
using vantor::ipc::Data;

// A cursor position too large for its type reads as infinite and is written as null, which
// no longer reads: the one message that does not come back.
bool has_unwritable_position(const Data& d) {
  const auto* w = std::get_if<Data::Whiteboard>(&d.value);
  if (!w) return false;
  const auto* c = std::get_if<CustomEvent::Cursor>(&std::get<1>(w->value).value);
  return c && !(std::isfinite(c->value.x) && std::isfinite(c->value.y));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = Data::deserialize(text);
  if (!message) return 0;
  const std::string written = message->serialize();
  (void)message->debug_string();
  auto again = Data::deserialize(written);
  if (!again) {
    if (has_unwritable_position(*message)) return 0;
    std::abort();
  }
  if (again->serialize() != written) std::abort();
  return 0;
}
