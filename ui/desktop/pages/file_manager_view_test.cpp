// test-label: ui
// A file pane offscreen on the stand-in core, over a listing set on its controller: the key
// table (nothing selected, ranges, Enter rules, an empty folder), taps with Control and Shift
// and on drives, the type-ahead buffer (control characters, the 1.5 s pause), the row menu's
// rules, the filter, the column widths and the toolbar's enabled states, crumbs and
// create-folder answers, and the create-folder question against another tab's dismissing.
#include "ui/desktop/pages/file_manager_view.h"

#include <QKeyEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_session_fixture.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "tests/fixtures/ui_shown_text.h"
#include "ui/desktop/pages/file_pane_toolbar.h"
#include "ui/models/ffi.h"
#include "ui/models/file_controller.h"
#include "ui/models/file_model.h"
#include "ui/models/model.h"

namespace vantor::ui {
namespace {

namespace fake = testing::fake_core;

EntryPtr entry(const QString& name, int type = 4, int64_t size = 10) {
  auto made = std::make_shared<Entry>();
  made->name = name;
  made->path = "/home/u/" + name;
  made->entryType = type;
  made->size = size;
  made->modifiedTime = 1700000000;
  return made;
}

QStringList names(const EntryList& entries) {
  QStringList out;
  for (const EntryPtr& e : entries) out.push_back(e->name);
  return out;
}

class FileManagerViewTest : public testkit::SessionOnFakeCore {
 protected:
  void SetUp() override {
    SessionOnFakeCore::SetUp();
    fake::scriptSync("wire_main_get_local_option", fake::list({{std::string("")}, {true}}));
    fake::scriptVersionNumbers({"1.2.9", "1.3.0", "1.4.1"});
    session = FFI::create(ffi);
    session->ffiModel().pi().version = "1.4.1";
  }
  void TearDown() override {
    view.reset();
    session.reset();
    SessionOnFakeCore::TearDown();
  }
  FileController& local() { return session->fileModel().localController(); }
  FileManagerView& makeView(EntryList entries) {
    auto directory = std::make_shared<FileDirectory>();
    directory->path = "/home/u";
    directory->entries = std::move(entries);
    local().directory().set(directory);
    view = std::make_unique<FileManagerView>(*session, local(), focus);
    view->resize(600, 400);
    return *view;
  }
  void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, k, mods, text);
    QCoreApplication::sendEvent(view->list(), &press);
  }
  QStringList selected() { return names(local().selectedItems().list()); }

  std::shared_ptr<FFI> session;
  Observable<MouseFocusScope> focus{MouseFocusScope::kNone};
  std::unique_ptr<FileManagerView> view;
};

TEST_F(FileManagerViewTest, KeyTableMovesTheControllersSelection) {
  makeView({entry("a", 0), entry("b"), entry("c"), entry("d")});
  struct Step {
    int key;
    Qt::KeyboardModifiers mods;
    QStringList expected;
  } steps[] = {
      {Qt::Key_Up, Qt::NoModifier, {"d"}},  // nothing selected: Up takes the last
      {Qt::Key_Home, Qt::NoModifier, {"a"}},
      {Qt::Key_Down, Qt::ShiftModifier, {"a", "b"}},
      {Qt::Key_End, Qt::ShiftModifier, {"a", "b", "c", "d"}},
      {Qt::Key_Left, Qt::NoModifier, {"a", "b", "c", "d"}},  // consumed, no effect
      {Qt::Key_Enter, Qt::KeypadModifier, {"a", "b", "c", "d"}},  // two or more selected: nothing
      {Qt::Key_Up, Qt::NoModifier, {"c"}},
      {Qt::Key_Return, Qt::NoModifier, {"c"}},  // a single file: nothing
      {Qt::Key_Home, Qt::ShiftModifier, {"c", "b", "a"}},
  };
  for (const Step& s : steps) {
    key(s.key, s.mods);
    EXPECT_EQ(selected(), s.expected) << s.key;
  }
  // The view's own selection mirrors the controller's.
  EXPECT_EQ(view->list()->selectionModel()->selectedRows().size(), 3);

  // Enter on a single folder opens it and clears the selection.
  local().selectedItems().clear();
  key(Qt::Key_Home);
  ASSERT_EQ(selected(), QStringList{"a"});
  key(Qt::Key_Return);
  EXPECT_TRUE(selected().isEmpty());
}

TEST_F(FileManagerViewTest, AnEmptyFolderIgnoresTheKeys) {
  makeView({});
  for (int k : {Qt::Key_Down, Qt::Key_Up, Qt::Key_End, Qt::Key_PageDown}) key(k);
  EXPECT_TRUE(selected().isEmpty());
  EXPECT_EQ(view->model().rowCount(), 0);
}

TEST_F(FileManagerViewTest, TapsWithModifiersAndDrives) {
  const EntryPtr drive = entry("C:", 3);
  makeView({drive, entry("a"), entry("b"), entry("c")});
  const EntryList shown = view->filteredEntries();
  view->onTap(drive, Qt::NoModifier);
  EXPECT_TRUE(selected().isEmpty()) << "a drive is never selected";
  view->onTap(shown[1], Qt::NoModifier);
  EXPECT_EQ(selected(), QStringList{"a"});
  view->onTap(shown[3], Qt::ControlModifier);
  EXPECT_EQ(selected(), (QStringList{"a", "c"}));
  view->onTap(shown[3], Qt::ControlModifier | Qt::ShiftModifier);  // Control wins
  EXPECT_EQ(selected(), QStringList{"a"});
  view->onTap(shown[0], Qt::ShiftModifier);  // range from the drive's row, drives skipped
  EXPECT_EQ(selected(), QStringList{"a"});
  view->onTap(shown[2], Qt::NoModifier);
  view->onTap(shown[3], Qt::ShiftModifier);
  EXPECT_EQ(selected(), (QStringList{"b", "c"}));
}

TEST_F(FileManagerViewTest, TypeAheadSkipsControlCharactersAndRestartsAfterAPause) {
  makeView({entry("alpha"), entry("beta"), entry("bravo"), entry("charlie")});
  key(Qt::Key_Tab, Qt::NoModifier, "\t");
  key(Qt::Key_Escape, Qt::NoModifier, "\x1b");
  EXPECT_TRUE(selected().isEmpty());
  key(Qt::Key_B, Qt::NoModifier, "b");
  EXPECT_EQ(selected(), QStringList{"beta"});
  key(Qt::Key_B, Qt::NoModifier, "b");  // the same letter again: the next match
  EXPECT_EQ(selected(), QStringList{"bravo"});
  key(Qt::Key_R, Qt::NoModifier, "r");  // "br"
  EXPECT_EQ(selected(), QStringList{"bravo"});
  clock.advance(Millis(1501));
  key(Qt::Key_C, Qt::NoModifier, "c");  // a new search, not "brc"
  EXPECT_EQ(selected(), QStringList{"charlie"});
  key(Qt::Key_X, Qt::NoModifier, "x");  // "cx": no match leaves nothing selected
  EXPECT_TRUE(selected().isEmpty());
}

TEST_F(FileManagerViewTest, RowMenuRules) {
  const EntryPtr drive = entry("C:", 3);
  const EntryPtr file = entry("a");
  makeView({drive, file});
  struct Case {
    QString version;
    EntryPtr target;
    bool menu;
  } cases[] = {{"1.4.1", file, true}, {"1.3.0", file, true}, {"1.2.9", file, false}, {"1.4.1", drive, false}};
  for (const Case& c : cases) {
    session->ffiModel().pi().version = c.version;
    local().selectedItems().clear();
    QMenu* menu = view->openRowMenu(c.target, {10, 10});
    EXPECT_EQ(menu != nullptr, c.menu) << c.version.toStdString() << " " << c.target->name.toStdString();
    EXPECT_TRUE(selected().isEmpty()) << "a right click never selects";
    if (!menu) continue;
    EXPECT_EQ(view->model().menuTarget(), c.target);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().front()->text(), "Rename");
    menu->close();
    QCoreApplication::processEvents();
    EXPECT_EQ(view->model().menuTarget(), nullptr) << "the border goes with the menu";
  }
}

TEST_F(FileManagerViewTest, SearchFiltersCaseSensitivelyAndClearsTheSelection) {
  makeView({entry("Report.txt"), entry("report.md"), entry("notes")});
  local().selectedItems().add(view->filteredEntries()[2]);
  view->onSearchText("rep");
  EXPECT_TRUE(selected().isEmpty());
  EXPECT_EQ(names(view->model().entries()), QStringList{"report.md"});
  view->onSearchText("");
  EXPECT_EQ(view->model().rowCount(), 3);
}

TEST_F(FileManagerViewTest, CellTexts) {
  const EntryPtr folder = entry("my dir", 0);
  const EntryPtr file = entry("f", 4, 2048);
  makeView({folder, file, entry("D:", 3)});
  EXPECT_EQ(view->model().data(view->model().index(0, 0), Qt::DisplayRole).toString(), QString("my\u00a0dir"));
  EXPECT_EQ(view->model().data(view->model().index(0, 0), Qt::ToolTipRole).toString(), "my dir");
  EXPECT_TRUE(sizeText(*folder).isEmpty());
  EXPECT_EQ(sizeText(*file), "2.00 KB");
  EXPECT_EQ(modifiedText(*entry("D:", 3)), " ");
  EXPECT_TRUE(modifiedText(*file).endsWith(":20   ")) << modifiedText(*file).toStdString();
  EXPECT_FALSE(modifiedText(*file).contains(".000"));
}

TEST_F(FileManagerViewTest, ANameThatLooksLikeMarkupHasItsOwnTooltip) {
  const QStringList named = {"<img src=\"x.png\">a", "<b>bold</b>", "x <a href=\"http://h\">y</a>"};
  EntryList entries;
  for (const QString& name : named) entries.push_back(entry(name));
  makeView(entries);
  ASSERT_EQ(view->model().rowCount(), named.size());
  for (int row = 0; row < view->model().rowCount(); ++row) {
    const QModelIndex cell = view->model().index(row, 0);
    const QString name = view->model().entries().at(row)->name;
    EXPECT_EQ(testkit::shownText(cell.data(Qt::ToolTipRole).toString()).toStdString(), name.toStdString());
  }
}

TEST_F(FileManagerViewTest, ToolbarFollowsTheSelectionAndClearsItOnNavigation) {
  const EntryPtr drive = entry("C:", 3);
  makeView({drive, entry("a")});
  FilePaneToolbar* bar = view->toolbar();
  EXPECT_FALSE(bar->button("delete")->isEnabled());
  EXPECT_FALSE(bar->button("transfer")->isEnabled());
  local().selectedItems().selectAll({drive});
  EXPECT_FALSE(bar->button("delete")->isEnabled()) << "only drives selected";
  local().selectedItems().selectAll(view->filteredEntries());
  EXPECT_TRUE(bar->button("delete")->isEnabled());
  EXPECT_TRUE(bar->button("transfer")->isEnabled());
  bar->button("back")->click();
  EXPECT_TRUE(selected().isEmpty()) << "Back clears the selection even with no history";

  // Search, then leave it by the Clear button.
  EXPECT_TRUE(bar->button("search")->isVisibleTo(bar));
  bar->button("search")->click();
  EXPECT_EQ(view->locationStatus().value(), LocationStatus::fileSearchBar);
  EXPECT_TRUE(bar->button("clear")->isVisibleTo(bar));
  view->onSearchText("a");
  bar->button("clear")->click();
  EXPECT_EQ(view->locationStatus().value(), LocationStatus::bread);
  EXPECT_TRUE(view->searchText().value().isEmpty());

  // Every icon button has a name for assistive technology; the disabled close has none.
  for (QToolButton* button : bar->findChildren<QToolButton*>()) {
    if (button->objectName() == "no_action" || !button->isEnabled() || button->icon().isNull()) continue;
    EXPECT_FALSE(button->accessibleName().isEmpty()) << button->objectName().toStdString();
  }
}

// The path field takes the path when it opens and when the pane moves to another folder; a
// reload of the same folder or a change of the selection leaves what the user is typing.
TEST_F(FileManagerViewTest, ThePathFieldKeepsTheTypedTextUntilThePaneMoves) {
  const EntryPtr a = entry("a");
  makeView({a, entry("b")});
  FilePaneToolbar* bar = view->toolbar();
  view->locationStatus().set(LocationStatus::pathLocation);
  bar->refresh();
  QLineEdit* field = bar->locationField();
  EXPECT_EQ(field->text().toStdString(), "/home/u");
  field->setText("/home/u/doc");

  auto same = std::make_shared<FileDirectory>(*local().directory().value());
  local().directory().set(same);
  local().selectedItems().selectAll({a});
  EXPECT_EQ(field->text().toStdString(), "/home/u/doc") << "a reload and a selection keep the typed text";

  auto moved = std::make_shared<FileDirectory>();
  moved->path = "/srv";
  local().directory().set(moved);
  EXPECT_EQ(field->text().toStdString(), "/srv");
  field->setText("/s");
  view->locationStatus().set(LocationStatus::bread);
  bar->refresh();
  view->locationStatus().set(LocationStatus::pathLocation);
  bar->refresh();
  EXPECT_EQ(field->text().toStdString(), "/srv") << "opening the field again shows the path";
}

// Two file tabs of one window: the create-folder question of one tab stays open when the other
// tab's session dismisses its dialogs.
TEST_F(FileManagerViewTest, TheCreateFolderQuestionOutlivesAnotherTabsDismissing) {
  QWidget overlay;
  testkit::showDialogOverlay(context, overlay);
  std::shared_ptr<FFI> other = FFI::create(ffi);
  makeView({entry("a")});
  view->toolbar()->button("create_folder")->click();
  ASSERT_NE(overlay.findChild<QLineEdit*>("folder_name"), nullptr);

  other->dialogManager().dismissAll();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_NE(overlay.findChild<QLineEdit*>("folder_name"), nullptr) << "the other tab closed the question";
  session->dialogManager().dismissAll();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(overlay.findChild<QLineEdit*>("folder_name"), nullptr);
}

// A pane that shows no folder yet (its first listing has not come, or none could be read) has no
// place for a new folder: a bare name would be made in the working folder of the core, or of the
// peer's file service.
TEST_F(FileManagerViewTest, CreateFolderNeedsTheFolderThePaneShows) {
  QWidget overlay;
  testkit::showDialogOverlay(context, overlay);
  for (const QString& path : {QString("/home/u"), QString()}) {
    SCOPED_TRACE(path.toStdString());
    const size_t before = fake::callsOf("wire_session_create_dir").size();
    makeView({entry("a")});
    auto directory = std::make_shared<FileDirectory>();
    directory->path = path;
    local().directory().set(directory);
    view->toolbar()->button("create_folder")->click();
    auto* field = overlay.findChild<QLineEdit*>("folder_name");
    ASSERT_NE(field, nullptr);
    field->setText("new");
    QPushButton* ok = nullptr;
    for (QPushButton* button : overlay.findChildren<QPushButton*>()) {
      if (testkit::shownText(button->text()) == "Ok") ok = button;
    }
    ASSERT_NE(ok, nullptr);
    ok->click();
    fake::settle();
    std::vector<fake::Call> made = fake::callsOf("wire_session_create_dir");
    made.erase(made.begin(), made.begin() + static_cast<std::ptrdiff_t>(before));
    if (path.isEmpty()) {
      EXPECT_TRUE(made.empty()) << made.front().args.at(2);
      auto* error = overlay.findChild<QLabel*>("folder_name_error");
      ASSERT_NE(error, nullptr) << "the question stays, saying why";
      EXPECT_FALSE(error->isHidden());
    } else {
      ASSERT_EQ(made.size(), 1u);
      EXPECT_EQ(made[0].args.at(2), "/home/u/new");
    }
    session->dialogManager().dismissAll();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    view.reset();
  }
}

TEST_F(FileManagerViewTest, TitleShowsTheSidesPlatformOnceNamed) {
  fake::scriptReplies("wire_session_get_platform", {fake::ok({std::string("Linux")})});
  makeView({});
  QWidget* box = view->toolbar()->findChild<QWidget*>("platform");
  ASSERT_NE(box, nullptr);
  EXPECT_NE(box->findChild<QProgressBar*>(), nullptr) << "busy until the core answers";
  fake::settle();
  QCoreApplication::processEvents();
  EXPECT_EQ(box->findChild<QProgressBar*>(), nullptr);
  const std::vector<fake::Call> asked = fake::callsOf("wire_session_get_platform");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].args.at(1), "false") << "the local pane asks about this side";
}

TEST_F(FileManagerViewTest, ThePeersPlatformShowsAsItIsInTheTitlesTooltip) {
  const QString platform = "<img src=\"x.png\"><b>Linux</b>";
  fake::scriptReplies("wire_session_get_platform", {fake::ok({platform.toStdString()})});
  view = std::make_unique<FileManagerView>(*session, session->fileModel().remoteController(), focus);
  fake::settle();
  QCoreApplication::processEvents();
  QWidget* box = view->toolbar()->findChild<QWidget*>("platform");
  ASSERT_NE(box, nullptr);
  ASSERT_EQ(box->findChildren<QWidget*>().size(), 1);
  EXPECT_EQ(testkit::shownText(box->findChildren<QWidget*>().front()->toolTip()).toStdString(), platform.toStdString());
}

TEST(FilePaneToolbarRules, BreadCrumbsAndCreateFolderAnswers) {
  EXPECT_EQ(getPathBreadCrumbItems("/", true, "This PC"), (std::vector<BreadCrumbItem>{{"This PC", "/"}}));
  const std::vector<BreadCrumbItem> posix = getPathBreadCrumbItems("/home/u", false, "This PC");
  ASSERT_FALSE(posix.empty());
  EXPECT_EQ(posix.back().label, "u");
  EXPECT_EQ(posix.back().path, "/home/u");
  const std::vector<BreadCrumbItem> windows = getPathBreadCrumbItems("C:\\Users\\u", true, "This PC");
  ASSERT_FALSE(windows.empty());
  EXPECT_EQ(windows.back().label, "u");
  EXPECT_EQ(windows.back().path, "C:\\Users\\u");

  struct Case {
    QString name;
    bool windows;
    bool ignored;
    QString error;
    QString path;
    QString directory = "/home/u";
  } cases[] = {
      {"", false, true, "", ""},
      {"new", false, false, "", "/home/u/new"},
      {"a/b", false, false, "Invalid folder name", ""},
      {"a:b", true, false, "Invalid folder name", "", "C:\\Users"},
      {"new", false, false, "No destination folder", "", ""},
  };
  for (const Case& c : cases) {
    const CreateFolderAnswer got =
        createFolderAnswer(c.directory, c.name, c.windows, "Invalid folder name", "No destination folder");
    EXPECT_EQ(got.ignored, c.ignored) << c.name.toStdString();
    EXPECT_EQ(got.error, c.error) << c.name.toStdString();
    if (!c.path.isEmpty()) { EXPECT_EQ(got.path, c.path); }
  }
}

TEST_F(FileManagerViewTest, ColumnsFollowTheWindowWidth) {
  makeView({entry("a")});
  view->show();
  QCoreApplication::processEvents();
  const FileColumnWidths first = view->columnWidths();
  ASSERT_TRUE(first.lastWidth);
  EXPECT_NEAR(first.name, *first.lastWidth * 0.115, 1e-6);
  view->resize(1200, 400);
  QCoreApplication::processEvents();
  EXPECT_NEAR(view->columnWidths().name, first.name * 2, 1e-6);
  EXPECT_EQ(view->list()->horizontalHeader()->sectionSize(0), static_cast<int>(view->columnWidths().name));
}

// A transfer's end re-reads both panes: the list stays where the user scrolled to in that folder,
// and another folder opened shows from its top.
TEST_F(FileManagerViewTest, TheListKeepsItsPlaceInAFolderAndShowsAnotherFromItsTop) {
  EntryList entries;
  for (int i = 0; i < 200; ++i) entries.push_back(entry(QString("file%1").arg(i, 3, 10, QChar('0'))));
  makeView(entries);
  view->show();
  QCoreApplication::processEvents();
  QScrollBar* bar = view->list()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 1000);
  bar->setValue(1000);
  // A fresh listing of the same entries, as a re-read gives.
  const auto show = [&](const QString& path) {
    auto listing = std::make_shared<FileDirectory>();
    listing->path = path;
    for (const EntryPtr& e : entries) listing->entries.push_back(std::make_shared<Entry>(*e));
    local().directory().set(listing);
    QCoreApplication::processEvents();
  };
  show("/home/u");
  EXPECT_EQ(bar->value(), 1000);
  show("/home/u/other");
  EXPECT_EQ(bar->value(), 0);
}

}  // namespace
}  // namespace vantor::ui
