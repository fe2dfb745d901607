#include "libs/zqh_common/src/config/instance_slot.h"

#include <mutex>

namespace zqh_common::config {
namespace {

struct Slot {
  std::once_flag set;
  std::optional<std::string> value;
};

Slot& slot_cell() {
  static Slot cell;
  return cell;
}

}  // namespace

std::optional<std::string> get_instance_slot() {
  // The once flag also orders this read after the write of the setting call.
  auto& cell = slot_cell();
  std::call_once(cell.set, [] {});
  return cell.value;
}

void set_instance_slot(std::string slot) {
  auto& cell = slot_cell();
  std::call_once(cell.set, [&] { cell.value = std::move(slot); });
}

}  // namespace zqh_common::config
