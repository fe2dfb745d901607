#include "ui/generated_bridge/bridge.h"

namespace vantor::ui::bridge {

Bridge::Bridge(QObject* owner, PortRegistry& ports, SymbolLookup lookup)
    : owner_(owner), ports_(ports), exports_(std::move(lookup)) {}

BridgeResult<Unit> Bridge::setUp() {
  BridgeResult<decltype(&::vantor_set_post_routine)> store =
      exports_.resolve<decltype(&::vantor_set_post_routine)>("vantor_set_post_routine");
  if (!store) return store.error();
  store.value()(&PortRegistry::postRoutine);
  return Unit{};
}

void Bridge::close() {
  *closed_ = true;
  ports_.closeAll(owner_);
}

BridgeResult<Allocators> Bridge::allocators(bool needed) {
  Allocators alloc;
  if (!needed) return alloc;
  BridgeResult<decltype(alloc.bytes)> bytes = exports_.resolve<decltype(alloc.bytes)>("new_uint_8_list_0");
  if (!bytes) return bytes.error();
  BridgeResult<decltype(alloc.ints)> ints = exports_.resolve<decltype(alloc.ints)>("new_int_32_list_0");
  if (!ints) return ints.error();
  BridgeResult<decltype(alloc.strings)> strings =
      exports_.resolve<decltype(alloc.strings)>("new_StringList_0");
  if (!strings) return strings.error();
  return Allocators{bytes.value(), ints.value(), strings.value()};
}

}  // namespace vantor::ui::bridge
