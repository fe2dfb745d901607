// test-label: ui
// The overwrite questions of a file transfer on the manual clock and the stand-in core: one
// dialog for a batch answered "for all conflicts", another batch asked again, a remembered batch
// answered after its drain, Cancel ending the batch, the 100 ms tick, close and a gone model;
// the dialog itself shown through the window's dialog manager.
#include "ui/utils/file_dialog_event_loop.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_session_fixture.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "ui/common/widgets/file_confirm_dialog.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/job_controller.h"

namespace vantor::ui {
namespace {

namespace fake = testing::fake_core;

struct Answer {
  int64_t job;
  std::optional<bool> decision;
};

// The file model's side of a question, as the session's file model answers it: ask unless the
// loop brings an answer, keep a "for all conflicts" answer for the batch, cancel the batch on
// Cancel.
class FakeFileModel final : public FileDialogTarget {
 public:
  FakeFileModel(WindowContext& window, JobController& jobs, FileDialogEventLoop& loop)
      : window_(window), jobs_(jobs), loop_(loop) {}
  JobController& jobController() override { return jobs_; }
  QCoro::Task<> overrideFileConfirm(QVariantMap event, std::optional<bool> overrideConfirm, bool skip) override {
    const int64_t id = event.value("id").toString().toLongLong();
    if (!jobs_.hasTransferConflictJob(id)) {
      ignored.push_back(id);
      co_return;
    }
    std::optional<bool> decision = overrideConfirm;
    if (!decision && !skip) {
      ++dialogs;
      decision = co_await showFileConfirmDialog(window_, "Overwrite", event.value("read_path").toString(), true,
                                                event.value("is_identical") == "true", remember);
    }
    if (decision == false) {
      co_await jobs_.cancelTransferConflictBatch(id);
    } else {
      if (*remember) {
        jobs_.rememberTransferConflictBatch(id, decision);
        loop_.setSkip(decision != true);
      }
      answers.push_back({id, decision});
    }
    if (*remember) loop_.setOverrideConfirm(decision);
  }

  int dialogs = 0;
  std::vector<Answer> answers;
  std::vector<int64_t> ignored;
  std::shared_ptr<bool> remember = std::make_shared<bool>(false);

 private:
  WindowContext& window_;
  JobController& jobs_;
  FileDialogEventLoop& loop_;
};

class FileDialogEventLoopTest : public testkit::SessionOnFakeCore {
 protected:
  void SetUp() override {
    SessionOnFakeCore::SetUp();
    testkit::showDialogOverlay(context, overlay);
    fake::waitFor(loop.onReady());
  }
  void TearDown() override {
    fake::waitFor(loop.close());
    OverlayDialogManager::of(context).dismissAll();
    SessionOnFakeCore::TearDown();
  }
  std::vector<int64_t> batch(int count) {
    std::vector<int64_t> ids;
    for (int i = 0; i < count; ++i) ids.push_back(jobs.addTransferJob("/src/" + QString::number(i), 10, false));
    jobs.registerTransferConflictBatch(ids);
    return ids;
  }
  void conflict(int64_t job, int file = 0) {
    loop.pushEvent(std::make_shared<FileDialogEvent>(
        model, QVariantMap{{"id", QString::number(job)}, {"file_num", QString::number(file)},
                           {"read_path", "/dst/" + QString::number(job) + "-" + QString::number(file)}}));
  }
  void tick() {
    clock.advance(Millis(100));
    fake::settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  QWidget* dialog() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return overlay.findChild<QWidget*>("overwriteDialog");
  }
  // Answers the open dialog with the button, ticking "Do this for all conflicts" first when asked.
  void answer(const char* button, bool forAll) {
    QWidget* shown = dialog();
    ASSERT_NE(shown, nullptr);
    if (forAll) shown->findChild<QCheckBox*>("doThisForAllConflicts")->setChecked(true);
    shown->findChild<QPushButton*>(button)->click();
    fake::settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  QApplication& app = testkit::qt_application();
  QWidget overlay;
  JobController jobs{context, [this] { return session; }, [] { return nullptr; }};
  FileDialogEventLoop loop{clock};
  std::shared_ptr<FakeFileModel> model = std::make_shared<FakeFileModel>(context, jobs, loop);
};

TEST_F(FileDialogEventLoopTest, FiveConflictsOfOneBatchAnsweredForAllShowOneDialog) {
  const std::vector<int64_t> ids = batch(5);
  for (int64_t id : ids) conflict(id);
  tick();
  ASSERT_NE(dialog(), nullptr);
  EXPECT_FALSE(loop.ticking());  // no second drain while the question is open
  EXPECT_EQ(dialog()->findChild<QLabel*>("overwritePath")->text(), "/dst/" + QString::number(ids[0]) + "-0");
  answer("OK", true);
  EXPECT_EQ(model->dialogs, 1);
  ASSERT_EQ(model->answers.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(model->answers[i].job, ids[i]);
    EXPECT_EQ(model->answers[i].decision, true);
  }
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_TRUE(loop.ticking());
  EXPECT_EQ(loop.batchId(), std::nullopt);  // the drain's memory ends with it

  // After the drain a new conflict of the remembered batch is answered without a dialog.
  conflict(ids[2], 1);
  tick();
  EXPECT_EQ(model->dialogs, 1);
  ASSERT_EQ(model->answers.size(), 6u);
  EXPECT_EQ(model->answers[5].decision, true);
}

TEST_F(FileDialogEventLoopTest, AConflictOfAnotherBatchAsksAgain) {
  const std::vector<int64_t> first = batch(2);
  const std::vector<int64_t> second = batch(2);
  conflict(first[0]);
  conflict(second[0]);
  conflict(first[1]);
  conflict(second[1]);
  tick();
  answer("OK", true);  // first batch: overwrite all
  ASSERT_NE(dialog(), nullptr);
  EXPECT_EQ(model->dialogs, 2);
  answer("Skip", false);  // second batch: this one only
  // The first batch's remembered answer covers its second question; the second batch asks again.
  EXPECT_EQ(model->dialogs, 3);
  ASSERT_EQ(model->answers.size(), 3u);
  answer("Skip", true);
  EXPECT_EQ(model->dialogs, 3);
  ASSERT_EQ(model->answers.size(), 4u);
  const std::vector<int64_t> order{first[0], second[0], first[1], second[1]};
  const std::vector<std::optional<bool>> decisions{true, std::nullopt, true, std::nullopt};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(model->answers[i].job, order[i]) << i;
    EXPECT_EQ(model->answers[i].decision, decisions[i]) << i;
  }
}

TEST_F(FileDialogEventLoopTest, CancelEndsTheWholeBatchAndItsOtherQuestions) {
  const std::vector<int64_t> ids = batch(3);
  for (int64_t id : ids) conflict(id);
  tick();
  answer("Cancel", false);
  for (int i = 0; i < 4; ++i) fake::settle();  // the core's three cancels, one after the other
  EXPECT_EQ(model->dialogs, 1);
  EXPECT_TRUE(model->answers.empty());
  EXPECT_EQ(model->ignored, (std::vector<int64_t>{ids[1], ids[2]}));
  for (const JobProgress& row : jobs.jobTable().rows()) EXPECT_EQ(row.err, "cancel");
  EXPECT_EQ(fake::callsOf("wire_session_cancel_job").size(), 3u);
}

TEST_F(FileDialogEventLoopTest, EscapeCancelsAndEnterOverwrites) {
  const std::vector<int64_t> ids = batch(1);
  conflict(ids[0], 0);
  conflict(ids[0], 1);
  tick();
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(dialog(), &enter);
  fake::settle();
  ASSERT_EQ(model->answers.size(), 1u);
  EXPECT_EQ(model->answers[0].decision, true);
  ASSERT_NE(dialog(), nullptr);
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(dialog(), &escape);
  fake::settle();
  EXPECT_EQ(model->answers.size(), 1u);
  EXPECT_EQ(jobs.jobTable().rows()[0].err, "cancel");
}

TEST_F(FileDialogEventLoopTest, AnEventIsTakenAtTheNextTickAndNotAfterClose) {
  const std::vector<int64_t> ids = batch(1);
  *model->remember = true;
  loop.setOverrideConfirm(true);  // what a previous answer left; a new drain starts clean
  clock.advance(Millis(30));
  conflict(ids[0]);
  clock.advance(Millis(69));
  EXPECT_EQ(loop.queued(), 1u);
  clock.advance(Millis(1));
  EXPECT_EQ(loop.queued(), 0u);
  EXPECT_EQ(model->dialogs, 1);
  answer("Skip", false);

  fake::waitFor(loop.onReady());  // again, while ticking: still one timer
  fake::waitFor(loop.close());
  EXPECT_FALSE(loop.ticking());
  conflict(ids[0], 1);
  clock.advance(Millis(1000));
  EXPECT_EQ(loop.queued(), 1u);
  fake::waitFor(loop.onReady());
  clock.advance(Millis(100));
  EXPECT_EQ(loop.queued(), 0u);
  EXPECT_EQ(model->dialogs, 2);
  answer("Skip", false);
}

TEST_F(FileDialogEventLoopTest, AnEventOfAGoneFileModelIsConsumedWithoutEffect) {
  const std::vector<int64_t> ids = batch(1);
  auto gone = std::make_shared<FakeFileModel>(context, jobs, loop);
  loop.pushEvent(std::make_shared<FileDialogEvent>(gone, QVariantMap{{"id", QString::number(ids[0])}}));
  gone.reset();
  tick();
  EXPECT_EQ(loop.queued(), 0u);
  EXPECT_EQ(dialog(), nullptr);
  EXPECT_TRUE(loop.ticking());
}

TEST_F(FileDialogEventLoopTest, TheDialogShowsTheIdenticalTipAndKeepsTheChoice) {
  auto remember = std::make_shared<bool>(true);
  std::optional<std::optional<bool>> result;
  auto asking = [&]() -> QCoro::Task<> {
    result = co_await showFileConfirmDialog(context, "Overwrite", "/dst/a", true, true, remember);
  };
  QCoro::Task<> task = asking();
  EXPECT_FALSE(*remember);  // every dialog starts unticked
  ASSERT_NE(dialog(), nullptr);
  EXPECT_NE(dialog()->findChild<QLabel*>("identicalFileTip"), nullptr);
  EXPECT_GE(dialog()->height(), 100);
  answer("Skip", true);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, std::nullopt);
  EXPECT_TRUE(*remember);

  OverlayDialogManager::of(context).setOverlayState(nullptr);
  std::optional<bool> none = fake::waitFor(showFileConfirmDialog(context, "Overwrite", "/dst/a", false, false, remember));
  EXPECT_EQ(none, std::nullopt);
}

}  // namespace
}  // namespace vantor::ui
