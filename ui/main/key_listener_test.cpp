// test-label: ui
// The main window's key listener: only the left Shift key, sent to a widget inside the content,
// sets the peer tab model's Shift state, and every key still reaches its widget.
#include "ui/main/key_listener.h"

#include <QApplication>
#include <QLineEdit>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/peer_tab_model.h"

namespace vantor::ui {
namespace {

constexpr quint32 kXkShiftR = 0xffe2;
constexpr quint32 kX11RightShiftKeycode = 62;

struct Key {
  const char* what;
  Qt::Key key;
  quint32 scanCode;
  quint32 virtualKey;
};

class KeyListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::freshBridge(context);
    model = std::make_unique<PeerTabModel>(context);
    auto* column = new QVBoxLayout(&content);
    column->addWidget(field = new QLineEdit);
    keyListenerBuilder(content, [this] { return model.get(); });
  }
  // Sends the key's press or release to `to`; true when the widget took it.
  bool send(QWidget& to, const Key& k, bool press) {
    QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, k.key, Qt::NoModifier, k.scanCode, k.virtualKey, 0,
                    k.key == Qt::Key_A ? QString("a") : QString());
    QApplication::sendEvent(&to, &event);
    return event.isAccepted();
  }

  QApplication& qt = testkit::qt_application();
  WindowContext context{0, AppType::kMain, {}};
  std::unique_ptr<PeerTabModel> model;
  QWidget content;
  QLineEdit* field = nullptr;
};

TEST_F(KeyListenerTest, OnlyTheLeftShiftInsideTheContentSetsTheShiftState) {
  struct Case {
    Key key;
    bool sets;
  };
  const std::vector<Case> cases{
      {{"left Shift by key symbol", Qt::Key_Shift, 0, kXkShiftL}, true},
      {{"left Shift by key code", Qt::Key_Shift, kX11LeftShiftKeycode, 0}, true},
      {{"left Shift on X11", Qt::Key_Shift, kX11LeftShiftKeycode, kXkShiftL}, true},
      {{"right Shift", Qt::Key_Shift, kX11RightShiftKeycode, kXkShiftR}, false},
      {{"a letter", Qt::Key_A, 38, 'a'}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key.what);
    model->setShiftDown(false);
    send(*field, c.key, true);
    EXPECT_EQ(model->isShiftDown(), c.sets);
    model->setShiftDown(true);
    send(*field, c.key, false);
    EXPECT_EQ(model->isShiftDown(), !c.sets);
  }
}

TEST_F(KeyListenerTest, KeysOutsideTheContentAndWithoutAModelChangeNothing) {
  const Key left{"left Shift", Qt::Key_Shift, kX11LeftShiftKeycode, kXkShiftL};
  QLineEdit elsewhere;
  send(elsewhere, left, true);
  EXPECT_FALSE(model->isShiftDown());

  // The widget still gets its keys: a letter typed into the field lands there.
  send(*field, left, true);
  send(*field, {"a letter", Qt::Key_A, 38, 'a'}, true);
  EXPECT_EQ(field->text(), "a");
  EXPECT_TRUE(model->isShiftDown());

  // The model gone: the listener asks and finds none.
  model.reset();
  send(*field, left, false);
}

}  // namespace
}  // namespace vantor::ui
