// test-label: ui
// The file window's delete and rename dialogs offscreen on the stand-in core: OK, Cancel and the
// tick-all box of the delete question; the rename dialog's inline error, which an edit clears,
// and its close once the action accepts the name; a file name shown as it is; a session's
// questions against another session's dismissing.
#include "ui/common/widgets/file_pane_dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QKeyEvent>
#include <QPushButton>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "tests/fixtures/ui_shown_text.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

class FilePaneDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::freshBridge(window);
    testkit::showDialogOverlay(window, overlay);
  }
  void TearDown() override { fake::settle(); }
  template <class W>
  W* find(const QString& name) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return overlay.findChild<W*>(name);
  }

  QApplication& app = testkit::qt_application();
  testkit::ManualUiClock clock;
  WindowContext window{3, AppType::kRemote, {}, bridge::processSymbols(), &clock};
  QWidget overlay;
};

TEST_F(FilePaneDialogsTest, TheDeleteQuestionAnswersOkCancelAndKeepsTheTickAllBox) {
  struct Case {
    const char* button;
    bool tick;
    std::optional<bool> answer;
  };
  for (const Case& c : std::vector<Case>{{"OK", true, true}, {"Cancel", false, false}}) {
    auto all = std::make_shared<bool>(false);
    QCoro::Task<std::optional<bool>> asking =
        showRemoveDialog(window, "Not an empty directory (1/3)", "/r/d/a", true, all);
    ASSERT_NE(find<QLabel>("removeIrreversible"), nullptr);
    EXPECT_EQ(find<QLabel>("removeContent")->text(), "/r/d/a");
    if (c.tick) find<QCheckBox>("doThisForAllConflicts")->setChecked(true);
    find<QPushButton>(c.button)->click();
    EXPECT_EQ(fake::waitFor(std::move(asking)), c.answer);
    EXPECT_EQ(*all, c.tick);
  }
  QCoro::Task<std::optional<bool>> plain = showRemoveDialog(window, "Are you sure?", "/f", false, nullptr);
  EXPECT_EQ(find<QCheckBox>("doThisForAllConflicts"), nullptr);
  find<QPushButton>("OK")->click();
  EXPECT_EQ(fake::waitFor(std::move(plain)), std::optional<bool>(true));
}

// Two tabs of one file window: a question one session asks stays open when the other session
// dismisses its dialogs (as its loading box ends or its error box comes).
TEST_F(FilePaneDialogsTest, ASessionsQuestionsOutliveAnotherSessionsDismissing) {
  OverlayDialogManager& windowDialogs = OverlayDialogManager::of(window);
  OverlayDialogManager viewA(windowDialogs, "s-a"), viewB(windowDialogs, "s-b");
  std::unique_ptr<FileDialogs> a = makeWindowFileDialogs(window, "s-a", &viewA);
  std::unique_ptr<FileDialogs> b = makeWindowFileDialogs(window, "s-b", &viewB);
  const FileDialogs::RenameAction accept = [](QString) -> QCoro::Task<std::optional<QString>> {
    co_return std::nullopt;
  };
  struct Case {
    const char* name;
    std::function<QCoro::Task<>()> ask;
    const char* shown;
  };
  const std::vector<Case> cases = {
      {"overwrite",
       [&]() -> QCoro::Task<> { co_await a->confirmOverwrite("Overwrite", "/r/a.txt", false, false); },
       "overwriteDialog"},
      {"delete", [&]() -> QCoro::Task<> { co_await a->confirmRemove("Delete", "/r/a.txt", false, false); },
       "removeDialog"},
      {"rename", [&]() -> QCoro::Task<> { co_await a->rename("a.txt", "Rename a.txt", accept); }, "renameDialog"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QCoro::Task<> asking = c.ask();
    ASSERT_NE(find<QWidget>(c.shown), nullptr);
    b->showLoading("Waiting");
    b->dismissAll();
    fake::settle();
    EXPECT_NE(find<QWidget>(c.shown), nullptr) << "the other session closed the question";
    EXPECT_FALSE(asking.isReady());
    viewA.dismissAll();
    fake::waitFor(std::move(asking));
    EXPECT_EQ(windowDialogs.count(), 0u);
  }
}

TEST_F(FilePaneDialogsTest, RenameShowsTheActionsErrorUntilAnEditAndClosesOnAcceptance) {
  std::unique_ptr<FileDialogs> dialogs = makeWindowFileDialogs(window, "s-1");
  QStringList tried;
  FileDialogs::RenameAction action = [&tried](QString name) -> QCoro::Task<std::optional<QString>> {
    tried.push_back(name);
    if (name == "taken") co_return QString("Already exists");
    co_return std::nullopt;
  };
  QCoro::Task<> renaming = dialogs->rename("a.txt", "Rename a.txt", action);
  QLineEdit* field = find<QLineEdit>("renameField");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), "a.txt");
  EXPECT_EQ(field->accessibleName(), "Rename a.txt");
  field->setText("taken");
  find<QPushButton>("OK")->click();
  fake::settle();
  QLabel* error = find<QLabel>("renameError");
  EXPECT_EQ(error->text(), "Already exists");
  EXPECT_FALSE(renaming.isReady());
  QKeyEvent typed(QEvent::KeyPress, Qt::Key_B, Qt::NoModifier, "b");
  QApplication::sendEvent(field, &typed);  // an edit clears the error
  EXPECT_TRUE(error->text().isEmpty());
  field->setText("fresh");
  find<QPushButton>("OK")->click();
  fake::settle();
  fake::waitFor(std::move(renaming));
  EXPECT_EQ(tried, QStringList({"taken", "fresh"}));
}

// A file name comes from the listing of either side: the rename dialog shows it as it is.
TEST_F(FilePaneDialogsTest, RenameShowsAFileNameThatLooksLikeMarkupAsItIs) {
  std::unique_ptr<FileDialogs> dialogs = makeWindowFileDialogs(window, "s-1");
  FileDialogs::RenameAction action = [](QString) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
  QCoro::Task<> renaming = dialogs->rename("<b>a</b>.txt", "Rename <b>a</b>.txt", action);
  ASSERT_NE(find<QLineEdit>("renameField"), nullptr);
  EXPECT_EQ(testkit::markupRenderedUnder(&overlay, "<b>").join("\n").toStdString(), "");
  find<QPushButton>("Cancel")->click();
  fake::settle();
  fake::waitFor(std::move(renaming));
}

}  // namespace
}  // namespace vantor::ui
