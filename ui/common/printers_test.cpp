// test-label: ui
// The printer list as the core writes it, without the application's own printer.
#include "ui/common/printers.h"

#include <gtest/gtest.h>

#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_shell_fixtures.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

fake::Value syncText(const std::string& text) { return fake::list({{text}, {true}}); }

TEST(PrintersTest, TheCoresListWithoutOurOwnPrinter) {
  struct Case {
    const char* reply;
    QStringList names;
  };
  const Case cases[] = {
      {"", {}},
      {R"(["Office", "Vantor Printer", "Lab"])", {"Office", "Lab"}},
      {R"(["Vantor Printer"])", {}},
      // Only the exact name is ours.
      {R"(["vantor printer", "Vantor Printer 2"])", {"vantor printer", "Vantor Printer 2"}},
      {R"([])", {}},
      {"not json", {}},
      {R"({"name": "Office"})", {}},
      {R"(["Office", 3])", {}},
  };
  for (const Case& c : cases) {
    WindowContext window{0, AppType::kMain, {}};
    testkit::freshBridge(window);
    fake::scriptSync("wire_main_get_app_name_sync", syncText("Vantor"));
    fake::scriptSync("wire_main_get_printer_names", syncText(c.reply));
    BridgeResult<QStringList> names = getPrinterNames(window);
    ASSERT_TRUE(names) << c.reply;
    EXPECT_EQ(names.value(), c.names) << c.reply;
    fake::settle();
  }
}

TEST(PrintersTest, ABridgeErrorIsPassedOn) {
  WindowContext window{0, AppType::kMain, {}};
  testkit::freshBridge(window);
  fake::scriptSync("wire_main_get_printer_names", fake::list({{std::string("broken")}, {false}}));
  BridgeResult<QStringList> names = getPrinterNames(window);
  EXPECT_FALSE(names);
  fake::settle();
}

}  // namespace
}  // namespace vantor::ui
