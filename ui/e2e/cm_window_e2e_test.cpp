// test-label: ui
// The connection manager window on the real core: the window runs in this process on folders of
// its own and serves its "_cm" channel; the test speaks the server process's side of that
// channel (one IPC connection per incoming connection, as `Vantor --server` opens them). A login
// request shows as a card; Accept on the window authorises it at the server's side; switching
// the keyboard off reaches the server as a permission change; chat goes both ways and a line for
// a connection out of view counts on its tab; a finished file job of a file-transfer connection
// shows in the side page's log as "Finished"; Disconnect and Cancel close their connections; a
// connection that ends leaves a card whose Close removes it; with nobody left the empty checks
// count up to closing the window. Screenshots of the waiting and the authorised window.
#include "src/ipc/connection.h"
#include "ui/common/widgets/overlay_dialog.h"
#include "ui/desktop/pages/server_page.h"
#include "ui/models/chat_model.h"
#include "ui/models/ffi.h"
#include "ui/models/platform_model/platform_ffi.h"
#include "ui/models/server_model.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/fixtures/config_home.h"
#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_e2e.h"

namespace vantor::ui {
namespace {

namespace asio = boost::asio;
using ipc::Data;
using namespace std::chrono_literals;

bool waitUntil(const std::function<bool()>& done, int seconds = 20) { return testkit::runLoopUntil(done, seconds); }

void saveScreenshot(QWidget& widget, const QString& name) {
  const QString folder = QCoreApplication::applicationDirPath() + "/" +
                         QFileInfo(QCoreApplication::applicationFilePath()).fileName() + "_output";
  QDir().mkpath(folder);
  EXPECT_TRUE(widget.grab().toImage().save(folder + "/" + name + ".png")) << name.toStdString();
}

// The server process's end of one incoming connection: sends what the server reports and keeps
// what the manager answers. Its IPC runs on a thread of its own.
class ServerSide {
 public:
  ServerSide() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~ServerSide() {
    if (conn_) asio::post(io_, [conn = conn_] { conn->close(); });
    // The reader ends with the closed connection before the thread does.
    work_.reset();
    io_.stop();
    thread_.join();
  }

  bool connect() {
    for (int attempt = 0; attempt < 100 && !conn_; ++attempt) {
      auto made = asio::co_spawn(io_, ipc::connect(1000, "_cm"), asio::use_future).get();
      if (made) {
        conn_ = std::shared_ptr<ipc::IpcConnection>(std::move(*made));
      } else {
        std::this_thread::sleep_for(100ms);
      }
    }
    if (!conn_) return false;
    asio::co_spawn(io_, read(conn_, this), asio::detached);
    return true;
  }
  bool send(Data data) {
    return asio::co_spawn(io_, [](std::shared_ptr<ipc::IpcConnection> conn, Data data) -> ipc::Task<bool> {
             co_return static_cast<bool>(co_await conn->send(data));
           }(conn_, std::move(data)), asio::use_future).get();
  }
  bool login(int id, const std::string& peer, bool authorized, bool fileTransfer = false) {
    Data::Login login{};
    login.id = id;
    login.peer_id = peer;
    login.name = "User " + peer;
    login.authorized = authorized;
    login.is_file_transfer = fileTransfer;
    login.keyboard = login.clipboard = login.file = login.restart = login.audio = true;
    Data data;
    data.value = login;
    return send(std::move(data));
  }
  template <class T>
  bool send(T value) {
    Data data;
    data.value = std::move(value);
    return send(std::move(data));
  }
  // Whether the manager sent a message that `match` accepts.
  bool received(const std::function<bool(const Data&)>& match) {
    std::lock_guard lock(mu_);
    for (const Data& data : received_)
      if (match(data)) return true;
    return false;
  }
  template <class T>
  bool receivedA() {
    return received([](const Data& data) { return std::holds_alternative<T>(data.value); });
  }

 private:
  static ipc::Task<void> read(std::shared_ptr<ipc::IpcConnection> conn, ServerSide* self) {
    for (;;) {
      auto next = co_await conn->next();
      if (!next) co_return;
      if (!*next) continue;
      std::lock_guard lock(self->mu_);
      self->received_.push_back(std::move(**next));
    }
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
  std::shared_ptr<ipc::IpcConnection> conn_;
  std::mutex mu_;
  std::vector<Data> received_;
};

class CmWindowE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::qt_application();
    LaunchState cm;
    cm.windowType = WindowType::kMain;
    cm.desktopType = DesktopType::kCm;
    context.setLaunch(cm);
    QCoro::waitFor(platform.init());
    ASSERT_NE(context.bridge(), nullptr);
    page = std::make_unique<DesktopServerPage>(context, nullptr, &platform);
    OverlayDialogManager::of(context).setOverlayState(page.get());
    page->resize(300, 490);
    page->show();
  }
  void TearDown() override {
    page.reset();
    // The page's bundle stays with the window; it goes before the window's side of the core.
    context.registry().remove<FFI>();
  }

  ServerModel& model() { return ServerModel::of(context); }
  QWidget* cardOf(int id) {
    for (const TabInfo& tab : model().tabController().tabs())
      if (tab.key == QString::number(id)) return tab.page;
    return nullptr;
  }
  template <class W>
  W* onCard(int id, const QString& name) {
    QWidget* card = cardOf(id);
    return card ? card->findChild<W*>(name) : nullptr;
  }
  SessionChatModel& chat() {
    return dynamic_cast<SessionChatModel&>(context.registry().find<FFI>()->chatModel());
  }
  bool hasMessage(const MessageKey& key, const QString& text) {
    const MessageBody* body = chat().conversation(key);
    if (!body) return false;
    for (const ChatMessage& message : body->messages)
      if (message.text == text) return true;
    return false;
  }

  testkit::TempConfigHome home;
  WindowContext context{0, AppType::kCm, {}};
  PlatformFfi platform{context, DeviceInfo{"cm-desk", "cm-guid", QString()}};
  std::unique_ptr<DesktopServerPage> page;
};

TEST_F(CmWindowE2eTest, RequestsAreAcceptedRefusedChattedWithAndClosed) {
  saveScreenshot(*page, "cm_e2e_waiting");
  ServerSide first;
  ASSERT_TRUE(first.connect()) << "the window does not serve _cm";

  // A request: its card; Accept authorises it at the server's side.
  ASSERT_TRUE(first.login(1, "111111111", false));
  ASSERT_TRUE(waitUntil([&] { return onCard<QPushButton>(1, "cm_accept") != nullptr; })) << "no card";
  onCard<QPushButton>(1, "cm_accept")->click();
  EXPECT_TRUE(waitUntil([&] { return first.receivedA<Data::Authorize>(); })) << "Accept did not reach the server";
  ASSERT_TRUE(first.login(1, "111111111", true));  // the server reports the login it let in
  ASSERT_TRUE(waitUntil([&] { return onCard<QPushButton>(1, "cm_disconnect") != nullptr; }));
  EXPECT_EQ(model().clients().size(), 1u) << "waiting and authorised stay one card";

  // The keyboard switched off.
  ASSERT_NE(onCard<QToolButton>(1, "cm_perm_keyboard"), nullptr);
  onCard<QToolButton>(1, "cm_perm_keyboard")->click();
  EXPECT_TRUE(waitUntil([&] {
    return first.received([](const Data& data) {
      auto* change = std::get_if<Data::SwitchPermission>(&data.value);
      return change && change->name == "keyboard" && !change->enabled;
    });
  })) << "the permission change did not reach the server";

  // Chat both ways.
  const MessageKey key{"111111111", 1};
  ASSERT_TRUE(first.send(Data::ChatMessage{"hello manager"}));
  EXPECT_TRUE(waitUntil([&] { return hasMessage(key, "hello manager"); })) << "no chat at the manager";
  chat().changeCurrentKey(key);
  chat().send(ChatMessage{chat().localUser(), QDateTime::currentDateTime(), "hello controller"});
  EXPECT_TRUE(waitUntil([&] {
    return first.received([](const Data& data) {
      auto* line = std::get_if<Data::ChatMessage>(&data.value);
      return line && line->text == "hello controller";
    });
  })) << "no chat at the server";

  // A file-transfer connection takes the selection; a line for the first one while the
  // operator types elsewhere counts on the first one's tab.
  ServerSide files;
  ASSERT_TRUE(files.connect());
  ASSERT_TRUE(files.login(2, "222222222", true, true));
  ASSERT_TRUE(waitUntil([&] { return onCard<QToolButton>(2, "cm_side_toggle") != nullptr; }));
  waitUntil([&] { return model().tabController().selected() == 1; }, 5);
  chat().setInput(ChatInput{.hasFocus = [] { return true; }});
  ASSERT_TRUE(first.send(Data::ChatMessage{"are you there"}));
  EXPECT_TRUE(waitUntil([&] { return model().client(1) && model().client(1)->unreadCount == 1; }));
  auto* badge = page->findChild<QLabel*>("cm_unread_1");
  ASSERT_NE(badge, nullptr);
  EXPECT_TRUE(badge->isVisible());
  EXPECT_EQ(badge->text(), "1");
  chat().setInput(ChatInput{});

  // A finished job in the side page's log.
  const std::string record =
      R"({"connId":2,"id":1,"dataSource":"/home/u/report.pdf","isRemote":true,"totalSize":100,)"
      R"("finishedSize":100,"transferred":100,"done":true,"cancel":false,"error":""})";
  ASSERT_TRUE(files.send(Data::FileTransferLog{{"transfer", record}}));
  // The line opened the side page for the first connection's chat; the file connection's tab
  // shows its log there instead.
  model().jumpTo(2);
  if (!chat().isShowCMSidePage()) onCard<QToolButton>(2, "cm_side_toggle")->click();
  EXPECT_TRUE(waitUntil([&] { return page->width() == 700 && cardOf(2)->isVisible(); })) << "the side page did not open";
  const auto finishedShown = [&] {
    for (QLabel* label : page->manager()->sidePage()->findChildren<QLabel*>())
      if (label->isVisible() && label->text() == "Finished") return true;
    return false;
  };
  EXPECT_TRUE(waitUntil(finishedShown)) << "no finished line in the log";
  saveScreenshot(*page, "cm_e2e_authorised");

  // Disconnect closes the first connection; the server ends it.
  model().jumpTo(1);
  ASSERT_NE(onCard<QPushButton>(1, "cm_disconnect"), nullptr);
  onCard<QPushButton>(1, "cm_disconnect")->click();
  EXPECT_TRUE(waitUntil([&] { return first.receivedA<Data::Close>(); })) << "Disconnect did not reach the server";
  ASSERT_TRUE(first.send(Data::Close{}));
  EXPECT_TRUE(waitUntil([&] { return model().client(1) == nullptr; })) << "the closed card stays";

  // Another request refused with Cancel.
  ServerSide refused;
  ASSERT_TRUE(refused.connect());
  ASSERT_TRUE(refused.login(3, "333333333", false));
  ASSERT_TRUE(waitUntil([&] { return onCard<QPushButton>(3, "cm_cancel") != nullptr; }));
  onCard<QPushButton>(3, "cm_cancel")->click();
  EXPECT_TRUE(waitUntil([&] { return refused.receivedA<Data::Close>(); })) << "Cancel did not reach the server";
  EXPECT_FALSE(refused.receivedA<Data::Authorize>());
  ASSERT_TRUE(refused.send(Data::Close{}));
  EXPECT_TRUE(waitUntil([&] { return model().client(3) == nullptr; })) << "the refused card stays";

  // A connection that drops leaves its card; Close removes it; the empty checks then count.
  ASSERT_TRUE(files.send(Data::Disconnected{}));
  ASSERT_TRUE(waitUntil([&] { return onCard<QPushButton>(2, "cm_close") != nullptr; })) << "no disconnected card";
  onCard<QPushButton>(2, "cm_close")->click();
  EXPECT_TRUE(waitUntil([&] { return model().clients().empty(); })) << "Close left the card";
  EXPECT_TRUE(waitUntil([&] { return model().zeroClientTicks() > ServerModel::kEmptyChecksBeforeClose; }))
      << model().zeroClientTicks();
}

}  // namespace
}  // namespace vantor::ui
