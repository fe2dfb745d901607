// test-label: ui
#include "ui/desktop/widgets/refresh_wrapper.h"

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_testkit.h"

#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

namespace vantor::ui {
namespace {

TEST(RefreshWrapperTest, RebuildMakesTheContentAnewAndLogsTheWindow) {
  QApplication& qt = testkit::qt_application();
  (void)qt;
  int builds = 0, themes = 0;
  const QString model = "kept";  // outside the content: survives
  RefreshWrapper wrapper([&] { return new QLabel(model + QString::number(++builds)); }, std::nullopt,
                         [&] { ++themes; });
  QPointer<QWidget> first = wrapper.content();
  QWidget* inner = new QWidget(wrapper.content());
  EXPECT_EQ(RefreshWrapper::of(inner), &wrapper);

  testkit::QtLogLines log;
  RefreshWrapper::of(inner)->rebuild();
  EXPECT_EQ(builds, 2);
  EXPECT_EQ(themes, 1);
  EXPECT_EQ(static_cast<QLabel*>(wrapper.content())->text(), "kept2");
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());

  RefreshWrapper sub([] { return new QWidget; }, 3);
  sub.rebuild();
  QWidget alone;
  EXPECT_EQ(RefreshWrapper::of(&alone), nullptr);
  EXPECT_EQ(log.lines, (std::vector<QString>{
                           "=====Global State Rebuild (win-main)=====",
                           "=====Global State Rebuild (win-3)=====",
                           "RefreshWrapperState not exists in this context, perhaps RefreshWrapper is not exists?",
                       }));
}

}  // namespace
}  // namespace vantor::ui
