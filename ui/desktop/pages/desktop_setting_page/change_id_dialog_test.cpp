// test-label: ui
// The change-ID dialog on the stand-in core: the ID rules and their message, the chips and the
// length counter following the field, and the wait for the core's answer (taken, failed,
// accepted).
#include "ui/desktop/pages/desktop_setting_page/change_id_dialog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include "tests/fixtures/ui_window_fixture.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/platform_model/platform_ffi.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

class ChangeIdTest : public testkit::WindowOnFakeCore {
 protected:
  QWidget* dialog() const { return overlay->findChild<QWidget*>("changeId"); }
  QLineEdit* field() const { return dialog()->findChild<QLineEdit*>("newId"); }
  // The field's error line (hidden while there is none).
  QString error() const {
    for (QLabel* label : dialog()->findChildren<QLabel*>()) {
      if (label->isVisibleTo(dialog()) && label->text().startsWith("Prompt")) return label->text();
    }
    return {};
  }
  QProgressBar* progress() const { return dialog()->findChild<QProgressBar*>(); }
  void type(const QString& text) {
    for (const QChar ch : text) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
      QApplication::sendEvent(field(), &press);
    }
  }
  void ok() {
    dialog()->findChild<QPushButton*>("OK")->click();
    settle();
  }
  static void status(const std::string& answer) {
    fake::scriptReplies("wire_main_get_async_status", {fake::ok({answer})});
  }
};

TEST_F(ChangeIdTest, TheRulesNameWhatAnIdBreaksInTheirOrder) {
  struct Case {
    const char* id;
    const char* message;
  };
  for (const Case& c : {Case{"", "Prompt:  starts with a letter, length 6 to 16, allowed characters"},
                        Case{"abcde", "Prompt:  length 6 to 16"},
                        Case{"1abcdef", "Prompt:  starts with a letter"},
                        Case{"ab.cdef", "Prompt:  allowed characters"},
                        Case{"ab cdef", "Prompt:  allowed characters"},
                        Case{"abcd\xc3\xa9" "f", "Prompt:  allowed characters"},
                        Case{"a_b-c9d", ""},
                        Case{"abcdefghijklmnop", ""},
                        Case{"abcdefghijklmnopq", "Prompt:  length 6 to 16"}}) {
    EXPECT_EQ(changeIdRuleMessage(context, QString::fromUtf8(c.id)), c.message) << c.id;
  }
}

TEST_F(ChangeIdTest, TheChipsAndTheCounterFollowTheTypedId) {
  changeIdDialog(context);
  settle();
  ASSERT_TRUE(dialog());
  const auto kept = [this] {
    std::vector<bool> out;
    for (const char* name : {"rule0", "rule1", "rule2"}) out.push_back(dialog()->findChild<QLabel*>(name)->property("kept").toBool());
    return out;
  };
  auto* count = dialog()->findChild<QLabel*>("idLength");
  EXPECT_EQ(kept(), (std::vector<bool>{false, false, false})) << "an empty field keeps no rule";
  EXPECT_EQ(count->text(), "0/16");
  type("9abc");
  EXPECT_EQ(kept(), (std::vector<bool>{false, false, true}));
  field()->clear();
  type(" abcdef ");
  EXPECT_EQ(kept(), (std::vector<bool>{true, true, true})) << "surrounding spaces do not count";
  EXPECT_EQ(count->text(), "6/16");
  field()->clear();
  type("abcdefghijklmnopqrs");
  EXPECT_EQ(field()->text(), "abcdefghijklmnop") << "a 17th character cannot be typed";
  EXPECT_EQ(count->text(), "16/16");

  // A broken rule is named and nothing goes to the core; the next edit clears the message.
  field()->clear();
  type("abc");
  ok();
  EXPECT_EQ(error(), "Prompt:  length 6 to 16");
  EXPECT_TRUE(fake::callsOf("wire_main_change_id").empty());
  type("d");
  EXPECT_EQ(error(), "");
}

TEST_F(ChangeIdTest, TheDialogWaitsForTheCoreAndShowsItsAnswer) {
  struct Case {
    const char* answer;
    const char* shown;  // none: the dialog closes
  };
  for (const Case& c : {Case{"Not available", "Prompt: Not available"}, Case{"Too frequent", "Prompt: Too frequent"},
                        Case{"Failed to connect to rendezvous server", "Prompt: Failed to connect to rendezvous server"},
                        Case{"", nullptr}}) {
    SCOPED_TRACE(c.answer);
    const size_t before = fake::callsOf("wire_main_change_id").size();
    changeIdDialog(context);
    settle();
    ASSERT_TRUE(dialog());
    type("  myNewId_1 ");
    status(" ");
    ok();
    ASSERT_EQ(fake::callsOf("wire_main_change_id").size(), before + 1);
    EXPECT_EQ(fake::callsOf("wire_main_change_id").back().args, (std::vector<std::string>{"myNewId_1"}));
    EXPECT_TRUE(progress()->isVisibleTo(dialog())) << "still running";
    ok();
    EXPECT_EQ(fake::callsOf("wire_main_change_id").size(), before + 1) << "one change at a time";

    // Asked again every 100 ms until the core's job ends.
    const size_t asked = fake::callsOf("wire_main_get_async_status").size();
    clock.advance(Millis{100});
    settle();
    EXPECT_EQ(fake::callsOf("wire_main_get_async_status").size(), asked + 1);
    status(c.answer);
    clock.advance(Millis{100});
    settle();
    if (!c.shown) {
      EXPECT_FALSE(dialog()) << "accepted: closed";
      continue;
    }
    ASSERT_TRUE(dialog());
    EXPECT_EQ(error(), c.shown);
    EXPECT_FALSE(progress()->isVisibleTo(dialog()));
    EXPECT_EQ(field()->text(), "  myNewId_1 ") << "the typed ID stays for another try";
    status("");
    ok();
    EXPECT_EQ(fake::callsOf("wire_main_change_id").size(), before + 2) << "a second OK tries again";
    EXPECT_FALSE(dialog());
  }
}

TEST_F(ChangeIdTest, CancelWhileWaitingClosesAndStopsAsking) {
  changeIdDialog(context);
  settle();
  type("abcdefg");
  status(" ");
  ok();
  dialog()->findChild<QPushButton*>("Cancel")->click();
  settle();
  EXPECT_FALSE(dialog());
  const size_t asked = fake::callsOf("wire_main_get_async_status").size();
  clock.advance(Millis{500});
  settle();
  EXPECT_EQ(fake::callsOf("wire_main_get_async_status").size(), asked);
}

}  // namespace
}  // namespace vantor::ui
