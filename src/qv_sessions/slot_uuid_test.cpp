// test-label: rendezvous
// The registered device uuid: the machine uid as is without a slot, a 16-byte digest of uid,
// separator and slot with one (vectors computed independently).
#include "src/qv_sessions/slot_uuid.h"

#include "libs/zqh_common/src/lib/machine_uid.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace vantor::qv_sessions {
namespace {

std::vector<uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string hex(const std::vector<uint8_t>& data) {
  std::string out;
  char digits[3];
  for (uint8_t b : data) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    out += digits;
  }
  return out;
}

TEST(SlotDeviceUuid, DerivesOneUuidPerSlot) {
  const auto uid = bytes("4c4c4544-0042-3510-8048-b2c04f4e4d32");
  std::vector<uint8_t> counting(16);
  for (size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<uint8_t>(i);
  struct Case {
    std::vector<uint8_t> uid;
    std::string slot;
    std::string expected;
  };
  const Case cases[] = {
      {uid, "2", "05b95cb763c417b3c69f8c365e848c05"},
      {uid, "3", "2cfc6380b841e30c926579507dfd0db1"},
      {{}, "a", "d2740ef9a04e4b0914585d099ee87b58"},
      {counting, "work-\xC3\xA9", "64663b9d8ed801daba7899d60a255f95"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slot);
    EXPECT_EQ(hex(slot_device_uuid(c.uid, c.slot)), c.expected);
  }
}

TEST(SlotDeviceUuid, WithoutASlotTheMachineUidIsRegisteredAsIs) {
  const auto uid = bytes("4c4c4544-0042-3510-8048-b2c04f4e4d32");
  EXPECT_EQ(slot_device_uuid(uid, std::nullopt), uid);
  // This process has no slot.
  EXPECT_EQ(instance_device_uuid(), zqh_common::get_machine_uid());
}

}  // namespace
}  // namespace vantor::qv_sessions
