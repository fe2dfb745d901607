// test-label: ui
// The path rules of file transfers: names per destination platform, mapping a peer's folder
// into a download folder with either platform's rules, refusing links planted on the way, and
// the mobile peer's document-tree paths.
#include "ui/utils/download_paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_fake_core_loop.h"

namespace vantor::ui {
namespace {

TEST(DownloadPaths, ValidNamePerDestination) {
  struct Case {
    QString name;
    bool posix;
    bool windows;
  };
  const std::vector<Case> cases = {
      {"report.txt", true, true},  {"ends.", true, false},       {"ends ", true, false},
      {"a:b", true, false},         {"a/b", false, false},        {"", false, false},
      {".", false, false},          {"..", false, false},         {QString("a") + QChar(0) + "b", false, false},
      {"a\\b", true, false},        {"q?", true, false},          {"<x>|*\"", true, false},
      {"..hidden", true, true},     {"naïve file", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DownloadPaths::validName(c.name, false), c.posix) << c.name.toStdString();
    EXPECT_EQ(DownloadPaths::validName(c.name, true), c.windows) << c.name.toStdString();
  }
}

TEST(DownloadPaths, MapDirectoryKeepsTheTreeInsideTheDestination) {
  struct Case {
    QString root, directory, destination;
    bool toWindows, fromWindows;
    std::optional<QString> mapped;  // none: refused
  };
  const std::vector<Case> cases = {
      {"/peer/share", "/peer/share", "/home/me/dl", false, false, "/home/me/dl"},
      {"/peer/share", "/peer/share/./", "/home/me/dl", false, false, "/home/me/dl"},
      {"/peer/share", "/peer/share/a/b", "/home/me/dl", false, false, "/home/me/dl/a/b"},
      {"/peer/share/", "/peer/share//a", "/home/me/dl/", false, false, "/home/me/dl/a"},
      {"C:\\Users\\p", "C:\\Users\\p\\docs\\x", "/home/me/dl", false, true, "/home/me/dl/docs/x"},
      {"C:\\Users\\p", "c:/users/P/docs", "/home/me/dl", false, true, "/home/me/dl/docs"},
      {"/peer", "/peer/a b/ü", "D:\\dl", true, false, "D:\\dl\\a b\\ü"},
      {"/peer/share", "/peer/share/../etc", "/home/me/dl", false, false, std::nullopt},
      {"/peer/share", "/peer/shared", "/home/me/dl", false, false, std::nullopt},
      {"/peer/share", "/peer", "/home/me/dl", false, false, std::nullopt},
      {"/peer/share", "/other/share", "/home/me/dl", false, false, std::nullopt},
      {"C:\\p", "D:\\p\\x", "/home/me/dl", false, true, std::nullopt},
      {"C:\\p", "C:\\p\\..\\x", "/home/me/dl", false, true, std::nullopt},
      {"/peer", "/peer/a:b", "D:\\dl", true, false, std::nullopt},
      {"/peer", "/peer/a:b", "/home/me/dl", false, false, "/home/me/dl/a:b"},
      {"/peer", "/peer/a\\b", "/home/me/dl", false, false, "/home/me/dl/a\\b"},
      {"/peer", QString("/peer/a") + QChar(0), "/home/me/dl", false, false, std::nullopt},
  };
  for (const Case& c : cases) {
    const MappedDirectory mapped =
        DownloadPaths::mapDirectory(c.root, c.directory, c.destination, c.toWindows, c.fromWindows);
    if (c.mapped) {
      ASSERT_TRUE(std::holds_alternative<QString>(mapped)) << c.directory.toStdString();
      EXPECT_EQ(std::get<QString>(mapped), *c.mapped);
    } else {
      ASSERT_TRUE(std::holds_alternative<FormatError>(mapped)) << c.directory.toStdString();
      EXPECT_EQ(std::get<FormatError>(mapped).message, "Invalid download directory: " + c.directory);
    }
  }
}

TEST(DownloadPaths, EnsureNoLinksRefusesALinkAnywhereBelowTheBase) {
  QTemporaryDir temp;
  const QString base = temp.path() + "/dl";
  ASSERT_TRUE(QDir().mkpath(base + "/real/deeper"));
  ASSERT_TRUE(QDir().mkpath(temp.path() + "/elsewhere"));
  ASSERT_TRUE(QFile::link(temp.path() + "/elsewhere", base + "/link"));
  QFile::link(base + "/real", temp.path() + "/baselink");

  const auto check = [](const QString& b, const QString& t) {
    return testing::fake_core::waitFor(DownloadPaths::ensureNoLinks(b, t));
  };
  EXPECT_EQ(check(base, base + "/real/deeper"), std::nullopt);
  EXPECT_EQ(check(base, base + "/real/not/yet"), std::nullopt);  // made later, passes now
  EXPECT_EQ(check(base, base + "/link"), FormatError{"Download directory contains a link: " + base + "/link"});
  EXPECT_EQ(check(base, base + "/link/sub"), FormatError{"Download directory contains a link: " + base + "/link"});
  EXPECT_EQ(check(base, base), FormatError{"Invalid download directory: " + base});
  EXPECT_EQ(check(base, temp.path() + "/elsewhere"),
            FormatError{"Invalid download directory: " + temp.path() + "/elsewhere"});
  EXPECT_EQ(check(base, base + "/../elsewhere"), FormatError{"Invalid download directory: " + base + "/../elsewhere"});
}

TEST(AndroidDocuments, TreePathsAndRoots) {
  struct Case {
    QString path;
    bool isPath, isRoot;
  };
  const std::vector<Case> cases = {
      {"/@vantor/tree/primary/Download", true, true},
      {"/@vantor/tree/primary/Download/x", true, false},
      {"/@vantor/tree/primary", true, false},
      {"/@vantor/", true, false},
      {"/@vantor", false, false},
      {"/@vantorx/tree/a/b", false, false},
      {"/sdcard/Download", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AndroidDocuments::isPath(c.path), c.isPath) << c.path.toStdString();
    EXPECT_EQ(AndroidDocuments::isRoot(c.path), c.isRoot) << c.path.toStdString();
  }
}

}  // namespace
}  // namespace vantor::ui
