#include "ui/generated_bridge/export_table.h"

#include <dlfcn.h>

namespace vantor::ui::bridge {

SymbolLookup processSymbols() {
  return [](const char* name) { return dlsym(RTLD_DEFAULT, name); };
}

BridgeResult<void*> ExportTable::find(const char* name) {
  auto held = resolved_.find(std::string_view(name));
  if (held != resolved_.end()) return held->second;
  void* address = lookup_(name);
  if (!address) {
    return BridgeError{kLookupError, QString("the core does not export %1").arg(name), {}};
  }
  resolved_.emplace(name, address);
  return address;
}

}  // namespace vantor::ui::bridge
