// test-label: ui
// The install window on the stand-in core with a manual clock, offscreen, on temporary folders:
// presets and the option text the core gets, the printer check and its 5 s limit, installing
// into empty, missing and non-empty folders (the dialog, Cancel, a double press), the progress
// state, a failing install call, changing the path, Cancel closing the program, the labels.
#include "ui/desktop/pages/install_page/install_page.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/qt_mouse.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_testkit.h"
#include "tests/fixtures/ui_testkit_shell.h"
#include "ui/common/folder_picker.h"
#include "ui/common/widgets/images.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/desktop/widgets/desktop_tab_controller.h"
#include "ui/desktop/widgets/install_directory.h"
#include "ui_multi_window/window_controller.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;
using testkit::waitUntil;

using fake::syncText;

class InstallPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::qt_application();
    fake::reset();
    fake::scriptSyncFor("wire_main_get_local_option", {"theme"}, syncText("light"));
    fake::scriptSync("wire_main_get_app_name_sync", syncText("Vantor"));
    fake::scriptSync("wire_main_is_installed", fake::list({{false}, {true}}));
    QDir root(folders.path());
    root.mkdir("empty");
    root.mkdir("full");
    QFile file(root.filePath("full/a"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  void TearDown() override {
    shell.reset();
    fake::settle();
  }

  // The install window with the default path `path` and the core's install options `options`.
  InstallPageBody* start(const QString& path, const std::string& options = "{}") {
    fake::scriptSync("wire_install_install_path", syncText(path.toStdString()));
    fake::scriptSync("wire_install_install_options", syncText(options));
    shell = std::make_unique<testkit::FakeShellHost>(&clock);
    fake::waitFor(shell->shell().start({"--install"}));
    auto* page = dynamic_cast<InstallPage*>(shell->shell().page(0));
    return page ? page->body() : nullptr;
  }
  QString folder(const char* name) const { return QDir(folders.path()).filePath(name); }
  QWidget* overlay() { return shell->shell().frame(0); }
  size_t openDialogs() { return OverlayDialogManager::of(*shell->shell().window(0)).count(); }
  // A button of the open dialog once it is up.
  QPushButton* dialogButton(const char* name) {
    QPushButton* found = nullptr;
    waitUntil([&] {
      for (CustomAlertDialog* dialog : overlay()->findChildren<CustomAlertDialog*>()) {
        if (QPushButton* button = dialog->findChild<QPushButton*>(name)) found = button;
      }
      return found != nullptr;
    });
    return found;
  }
  static QPushButton* button(InstallPageBody* body, const char* name) { return body->findChild<QPushButton*>(name); }
  std::vector<fake::Call> installs() { return fake::callsOf("wire_install_install_me"); }

  testkit::ManualUiClock clock;
  QTemporaryDir folders;
  std::unique_ptr<testkit::FakeShellHost> shell;
};

TEST(InstallOptionText, EachChosenWordKeepsItsBlankInOrder) {
  struct Case {
    bool startMenu, desktopIcon, printer;
    const char* text;
  };
  const Case cases[] = {
      {false, false, false, ""},
      {true, false, false, " startmenu"},
      {false, true, true, " desktopicon printer"},
      {true, false, true, " startmenu printer"},
      {true, true, true, " startmenu desktopicon printer"},
  };
  for (const Case& c : cases) EXPECT_EQ(installOptionText(c.startMenu, c.desktopIcon, c.printer), c.text);
}

TEST_F(InstallPageTest, TheWindowShowsOneInstallTabWithThePresetsAndTheCoreGetsTheirText) {
  struct Case {
    std::string options;
    bool startMenu, desktopIcon, printer;
    const char* text;
  };
  const Case cases[] = {
      {"{}", true, true, false, " startmenu desktopicon"},
      {R"({"STARTMENUSHORTCUTS":"0","DESKTOPSHORTCUTS":"0","PRINTER":"0"})", false, false, false, ""},
      {R"({"STARTMENUSHORTCUTS":"1","DESKTOPSHORTCUTS":"0"})", true, false, false, " startmenu"},
      {"not json", true, true, false, " startmenu desktopicon"},
  };
  for (const Case& c : cases) {
    SetUp();
    InstallPageBody* body = start(folder("empty"), c.options);
    ASSERT_NE(body, nullptr);
    std::shared_ptr<DesktopTabController> tabs = shell->shell().window(0)->registry().find<DesktopTabController>();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->length(), 1);
    EXPECT_EQ(tabs->tabs()[0].key, "install");
    EXPECT_FALSE(tabs->tabs()[0].closable);
    EXPECT_EQ(body->pathField()->text(), folder("empty"));
    EXPECT_TRUE(body->pathField()->isReadOnly());
    EXPECT_EQ(body->findChild<QWidget*>("start_menu_shortcuts")->findChild<QCheckBox*>()->isChecked(), c.startMenu);
    EXPECT_EQ(body->desktopIcon()(), c.desktopIcon) << c.options;
    EXPECT_EQ(body->printer()(), c.printer) << c.options;
    // The core answers false: "Run without install" shows.
    EXPECT_TRUE(button(body, "run_without_install")->isVisible());
    button(body, "accept_and_install")->click();
    ASSERT_TRUE(waitUntil([&] { return !installs().empty(); })) << c.options;
    EXPECT_EQ(installs()[0].args, (std::vector<std::string>{c.text, folder("empty").toStdString()})) << c.options;
    TearDown();
  }
}

TEST_F(InstallPageTest, TappingARowOrItsBoxFlipsTheOptionOnlyWhileTheButtonsAreEnabled) {
  InstallPageBody* body = start(folder("empty"));
  ASSERT_NE(body, nullptr);
  auto* row = body->findChild<QWidget*>("desktop_icon");
  QCheckBox* box = row->findChild<QCheckBox*>();
  auto* label = row->findChild<QLabel*>("label");
  testkit::click(*label, {2, 2});
  EXPECT_FALSE(body->desktopIcon()());
  EXPECT_FALSE(box->isChecked());
  box->click();
  EXPECT_TRUE(body->desktopIcon()());
  body->buttonsEnabled().set(false);
  testkit::click(*label, {2, 2});
  box->click();
  EXPECT_TRUE(body->desktopIcon()());
  EXPECT_FALSE(box->isEnabled());
}

TEST_F(InstallPageTest, ThePrinterCheckHoldsTheButtonsForAtMostFiveSeconds) {
  struct Case {
    const char* name;
    std::optional<fake::Value> reply;  // none: no answer
    bool printer;
    bool logged;
  };
  const Case cases[] = {
      {"installed", fake::ok({std::string("true")}), true, false},
      {"not installed", fake::ok({std::string("false")}), false, false},
      {"an odd answer", fake::ok({std::string("maybe")}), false, true},
      {"a failure", fake::error("RESULT_ERROR", "no printer service"), false, true},
      {"no answer", std::nullopt, false, true},
  };
  for (const Case& c : cases) {
    SetUp();
    testkit::QtLogLines log;
    fake::scriptRepliesFor("wire_main_get_common", {"is-printer-installed"}, {});
    InstallPageBody* body = start(folder("empty"), R"({"PRINTER":"1"})");
    ASSERT_NE(body, nullptr);
    EXPECT_FALSE(body->buttonsEnabled()()) << c.name;
    EXPECT_TRUE(body->progressShown()()) << c.name;
    EXPECT_FALSE(body->findChild<QWidget*>("printer")->findChild<QCheckBox*>()->isEnabled());
    EXPECT_FALSE(button(body, "accept_and_install")->isEnabled());
    EXPECT_TRUE(button(body, "cancel")->isEnabled());
    const std::vector<fake::Call> asked = fake::callsOf("wire_main_get_common");
    ASSERT_EQ(asked.size(), 1u);
    clock.advance(Millis(4999));
    fake::settle();
    EXPECT_FALSE(body->buttonsEnabled()()) << c.name;
    if (c.reply) {
      fake::post(asked[0].port, *c.reply);
      ASSERT_TRUE(waitUntil([&] { return body->buttonsEnabled()(); })) << c.name;
    } else {
      clock.advance(Millis(1));
      EXPECT_TRUE(body->buttonsEnabled()()) << c.name;
    }
    EXPECT_FALSE(body->progressShown()()) << c.name;
    EXPECT_EQ(body->printer()(), c.printer) << c.name;
    EXPECT_EQ(log.startingWith("Failed to check printer installation status: ").size(), c.logged ? 1u : 0u)
        << c.name;
    // A late answer changes nothing.
    if (!c.reply) {
      fake::post(asked[0].port, fake::ok({std::string("true")}));
      fake::settle();
      EXPECT_FALSE(body->printer()());
    }
    TearDown();
  }
}

TEST_F(InstallPageTest, AnEmptyOrMissingFolderInstallsWithoutAskingAndStaysInProgress) {
  for (const char* name : {"empty", "missing"}) {
    SetUp();
    InstallPageBody* body = start(folder(name));
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(body->directoryWarning()->isHidden());
    button(body, "accept_and_install")->click();
    ASSERT_TRUE(waitUntil([&] { return !installs().empty(); })) << name;
    EXPECT_EQ(openDialogs(), 0u) << name;
    fake::settle();
    EXPECT_TRUE(body->progressShown()());
    EXPECT_TRUE(body->findChild<QProgressBar*>("progress")->isVisible());
    EXPECT_FALSE(body->buttonsEnabled()());
    EXPECT_FALSE(body->cancelEnabled()());
    for (const char* disabled : {"cancel", "accept_and_install", "run_without_install", "change_path"}) {
      EXPECT_FALSE(button(body, disabled)->isEnabled()) << disabled;
    }
    TearDown();
  }
}

TEST_F(InstallPageTest, ANonEmptyFolderWarnsAtOnceAndAsksOnceAndCancelEnablesTheButtonsAgain) {
  InstallPageBody* body = start(folder("full"));
  ASSERT_NE(body, nullptr);
  EXPECT_FALSE(body->directoryWarning()->isHidden());
  QPushButton* accept = button(body, "accept_and_install");
  accept->click();
  accept->click();
  ASSERT_NE(dialogButton("cancel"), nullptr);
  EXPECT_EQ(openDialogs(), 1u);
  EXPECT_FALSE(body->buttonsEnabled()());
  QCoro::Task<> again = body->install();
  fake::settle();
  EXPECT_EQ(openDialogs(), 1u);
  dialogButton("cancel")->click();
  ASSERT_TRUE(waitUntil([&] { return body->buttonsEnabled()(); }));
  EXPECT_TRUE(installs().empty());
  EXPECT_FALSE(body->progressShown()());
  EXPECT_TRUE(body->cancelEnabled()());

  accept->click();
  ASSERT_NE(dialogButton("continue"), nullptr);
  dialogButton("continue")->click();
  ASSERT_TRUE(waitUntil([&] { return !installs().empty(); }));
  EXPECT_EQ(installs().size(), 1u);
  EXPECT_EQ(installs()[0].args[1], folder("full").toStdString());
  EXPECT_TRUE(body->progressShown()());
}

TEST_F(InstallPageTest, TheOwnInstallationFolderWrittenDifferentlyNeedsNoWarning) {
  fake::scriptSync("wire_main_is_installed", fake::list({{true}, {true}}));
  // The default path names the same folder as the core's installation path, written otherwise.
  InstallPageBody* body = start(folder("full"));
  ASSERT_NE(body, nullptr);
  fake::scriptSync("wire_install_install_path", syncText(folders.path().toStdString() + "//./full/"));
  body->pathField()->setText(folder("full") + "/");
  EXPECT_TRUE(body->directoryWarning()->isHidden());
  button(body, "accept_and_install")->click();
  ASSERT_TRUE(waitUntil([&] { return !installs().empty(); }));
  EXPECT_EQ(openDialogs(), 0u);
}

TEST_F(InstallPageTest, AFailingInstallCallShowsTheErrorAndEnablesThePageAgain) {
  fake::scriptReplies("wire_install_install_me", {fake::error("RESULT_ERROR", "the installer is missing")});
  testkit::QtLogLines log;
  InstallPageBody* body = start(folder("empty"));
  ASSERT_NE(body, nullptr);
  button(body, "accept_and_install")->click();
  QPushButton* ok = dialogButton("ok");
  ASSERT_NE(ok, nullptr);
  auto* message = overlay()->findChild<CustomAlertDialog*>()->findChild<QLabel*>("directory_message");
  EXPECT_EQ(message->text(), "the installer is missing");
  EXPECT_TRUE(body->buttonsEnabled()());
  EXPECT_TRUE(body->cancelEnabled()());
  EXPECT_FALSE(body->progressShown()());
  EXPECT_EQ(log.startingWith("install_install_me failed:").size(), 1u);
  ok->click();
}

TEST_F(InstallPageTest, ChangePathJoinsTheChosenFolderAndTheAppName) {
  std::vector<QString> openedAt;
  std::optional<QString> choice = folder("full");
  fake::scriptReplies("wire_main_get_app_name", {fake::ok({std::string("Vantor")})});
  InstallPageBody* body = start(folder("empty"));
  ASSERT_NE(body, nullptr);
  shell->shell().window(0)->registry().put(std::make_shared<FolderPicker>(
      FolderPicker{[&](QString initial) -> QCoro::Task<std::optional<QString>> {
        openedAt.push_back(initial);
        co_return choice;
      }}));
  button(body, "change_path")->click();
  ASSERT_TRUE(waitUntil([&] { return body->pathField()->text() == folder("full/Vantor"); }));
  EXPECT_EQ(openedAt, (std::vector<QString>{folder("empty")}));
  EXPECT_EQ(body->directoryWarning()->path(), folder("full/Vantor"));
  EXPECT_TRUE(body->directoryWarning()->isHidden());
  // A cancelled picker leaves the path.
  choice.reset();
  button(body, "change_path")->click();
  fake::settle();
  EXPECT_EQ(body->pathField()->text(), folder("full/Vantor"));
  EXPECT_EQ(openedAt.size(), 2u);
}

TEST_F(InstallPageTest, CancelClosesTheWindowAndEndsTheProgram) {
  InstallPageBody* body = start(folder("empty"));
  ASSERT_NE(body, nullptr);
  shell->host(0)->answer("terminate", QVariant());
  ASSERT_TRUE(shell->shell().frame(0)->isVisible());
  button(body, "cancel")->click();
  ASSERT_TRUE(waitUntil([&] { return !shell->host(0)->callsOf("terminate").empty(); }));
  EXPECT_FALSE(shell->shell().frame(0)->isVisible());
  EXPECT_EQ(shell->host(0)->callsOf("terminate").size(), 1u);
}

TEST_F(InstallPageTest, RunWithoutInstallCallsTheCoreAndHidesWhenTheCoreSaysSo) {
  InstallPageBody* body = start(folder("empty"));
  ASSERT_NE(body, nullptr);
  button(body, "run_without_install")->click();
  ASSERT_TRUE(waitUntil([] { return !fake::callsOf("wire_install_run_without_install").empty(); }));
  TearDown();
  SetUp();
  fake::scriptSync("wire_install_show_run_without_install", fake::list({{true}, {true}}));
  body = start(folder("empty"));
  ASSERT_NE(body, nullptr);
  EXPECT_FALSE(button(body, "run_without_install")->isVisible());
}

TEST_F(InstallPageTest, TheLabelsAndTheLicenceLinkOnlyWhenTheBuildNamesItsAddress) {
  const std::string locale = QLocale::system().name().toStdString();
  fake::scriptSyncFor("wire_translate", {"Install {} Printer", locale}, syncText("Installer {} le pilote"));
  testkit::OpenedUrls catcher;
  for (const char* address : {"", "https://vantor.example/licence"}) {
    SetUp();
    fake::scriptSyncFor("wire_translate", {"Install {} Printer", locale}, syncText("Installer {} le pilote"));
    fake::scriptSyncFor("wire_main_get_buildin_option", {"license-url"}, syncText(address));
    InstallPageBody* body = start(folder("empty"));
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->findChild<QWidget*>("printer")->findChild<QLabel*>("label")->text(), "Installer Vantor le pilote");
    auto* link = body->findChild<LinkLabel*>("license");
    ASSERT_NE(link, nullptr);
    const bool linked = *address != 0;
    EXPECT_EQ(link->font().underline(), linked);
    EXPECT_EQ(link->toolTip(), address);
    catcher.opened.clear();
    testkit::click(*link, {2, 2});
    EXPECT_EQ(catcher.opened.size(), linked ? 1u : 0u);
    TearDown();
  }
}

}  // namespace
}  // namespace vantor::ui
