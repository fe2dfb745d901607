// test-label: config
// The instance slot is fixed by the first setting call or the first read, whichever comes first.
#include "libs/zqh_common/src/config/instance_slot.h"

#include <gtest/gtest.h>

namespace zqh_common::config {
namespace {

TEST(InstanceSlot, TheFirstSettingStaysForTheProcess) {
  set_instance_slot("2");
  set_instance_slot("3");
  EXPECT_EQ(get_instance_slot(), "2");
  set_instance_slot("4");
  EXPECT_EQ(get_instance_slot(), "2");
}

}  // namespace
}  // namespace zqh_common::config
