// test-label: ui
// The incoming print job on the stand-in core: the dialog's start from the stored options, the
// list's height, choosing a printer, and what OK and Cancel send and store.
#include "ui/models/print_job.h"

#include <QApplication>
#include <QCheckBox>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

using fake::syncText;

using Stored = std::vector<std::pair<std::string, std::string>>;

class PrintJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::freshBridge(window);
    testkit::showDialogOverlay(window, overlay);
    scriptOptions();
  }
  void scriptOptions() {
    fake::scriptSync("wire_main_get_app_name_sync", syncText("Vantor"));
    printers(R"(["Office", "Lab", "Vantor Printer"])");
    stored("printer-incomming-job-action", "");
    stored("printer-selected-name", "Lab");
  }
  void TearDown() override { fake::settle(); }

  void printers(const std::string& list) { fake::scriptSync("wire_main_get_printer_names", syncText(list)); }
  void stored(const std::string& key, const std::string& value) {
    fake::scriptSyncFor("wire_main_get_local_option", {key}, syncText(value));
  }
  void request() {
    onPrinterRequest(window, session, OverlayDialogManager::of(window), {{"id", 7}, {"path", "/tmp/job-7.pdf"}});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  template <class T>
  T* find(const char* name) {
    return overlay.findChild<T*>(name);
  }
  // The list row drawn as the selected printer, and whether it is faded.
  std::pair<QString, bool> highlighted() {
    QListWidget* list = find<QListWidget>("printers");
    for (int i = 0; i < list->count(); ++i) {
      const QBrush background = list->item(i)->background();
      if (background.style() != Qt::NoBrush) return {list->item(i)->text(), background.color().alphaF() < 0.9};
    }
    return {};
  }
  void clickRow(const QString& name) {
    QListWidget* list = find<QListWidget>("printers");
    QListWidgetItem* row = list->findItems(name, Qt::MatchExactly).value(0);
    ASSERT_NE(row, nullptr);
    emit list->itemClicked(row);
  }
  Stored storedSince() {
    Stored writes;
    for (const fake::Call& call : fake::callsOf("wire_main_set_local_option"))
      writes.emplace_back(call.args.at(0), call.args.at(1));
    return writes;
  }
  std::vector<std::vector<std::string>> answers() {
    std::vector<std::vector<std::string>> sent;
    for (const fake::Call& call : fake::callsOf("wire_session_printer_response")) sent.push_back(call.args);
    return sent;
  }
  std::vector<std::string> answer(const std::string& printer) {
    return {session.toString(QUuid::WithoutBraces).toStdString(), "7", "/tmp/job-7.pdf", printer};
  }

  QApplication& app = testkit::qt_application();
  testkit::ManualUiClock clock;
  WindowContext window{3, AppType::kRemote, {}, bridge::processSymbols(), &clock};
  QWidget overlay;
  const QUuid session = QUuid::createUuid();
};

TEST_F(PrintJobTest, TheListShowsThreeToEightRows) {
  struct Case {
    int printers;
    int height;
  };
  for (const Case& c : {Case{1, 90}, Case{5, 150}, Case{20, 240}}) {
    QStringList names;
    for (int i = 0; i < c.printers; ++i) names << QString("\"P%1\"").arg(i);
    printers(("[" + names.join(", ") + "]").toStdString());
    request();
    QListWidget* list = find<QListWidget>("printers");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->height(), c.height) << c.printers;
    EXPECT_EQ(list->width(), 500);
    EXPECT_EQ(list->count(), c.printers);
    EXPECT_EQ(list->sizeHintForRow(0), 30);
    OverlayDialogManager::of(window).dismissAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

TEST_F(PrintJobTest, OkWithTheDefaultPrinterAndSaveSettingsStoresAnEmptyName) {
  stored("allow-printer-dialog-save", "Y");
  request();
  EXPECT_TRUE(find<QRadioButton>("defaultPrinter")->isChecked());
  EXPECT_TRUE(find<QCheckBox>("saveSettings")->isChecked());
  EXPECT_EQ(highlighted(), (std::pair<QString, bool>{"Lab", true}));
  // Rows choose nothing while the default printer is the choice.
  clickRow("Office");
  EXPECT_EQ(highlighted().first, "Lab");
  find<QPushButton>("OK")->click();
  fake::settle();
  EXPECT_EQ(answers(), std::vector<std::vector<std::string>>{answer("")});
  EXPECT_EQ(storedSince(), (Stored{{"printer-selected-name", ""}, {"printer-incomming-job-action", ""}}));
  EXPECT_EQ(OverlayDialogManager::of(window).count(), 0u);
}

TEST_F(PrintJobTest, OkWithASelectedPrinterAndDontShowAgainStoresTheChoiceAndAutoPrint) {
  request();
  find<QRadioButton>("selectedPrinter")->click();
  EXPECT_EQ(highlighted(), (std::pair<QString, bool>{"Lab", false}));
  clickRow("Office");
  EXPECT_EQ(highlighted().first, "Office");
  find<QCheckBox>("dontShowAgain")->click();
  find<QPushButton>("OK")->click();
  fake::settle();
  EXPECT_EQ(answers(), std::vector<std::vector<std::string>>{answer("Office")});
  EXPECT_EQ(storedSince(), (Stored{{"printer-selected-name", "Office"},
                                   {"printer-incomming-job-action", "selected"},
                                   {"allow-printer-auto-print", "Y"}}));
}

TEST_F(PrintJobTest, CancelAnswersNothingAndRemembersOnlyADismissal) {
  struct Case {
    bool dontShowAgain;
    Stored writes;
  };
  for (const Case& c : {Case{false, {}}, Case{true, {{"printer-incomming-job-action", "dismiss"}}}}) {
    fake::reset();
    scriptOptions();
    request();
    if (c.dontShowAgain) find<QCheckBox>("dontShowAgain")->click();
    find<QPushButton>("Cancel")->click();
    fake::settle();
    EXPECT_TRUE(answers().empty());
    EXPECT_EQ(storedSince(), c.writes) << c.dontShowAgain;
    EXPECT_EQ(OverlayDialogManager::of(window).count(), 0u);
  }
}

TEST_F(PrintJobTest, SaveSettingsIsStoredAtOnce) {
  request();
  find<QCheckBox>("saveSettings")->click();
  fake::settle();
  EXPECT_EQ(storedSince(), (Stored{{"allow-printer-dialog-save", "Y"}}));
  EXPECT_TRUE(answers().empty());
}

}  // namespace
}  // namespace vantor::ui
