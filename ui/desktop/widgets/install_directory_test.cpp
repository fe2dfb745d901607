// test-label: ui
// The folder check before installing, on temporary folders: the installed application's own
// folder however it is written, empty, missing and non-empty folders, files and links, a folder
// that cannot be inspected; the dialogs' answers and the warning under the path.
#include "ui/desktop/widgets/install_directory.h"

#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "tests/fixtures/ui_testkit.h"
#include "tests/fixtures/ui_testkit_shell.h"
#include "ui/common/theme.h"
#include "ui/common/widgets/overlay_dialog.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

// Temporary folders: "empty", "full" (one file), "plain" (a file), "link" (to "full"), "linked"
// (holding only a link that leads nowhere).
struct Folders {
  // Opening the files for writing is enough to create them; they stay empty, because the check
  // looks for entries and not for content. The QTemporaryDir removes the whole tree with the
  // fixture.
  Folders() {
    const QDir root(dir.path());
    root.mkdir("empty");
    root.mkdir("full");
    QFile file(root.filePath("full/a"));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    QFile plain(root.filePath("plain"));
    EXPECT_TRUE(plain.open(QIODevice::WriteOnly));
    EXPECT_EQ(::symlink(QFile::encodeName(root.filePath("full")).constData(),
                        QFile::encodeName(root.filePath("link")).constData()),
              0);
    root.mkdir("linked");
    // The target does not exist, so a check that followed the entry would find nothing, while one
    // that lists names still counts it.
    EXPECT_EQ(::symlink("nowhere", QFile::encodeName(root.filePath("linked/dangling")).constData()), 0);
  }
  QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
  QTemporaryDir dir;
};

// The core says whether the application is installed, and where.
void scriptInstalled(bool installed, const QString& where) {
  // The path is scripted even when `installed` is false, which lets a case show that it is then
  // ignored.
  fake::scriptSync("wire_main_is_installed", fake::list({{installed}, {true}}));
  fake::scriptSync("wire_install_install_path", fake::list({{where.toStdString()}, {true}}));
}

// The member order matters: the application has to exist before the overlay widget, and the clock
// before the window that keeps its address. Destruction runs the other way round.
class InstallDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::freshBridge(window);
    testkit::showDialogOverlay(window, overlay);
  }
  void TearDown() override { fake::settle(); }

  // The shown dialog's button of that name once the dialog is up.
  QPushButton* dialogButton(const char* name) {
    QPushButton* found = nullptr;
    // The dialog is put up by a coroutine the test has already started, so the overlay is searched
    // repeatedly. The result stays null when no such button turns up, which the tests assert on
    // before using it.
    testkit::waitUntil([&] {
      for (CustomAlertDialog* dialog : overlay.findChildren<CustomAlertDialog*>()) {
        if (QPushButton* button = dialog->findChild<QPushButton*>(name)) found = button;
      }
      return found != nullptr;
    });
    return found;
  }

  QApplication& app = testkit::qt_application();
  testkit::ManualUiClock clock;
  WindowContext window{0, AppType::kMain, {}, bridge::processSymbols(), &clock};
  QWidget overlay;
  Folders folders;
};

// Covers both halves of the rule, the comparison with the installed path and the listing of the
// folder, with real files and only the core's answers scripted.
TEST_F(InstallDirectoryTest, OnlyANonEmptyFolderOtherThanTheOwnInstallationNeedsTheWarning) {
  struct Case {
    const char* name;
    bool installed;
    QString own;
    QString path;
    bool warn;
  };
  const QString full = folders.path("full");
  // The differently written path ends in "//./empty/../full/", which cleans to "/full" and so
  // equals the installed path. With "fullx" installed, "full" must still warn, which a comparison
  // by prefix would get wrong. A missing folder, a file and a link all fail to open, yet count as
  // nothing to warn about and not as errors.
  const Case cases[] = {
      {"a non-empty folder", false, "", full, true},
      {"the same folder, not installed", false, full, full, true},
      {"its own folder", true, full, full, false},
      {"its own folder written differently", true, full, folders.dir.path() + "//./empty/../full/", false},
      {"installed elsewhere", true, folders.path("empty"), full, true},
      {"a folder whose name only begins the same", true, full + "x", full, true},
      {"an empty folder", false, "", folders.path("empty"), false},
      {"a missing folder", false, "", folders.path("missing/deeper"), false},
      {"a file", false, "", folders.path("plain"), false},
      {"a link is not followed", false, "", folders.path("link"), false},
      {"a folder holding only a link", false, "", folders.path("linked"), true},
  };
  for (const Case& c : cases) {
    scriptInstalled(c.installed, c.own);
    BridgeResult<bool> needed = fake::waitFor(needsDirectoryWarning(window, c.path));
    ASSERT_TRUE(needed.ok()) << c.name << ": " << needed.error().message.toStdString();
    EXPECT_EQ(needed.value(), c.warn) << c.name;
  }
}

// The 300-character name makes open() fail with ENAMETOOLONG, which is not among the errors read
// as "no folder here", so it surfaces as a file system error.
TEST_F(InstallDirectoryTest, AFolderThatCannotBeInspectedAndTheCoresFailuresAreErrors) {
  scriptInstalled(false, "");
  // A name longer than any file system takes fails also for root.
  BridgeResult<bool> unreadable = fake::waitFor(needsDirectoryWarning(window, folders.path(QString(300, 'n'))));
  ASSERT_FALSE(unreadable.ok());
  EXPECT_EQ(unreadable.error().code, kFileSystemError);

  // A string where a boolean belongs makes the first core call fail. The folder is the non-empty
  // one, so skipping that error would show up as a plain true.
  fake::scriptSync("wire_main_is_installed", fake::list({{std::string("not a boolean")}, {true}}));
  BridgeResult<bool> undecided = fake::waitFor(needsDirectoryWarning(window, folders.path("full")));
  ASSERT_FALSE(undecided.ok());
  EXPECT_NE(undecided.error().code, kFileSystemError);
}

TEST_F(InstallDirectoryTest, ConfirmingAsksOnlyForANonEmptyFolderAndFollowsTheAnswer) {
  scriptInstalled(false, "");
  // A bare QObject will do as the page, since only its lifetime is watched.
  QObject page;
  EXPECT_TRUE(fake::waitFor(confirmInstallDirectory(window, &page, folders.path("empty"))).value());
  EXPECT_EQ(OverlayDialogManager::of(window).count(), 0u);

  struct Case {
    const char* press;
    bool go;
  };
  for (const Case c : {Case{"continue", true}, Case{"cancel", false}, Case{"escape", false}}) {
    // The task is kept while its dialog is open; its result is collected only after the dialog has
    // been answered.
    QCoro::Task<BridgeResult<bool>> asking = confirmInstallDirectory(window, &page, folders.path("full"));
    // Waiting for "cancel" also proves that this is the warning, as the error dialog has only
    // "ok". The dialog lookup below relies on this wait.
    QPushButton* cancel = dialogButton("cancel");
    ASSERT_NE(cancel, nullptr) << c.press;
    auto* dialog = overlay.findChild<CustomAlertDialog*>();
    auto* message = dialog->findChild<QLabel*>("directory_message");
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->text().endsWith("\n" + folders.path("full"))) << message->text().toStdString();
    EXPECT_TRUE(message->textInteractionFlags() & Qt::TextSelectableByMouse);
    // Escape has no button to press, so the key goes straight to the dialog, and it has to count
    // as a refusal just like "cancel".
    if (std::string(c.press) == "escape") {
      QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QCoreApplication::sendEvent(dialog, &escape);
    } else {
      dialogButton(c.press)->click();
    }
    BridgeResult<bool> answered = fake::waitFor(std::move(asking));
    ASSERT_TRUE(answered.ok());
    EXPECT_EQ(answered.value(), c.go) << c.press;
    // The old dialog has to be gone before the next round, or dialogButton() could return one of
    // its buttons.
    ASSERT_TRUE(testkit::waitUntil([&] { return overlay.findChildren<CustomAlertDialog*>().empty(); }));
  }
}

TEST_F(InstallDirectoryTest, AnUninspectableFolderIsLoggedShownAsAnErrorAndRefused) {
  scriptInstalled(false, "");
  // Capturing starts before the check does, because the warning is logged before the error dialog
  // appears.
  testkit::QtLogLines log;
  QObject page;
  QCoro::Task<BridgeResult<bool>> asking = confirmInstallDirectory(window, &page, folders.path(QString(300, 'n')));
  QPushButton* ok = dialogButton("ok");
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(overlay.findChild<CustomAlertDialog*>()->findChild<QPushButton*>("continue"), nullptr);
  ok->click();
  BridgeResult<bool> answered = fake::waitFor(std::move(asking));
  // The refusal arrives as a value of false and not as an error, unlike a failure of the core.
  ASSERT_TRUE(answered.ok());
  EXPECT_FALSE(answered.value());
  EXPECT_EQ(log.startingWith("Failed to inspect installation directory: ").size(), 1u);

  // A page gone before the check ends asks nothing.
  auto gone = std::make_unique<QObject>();
  // The pointer is taken while the object lives and turns null on reset(). The folder is the
  // non-empty one, so without the page test a dialog would be counted here.
  QPointer<QObject> watched(gone.get());
  gone.reset();
  EXPECT_FALSE(fake::waitFor(confirmInstallDirectory(window, watched, folders.path("full"))).value());
  EXPECT_EQ(OverlayDialogManager::of(window).count(), 0u);
}

TEST_F(InstallDirectoryTest, TheWarningShowsTheTipInOrangeOrTheFailureInTheErrorColour) {
  struct Case {
    const char* name;
    QString path;
    bool shown;
    QColor color;
    QString startsWith;
  };
  const QColor error = MyTheme::of(window).theme().error;
  // Every key translates to "T".
  fake::scriptSync("wire_translate", fake::list({{std::string("T")}, {true}}));
  // With each translation being "T", the failure reads "T: cannot read ...": the translated
  // "Error", a colon and the untranslated message.
  const Case cases[] = {
      {"not empty", folders.path("full"), true, QColor::fromRgba(InstallDirectoryWarning::kWarningColor), "T"},
      {"empty", folders.path("empty"), false, QColor(), ""},
      {"uninspectable", folders.path(QString(300, 'n')), true, error, "T: cannot read"},
  };
  scriptInstalled(false, "");
  for (const Case& c : cases) {
    InstallDirectoryWarning warning(window, c.path);
    ASSERT_TRUE(testkit::waitUntil([&] { return !warning.pending(); })) << c.name;
    EXPECT_EQ(!warning.isHidden(), c.shown) << c.name;
    // A label that stays hidden never had a text or colour set, so there is nothing more to
    // compare.
    if (!c.shown) continue;
    EXPECT_EQ(warning.color(), c.color) << c.name;
    EXPECT_TRUE(warning.text().startsWith(c.startsWith)) << c.name << ": " << warning.text().toStdString();
    EXPECT_TRUE(warning.styleSheet().contains(cssColor(c.color))) << c.name;
  }
}

}  // namespace
}  // namespace vantor::ui
