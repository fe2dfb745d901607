// test-label: ui
// The end-of-connection note on the real core, dialling a `Vantor --server` peer, with a
// loopback API server for both sides and a signed-in user on the controlling side: the peer
// records the connection there, its audit GUID reaches the controlling side when the peer
// information arrives, closing asks for the note, and the server gets one PUT {"guid", "note"}.
#include "ui/common/widgets/audit_dialogs.h"
#include "ui/models/ffi.h"
#include "ui/models/model.h"
#include "ui/models/platform_model/platform_ffi.h"

#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QRegularExpression>
#include <QWidget>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <memory>

#include "tests/fixtures/config_home.h"
#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_audit_note.h"
#include "tests/fixtures/ui_e2e.h"
#include "tests/fixtures/ui_http_server.h"
#include "tests/fixtures/ui_peer.h"
#include "tests/fixtures/ui_task_loop.h"

namespace vantor::ui {
namespace {

constexpr const char* kPassword = "Audit-Note-Secret-7";

bool waitUntil(const std::function<bool()>& done) { return testkit::runLoopUntil(done, 90); }

template <class T>
T run(QCoro::Task<T> task) {
  return testkit::resultOr(std::move(task), waitUntil, T(bridge::BridgeError{"TEST", "never finished", {}}));
}

class AuditNoteE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(peer.failure().empty()) << peer.failure();
    ASSERT_TRUE(testkit::setUpRemoteWindow(context, platform, overlay));
    // The peer records each connection, and again once logged in; the GUID answers the
    // controlling side's question for the login session of such a record, an empty one before.
    server.respond = [this](const QByteArray& head) {
      if (head.startsWith("POST /api/audit/conn ")) return testkit::TinyHttpServer::Reply{"200 OK", ""};
      if (head.startsWith("GET /api/audit/conn/active?")) {
        for (size_t i = 0; i < server.heads.size(); ++i) {
          if (!server.heads[i].startsWith("POST /api/audit/conn ")) continue;
          // Read from the text: a 64-bit session id does not survive a JSON double.
          static const QRegularExpression field(R"("session_id"\s*:\s*(\d+))");
          const QString session = field.match(QString::fromUtf8(server.bodies[i])).captured(1);
          if (!session.isEmpty() && head.contains("session_id=" + session.toUtf8() + "&"))
            return testkit::TinyHttpServer::Reply{"200 OK", "\"guid-e2e\""};
        }
        return testkit::TinyHttpServer::Reply{"200 OK", "\"\""};  // not yet: ask again
      }
      if (head.startsWith("PUT /api/audit ")) return testkit::TinyHttpServer::Reply{"200 OK", "{}"};
      return testkit::TinyHttpServer::Reply{"404 Not Found", "{}"};
    };
    bridge::Bridge& core = *context.bridge();
    ASSERT_TRUE(run(core.mainSetOption("api-server", server.url(""))));
    ASSERT_TRUE(run(core.mainSetLocalOption("access_token", "e2e-token")));
    ASSERT_TRUE(run(core.mainSetLocalOption("allow-ask-for-note", "Y")));
  }

  std::vector<std::pair<QByteArray, QByteArray>> puts() const {
    std::vector<std::pair<QByteArray, QByteArray>> found;
    for (size_t i = 0; i < server.heads.size(); ++i)
      if (server.heads[i].startsWith("PUT ")) found.emplace_back(server.heads[i], server.bodies[i]);
    return found;
  }

  QApplication& app = testkit::qt_application();
  testkit::TinyHttpServer server;  // the API server of both sides
  testkit::UiPeer peer{{VANTOR_PROGRAM, VANTOR_CONFIG_TOOL, kPassword, 1280, 480, false,
                        {{"api-server", server.url("").toStdString()}}}};
  testkit::TempConfigHome home;  // the controlling side's
  WindowContext context{1, AppType::kRemote, {}};
  PlatformFfi platform{context, DeviceInfo{"e2e-desk", "e2e-guid", QString()}};
  std::unique_ptr<QWidget> overlay;
};

TEST_F(AuditNoteE2eTest, ClosingAsksForTheNoteAndTheServerGetsOnePut) {
  std::shared_ptr<FFI> session = FFI::create(platform);
  StartOptions options;
  options.password = kPassword;
  session->start(QString::fromStdString(peer.address()), options);
  ASSERT_TRUE(waitUntil([&] { return testkit::shownButton(*overlay, "Continue") != nullptr; }))
      << "no insecure-connection box";
  testkit::shownButton(*overlay, "Continue")->click();
  ASSERT_TRUE(waitUntil([&] { return session->ffiModel().pi().isSet(); })) << "no peer information";
  bridge::Bridge& core = *context.bridge();
  ASSERT_TRUE(waitUntil([&] {
    const BridgeResult<QString> guid = core.sessionGetAuditGuid(session->sessionId());
    return guid && guid.value() == "guid-e2e";
  })) << "the audit GUID never arrived";
  EXPECT_TRUE(allowAskForNoteAtEndOfConnection(session.get(), true));

  std::optional<bool> cancelled;
  QCoro::Task<> closing = [](std::shared_ptr<FFI> s, std::optional<bool>* out) -> QCoro::Task<> {
    QCoro::Task<bool> asked = showConnEndAuditDialogCloseCanceled(std::move(s), std::nullopt);
    *out = co_await asked;
  }(session, &cancelled);
  ASSERT_TRUE(waitUntil([&] { return testkit::noteField(*overlay) != nullptr; })) << "no note dialog";
  testkit::noteField(*overlay)->insertPlainText("all done");
  testkit::noteButton(*overlay, "OK")->click();
  ASSERT_TRUE(waitUntil([&] { return cancelled.has_value(); }));
  EXPECT_FALSE(*cancelled);
  // The update can reach the server after the dialog has closed.
  EXPECT_TRUE(testkit::runLoopUntil([&] { return !puts().empty(); }, 10)) << "no note reached the server";
  testkit::runLoopUntil([] { return false; }, 1);  // a second one would come now
  const auto sent = puts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].first.contains("\r\nAuthorization: Bearer e2e-token\r\n"));
  EXPECT_EQ(QJsonDocument::fromJson(sent[0].second).object(), (QJsonObject{{"guid", "guid-e2e"}, {"note", "all done"}}));
  session->ffiModel().closeConnection(session->id());
  QCoro::waitFor(session->close());
}

}  // namespace
}  // namespace vantor::ui
