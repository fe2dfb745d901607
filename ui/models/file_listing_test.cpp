// test-label: ui
// Listings, entries, the sort rule, path rules of both sides and the pane selection.
#include "ui/models/file_listing.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <limits>

namespace vantor::ui {
namespace {

// Fills `path` by hand, since `format` does not run on these entries and `reconcile` matches by
// path.
EntryPtr entry(const QString& name, int type, int64_t size = 0, int64_t modified = 0) {
  auto made = std::make_shared<Entry>();
  made->name = name;
  made->entryType = type;
  made->size = size;
  made->modifiedTime = modified;
  made->path = "/d/" + name;
  return made;
}

// Reduces a list to its names in order, so that a failed comparison prints something readable.
QStringList names(const EntryList& list) {
  QStringList found;
  for (const EntryPtr& e : list) found.push_back(e->name);
  return found;
}

// One of each kind, names chosen so that name order differs from size and type order.
EntryList mixed() {
  // The numbers are type, size and time. Types 0, 3 and 2 (folder, drive, folder link) form the
  // group that stays in front, and 4 and 5 are files.
  return {entry("zeta.txt", 4, 10, 5), entry("Beta", 0, 0, 1), entry("alpha.md", 5, 300, 9),
          entry("C:", 3, 0, 0),        entry("delta", 2, 0, 7), entry("Gamma.c", 4, 20, 3)};
}

// Descending order turns round the front group and the files separately, so `delta` leads and
// `alpha.md` ends the list by name. Comparing whole lists also shows a lost or doubled entry.
TEST(SortListTest, EachColumnAndDirectionKeepsItsGroupsAndLosesNoEntry) {
  struct Case {
    SortBy by;
    bool ascending;
    QStringList expected;
  };
  // For `size`, ascending puts the largest file first: 300, 20, 10. For `type` the files go by
  // extension: c, md, txt. For `modified` the times run 9, 7, 5, 3, 1, 0 across folders and files
  // alike.
  const std::vector<Case> cases = {
      {SortBy::name, true, {"Beta", "C:", "delta", "alpha.md", "Gamma.c", "zeta.txt"}},
      {SortBy::name, false, {"delta", "C:", "Beta", "zeta.txt", "Gamma.c", "alpha.md"}},
      {SortBy::type, true, {"Beta", "C:", "delta", "Gamma.c", "alpha.md", "zeta.txt"}},
      {SortBy::type, false, {"delta", "C:", "Beta", "zeta.txt", "alpha.md", "Gamma.c"}},
      {SortBy::size, true, {"Beta", "C:", "delta", "alpha.md", "Gamma.c", "zeta.txt"}},
      {SortBy::size, false, {"delta", "C:", "Beta", "zeta.txt", "Gamma.c", "alpha.md"}},
      // Newest first, folders not kept in front.
      {SortBy::modified, true, {"alpha.md", "delta", "zeta.txt", "Gamma.c", "Beta", "C:"}},
      {SortBy::modified, false, {"C:", "Beta", "Gamma.c", "zeta.txt", "delta", "alpha.md"}},
  };
  for (const Case& c : cases) {
    // The streamed texts name the column and direction of a failing case.
    EXPECT_EQ(names(sortList(mixed(), c.by, c.ascending)), c.expected)
        << sortByDiagnostic(c.by).toStdString() << (c.ascending ? " ascending" : " descending");
  }
}

TEST(SortListTest, NamesCompareLowerCasedAndAppearAsTheirColumnTexts) {
  // By raw character values `B` (66) comes before `a` (97), so this order holds only when the
  // names are lower-cased first.
  EXPECT_EQ(names(sortList({entry("B.txt", 4), entry("a.TXT", 4)}, SortBy::name, true)), QStringList({"a.TXT", "B.txt"}));
  // Both extensions are `txt` once lower-cased, so only the count is checked: neither entry may be
  // lost.
  EXPECT_EQ(sortList({entry("B.txt", 4), entry("a.TXT", 4)}, SortBy::type, true).size(), 2);
  EXPECT_EQ(sortByDisplay(SortBy::modified), "Modified");
  EXPECT_EQ(sortByDiagnostic(SortBy::size), "SortBy.size");
}

TEST(SortListTest, TextColumnsFollowTheLowerCasedNameOrExtensionWhateverTheScript) {
  // Non-ASCII capitals, names without a dot, several dots, equal keys (kept in listing order).
  const QStringList given = {"Éclair.TXT", "ébène", "zed",    "Ärger.md", "a.b.C",   "ZED",
                             "arbre.txt",  "Ω.z",   "ω.a",    "b.",       "Straße.x", "noext"};
  EntryList files;
  for (const QString& name : given) files.push_back(entry(name, 4));
  // States the rule a second time in its plainest form, with the key worked out anew at each
  // comparison. The stable sort leaves equal keys, such as `zed` and `ZED`, in the order given.
  const auto expected = [&](bool byExtension) {
    QStringList order = given;
    const auto key = [byExtension](const QString& name) {
      const QString lower = name.toLower();
      const qsizetype dot = lower.lastIndexOf('.');
      // A name without a dot is its own key, so `noext` sorts as `noext`. `a.b.C` gives `c`, and
      // `b.` gives an empty key, which sorts first.
      return byExtension && dot >= 0 ? lower.mid(dot + 1) : lower;
    };
    std::stable_sort(order.begin(), order.end(), [&](const QString& a, const QString& b) { return key(a) < key(b); });
    return order;
  };
  EXPECT_EQ(names(sortList(files, SortBy::name, true)), expected(false));
  EXPECT_EQ(names(sortList(files, SortBy::type, true)), expected(true));
}

TEST(FileDirectoryTest, ParsesTheCoreListingAndRefusesAWronglyTypedKey) {
  // The `extra` key takes this text out of the quick reader's plain shape, yet the listing must
  // still read.
  const QString good =
      R"({"id":0,"path":"/home/ann","entries":[{"entry_type":4,"modified_time":1700000000,"name":"a.txt","size":12,"extra":1},{"entry_type":0,"modified_time":0,"name":"docs","size":0}]})";
  bridge::BridgeResult<FileDirectory> parsed = FileDirectory::fromJsonText(good);
  ASSERT_TRUE(parsed);
  FileDirectory directory = parsed.value();
  // Sorting moves `docs`, listed second, to the front because it is a folder.
  directory.format(false, SortBy::name);
  ASSERT_EQ(directory.entries.size(), 2);
  EXPECT_EQ(directory.entries[0]->path, "/home/ann/docs");
  EXPECT_EQ(directory.entries[1]->path, "/home/ann/a.txt");
  EXPECT_EQ(directory.entries[1]->size, 12);
  EXPECT_EQ(directory.entries[1]->lastModified().toMSecsSinceEpoch(), 1700000000000);

  // Each text has one fault: a size given as text, no name, an id given as text, no entries, no
  // JSON at all. Any of them fails the whole listing.
  const std::vector<QString> bad = {
      R"({"id":0,"path":"/x","entries":[{"entry_type":4,"modified_time":0,"name":"a","size":"12"}]})",
      R"({"id":0,"path":"/x","entries":[{"entry_type":4,"modified_time":0,"size":1}]})",
      R"({"id":"0","path":"/x","entries":[]})",
      R"({"id":0,"path":"/x"})",
      "not json",
  };
  for (const QString& text : bad) EXPECT_FALSE(FileDirectory::fromJsonText(text)) << text.toStdString();
}

// A peer can send any time a number holds; one beyond what the date can show shows no date.
TEST(FileDirectoryTest, AModifiedTimeBeyondTheDatesRangeGivesNoDate) {
  // The third value is the smallest number of seconds whose milliseconds no longer fit in 64 bits:
  // 9223372036854776 × 1000 is just above 9223372036854775807.
  for (const int64_t seconds : {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min(),
                                std::numeric_limits<int64_t>::max() / 1000 + 1}) {
    SCOPED_TRACE(seconds);
    EXPECT_FALSE(entry("a", 4, 0, seconds)->lastModified().isValid());
  }
  // One day before the epoch: a negative time within the range is still a date.
  EXPECT_EQ(entry("a", 4, 0, -86400)->lastModified().toMSecsSinceEpoch(), -86400000);
}

TEST(PathUtilTest, PosixAndWindowsRules) {
  EXPECT_EQ(PathUtil::join("/home/ann", "a", false), "/home/ann/a");
  EXPECT_EQ(PathUtil::join("/", "a", false), "/a");
  // A name that is itself absolute replaces the directory instead of being added to it.
  EXPECT_EQ(PathUtil::join("/home", "/etc", false), "/etc");
  EXPECT_EQ(PathUtil::join("C:\\Users", "a", true), "C:\\Users\\a");
  EXPECT_EQ(PathUtil::join("C:\\", "a", true), "C:\\a");
  EXPECT_EQ(PathUtil::join("/", "C:", true), "/C:");  // a drive of the drive list
  EXPECT_EQ(PathUtil::split("/a/b", false), QStringList({"/", "a", "b"}));
  // The drive root keeps its backslash and counts as one part.
  EXPECT_EQ(PathUtil::split("C:\\a\\b", true), QStringList({"C:\\", "a", "b"}));
  EXPECT_EQ(PathUtil::dirname("/a/b", false), "/a");
  EXPECT_EQ(PathUtil::dirname("/a", false), "/");
  EXPECT_EQ(PathUtil::dirname("/", false), "/");
  EXPECT_EQ(PathUtil::dirname("C:\\a\\b", true), "C:\\a");
  EXPECT_EQ(PathUtil::dirname("C:\\a", true), "C:\\");
  EXPECT_EQ(PathUtil::dirname("C:\\", true), "C:\\");
  EXPECT_EQ(PathUtil::dirname("/", true), "/");
  // The part below the base, `a/b`, is taken apart by the source's rules and joined by the
  // target's, which turns the slashes round.
  EXPECT_EQ(PathUtil::getOtherSidePath("/Users/ann/docs", "/Users/ann/docs/a/b", false, "C:\\dest", true),
            "C:\\dest\\a\\b");
  EXPECT_EQ(PathUtil::getOtherSidePath("C:\\src", "C:\\src\\x\\y", true, "/tmp/d", false), "/tmp/d/x/y");
}

TEST(PathUtilTest, ValidNamePerSide) {
  struct Case {
    QString name;
    bool windows;
    bool posix;
  };
  // A backslash separates parts on Windows but is an ordinary character in a POSIX name, so `a\b`
  // passes only there.
  const std::vector<Case> cases = {
      {"a:b", false, true},   {"", false, false},      {"a/b", false, false}, {"a\\b", false, true},
      {"ok.txt", true, true}, {"what?", false, true},  {"a|b", false, true},  {QString("a") + QChar(0), true, false},
      {"<x>", false, true},   {"q\"uote", false, true}, {"star*", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PathUtil::validName(c.name, true), c.windows) << c.name.toStdString();
    EXPECT_EQ(PathUtil::validName(c.name, false), c.posix) << c.name.toStdString();
  }
}

TEST(SelectedItemsTest, AddRemoveValidAndSelectAll) {
  SelectedItems selected(true);
  int heard = 0;
  Subscription listening = selected.items().listen([&heard](const EntryList&) { ++heard; });
  EntryPtr drive = entry("C:", 3);
  EntryPtr file = entry("a", 4);
  selected.add(drive);
  EXPECT_TRUE(selected.list().isEmpty());
  selected.add(file);
  selected.add(file);
  EXPECT_EQ(selected.list().size(), 1);
  EXPECT_TRUE(selected.valid());
  // Replaces the selection, so `file` is gone. The drive gets in this way although `add` refused
  // it, and `valid` then answers false.
  selected.selectAll({drive});
  EXPECT_EQ(selected.list(), EntryList({drive}));
  EXPECT_FALSE(selected.valid());
  selected.remove(drive);
  EXPECT_TRUE(selected.list().isEmpty());
  // An exact count, so a step that starts or stops telling its listeners shows up here.
  EXPECT_EQ(heard, 4);
}

// One entry is listed again unchanged, one comes back as a folder under the same path, and one is
// gone; the listing also holds an entry that was not selected before.
TEST(SelectedItemsTest, ReconcileKeepsSamePathAndTypeAsTheNewObjects) {
  SelectedItems selected(false);
  EntryPtr kept = entry("keep", 4);
  EntryPtr becameFolder = entry("turned", 4);
  EntryPtr gone = entry("gone", 4);
  selected.selectAll({kept, becameFolder, gone});
  EntryPtr keptAgain = entry("keep", 4);
  EntryPtr nowFolder = entry("turned", 0);
  selected.reconcile({nowFolder, keptAgain, entry("new", 4)});
  ASSERT_EQ(selected.list().size(), 1);
  // Compares pointers: `kept` has the same fields, but the selection must now hold the object of
  // the new listing.
  EXPECT_EQ(selected.list()[0], keptAgain);
}

}  // namespace
}  // namespace vantor::ui
