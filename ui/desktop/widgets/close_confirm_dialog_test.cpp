// test-label: ui
#include "ui/desktop/widgets/close_confirm_dialog.h"

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "tests/fixtures/ui_testkit.h"
#include "ui/common/options.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/native_model/window_context.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QPushButton>

#include <gtest/gtest.h>

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

// The open dialog's button at `index` ("Cancel" 0, "OK" 1; the stand-in core translates every
// label to the same text), once it is shown.
QPushButton* button(QWidget& overlay, int index) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 10000) {
    QList<QPushButton*> shown;
    for (QPushButton* b : overlay.findChildren<QPushButton*>()) {
      if (b->isVisible()) shown.push_back(b);
    }
    if (shown.size() == 2) return shown[index];
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return nullptr;
}

struct Dialog : ::testing::Test {
  void SetUp() override {
    fake::reset();
    ASSERT_TRUE(window.createBridge());
    testkit::showDialogOverlay(window, overlay);
  }
  void TearDown() override { fake::settle(); }
  QApplication& app = testkit::qt_application();
  testkit::ManualUiClock clock;
  WindowContext window{2, AppType::kRemote, {}, bridge::processSymbols(), &clock};
  QWidget overlay;
};

TEST_F(Dialog, OkConfirmsAndStoresWhetherToAskAgain) {
  QCoro::Task<bool> asked = closeConfirmDialog(window);
  QPushButton* ok = button(overlay, 1);
  ASSERT_NE(ok, nullptr);
  QList<QCheckBox*> boxes = overlay.findChildren<QCheckBox*>();
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_TRUE(boxes[0]->isChecked());
  boxes[0]->setChecked(false);
  ok->click();
  EXPECT_TRUE(fake::waitFor(std::move(asked)));
  fake::settle();
  const std::vector<fake::Call> stored = fake::callsOf("wire_main_set_local_option");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].args[0], "enable-confirm-closing-tabs");
  EXPECT_EQ(QString::fromStdString(stored[0].args[1]), bool2option(window, "enable-confirm-closing-tabs", false).value());
}

TEST_F(Dialog, CancelAnswersFalseAndStoresNothing) {
  QCoro::Task<bool> asked = closeConfirmDialog(window);
  QPushButton* cancel = button(overlay, 0);
  ASSERT_NE(cancel, nullptr);
  cancel->click();
  EXPECT_FALSE(fake::waitFor(std::move(asked)));
  EXPECT_TRUE(fake::callsOf("wire_main_set_local_option").empty());
}

}  // namespace
}  // namespace vantor::ui
