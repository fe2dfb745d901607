// test-label: ui
// The system's pickers without a stand-in: the widget file dialog answers the path chosen, or
// nothing when cancelled, and the caller's wait always ends.
#include "ui/common/folder_picker.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_e2e.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

QFileDialog* openDialog() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) return dialog;
  }
  return nullptr;
}

struct Outcome {
  bool done = false;
  std::optional<QString> path;
};

QCoro::Task<> pickInto(QCoro::Task<std::optional<QString>> picking, Outcome& outcome) {
  outcome.path = co_await picking;
  outcome.done = true;
}

class FolderPickerTest : public ::testing::Test {
 protected:
  void SetUp() override { testkit::qt_application(); }
  WindowContext context{1, AppType::kMain, {}};
  QTemporaryDir folder;
};

TEST_F(FolderPickerTest, TheChosenFolderOrNothingWhenCancelled) {
  ASSERT_TRUE(folder.isValid());
  const std::vector<std::pair<const char*, std::function<void(QFileDialog&)>>> answers{
      {"accepted", [](QFileDialog& dialog) { static_cast<QDialog&>(dialog).accept(); }},
      {"cancelled", [](QFileDialog& dialog) { dialog.reject(); }},
  };
  for (const auto& [name, answer] : answers) {
    Outcome outcome;
    QCoro::Task<> waiting = pickInto(getDirectoryPath(context, nullptr, folder.path()), outcome);
    ASSERT_TRUE(testkit::runLoopUntil([] { return openDialog() != nullptr; }, 30)) << name;
    answer(*openDialog());
    ASSERT_TRUE(testkit::runLoopUntil([&] { return outcome.done; }, 30)) << name << ": the wait never ended";
    if (std::string(name) == "accepted") {
      ASSERT_TRUE(outcome.path) << name;
      EXPECT_EQ(QDir(*outcome.path), QDir(folder.path()));
    } else {
      EXPECT_FALSE(outcome.path) << name;
    }
  }
}

TEST_F(FolderPickerTest, TheSaveLocationEndsItsWaitEitherWay) {
  ASSERT_TRUE(folder.isValid());
  for (bool accept : {true, false}) {
    Outcome outcome;
    QCoro::Task<> waiting = pickInto(getSaveLocation(context, nullptr, {"Save", folder.filePath("shot.png"), {"png"}}), outcome);
    ASSERT_TRUE(testkit::runLoopUntil([] { return openDialog() != nullptr; }, 30));
    QDialog* dialog = openDialog();
    if (accept) dialog->accept(); else dialog->reject();
    ASSERT_TRUE(testkit::runLoopUntil([&] { return outcome.done; }, 30)) << "the wait never ended";
    EXPECT_EQ(outcome.path.has_value(), accept);
  }
}

}  // namespace
}  // namespace vantor::ui
