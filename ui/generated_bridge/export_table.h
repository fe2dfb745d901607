// The core's exports, found by name in the process's symbol space on first use. The runner has
// loaded the core into the process, so no library is opened. A lookup that fails is not stored:
// the next call of that export looks again, and other exports are not affected. One table per
// bridge object, used on its window's GUI thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "ui/generated_bridge/bridge_error.h"

namespace vantor::ui::bridge {

// Answers the address of a symbol or null; by default dlsym(RTLD_DEFAULT).
using SymbolLookup = std::function<void*(const char* name)>;
SymbolLookup processSymbols();

class ExportTable {
 public:
  explicit ExportTable(SymbolLookup lookup) : lookup_(std::move(lookup)) {}

  template <class Fn>
  BridgeResult<Fn> resolve(const char* name) {
    BridgeResult<void*> address = find(name);
    if (!address) return address.error();
    return reinterpret_cast<Fn>(address.value());
  }

 private:
  BridgeResult<void*> find(const char* name);

  // Looked up by the name's view: a call that finds its export allocates nothing.
  struct NameHash : std::hash<std::string_view> {
    using is_transparent = void;
  };
  SymbolLookup lookup_;
  std::unordered_map<std::string, void*, NameHash, std::equal_to<>> resolved_;
};

}  // namespace vantor::ui::bridge
