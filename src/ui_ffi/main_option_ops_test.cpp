// test-label: api
// Main window options without a "--server" process (the IPC client then keeps ordinary options
// locally but refuses trusted-device policy changes): the checks before anything is sent, a
// refused push is the operation's error, the value written last is the one kept, option text
// that is no JSON object is refused, and the environment rules.
#include "src/ipc/data.h"
#include "src/ui_ffi/operations.h"
#include "src/ui_ffi/session_ops.h"
#include "src/ui_session_interface/registry.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/held_workers.h"
#include "tests/fixtures/ipc_server.h"
#include "tests/fixtures/port_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace vantor::ui_ffi {
namespace {

using nlohmann::json;
using testkit::PortCapture;
using namespace std::chrono_literals;

using namespace testkit::wire_calls;
std::string error_of(const json& r) { return r.is_array() && r.size() > 2 && r[0] == 1 ? r[2].get<std::string>() : ""; }

class MainOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    PortCapture::instance().clear();
    vantor_set_post_routine(&PortCapture::routine);
    replace_ui_options({});
  }
  int64_t port_ = 13000;
  testkit::TempConfigHome home_;
};

TEST_F(MainOptions, WritesFailWhenTheServiceCannotTakeThem) {
  struct Case {
    const char* key;
    const char* value;
    const char* error;  // empty: success
  } cases[] = {
      {"trusted-device-expiration-days", "14", "Invalid trusted-device expiration period"},
      {"trusted-device-expiration-days", "30", "The host is unavailable; authentication settings were not changed"},
      {"2fa", "secret-base32", "The host is unavailable; authentication settings were not changed"},
      {"trusted-device-expiration-days", "", ""},
      {"custom-rendezvous-server", "rs.example:21116", ""},
      {"audio-input", "Mic", ""},
      {"allow-insecure-tls-fallback", "Y", ""},
  };
  testkit::LogCapture logs;
  for (const auto& c : cases) {
    const json r = reply(port_++, [&](int64_t p) { wire_main_set_option(p, text(c.key), text(c.value)); });
    EXPECT_EQ(error_of(r), c.error) << c.key << "=" << c.value << ": " << r;
  }
  EXPECT_EQ(logs.count("restart the audio service, freezing now..."), 1u);
  // An ordinary key is cached before the push; a policy key is not taken unconfirmed.
  EXPECT_EQ(sync(wire_main_get_option_sync(text("custom-rendezvous-server"))), json::array({"rs.example:21116", true}));
  EXPECT_EQ(sync(wire_main_get_option_sync(text("trusted-device-expiration-days"))), json::array({"", true}));
  EXPECT_EQ(reply(port_++, [](int64_t p) { wire_main_get_options(p); }),
            json::array({0, R"({"allow-insecure-tls-fallback":"Y","audio-input":"Mic","custom-rendezvous-server":"rs.example:21116"})"}));
}

TEST_F(MainOptions, CacheReadsAndChanges) {
  auto get = [](const char* key) { return sync(wire_main_get_option_sync(text(key))); };
  auto set = [&](const char* key, const char* value) {
    return reply(port_++, [&](int64_t p) { wire_main_set_option(p, text(key), text(value)); });
  };
  EXPECT_EQ(get("no-such-option"), json::array({"", true}));
  EXPECT_EQ(set("b", "1"), json::array({0, nullptr}));
  EXPECT_EQ(set("a", "2"), json::array({0, nullptr}));
  EXPECT_EQ(reply(port_++, [](int64_t p) { wire_main_get_options(p); }), json::array({0, R"({"a":"2","b":"1"})"}));
  // An empty value removes the key.
  EXPECT_EQ(set("b", ""), json::array({0, nullptr}));
  EXPECT_EQ(sync(wire_main_get_options_sync()), json::array({R"({"a":"2"})", true}));
  // Without installed units "stop-service" is an ordinary option, like every other spelling.
  for (const char* value : {"Y", "y", "YY"}) {
    EXPECT_EQ(set("stop-service", value), json::array({0, nullptr})) << value;
    EXPECT_EQ(get("stop-service"), json::array({value, true}));
  }
  // Only the listed periods, written as they are listed.
  for (const char* value : {"14", "007", "-1", " 7"}) {
    EXPECT_EQ(error_of(set("trusted-device-expiration-days", value)), "Invalid trusted-device expiration period")
        << value;
  }
  EXPECT_EQ(get("trusted-device-expiration-days"), json::array({"", true}));
}

// A "--server" process that refuses every write: the option reads back what it held before, a
// value or none, and the change is the operation's error.
TEST_F(MainOptions, AChangeTheServiceRefusedIsNotReadBack) {
  testkit::IpcResponder server([](const ipc::Data& d) -> testkit::IpcAnswer {
    const auto* o = std::get_if<ipc::Data::Options>(&d.value);
    if (!o || !o->value) return {};
    ipc::Data refused;
    refused.value = ipc::Data::SecurityConfigError{"refused by the service"};
    return testkit::answer_with(std::move(refused));
  });
  replace_ui_options({{"allow-websocket", "Y"}});
  struct Case {
    const char* key;
    const char* value;
    json before;
  } cases[] = {
      {"allow-websocket", "", json::array({"Y", true})},
      {"allow-websocket", "N", json::array({"Y", true})},
      {"disable-udp", "Y", json::array({"", true})},
  };
  for (const auto& c : cases) {
    const json r = reply(port_++, [&](int64_t p) { wire_main_set_option(p, text(c.key), text(c.value)); });
    EXPECT_NE(error_of(r).find("refused by the service"), std::string::npos) << c.key << "=" << c.value << ": " << r;
    EXPECT_EQ(sync(wire_main_get_option_sync(text(c.key))), c.before) << c.key << "=" << c.value;
  }
  EXPECT_EQ(sync(wire_main_get_options_sync()), json::array({R"({"allow-websocket":"Y"})", true}));
}

// A switch flipped quickly is written without waiting for the answer: the option keeps the value
// written last, also when slow calls held every worker while the writes were queued.
TEST_F(MainOptions, AnOptionKeepsTheValueWrittenLast) {
  constexpr int kRounds = 50, kWritesPerRound = 8;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string last = round % 2 ? "Y" : "N";
    ASSERT_TRUE(testkit::call_while_workers_held(kWritesPerRound, [&](int64_t port, int n) {
      const int left = kWritesPerRound - 1 - n;  // the last write, left 0, writes `last`
      wire_main_set_option(port, text("enable-keyboard"), text(left % 2 == 0 ? last : last == "Y" ? "N" : "Y"));
    }));
    ASSERT_EQ(sync(wire_main_get_option_sync(text("enable-keyboard"))), json::array({last, true}));
  }
}

TEST_F(MainOptions, OptionTextMustBeAJsonObjectOfTexts) {
  struct Case {
    const char* json_text;
    const char* error_prefix;  // empty: success
  } cases[] = {
      {"not json", "Options are not a JSON object"},
      {"[1,2]", "Options are not a JSON object"},
      {R"({"a":1})", "Option a is not a text"},
      {"{}", ""},
      {R"({"enable-trusted-devices":"Y"})", "The host is unavailable; authentication settings were not changed"},
      {R"({"a":"b"})", ""},
  };
  for (const auto& c : cases) {
    const json r = reply(port_++, [&](int64_t p) { wire_main_set_options(p, text(c.json_text)); });
    if (*c.error_prefix) {
      EXPECT_TRUE(error_of(r).starts_with(c.error_prefix)) << c.json_text << ": " << r;
    } else {
      EXPECT_EQ(r, json::array({0, nullptr})) << c.json_text;
    }
  }
}

TEST_F(MainOptions, EnvironmentRules) {
  testkit::LogCapture logs;
  ::unsetenv("VANTOR_TEST_ENV");
  EXPECT_EQ(sync(wire_main_set_env(text("VANTOR_TEST_ENV"), text("one"))), json::array({nullptr, true}));
  EXPECT_EQ(sync(wire_main_get_env(text("VANTOR_TEST_ENV"))), json::array({"one", true}));
  EXPECT_EQ(sync(wire_main_set_env(text(""), text("x"))), json::array({nullptr, true}));
  EXPECT_EQ(sync(wire_main_set_env(text("A=B"), text("x"))), json::array({nullptr, true}));
  EXPECT_EQ(sync(wire_main_set_env(text("VANTOR_TEST_ENV"), text(std::string("t\0wo", 4)))), json::array({nullptr, true}));
  EXPECT_EQ(logs.count("Invalid environment variable key: A=B"), 1u);
  EXPECT_EQ(logs.count(std::string("Invalid environment variable value: t\0wo", 40)), 1u);
  EXPECT_EQ(sync(wire_main_get_env(text("VANTOR_TEST_ENV"))), json::array({"one", true}));
  ::setenv("VANTOR_TEST_ENV", "\xff\xfe", 1);
  EXPECT_EQ(sync(wire_main_get_env(text("VANTOR_TEST_ENV"))), json::array({"", true}));
  EXPECT_EQ(sync(wire_main_set_env(text("VANTOR_TEST_ENV"), nullptr)), json::array({nullptr, true}));
  EXPECT_EQ(std::getenv("VANTOR_TEST_ENV"), nullptr);
  EXPECT_EQ(reply(port_++, [](int64_t p) { wire_main_get_error(p); }), json::array({0, ""}));
}


TEST_F(MainOptions, TextureRenderReachesOnlyVideoSessions) {
  auto uuid = [](uint8_t n) {
    auto* l = new_uint_8_list_0(16);
    std::memset(l->ptr, n, 16);
    return l;
  };
  auto find = [](uint8_t n) {
    ui_session_interface::SessionId id;
    id.bytes.fill(n);
    return find_session(id);
  };
  // A desktop, a camera and a file-transfer session, none connected.
  struct Added {
    uint8_t id;
    const char* peer;
    bool file_transfer, camera, follows;
  } added[] = {{0x31, "tex-desktop", false, false, true},
               {0x32, "tex-camera", false, true, true},
               {0x33, "tex-files", true, false, false}};
  for (const auto& a : added) {
    ASSERT_EQ(sync(wire_session_add_sync(uuid(a.id), text(a.peer), a.file_transfer, a.camera, false, false, false,
                                         text(""), false, text(""), false, nullptr, text(""))),
              json::array({"", true}));
  }
  for (const char* v : {"Y", "N"}) {
    EXPECT_EQ(reply(port_++, [&](int64_t p) { wire_main_set_local_option(p, text("use-texture-render"), text(v)); }),
              json::array({0, nullptr}));
    EXPECT_EQ(sync(wire_main_get_local_option(text("use-texture-render"))), json::array({v, true}));
    for (const auto& a : added) {
      auto ref = find(a.id);
      ASSERT_TRUE(ref) << a.peer;
      // The file-transfer sink keeps what it read when it was made ("N" by default).
      EXPECT_EQ(ref->sink->use_texture_render(), a.follows && std::string(v) == "Y") << a.peer << " " << v;
    }
  }
  for (const auto& a : added) reply(port_++, [&](int64_t p) { wire_session_close(p, uuid(a.id)); });
}

}  // namespace
}  // namespace vantor::ui_ffi
