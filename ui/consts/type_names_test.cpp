// test-label: ui
// The names of window and session kinds, and the core's numbering of the session kinds.
#include "ui/consts/type_names.h"

#include <gtest/gtest.h>

namespace vantor::ui {
namespace {

TEST(TypeNamesTest, EveryKindHasItsName) {
  const std::pair<DesktopType, const char*> desktops[] = {
      {DesktopType::kMain, "DesktopType.main"},
      {DesktopType::kCm, "DesktopType.cm"},
      {DesktopType::kRemote, "DesktopType.remote"},
      {DesktopType::kFileTransfer, "DesktopType.fileTransfer"},
      {DesktopType::kViewCamera, "DesktopType.viewCamera"},
      {DesktopType::kPortForward, "DesktopType.portForward"},
      {DesktopType::kTerminal, "DesktopType.terminal"},
  };
  for (auto [type, name] : desktops) EXPECT_EQ(desktopTypeName(type), name);
  // The numbers are the core's connection kinds.
  const std::tuple<ConnType, int, const char*> conns[] = {
      {ConnType::kDefaultConn, 0, "ConnType.defaultConn"}, {ConnType::kFileTransfer, 1, "ConnType.fileTransfer"},
      {ConnType::kPortForward, 2, "ConnType.portForward"}, {ConnType::kRdp, 3, "ConnType.rdp"},
      {ConnType::kViewCamera, 4, "ConnType.viewCamera"},   {ConnType::kTerminal, 5, "ConnType.terminal"},
  };
  for (auto [type, number, name] : conns) {
    EXPECT_EQ(connTypeName(type), name);
    EXPECT_EQ(static_cast<int>(type), number) << name;
  }
}

}  // namespace
}  // namespace vantor::ui
