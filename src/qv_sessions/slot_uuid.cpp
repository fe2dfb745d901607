#include "src/qv_sessions/slot_uuid.h"

#include "libs/zqh_common/src/config/instance_slot.h"
#include "libs/zqh_common/src/lib/machine_uid.h"
#include "libs/zqh_common/src/password_security/password_security.h"
#include "libs/zqh_common/src/wire/handshake.h"

#include <string>

namespace vantor::qv_sessions {

std::vector<uint8_t> slot_device_uuid(const std::vector<uint8_t>& machine_uid, std::optional<std::string_view> slot) {
  if (!slot) return machine_uid;
  const std::string uid(machine_uid.begin(), machine_uid.end());
  std::string tail(zqh_common::kSlotUuidSeparator);
  tail += *slot;
  const auto digest = zqh_common::password_security::sha256_concat(uid, tail);
  return std::vector<uint8_t>(digest.begin(), digest.begin() + 16);
}

std::vector<uint8_t> instance_device_uuid() {
  const auto slot = zqh_common::config::get_instance_slot();
  return slot_device_uuid(zqh_common::get_machine_uid(), slot ? std::optional<std::string_view>(*slot) : std::nullopt);
}

}  // namespace vantor::qv_sessions
