// test-label: api
// The main window's identity, password, status and network-setting operations through their
// exports: against a scripted "--server" main channel and with none running (the fallbacks),
// the status cells the watcher fills (and what an option change pushes once its link dropped),
// and the user defaults file.
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "src/common/api_server.h"
#include "src/ipc/data.h"
#include "src/ui_cm_interface/clients.h"
#include "src/ui_ffi/main_status.h"
#include "src/ui_ffi/operations.h"
#include "src/ui_ffi/session_ops.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/held_workers.h"
#include "tests/fixtures/ipc_server.h"
#include "tests/fixtures/port_capture.h"
#include "tests/fixtures/test_rendezvous_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace vantor::ui_ffi {
namespace {

namespace cfg = zqh_common::config;
using cfg::Config;
using ipc::Data;
using nlohmann::json;
using testkit::PortCapture;
using namespace testkit::wire_calls;

Data config_message(std::string name, std::optional<std::string> value) {
  Data d;
  d.value = Data::Config{{std::move(name), std::move(value)}};
  return d;
}
const std::string& config_name(const Data& d) { return std::get<0>(std::get<Data::Config>(d.value).value); }
std::string text_of(const json& sync_result) { return sync_result.at(0).get<std::string>(); }

class MainIdentity : public ::testing::Test {
 protected:
  void SetUp() override {
    PortCapture::instance().clear();
    vantor_set_post_routine(&PortCapture::routine);
    replace_ui_options({});
  }
  template <class F>
  json value_of(F&& call) {
    const json r = reply(port_++, std::forward<F>(call));
    EXPECT_EQ(r.at(0), 0) << r;
    return r.at(1);
  }
  int64_t port_ = 15000;
  testkit::TempConfigHome home_;
};

TEST_F(MainIdentity, PermanentPasswordIsAnsweredByTheServiceAndNeverLogged) {
  const std::string secret = "Correct-Horse-42";
  testkit::LogCapture logs;
  struct Case {
    const char* name;
    bool disabled;
    bool server;
    const char* answer;  // the service's answer to the change
    bool result;
    size_t sent;  // change requests that reached the service
  } cases[] = {
      {"accepted", false, true, "Y", true, 1},
      {"refused", false, true, "N", false, 1},
      {"changing disabled", true, true, "Y", false, 0},
      {"no service", false, false, "", false, 0},
  };
  for (const auto& c : cases) {
    cfg::BUILTIN_SETTINGS.set("disable-change-permanent-password", c.disabled ? "Y" : "N");
    std::optional<testkit::IpcResponder> service;
    if (c.server) {
      service.emplace([&](const Data& d) {
        return config_name(d) == "permanent-password" ? testkit::answer_with(config_message("permanent-password", c.answer))
                                                      : testkit::answer_with(config_message(config_name(d), std::nullopt));
      });
    }
    EXPECT_EQ(value_of([&](int64_t p) { wire_main_set_permanent_password_with_result(p, text(secret)); }), c.result)
        << c.name;
    if (service) {
      size_t sent = 0;
      for (const auto& d : service->received()) sent += config_name(d) == "permanent-password";
      EXPECT_EQ(sent, c.sent) << c.name;
    }
  }
  EXPECT_EQ(logs.count("Failed to set permanent password via IPC: "), 1u);
  EXPECT_EQ(logs.count(secret), 0u);
}

TEST_F(MainIdentity, UnlockPinPrefersTheServiceAndChecksItsLength) {
  Config::set_unlock_pin("4321");
  // No service: the local PIN.
  EXPECT_EQ(sync(wire_main_get_unlock_pin()), json::array({"4321", true}));
  {
    testkit::IpcResponder service([](const Data& d) {
      return testkit::answer_with(config_message(config_name(d), config_name(d) == "unlock-pin" ? "9876" : ""));
    });
    EXPECT_EQ(sync(wire_main_get_unlock_pin()), json::array({"9876", true}));
  }
  // The service's answer replaced the local PIN.
  EXPECT_EQ(Config::get_unlock_pin(), "9876");

  struct Case {
    std::string pin;
    bool stored;  // else refused with a length text
    std::string kept;
  } cases[] = {
      {"12", false, "9876"},
      {std::string(129, '7'), false, "9876"},
      {"  2468 ", true, "2468"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", true, "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},  // four letters, eight bytes
      {"", true, ""},
  };
  testkit::IpcResponder service([](const Data&) { return testkit::IpcAnswer{}; });
  for (const auto& c : cases) {
    const std::string got = text_of(sync(wire_main_set_unlock_pin(text(c.pin))));
    if (c.stored) {
      EXPECT_EQ(got, "") << c.pin;
    } else {
      EXPECT_TRUE(got.starts_with("Requires at least") || got == "No more than 128 characters") << c.pin << ": " << got;
    }
    EXPECT_EQ(Config::get_unlock_pin(), c.kept) << c.pin;
  }
  size_t sent = 0;
  for (const auto& d : service.received(3)) sent += config_name(d) == "unlock-pin";
  EXPECT_EQ(sent, 3u);
}

TEST_F(MainIdentity, UnlockPinThatCannotReachTheServiceIsAnError) {
  const std::string got = text_of(sync(wire_main_set_unlock_pin(text("5555"))));
  EXPECT_FALSE(got.empty());
  EXPECT_EQ(got.find("5555"), std::string::npos) << got;
}

TEST_F(MainIdentity, ServiceValuesAndTheirFallbacks) {
  // No service: the local ID, no fingerprint, the temporary-password request only dropped.
  EXPECT_EQ(value_of([](int64_t p) { wire_main_get_my_id(p); }), Config::get_id());
  EXPECT_EQ(value_of([](int64_t p) { wire_main_get_fingerprint(p); }), "");
  EXPECT_EQ(value_of([](int64_t p) { wire_main_update_temporary_password(p); }), nullptr);
  const std::string uuid = value_of([](int64_t p) { wire_main_get_uuid(p); });
  EXPECT_FALSE(uuid.empty());

  testkit::IpcResponder service([](const Data& d) {
    const auto& name = config_name(d);
    if (name == "fingerprint") return testkit::answer_with(config_message(name, "ab cd ef"));
    if (name == "temporary-password") return testkit::IpcAnswer{};
    return testkit::answer_with(config_message(name, std::nullopt));
  });
  EXPECT_EQ(value_of([](int64_t p) { wire_main_get_fingerprint(p); }), "ab cd ef");
  EXPECT_EQ(value_of([](int64_t p) { wire_main_update_temporary_password(p); }), nullptr);
  bool asked_new = false;
  for (const auto& d : service.received(2)) {
    if (config_name(d) == "temporary-password") {
      asked_new = true;
      EXPECT_EQ(std::get<1>(std::get<Data::Config>(d.value).value), std::optional<std::string>(""));
    }
  }
  EXPECT_TRUE(asked_new);
}

TEST_F(MainIdentity, StatusCellsAndTheWatcherStart) {
  EXPECT_EQ(value_of([](int64_t p) { wire_main_get_connect_status(p); }),
            R"({"status_num":0,"mouse_time":0,"video_conn_count":0})");
  set_ui_status({-1, 1700000000123, 2});
  EXPECT_EQ(value_of([](int64_t p) { wire_main_get_connect_status(p); }),
            R"({"status_num":-1,"mouse_time":1700000000123,"video_conn_count":2})");
  set_ui_status({});

  std::atomic<int> starts{0};
  SERVER_STATUS_SENDER->set_starter([&] { ++starts; });
  for (int i = 0; i < 3; ++i) value_of([](int64_t p) { wire_main_check_connect_status(p); });
  EXPECT_EQ(starts.load(), 1);
  SERVER_STATUS_SENDER->set_starter({});

  EXPECT_EQ(value_of([](int64_t p) { wire_option_synced(p); }), false);
  set_server_options_synced(true);
  EXPECT_EQ(value_of([](int64_t p) { wire_option_synced(p); }), true);
  set_server_options_synced(false);

  set_ui_temporary_password("tmp-pass");
  EXPECT_EQ(value_of([](int64_t p) { wire_main_get_temporary_password(p); }), "tmp-pass");
  set_ui_temporary_password("");

  // Entries stay for the process: a URL of its own for each run.
  static int run = 0;
  const std::string url = "https://a.example/x" + std::to_string(run++);
  EXPECT_EQ(value_of([&](int64_t p) { wire_main_get_http_status(p, text(url)); }), nullptr);
  set_async_http_status(url, " ");
  EXPECT_EQ(value_of([&](int64_t p) { wire_main_get_http_status(p, text(url)); }), " ");
  // A request through the core fills the slot this reads: a refused connection ends with its
  // error text in place of the single space.
  const std::string refused = "http://127.0.0.1:1/api/currentUser?run=" + std::to_string(run);
  value_of([&](int64_t p) { wire_main_http_request(p, text(refused), text("get"), nullptr, text("{}")); });
  json answer = value_of([&](int64_t p) { wire_main_get_http_status(p, text(refused)); });
  ASSERT_TRUE(answer.is_string());
  for (int round = 0; round < 200 && answer == " "; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    answer = value_of([&](int64_t p) { wire_main_get_http_status(p, text(refused)); });
  }
  ASSERT_TRUE(answer.is_string());
  EXPECT_NE(answer, " ") << "the request never ended";
  EXPECT_FALSE(answer.get<std::string>().empty());
  ASYNC_STATUS->set("Too frequent");
  EXPECT_EQ(value_of([](int64_t p) { wire_main_get_async_status(p); }), "Too frequent");
  ASYNC_STATUS->set("");
}

TEST_F(MainIdentity, ProxyIsStoredFirstAndClearedByAnEmptyAddress) {
  testkit::LogCapture logs;
  // No service: the proxy is kept locally, the failed send is dropped.
  EXPECT_EQ(value_of([](int64_t p) { wire_main_set_socks(p, text("127.0.0.1:1080"), text("user"), text("proxy-secret")); }),
            nullptr);
  EXPECT_EQ(value_of([](int64_t p) { wire_main_get_proxy_status(p); }), true);
  EXPECT_EQ(value_of([](int64_t p) { wire_main_get_socks(p); }), json::array({"127.0.0.1:1080", "user", "proxy-secret"}));
  EXPECT_EQ(value_of([](int64_t p) { wire_main_set_socks(p, text(""), text("user"), text("x")); }), nullptr);
  EXPECT_EQ(value_of([](int64_t p) { wire_main_get_proxy_status(p); }), false);
  EXPECT_EQ(value_of([](int64_t p) { wire_main_get_socks(p); }), json::array());
  EXPECT_EQ(logs.count("proxy-secret"), 0u);
}

TEST_F(MainIdentity, ServerAddressTestCompletesThePort) {
  struct Case {
    const char* server;
    bool with_proxy;
    bool usable;
  } cases[] = {
      {"127.0.0.1", false, true},
      {"2001:db8::1", false, true},  // bracketed, port 0
      {"127.0.0.1:21116", false, true},
      {"127.0.0.1:no-such-port-name", false, false},
  };
  for (const auto& c : cases) {
    const std::string got =
        value_of([&](int64_t p) { wire_main_test_if_valid_server(p, text(c.server), c.with_proxy); });
    EXPECT_EQ(got.empty(), c.usable) << c.server << ": " << got;
  }
}

TEST_F(MainIdentity, PublicServerFollowsTheCachedRendezvousOption) {
  // Without the option only a rendezvous server built into the client counts.
  const bool builtin = !common::get_custom_rendezvous_server("").empty();
  EXPECT_EQ(value_of([](int64_t p) { wire_main_is_using_public_server(p); }), !builtin);
  replace_ui_options({{"custom-rendezvous-server", "rs.example"}});
  EXPECT_EQ(value_of([](int64_t p) { wire_main_is_using_public_server(p); }), false);
  const std::string api = value_of([](int64_t p) { wire_main_get_api_server(p); });
  EXPECT_NE(api.find("rs.example"), std::string::npos) << api;
  replace_ui_options({{"custom-rendezvous-server", "rs.example"}, {"api-server", "https://api.example"}});
  EXPECT_EQ(value_of([](int64_t p) { wire_main_get_api_server(p); }), "https://api.example");
}

TEST_F(MainIdentity, UserDefaultsAreValidatedAndDefaultsNotStored) {
  struct Case {
    const char* key;
    const char* value;
    const char* read;
    bool stored;
  } cases[] = {
      {"view_style", "adaptive", "adaptive", true},
      {"scroll_style", "sideways", "scrollauto", true},
      {"image_quality", "balanced", "balanced", false},  // the configured default is not stored
      {"keyboard_mode", "legacy", "map", false},         // overridden
      {"custom-fps", "240", "30", true},
      {"custom-fps", "60", "60", true},
      {"trackpad-speed", "5", "100", true},
      {"codec-preference", "", "auto", false},
  };
  cfg::DEFAULT_DISPLAY_SETTINGS.set("image_quality", "balanced");
  cfg::OVERRIDE_DISPLAY_SETTINGS.set("keyboard_mode", "map");
  for (const auto& c : cases) {
    EXPECT_EQ(value_of([&](int64_t p) { wire_main_set_user_default_option(p, text(c.key), text(c.value)); }), nullptr);
    EXPECT_EQ(sync(wire_main_get_user_default_option(text(c.key))), json::array({c.read, true})) << c.key;
    EXPECT_EQ(cfg::UserDefaultConfig::load().options.contains(c.key), c.stored) << c.key << "=" << c.value;
  }
}


// Writes of different defaults run on the workers side by side (a tab's quality and frame rate
// stored together as it closes): none of them takes another's away.
TEST_F(MainIdentity, UserDefaultsWrittenTogetherAreAllKept) {
  constexpr int kRounds = 10, kKeys = 8;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string value = std::to_string(100 + round);
    ASSERT_TRUE(testkit::call_while_workers_held(kKeys, [&](int64_t port, int n) {
      wire_main_set_user_default_option(port, text("together-" + std::to_string(n)), text(value));
    }));
    const auto stored = cfg::UserDefaultConfig::load().options;
    for (int n = 0; n < kKeys; ++n) {
      const auto it = stored.find("together-" + std::to_string(n));
      ASSERT_NE(it, stored.end()) << n;
      EXPECT_EQ(it->second, value) << n;
    }
  }
}

TEST_F(MainIdentity, IdChangeAsksEveryServerAndReportsByStatus) {
  using R = zqh::RegisterPkResponse;
  std::atomic<int> answer{R::OK};
  testkit::TestRendezvousServer::Options options;
  options.mode = testkit::TestRendezvousServer::Mode::Rendezvous;
  options.register_pk_result = [&](const zqh::RegisterPk&) -> std::optional<R::Result> {
    return static_cast<R::Result>(answer.load());
  };
  testkit::TestRendezvousServer rv(options);
  Config::set_option("key", rv.key_base64());
  const std::string old_id = Config::get_id();

  // The status the UI polls: a blank while the change runs, then its result.
  auto change = [&](const std::string& new_id) {
    EXPECT_EQ(value_of([&](int64_t p) { wire_main_change_id(p, text(new_id)); }), nullptr);
    std::string status = " ";
    for (int i = 0; i < 3000 && status == " "; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      status = value_of([](int64_t p) { wire_main_get_async_status(p); }).get<std::string>();
    }
    return status;
  };
  struct Case {
    const char* servers;
    int answer;
    const char* new_id;
    const char* status;
  } cases[] = {
      {"", R::OK, "1digitfirst", "Invalid format"},
      {"", R::OK, "short", "Invalid format"},
      {"rv", R::OK, "newid-one", ""},
      {"rv", R::ID_EXISTS, "newid-two", "Not available"},
      {"rv", R::TOO_FREQUENT, "newid-two", "Too frequent"},
      {"rv", R::NOT_SUPPORT, "newid-two", "server_not_support"},
      {"rv", R::SERVER_ERROR, "newid-two", "Server error"},
      {"rv", R::NOT_DEPLOYED, "newid-two", "Unknown error"},
      {"rv,closed", R::OK, "newid-three", "Failed to connect to rendezvous server"},
  };
  std::mutex list_mutex;
  std::string list;  // what the service names as its rendezvous servers
  testkit::IpcResponder service([&](const Data& d) {
    const auto& name = config_name(d);
    if (name == "rendezvous_servers") {
      std::lock_guard lock(list_mutex);
      return testkit::answer_with(config_message(name, list));
    }
    if (name == "id" && std::get<1>(std::get<Data::Config>(d.value).value)) return testkit::IpcAnswer{};  // the new id
    return testkit::answer_with(config_message(name, std::nullopt));
  });
  for (const auto& c : cases) {
    answer = c.answer;
    {
      std::lock_guard lock(list_mutex);
      list = std::string(c.servers) == "rv,closed" ? rv.address() + ",127.0.0.1:1" : rv.address();
    }
    rv.clear_events();
    const size_t before = service.received().size();
    EXPECT_EQ(change(c.new_id), c.status) << c.new_id << " via " << c.servers;
    if (std::string(c.status) == "Invalid format") continue;
    auto sent = rv.wait_for([](const auto& e) { return e.received && e.message.has_register_pk(); }, std::chrono::seconds(5));
    ASSERT_TRUE(sent) << c.new_id;
    EXPECT_EQ(sent->message.register_pk().id(), c.new_id);
    EXPECT_EQ(sent->message.register_pk().old_id(), old_id);
    EXPECT_FALSE(sent->message.register_pk().uuid().empty());
    // Only a change every server took is handed to the service, which reads it on its own
    // thread, maybe after the change reported.
    auto handed_on = [&](const Data& d) {
      return config_name(d) == "id" && std::get<1>(std::get<Data::Config>(d.value).value) == c.new_id;
    };
    if (std::string(c.status).empty()) {
      EXPECT_TRUE(service.wait_for(before, handed_on)) << c.new_id;
    } else {
      const auto got = service.received();
      EXPECT_TRUE(std::none_of(got.begin() + before, got.end(), handed_on)) << c.new_id;
    }
  }
  EXPECT_GE(rv.secured_connections(), 1u) << "the machine uid only travels on a secured link";
}

TEST_F(MainIdentity, AnIdTheServiceCannotTakeIsNoSuccess) {
  // No service runs: the rendezvous server takes the new ID, but nothing makes it this device's.
  testkit::TestRendezvousServer::Options options;
  options.mode = testkit::TestRendezvousServer::Mode::Rendezvous;
  options.register_pk_result = [](const zqh::RegisterPk&) -> std::optional<zqh::RegisterPkResponse::Result> {
    return zqh::RegisterPkResponse::OK;
  };
  testkit::TestRendezvousServer rv(options);
  Config::set_option("key", rv.key_base64());
  Config::set_option("custom-rendezvous-server", rv.address());
  const std::string old_id = Config::get_id();
  EXPECT_EQ(value_of([](int64_t p) { wire_main_change_id(p, text("unstored-id")); }), nullptr);
  std::string status = " ";
  for (int i = 0; i < 3000 && status == " "; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    status = value_of([](int64_t p) { wire_main_get_async_status(p); }).get<std::string>();
  }
  ASSERT_TRUE(rv.wait_for([](const auto& e) { return e.received && e.message.has_register_pk(); },
                          std::chrono::seconds(5)))
      << "the rendezvous server was asked";
  EXPECT_EQ(status, "Unknown error");
  EXPECT_EQ(Config::get_id(), old_id);
  Config::set_option("custom-rendezvous-server", "");
  ASYNC_STATUS->set("");
}


TEST_F(MainIdentity, StatusWatcherKeepsTheCellsFromTheService) {
  set_ui_status({});
  set_server_options_synced(false);
  SERVER_STATUS_SENDER->set_starter([] {});  // the watcher runs on this test's runtime
  auto make = [](Data::Value v) {
    Data d;
    d.value = std::move(v);
    return testkit::answer_with(std::move(d));
  };
  std::optional<testkit::IpcResponder> service;
  service.emplace([&](const Data& d) -> testkit::IpcAnswer {
    if (std::holds_alternative<Data::OnlineStatus>(d.value)) return make(Data::OnlineStatus{std::tuple<int64_t, bool>{5, true}});
    if (std::holds_alternative<Data::Options>(d.value)) return make(Data::Options{ipc::StringMap{{"a", "b"}}});
    if (std::holds_alternative<Data::VideoConnCount>(d.value)) return make(Data::VideoConnCount{3});
    if (std::holds_alternative<Data::ControlPermissionsRemoteModify>(d.value)) {
      return make(Data::ControlPermissionsRemoteModify{true});
    }
    if (std::holds_alternative<Data::MouseMoveTime>(d.value)) return make(Data::MouseMoveTime{4242});
    if (auto* c = std::get_if<Data::Config>(&d.value)) {
      const auto& name = std::get<0>(c->value);
      return testkit::answer_with(config_message(name, name == "temporary-password" ? "tmp-9" : "123456789"));
    }
    return {};
  });
  std::atomic<int> quits{0};
  ui_cm_interface::set_quit_hook([&] { ++quits; });
  boost::asio::io_context io(1);
  boost::asio::co_spawn(io, watch_server_status(SERVER_STATUS_SENDER->queue(), false), boost::asio::detached);
  std::thread runner([&] { io.run(); });
  // The mouse-time check is a query queued for the service; its answer lands in the cells.
  EXPECT_EQ(value_of([](int64_t p) { wire_main_get_mouse_time(p); }), 0.0);
  value_of([](int64_t p) { wire_main_check_mouse_time(p); });

  auto eventually = [](const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  };
  // The count reaches the record with the online state that follows it.
  EXPECT_TRUE(eventually([] {
    const auto s = ui_status();
    return server_options_synced() && s.status_num == 1 && s.video_conn_count == 3 && s.mouse_time == 4242 &&
           ui_temporary_password() == "tmp-9" && control_permissions_remote_modify() == true;
  })) << ui_status().status_num << " " << ui_status().video_conn_count << " " << ui_status().mouse_time;
  EXPECT_EQ(ui_options_snapshot(), (std::map<std::string, std::string>{{"a", "b"}}));
  EXPECT_EQ(value_of([](int64_t p) { wire_option_synced(p); }), true);
  EXPECT_EQ(value_of([](int64_t p) { wire_main_get_temporary_password(p); }), "tmp-9");
  EXPECT_EQ(value_of([](int64_t p) { wire_main_get_mouse_time(p); }), 4242.0);

  // The service goes away: offline, the last mouse time and count kept.
  service.reset();
  EXPECT_TRUE(eventually([] { return ui_status().status_num == -1; }));
  EXPECT_EQ(value_of([](int64_t p) { wire_main_get_connect_status(p); }),
            R"({"status_num":-1,"mouse_time":4242,"video_conn_count":3})");
  EXPECT_EQ(quits, 0) << "the main window's process keeps running";
  // The cache was that service's: a change made before the watcher reaches the next one goes on
  // top of the next one's options.
  EXPECT_FALSE(server_options_synced());
  testkit::IpcResponder next([&](const Data& d) -> testkit::IpcAnswer {
    auto* options = std::get_if<Data::Options>(&d.value);
    if (!options) return {};
    return make(Data::Options{options->value ? std::nullopt : std::optional(ipc::StringMap{{"a", "c"}})});
  });
  value_of([](int64_t p) { wire_main_set_option(p, text("whitelist"), text("127.0.0.1")); });
  std::optional<ipc::StringMap> pushed;
  for (const Data& d : next.received()) {
    auto* options = std::get_if<Data::Options>(&d.value);
    if (options && options->value) pushed = options->value;
  }
  EXPECT_EQ(pushed, (ipc::StringMap{{"a", "c"}, {"whitelist", "127.0.0.1"}}));
  io.stop();
  runner.join();
  ui_cm_interface::set_quit_hook({});
  set_ui_status({});
  set_server_options_synced(false);
  set_control_permissions_remote_modify(std::nullopt);
  set_ui_temporary_password("");
  SERVER_STATUS_SENDER->set_starter({});
}

// The watcher's options ask reaches the server process just before a change of the main window
// does and is answered just after it: that answer is older than the change. Were it stored, the
// cache would lose the change, and the next change would push the options without it.
TEST_F(MainIdentity, StatusWatcherKeepsAChangeThatAnOlderAnswerMissed) {
  set_ui_status({});
  set_server_options_synced(false);
  SERVER_STATUS_SENDER->set_starter([] {});
  struct Server {
    std::mutex mutex;
    ipc::StringMap options{{"x", "1"}};
    int pushes = 0;
    bool hold_next_ask = false;
    bool holding = false;
    bool stale_sent = false;  // then no later ask is answered, so nothing puts the cache right
  } server;
  auto locked = [&](auto&& f) {
    std::lock_guard lock(server.mutex);
    return f();
  };
  testkit::IpcServerThread main_channel("", [&](ipc::IpcConnection& conn, Data d) -> zqh_common::Task<void> {
    auto* o = std::get_if<Data::Options>(&d.value);
    if (!o) co_return;
    Data answer;
    if (o->value) {
      locked([&] {
        server.options = *o->value;
        ++server.pushes;
      });
      answer.value = Data::Options{std::nullopt};
      (void)co_await conn.send(answer);
      co_return;
    }
    bool hold = false, silent = false;
    int pushes_then = 0;
    locked([&] {
      answer.value = Data::Options{server.options};
      pushes_then = server.pushes;
      silent = server.stale_sent;
      hold = std::exchange(server.hold_next_ask, false);
      server.holding = hold;
    });
    if (silent) co_return;
    while (hold && locked([&] { return server.pushes == pushes_then; })) co_await zqh_common::sleep_ms(5);
    (void)co_await conn.send(answer);
    if (hold) locked([&] { server.stale_sent = true; });
  });
  boost::asio::io_context io(1);
  boost::asio::co_spawn(io, watch_server_status(SERVER_STATUS_SENDER->queue(), false), boost::asio::detached);
  std::thread runner([&] { io.run(); });
  auto eventually = [](const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  };
  ASSERT_TRUE(eventually([] { return server_options_synced(); }));
  EXPECT_EQ(ui_options_snapshot(), (std::map<std::string, std::string>{{"x", "1"}}));

  locked([&] { server.hold_next_ask = true; });
  ASSERT_TRUE(eventually([&] { return locked([&] { return server.holding; }); }));
  value_of([](int64_t p) { wire_main_set_option(p, text("a"), text("1")); });
  ASSERT_TRUE(eventually([&] { return locked([&] { return server.stale_sent; }); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the watcher has read the answer
  EXPECT_EQ(sync(wire_main_get_option_sync(text("a"))), json::array({"1", true}));
  value_of([](int64_t p) { wire_main_set_option(p, text("b"), text("2")); });
  EXPECT_EQ(locked([&] { return server.options; }), (ipc::StringMap{{"x", "1"}, {"a", "1"}, {"b", "2"}}));

  io.stop();
  runner.join();
  set_ui_status({});
  set_server_options_synced(false);
  SERVER_STATUS_SENDER->set_starter({});
}

TEST_F(MainIdentity, StatusWatcherOfTheConnectionManagerQuitsItWhenTheLinkEnds) {
  set_ui_status({});
  SERVER_STATUS_SENDER->set_starter([] {});
  std::atomic<int> quits{0};
  ui_cm_interface::set_quit_hook([&] { ++quits; });
  std::optional<testkit::IpcResponder> service;
  service.emplace([](const Data& d) -> testkit::IpcAnswer {
    if (!std::holds_alternative<Data::OnlineStatus>(d.value)) return {};
    Data online;
    online.value = Data::OnlineStatus{std::tuple<int64_t, bool>{1, true}};
    return testkit::answer_with(std::move(online));
  });
  boost::asio::io_context io(1);
  boost::asio::co_spawn(io, watch_server_status(SERVER_STATUS_SENDER->queue(), true), boost::asio::detached);
  std::thread runner([&] { io.run(); });
  auto eventually = [](const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  };
  EXPECT_TRUE(eventually([] { return ui_status().status_num == 1; }));
  EXPECT_EQ(quits, 0);
  service.reset();  // the server process stops
  EXPECT_TRUE(eventually([&] { return quits == 1 && ui_status().status_num == -1; })) << quits;
  io.stop();
  runner.join();
  ui_cm_interface::set_quit_hook({});
  set_ui_status({});
  SERVER_STATUS_SENDER->set_starter({});
}

}  // namespace
}  // namespace vantor::ui_ffi
