// test-label: ui
// The printer list as the core writes it, without the application's own printer.
#include "ui/common/printers.h"

#include <gtest/gtest.h>

#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_shell_fixtures.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

using fake::syncText;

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

TEST(PrintersTest, PrinterOptionsRepairAGoneSelectedPrinter) {
  using Writes = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string action;
    std::string selected;
    std::string printers;
    PrinterOptions loaded;
    Writes writes;
  };
  const Case cases[] = {
      {"selected", "Lab", R"(["Office", "Lab"])", {"selected", {"Office", "Lab"}, "Lab"}, {}},
      {"dismiss", "Lab", R"(["Office"])", {"dismiss", {"Office"}, "Lab"}, {}},
      {"sometimes", "Office", R"(["Office"])", {"", {"Office"}, "Office"}, {}},
      // A gone printer stays unless it is the one chosen.
      {"", "Gone", R"(["Office"])", {"", {"Office"}, "Gone"}, {}},
      {"selected", "Gone", R"(["Office", "Lab"])", {"", {"Office", "Lab"}, "Office"},
       {{"printer-incomming-job-action", ""}, {"printer-selected-name", "Office"}}},
      {"selected", "Gone", "[]", {"", {}, ""},
       {{"printer-incomming-job-action", ""}, {"printer-selected-name", ""}}},
  };
  for (const Case& c : cases) {
    WindowContext window{0, AppType::kMain, {}};
    testkit::freshBridge(window);
    fake::scriptSync("wire_main_get_app_name_sync", syncText("Vantor"));
    fake::scriptSync("wire_main_get_printer_names", syncText(c.printers));
    fake::scriptSyncFor("wire_main_get_local_option", {"printer-incomming-job-action"}, syncText(c.action));
    fake::scriptSyncFor("wire_main_get_local_option", {"printer-selected-name"}, syncText(c.selected));
    const PrinterOptions loaded = PrinterOptions::load(window);
    EXPECT_EQ(loaded.action, c.loaded.action) << c.action << " " << c.selected;
    EXPECT_EQ(loaded.printerNames, c.loaded.printerNames) << c.action << " " << c.selected;
    EXPECT_EQ(loaded.selectedPrinter, c.loaded.selectedPrinter) << c.action << " " << c.selected;
    fake::settle();
    Writes writes;
    for (const fake::Call& call : fake::callsOf("wire_main_set_local_option"))
      writes.emplace_back(call.args.at(0), call.args.at(1));
    EXPECT_EQ(writes, c.writes) << c.action << " " << c.selected;
  }
}

}  // namespace
}  // namespace vantor::ui
