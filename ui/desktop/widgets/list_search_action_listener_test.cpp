// test-label: ui
#include "ui/desktop/widgets/list_search_action_listener.h"

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_testkit.h"

#include <QKeyEvent>
#include <QWidget>

#include <gtest/gtest.h>

namespace vantor::ui {
namespace {

struct Key {
  QString text;
  // The default stays well inside the 1500 ms limit, so only the cases that name a pause test it.
  int pauseMs = 100;  // before the key
};

TEST(ListSearchActionListenerTest, TypedKeysSearchAndAPlainRepeatMovesOn) {
  QApplication& qt = testkit::qt_application();
  (void)qt;
  // In the mixed case "A" is lowered to "a", the next three keys are ignored, and the last "a"
  // comes 400 ms after the first, which makes it a repeat.
  struct Case {
    std::vector<Key> keys;
    std::vector<QString> calls;
  } cases[] = {
      {{{"a"}, {"b"}}, {"search a", "search ab"}},
      {{{"a"}, {"a"}}, {"search a", "next a"}},
      {{{"a"}, {"b", 2000}}, {"search a", "search b"}},
      {{{"a"}, {"b", 1500}}, {"search a", "search ab"}},  // only more than 1.5 s starts anew
      {{{"a"}, {"b"}, {"a"}}, {"search a", "search ab", "search aba"}},
      {{{"A"}, {"\t"}, {QString(QChar(127))}, {""}, {"a"}}, {"search a", "next a"}},
      {{{"é"}, {"É"}}, {"search é", "next é"}},
  };
  for (const Case& c : cases) {
    testkit::ManualUiClock clock;
    TimeoutStringBuffer buffer(clock);
    QWidget list;
    std::vector<QString> calls;
    ListSearchActionListener listener(
        &list, buffer, [&](const QString& text) { calls.push_back("next " + text); },
        [&](const QString& text) { calls.push_back("search " + text); });
    for (const Key& key : c.keys) {
      // Moving the clock by hand makes the pauses exact, so 1500 ms can be tested right at the
      // limit.
      clock.advance(Millis(key.pauseMs));
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, key.text);
      QCoreApplication::sendEvent(&list, &press);
      // The release carries the same text, so a listener that also took releases would record
      // extra calls.
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, key.text);
      QCoreApplication::sendEvent(&list, &release);
    }
    EXPECT_EQ(calls, c.calls) << c.keys.size() << " keys, first " << c.keys[0].text.toStdString();
  }
}

}  // namespace
}  // namespace vantor::ui
