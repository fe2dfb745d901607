// test-label: ui
// Server settings: the two forms of an exported configuration, cleaning, the checks that keep
// anything from being stored, the order of the stored options and the log-out on a new API
// server.
#include "ui/common/server_config.h"

#include <gtest/gtest.h>

#include "tests/fixtures/qt_application.h"
#include "tests/fixtures/ui_fake_core_loop.h"
#include "tests/fixtures/ui_shell_fixtures.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {
namespace {

namespace fake = vantor::testing::fake_core;

// The exported form: Base64 of the JSON, written backwards.
QString exported(const QByteArray& json, QByteArray::Base64Options options = QByteArray::Base64Encoding) {
  QString text = QString::fromLatin1(json.toBase64(options));
  std::reverse(text.begin(), text.end());
  return text;
}

TEST(ServerConfigTest, DecodesBothForms) {
  const QByteArray json = R"({"host":"id.example.org","relay":"relay.example.org","api":"https://api.example.org","key":"k+/="})";
  struct Case {
    const char* what;
    QString text;
    bool decodes;
  };
  const std::vector<Case> cases = {
      {"plain JSON", QString::fromUtf8(json), true},
      {"reversed Base64", exported(json), true},
      {"without padding", exported(json, QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals), true},
      {"URL-safe letters", exported(json, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals), true},
      {"Base64 not reversed", QString::fromLatin1(json.toBase64()), false},
      {"a JSON list", "[1,2]", false},
      {"not Base64", "@@@", false},
  };
  for (const Case& c : cases) {
    const std::optional<ServerConfig> config = ServerConfig::decode(c.text);
    ASSERT_EQ(config.has_value(), c.decodes) << c.what;
    if (!config) continue;
    EXPECT_EQ(config->idServer, "id.example.org") << c.what;
    EXPECT_EQ(config->relayServer, "relay.example.org") << c.what;
    EXPECT_EQ(config->apiServer, "https://api.example.org") << c.what;
    EXPECT_EQ(config->key, "k+/=") << c.what;
  }
  const std::optional<ServerConfig> partial = ServerConfig::decode(R"({"host":"h"})");
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->relayServer, "");
}

TEST(ServerConfigTest, EncodingRoundTripsAndRefusesMembersThatAreNoText) {
  const QString empty = ServerConfig{}.encode();
  QByteArray forwards = empty.toLatin1();
  std::reverse(forwards.begin(), forwards.end());
  EXPECT_EQ(QByteArray::fromBase64(forwards, QByteArray::Base64UrlEncoding), R"({"host":"","relay":"","api":"","key":""})");
  const std::optional<ServerConfig> back = ServerConfig::decode(empty);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->idServer, "");

  const ServerConfig config{" rendez-vous.exämple.org ", "relay.example.org", "https://api.example.org", "k+/ü="};
  const std::optional<ServerConfig> decoded = ServerConfig::decode(config.encode());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->idServer, "rendez-vous.exämple.org") << "trimmed, letters kept";
  EXPECT_EQ(decoded->key, "k+/ü=");

  EXPECT_TRUE(ServerConfig::decode(R"({"host":"h","extra":1})"));
  EXPECT_FALSE(ServerConfig::decode(R"({"host":"h","key":5})"));
}

TEST(ServerConfigTest, CleaningDropsOneTrailingSlash) {
  const ServerConfig cleaned = ServerConfig{" id/ ", "relay//", "https://api/", " key "}.cleaned();
  EXPECT_EQ(cleaned.idServer, "id");
  EXPECT_EQ(cleaned.relayServer, "relay/");
  EXPECT_EQ(cleaned.apiServer, "https://api");
  EXPECT_EQ(cleaned.key, "key");
}

class ServerSettingsTest : public ::testing::Test {
 protected:
  void TearDown() override { fake::settle(); }
  std::vector<std::pair<std::string, std::string>> storedOptions() {
    std::vector<std::pair<std::string, std::string>> stored;
    for (const fake::Call& call : fake::callsOf("wire_main_set_option")) stored.emplace_back(call.args[0], call.args[1]);
    return stored;
  }
  bool set(ServerConfig config) { return fake::waitFor(settings.setServerConfig(&form, config)); }

  WindowContext context{0, AppType::kMain, {}};
  bridge::Bridge& bridge_ = testkit::freshBridge(context);
  UserModel user;
  std::vector<QString> toasts;
  ServerSettings settings{bridge_, user,
                          {[](const QString& key) { return "tr(" + key + ")"; },
                           [this](const QString& key) { toasts.push_back(key); }}};
  ServerConfigForm form;
};

TEST_F(ServerSettingsTest, StoresTheFourOptionsInOrderAfterTheChecks) {
  QLineEdit id, relay, api, key;
  form.fields = {&id, &relay, &api, &key};
  ASSERT_TRUE(set({"id.example.org/", "", "http://api.example.org//", " k "}));
  EXPECT_EQ(storedOptions(), (std::vector<std::pair<std::string, std::string>>{
                                 {"custom-rendezvous-server", "id.example.org"},
                                 {"relay-server", ""},
                                 {"api-server", "http://api.example.org/"},
                                 {"key", "k"}}));
  EXPECT_EQ(fake::callsOf("wire_main_test_if_valid_server").size(), 1u) << "an empty relay is not tested";
  EXPECT_EQ(fake::callsOf("wire_main_test_if_valid_server").at(0).args,
            (std::vector<std::string>{"id.example.org", "true"}));
  EXPECT_EQ(id.text(), "id.example.org");
  EXPECT_EQ(key.text(), "k");
}

TEST_F(ServerSettingsTest, RefusalsStoreNothing) {
  fake::scriptReplies("wire_main_test_if_valid_server", {fake::ok({std::string("Invalid ID Server")})});
  EXPECT_FALSE(set({"bad", "", "", ""}));
  EXPECT_EQ(form.errors[0], "tr(Invalid ID Server)");
  fake::scriptReplies("wire_main_test_if_valid_server", {fake::ok({std::string()})});
  for (const char* api : {"ftp://api.example.org", "api.example.org"}) {
    form.errors = {};
    EXPECT_FALSE(set({"", "", api, ""})) << api;
    EXPECT_EQ(form.errors[2], "tr(API Server): tr(invalid_http)");
  }
  EXPECT_TRUE(storedOptions().empty());
  EXPECT_TRUE(set({"", "", "", ""})) << "an empty API server is accepted";
}

// The four options go to the core one at a time; one it refuses (the service went away) takes
// the ones stored before it back to what they were.
TEST_F(ServerSettingsTest, ARefusedStoreLeavesTheServersAsTheyWere) {
  const std::vector<std::pair<std::string, std::string>> held = {
      {"custom-rendezvous-server", "old.example.org"}, {"relay-server", "old-relay.example.org"}, {"api-server", ""},
      {"key", "OLDKEY"}};
  for (const auto& [key, value] : held) fake::scriptSyncFor("wire_main_get_option_sync", {key}, fake::syncText(value));
  fake::scriptRepliesFor("wire_main_set_option", {"api-server", "https://api.example.org"},
                         {fake::error("RESULT_ERROR", "Failed to send the options to the service")});
  EXPECT_FALSE(set({"new.example.org", "relay.example.org", "https://api.example.org", "NEWKEY"}));
  EXPECT_EQ(storedOptions(), (std::vector<std::pair<std::string, std::string>>{
                                 {"custom-rendezvous-server", "new.example.org"},
                                 {"relay-server", "relay.example.org"},
                                 {"api-server", "https://api.example.org"},
                                 {"relay-server", "old-relay.example.org"},
                                 {"custom-rendezvous-server", "old.example.org"}}));

  // The first refused: the core kept everything, nothing to take back.
  fake::reset();
  fake::scriptReplies("wire_main_set_option",
                      {fake::error("RESULT_ERROR", "Failed to send the options to the service")});
  EXPECT_FALSE(set({"new.example.org", "", "", ""}));
  EXPECT_EQ(storedOptions().size(), 1u);
}

TEST_F(ServerSettingsTest, OnlyTheLastCheckReasonsShow) {
  struct Case {
    const char* what;
    ServerConfig config;
    const char* relayAnswer;
    bool stored;
    std::array<QString, 3> errors;
  };
  const std::vector<Case> cases = {
      {"all pass", {"id.example.org", "relay.example.org", "https://api.example.org", ""}, "", true, {}},
      {"the relay fails", {"id.example.org", "relay.example.org", "", ""}, "Invalid Relay Server", false,
       {QString(), "tr(Invalid Relay Server)", QString()}},
      {"the API server fails", {"id.example.org", "", "ftp://api.example.org", ""}, "", false,
       {QString(), QString(), "tr(API Server): tr(invalid_http)"}},
  };
  for (const Case& c : cases) {
    fake::reset();
    fake::scriptReplies("wire_main_test_if_valid_server", {fake::ok({std::string()})});
    fake::scriptRepliesFor("wire_main_test_if_valid_server", {"relay.example.org", "true"},
                           {fake::ok({std::string(c.relayAnswer)})});
    // What an earlier OK or import left under the fields.
    form.errors = {"old ID reason", "old relay reason", "old API reason"};
    EXPECT_EQ(set(c.config), c.stored) << c.what;
    const auto shown = [](const std::array<QString, 3>& errors) {
      return QStringList(errors.begin(), errors.end()).join(" | ").toStdString();
    };
    EXPECT_EQ(shown(form.errors), shown(c.errors)) << c.what;
  }
}

TEST_F(ServerSettingsTest, ANewApiServerLogsTheUserOut) {
  // The API server is read before and after storing; the test answers each read itself.
  auto run = [&](std::string before, std::string after) {
    fake::reset();
    fake::scriptReplies("wire_main_get_api_server", {});
    std::optional<bool> done;
    QCoro::Task<> keeper = [](ServerSettings& s, ServerConfigForm& f, std::optional<bool>& out) -> QCoro::Task<> {
      QCoro::Task<bool> stored = s.setServerConfig(&f, {"", "", "https://new", ""});
      out = co_await stored;
    }(settings, form, done);
    size_t reads = 0;
    for (const std::string& answer : {before, after}) {
      while (fake::callsOf("wire_main_get_api_server").size() <= reads) fake::settle();
      fake::post(fake::callsOf("wire_main_get_api_server").at(reads++).port, fake::ok({answer}));
    }
    while (!done) fake::settle();
    EXPECT_TRUE(*done);
  };
  user.setUserName("ann");
  run("https://new", "https://new");
  EXPECT_TRUE(user.isLogin()) << "the same server";
  run("", "https://new");
  EXPECT_TRUE(user.isLogin()) << "no server before";
  run("https://old", "https://new");
  EXPECT_FALSE(user.isLogin());
}

TEST_F(ServerSettingsTest, ImportTellsTheOutcome) {
  EXPECT_FALSE(settings.importConfig(&form, "  "));
  EXPECT_FALSE(settings.importConfig(&form, "nonsense"));
  EXPECT_TRUE(settings.importConfig(&form, R"({"relay":"r"})")) << "decoded, but no ID server";
  EXPECT_EQ(toasts, (std::vector<QString>{"Clipboard is empty", "Invalid server configuration",
                                          "Invalid server configuration"}));
  EXPECT_TRUE(storedOptions().empty());
  toasts.clear();
  const std::optional<ServerConfig> config = settings.importConfig(&form, exported(R"({"host":"id.example.org"})"));
  ASSERT_TRUE(config);
  EXPECT_TRUE(toasts.empty()) << "the toast follows the storing";
  while (toasts.empty()) fake::settle();
  EXPECT_EQ(toasts, std::vector<QString>{"Import server configuration successfully"});
  EXPECT_EQ(storedOptions().at(0), (std::pair<std::string, std::string>{"custom-rendezvous-server", "id.example.org"}));
}

}  // namespace
}  // namespace vantor::ui
