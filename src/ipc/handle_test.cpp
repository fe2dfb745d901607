// test-label: ipc
// The request handler behind a live main-channel server in a temporary runtime folder: every
// request gets its one answer (a read of a name it does not know included), writes that are
// tells get none, refusals come back as SecurityConfigError, option writes restart only what
// their change calls for, and Close ends the process through its hooks.
#include "src/ipc/handle.h"

#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/options.h"
#include "src/common/builtin_config.h"
#include "src/common/process.h"
#include "src/ipc/device_trust.h"
#include "src/ipc/sync_handle.h"
#include "src/rendezvous_mediator/register_pk.h"
#include "src/server/connection/session_registry.h"
#include "src/server/connection/switch_sides.h"
#include "src/server/input_service/injecting_backend.h"
#include "src/server/input_service/injection_queue.h"
#include "src/server/input_service/input_service.h"
#include "src/updater/updater.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/fake_injection_devices.h"
#include "tests/fixtures/ipc_server.h"
#include "tests/fixtures/peer_key_events.h"
#include "tests/fixtures/run_task.h"

#include <gtest/gtest.h>

#include <mutex>
#include <ostream>
#include <stdexcept>
#include <thread>

namespace vantor::ipc {

void PrintTo(const Data& d, std::ostream* os) { *os << d.debug_string(); }

namespace {

namespace cfg = zqh_common::config;
using cfg::Config;
using vantor::testing::run_task;

template <class V>
Data make(V value) {
  Data d;
  d.value = std::move(value);
  return d;
}
Data config_read(std::string name) { return make(Data::Config{{std::move(name), std::nullopt}}); }
Data config_write(std::string name, std::string value) { return make(Data::Config{{std::move(name), std::move(value)}}); }

// The "rendezvous-servers" option counts from this serial on.
void allow_server_list() {
  auto c2 = cfg::Config2::get();
  c2.serial = 4;
  cfg::Config2::set(c2);
}

// A trust module that refuses what it is told to, and records what reached it. It runs on the
// handler's blocking pool while the test body sets it up, so all of it is behind a lock.
struct ScriptedTrust : DeviceTrust {
  std::mutex mutex;
  std::optional<std::string> refusal;  // the error text of every refusable call
  bool throws = false;
  std::vector<std::string> call_list;

  void refuse(std::optional<std::string> text) {
    std::lock_guard lock(mutex);
    refusal = std::move(text);
  }
  void throw_instead(bool on) {
    std::lock_guard lock(mutex);
    throws = on;
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex);
    return call_list;
  }
  // Records `call`; the refusal to give, and whether to throw.
  std::pair<std::optional<std::string>, bool> note(std::string call) {
    std::lock_guard lock(mutex);
    call_list.push_back(std::move(call));
    return {refusal, throws};
  }
  std::optional<std::string> apply_options(const StringMap& options) override {
    auto [refused, _] = note("options");
    if (refused) return refused;
    return DeviceTrust::apply_options(options);
  }
  std::optional<std::string> set_salt(const std::string& salt, bool differs) override {
    auto [refused, _] = note(differs ? "salt differs" : "salt same");
    if (refused) return refused;
    return DeviceTrust::set_salt(salt, differs);
  }
  IpcResult<bool> set_permanent_password(const std::string& password, bool replaces) override {
    auto [refused, fail] = note(replaces ? "password replaces" : "password new");
    if (fail) throw std::runtime_error("storage lock poisoned");
    if (refused) return ResultError{*refused};
    return DeviceTrust::set_permanent_password(password, replaces);
  }
  IpcResult<TrustedDeviceResponse> manage(const TrustedDeviceRequest& request) override {
    auto [refused, fail] = note(std::string(request.name()));
    if (fail) throw std::runtime_error("grants unreadable");
    if (refused) return ResultError{*refused};
    TrustedDeviceResponse r;
    r.value = TrustedDeviceResponse::Devices{R"({"devices":[]})"};
    return r;
  }
};

struct HandlerFixture {
  testkit::TempConfigHome home;
  testkit::LogCapture logs;
  ScriptedTrust trust;
  boost::asio::io_context io;
  std::optional<testkit::IpcServerThread> server;

  HandlerFixture() {
    set_device_trust(&trust);
    server.emplace("", handle);
  }
  ~HandlerFixture() {
    server.reset();
    set_device_trust(nullptr);
    server::clear_session_tables_for_tests();
    updater::set_controlling_session_count(0);
  }
  IpcConnectionPtr client() {
    auto conn = run_task(io, connect(1000, ""));
    EXPECT_TRUE(conn) << conn.error().message;
    return conn ? std::move(*conn) : nullptr;
  }
  // Sends `request` and returns the first message that comes back.
  std::optional<Data> exchange(IpcConnection& conn, const Data& request) {
    if (!run_task(io, conn.send(request))) return std::nullopt;
    auto back = run_task(io, conn.next_timeout(10'000));
    if (!back || !*back) return std::nullopt;
    return **back;
  }
  std::optional<Data> exchange(const Data& request) {
    auto conn = client();
    return conn ? exchange(*conn, request) : std::nullopt;
  }
  // Waits until the handler of `conn` is done with what it did after its last reply: messages
  // of one connection are handled one after another.
  void settle(IpcConnection& conn) {
    EXPECT_EQ(exchange(conn, config_read("qv-update-now")), make(Data::Config{{"qv-update-now", "ok"}}));
  }
  // Sends `tell`, then a read on the same connection: the first answer must be the read's, so
  // the tell got none.
  void expect_no_answer(const Data& tell, const std::string& what) {
    auto conn = client();
    ASSERT_TRUE(conn);
    ASSERT_TRUE(run_task(io, conn->send(tell))) << what;
    auto back = exchange(*conn, config_read("qv-update-now"));
    EXPECT_EQ(back, make(Data::Config{{"qv-update-now", "ok"}})) << what;
  }
};

TEST(IpcHandle, ConfigurationReadsAnswerTheSameName) {
  HandlerFixture f;
  cfg::OVERRIDE_SETTINGS.set("rendezvous-servers", "a.example.com,b.example.com");
  allow_server_list();
  const std::string id = Config::get_id();
  const std::string salt = Config::get_salt();
  struct Case {
    std::string name;
    std::optional<std::string> value;
  };
  for (const auto& c : std::vector<Case>{
           {"id", id},
           {"salt", salt},
           {"qv-update-now", "ok"},
           {"rendezvous_servers", "a.example.com,b.example.com"},
           {"temporary-password", cfg::get_temporary_password()},
           {"permanent-password-set", "N"},
           {"permanent-password-is-preset", "N"},
           // Empty storage travels as a text that begins with the line feed.
           {"permanent-password-storage-and-salt", "\n" + salt},
           {"fingerprint", std::nullopt},  // the key is not confirmed
           // Answered only after a confirmed heartbeat or by a custom client.
           {"hide_cm", common::is_custom_client() ? std::optional<std::string>("false") : std::nullopt},
           {"no-such-name", std::nullopt},
       }) {
    EXPECT_EQ(f.exchange(config_read(c.name)), make(Data::Config{{c.name, c.value}})) << c.name;
  }
  cfg::OVERRIDE_SETTINGS.clear();
}

TEST(IpcHandle, ConfigurationWrites) {
  HandlerFixture f;
  const std::string id = Config::get_id();

  // An empty id is not stored and not answered.
  f.expect_no_answer(config_write("id", ""), "empty id");
  EXPECT_EQ(Config::get_id(), id);
  EXPECT_EQ(f.logs.count("Ignoring empty id write over IPC"), 1u);
  EXPECT_EQ(f.logs.count("id updated"), 0u);

  // A new id clears the key confirmation.
  Config::set_key_confirmed(true);
  f.expect_no_answer(config_write("id", "123456789"), "id");
  EXPECT_EQ(Config::get_id(), "123456789");
  EXPECT_FALSE(Config::get_key_confirmed());
  EXPECT_EQ(f.logs.count("id updated"), 1u);

  // The given temporary password is never used: a new one is made.
  const std::string before = cfg::get_temporary_password();
  f.expect_no_answer(config_write("temporary-password", "chosen-by-peer"), "temporary password");
  EXPECT_NE(cfg::get_temporary_password(), before);
  EXPECT_NE(cfg::get_temporary_password(), "chosen-by-peer");

  f.expect_no_answer(config_write("unlock-pin", "4711"), "pin");
  EXPECT_EQ(Config::get_unlock_pin(), "4711");
  EXPECT_EQ(f.logs.count("unlock-pin updated"), 1u);

  // A name outside the table changes nothing and gets no answer.
  f.expect_no_answer(config_write("no-such-name", "x"), "unknown");
  EXPECT_EQ(f.logs.count("no-such-name updated"), 0u);

  // A refused salt is answered; an accepted one is not.
  f.trust.refuse("grants out of sync");
  EXPECT_EQ(f.exchange(config_write("salt", "newsalt")), make(Data::SecurityConfigError{"grants out of sync"}));
  EXPECT_EQ(f.logs.count("salt updated"), 0u);
  f.trust.refuse(std::nullopt);
  f.expect_no_answer(config_write("salt", "newsalt"), "salt");
  EXPECT_EQ(Config::get_salt(), "newsalt");
  EXPECT_EQ(f.logs.count("salt updated"), 1u);
}

TEST(IpcHandle, PermanentPasswordWriteAnswersYesOrNo) {
  HandlerFixture f;
  auto answer = [&](const std::string& pw) { return f.exchange(config_write("permanent-password", pw)); };
  const auto yes = make(Data::Config{{"permanent-password", "Y"}});
  const auto no = make(Data::Config{{"permanent-password", "N"}});

  // Clearing when nothing is stored replaces no credential.
  EXPECT_EQ(answer(""), yes);
  EXPECT_EQ(answer("first secret"), yes);
  EXPECT_TRUE(Config::has_permanent_password());
  EXPECT_EQ(f.exchange(config_read("permanent-password-set")), make(Data::Config{{"permanent-password-set", "Y"}}));
  EXPECT_EQ(f.logs.count("permanent-password updated"), 2u);

  f.trust.refuse("grants out of sync");
  EXPECT_EQ(answer("second"), no);
  EXPECT_EQ(f.logs.count("Password change rejected: grants out of sync"), 1u);
  f.trust.refuse(std::nullopt);
  f.trust.throw_instead(true);
  EXPECT_EQ(answer("third"), no);
  EXPECT_EQ(f.logs.count("Password change rejected: storage lock poisoned"), 1u);
  f.trust.throw_instead(false);
  // A stored password is a credential the change replaces.
  EXPECT_EQ(f.trust.calls(),
            (std::vector<std::string>{"password new", "password replaces", "password replaces", "password replaces"}));

  cfg::BUILTIN_SETTINGS.set("disable-change-permanent-password", "Y");
  EXPECT_EQ(answer("fourth"), no);
  EXPECT_EQ(f.logs.count("Changing permanent password is disabled"), 1u);
  EXPECT_EQ(f.trust.calls().size(), 4u);
  cfg::BUILTIN_SETTINGS.clear();
  // No secret reaches the log.
  for (const auto& line : f.logs.lines()) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("fourth"), std::string::npos) << line;
  }
}

TEST(IpcHandle, OptionWritesRestartWhatTheirChangeCallsFor) {
  HandlerFixture f;
  allow_server_list();
  std::mutex seen_mutex;
  std::vector<std::string> seen;
  static bool registered = false;
  static std::function<void(const std::string&)> sink;
  sink = [&](const std::string& key) {
    std::lock_guard lock(seen_mutex);
    seen.push_back(key);
  };
  if (!registered) {
    OptionChangeWatch::on_option_change([](const std::string& key) {
      if (sink) sink(key);
    });
    registered = true;
  }
  struct Case {
    std::string name;
    StringMap options;
    size_t mediator_restarts;
    std::vector<std::string> reactions;
  };
  for (const auto& c : std::vector<Case>{
           {"audio only", {{"audio-input", "mic-1"}}, 0, {"audio-input"}},
           {"servers", {{"audio-input", "mic-1"}, {"rendezvous-servers", "a.example.com,b.example.com"}}, 1, {}},
           // A list that differs only in order counts as changed.
           {"order", {{"audio-input", "mic-1"}, {"rendezvous-servers", "b.example.com,a.example.com"}}, 1, {}},
           {"tls", {{"audio-input", "mic-1"}, {"rendezvous-servers", "b.example.com,a.example.com"},
                    {"allow-insecure-tls-fallback", "Y"}}, 1, {}},
           {"voice", {{"voice-call-input", "headset"}}, 1, {"audio-input", "voice-call-input"}},
           {"nothing changes", {{"voice-call-input", "headset"}}, 0, {}},
       }) {
    f.logs.clear();
    {
      std::lock_guard lock(seen_mutex);
      seen.clear();
    }
    auto conn = f.client();
    ASSERT_TRUE(conn);
    EXPECT_EQ(f.exchange(*conn, make(Data::Options{c.options})), make(Data::Options{std::nullopt})) << c.name;
    f.settle(*conn);
    EXPECT_EQ(f.logs.count("server restart"), c.mediator_restarts) << c.name;
    std::lock_guard lock(seen_mutex);
    EXPECT_EQ(seen, c.reactions) << c.name;
  }
  sink = nullptr;
  // The options read gives the merged map.
  auto merged = f.exchange(make(Data::Options{std::nullopt}));
  ASSERT_TRUE(merged);
  auto* o = std::get_if<Data::Options>(&merged->value);
  ASSERT_TRUE(o && o->value);
  EXPECT_EQ(o->value->at("voice-call-input"), "headset");

  // A refused write is answered with the refusal and stores nothing.
  f.trust.refuse("Trusted devices require two-factor authentication to be enabled");
  EXPECT_EQ(f.exchange(make(Data::Options{StringMap{{"audio-input", "mic-2"}}})),
            make(Data::SecurityConfigError{"Trusted devices require two-factor authentication to be enabled"}));
  EXPECT_EQ(Config::get_option("audio-input"), "");
}

TEST(IpcHandle, StatusAndSessionQueries) {
  HandlerFixture f;
  struct Case {
    std::string name;
    Data request;
    Data answer;
  };
  for (const auto& c : std::vector<Case>{
           {"system info", make(Data::SystemInfo{std::nullopt}),
            make(Data::SystemInfo{"log_path: " + Config::log_path().string() + ", config: " + Config::file().string() +
                                  ", username: " + common::get_os_username()})},
           {"online", make(Data::OnlineStatus{std::nullopt}), make(Data::OnlineStatus{std::tuple{int64_t{0}, false}})},
           {"nat", make(Data::NatType{std::nullopt}), make(Data::NatType{0})},
           {"key unconfirmed", make(Data::ConfirmedKey{std::nullopt}), make(Data::ConfirmedKey{std::nullopt})},
           {"socks", make(Data::Socks{std::nullopt}), make(Data::Socks{std::nullopt})},
           {"socks ws", make(Data::SocksWs{std::nullopt}), make(Data::SocksWs{std::tuple{std::nullopt, ""}})},
           {"video conns", make(Data::VideoConnCount{std::nullopt}), make(Data::VideoConnCount{0})},
           {"no conns", make(Data::HasNoActiveConns{std::nullopt}), make(Data::HasNoActiveConns{true})},
           {"permissions", make(Data::ControlPermissionsRemoteModify{std::nullopt}),
            make(Data::ControlPermissionsRemoteModify{std::nullopt})},
           {"unparsable uuid", make(Data::SwitchSidesUuid{{"peer", "not-a-uuid", {SwitchSidesUuidMode::Check{}}, std::nullopt}}),
            make(Data::SwitchSidesUuid{{"peer", "not-a-uuid", {SwitchSidesUuidMode::Check{}}, false}})},
       }) {
    EXPECT_EQ(f.exchange(c.request), c.answer) << c.name;
  }
  // Payload shapes that are not asks, and variants this side does not act on, get nothing.
  for (const auto& tell : {make(Data::VideoConnCount{3}), make(Data::HasNoActiveConns{false}),
                           make(Data::ConfirmedKey{std::tuple{Bytes{1}, Bytes{2}}}), make(Data::Theme{"dark"}),
                           make(Data::SecurityConfigError{"x"})})
    f.expect_no_answer(tell, std::string(tell.name()));

  // The session count the UI reports decides whether connections are active.
  f.expect_no_answer(make(Data::ControllingSessionCount{2}), "count");
  EXPECT_EQ(f.exchange(make(Data::HasNoActiveConns{std::nullopt})), make(Data::HasNoActiveConns{false}));
  // The updater's own idle test sees the same count: no update starts under a controlling session.
  EXPECT_FALSE(updater::has_no_active_connections());
  f.expect_no_answer(make(Data::ControllingSessionCount{0}), "count");
  EXPECT_TRUE(updater::has_no_active_connections());
  EXPECT_EQ(f.exchange(make(Data::HasNoActiveConns{std::nullopt})), make(Data::HasNoActiveConns{true}));
}

TEST(IpcHandle, StateAnswersAndTellsTakeEffect) {
  HandlerFixture f;
  server::input_service::last_click_time().store(42);
  server::input_service::last_mouse_move_time().store(43);
  EXPECT_EQ(f.exchange(make(Data::ClickTime{0})), make(Data::ClickTime{42}));
  EXPECT_EQ(f.exchange(make(Data::MouseMoveTime{0})), make(Data::MouseMoveTime{43}));

  // A confirmed key is handed out as its pair.
  Config::set_key_confirmed(true);
  const auto pair = Config::get_key_pair();
  EXPECT_EQ(f.exchange(make(Data::ConfirmedKey{std::nullopt})),
            make(Data::ConfirmedKey{std::tuple{Bytes(pair.secret_key.begin(), pair.secret_key.end()),
                                               Bytes(pair.public_key.begin(), pair.public_key.end())}}));

  // The screencast token of a local option: read, cleared, other commands unanswered.
  cfg::LocalConfig::set_option("wayland-restore-token", "tok");
  EXPECT_EQ(f.exchange(make(Data::WaylandScreencastRestoreToken{{"wayland-restore-token", "get"}})),
            make(Data::WaylandScreencastRestoreToken{{"wayland-restore-token", "tok"}}));
  f.expect_no_answer(make(Data::WaylandScreencastRestoreToken{{"wayland-restore-token", "drop"}}), "other command");
  EXPECT_EQ(cfg::LocalConfig::get_option("wayland-restore-token"), "tok");
  EXPECT_EQ(f.exchange(make(Data::WaylandScreencastRestoreToken{{"wayland-restore-token", "clear"}})),
            make(Data::WaylandScreencastRestoreToken{{"wayland-restore-token", ""}}));
  EXPECT_EQ(cfg::LocalConfig::get_option("wayland-restore-token"), "");

  // A proxy write is stored (an empty address clears it) and restarts the mediators.
  const Socks5Server proxy{"socks5://p:1080", "u", "pw"};
  f.expect_no_answer(make(Data::Socks{proxy}), "proxy");
  EXPECT_EQ(Config::get_socks(), proxy);
  EXPECT_EQ(f.logs.count("socks updated"), 1u);
  EXPECT_EQ(f.exchange(make(Data::Socks{std::nullopt})), make(Data::Socks{proxy}));
  f.expect_no_answer(make(Data::Socks{Socks5Server{"", "u", "pw"}}), "cleared proxy");
  EXPECT_EQ(Config::get_socks(), std::nullopt);

  rendezvous_mediator::SERVER_REQUIRES_DEPLOYMENT = true;
  f.logs.clear();
  f.expect_no_answer(make(Data::Deployed{}), "deployed");
  EXPECT_FALSE(rendezvous_mediator::SERVER_REQUIRES_DEPLOYMENT);
  EXPECT_EQ(f.logs.count("server restart"), 1u);
  server::input_service::last_click_time().store(0);
  server::input_service::last_mouse_move_time().store(0);
}

TEST(IpcHandle, SwitchSidesTokens) {
  HandlerFixture f;
  auto issued = f.exchange(make(Data::SwitchSidesRequest{"peer-1"}));
  ASSERT_TRUE(issued);
  auto* r = std::get_if<Data::SwitchSidesRequest>(&issued->value);
  ASSERT_TRUE(r);
  auto token = server::parse_token(r->value);
  ASSERT_TRUE(token) << r->value;
  EXPECT_TRUE(server::take_outgoing_switch_token("peer-1", *token));

  // A token a peer sent: checked any number of times, consumed once.
  auto incoming = server::new_switch_token();
  const std::string text = server::token_text(incoming);
  ASSERT_TRUE(server::record_incoming_switch_token("peer-2", incoming));
  auto query = [&](SwitchSidesUuidMode::Value mode) {
    auto back = f.exchange(make(Data::SwitchSidesUuid{{"peer-2", text, {mode}, std::nullopt}}));
    if (!back) return std::optional<bool>();
    auto* s = std::get_if<Data::SwitchSidesUuid>(&back->value);
    return s ? std::get<3>(s->value) : std::optional<bool>();
  };
  EXPECT_EQ(query(SwitchSidesUuidMode::Check{}), true);
  EXPECT_EQ(query(SwitchSidesUuidMode::Check{}), true);
  EXPECT_EQ(query(SwitchSidesUuidMode::Consume{}), true);
  EXPECT_EQ(query(SwitchSidesUuidMode::Consume{}), false);
  EXPECT_EQ(query(SwitchSidesUuidMode::Check{}), false);
  server::clear_switch_tokens_for_tests();
}

TEST(IpcHandle, SynchronisedConfiguration) {
  HandlerFixture f;
  Config::set_unlock_pin("2468");
  auto read = f.exchange(make(Data::SyncConfig{std::nullopt}));
  ASSERT_TRUE(read);
  auto* pair = std::get_if<Data::SyncConfig>(&read->value);
  ASSERT_TRUE(pair && pair->value);
  EXPECT_EQ(pair->value->first, Config::get());
  // The second record as stored: its PIN in the stored form, never in the clear.
  EXPECT_FALSE(pair->value->second.unlock_pin.empty());
  EXPECT_NE(pair->value->second.unlock_pin, "2468");

  // A received pair is stored, with its options restarting what they touch.
  ConfigPair incoming{Config::get(), cfg::Config2::get()};
  incoming.second.unlock_pin = "1357";
  incoming.second.options["stop-service"] = "Y";
  f.logs.clear();
  auto conn = f.client();
  ASSERT_TRUE(conn);
  EXPECT_EQ(f.exchange(*conn, make(Data::SyncConfig{incoming})), make(Data::SyncConfig{std::nullopt}));
  f.settle(*conn);
  EXPECT_EQ(Config::get_unlock_pin(), "1357");
  EXPECT_EQ(Config::get_option("stop-service"), "Y");
  EXPECT_EQ(f.logs.count("server restart"), 1u);
}

TEST(IpcHandle, ServiceChannelHandlerAnswersSynchronisation) {
  testkit::TempConfigHome home;
  testkit::IpcServerThread service("_service", handle_service_request);
  boost::asio::io_context io;
  auto conn = run_task(io, connect(1000, "_service"));
  ASSERT_TRUE(conn) << conn.error().message;
  auto ask = [&](const Data& request) -> std::optional<Data> {
    if (!run_task(io, (*conn)->send(request))) return std::nullopt;
    auto back = run_task(io, (*conn)->next_timeout(10'000));
    if (!back || !*back) return std::nullopt;
    return **back;
  };
  auto read = ask(make(Data::SyncConfig{std::nullopt}));
  ASSERT_TRUE(read);
  auto* pair = std::get_if<Data::SyncConfig>(&read->value);
  ASSERT_TRUE(pair && pair->value);
  EXPECT_EQ(pair->value->first, Config::get());
  ConfigPair incoming{Config::get(), cfg::Config2::get()};
  incoming.second.unlock_pin = "8642";
  EXPECT_EQ(ask(make(Data::SyncConfig{incoming})), make(Data::SyncConfig{std::nullopt}));
  EXPECT_EQ(Config::get_unlock_pin(), "8642");
}

TEST(IpcHandle, TrustedDeviceManagementAnswersWithTheResult) {
  HandlerFixture f;
  TrustedDeviceRequest list;
  list.value = TrustedDeviceRequest::List{};
  TrustedDeviceResponse devices;
  devices.value = TrustedDeviceResponse::Devices{R"({"devices":[]})"};
  const auto request = make(Data::TrustedDeviceManagement{list});
  EXPECT_EQ(f.exchange(request), make(Data::TrustedDeviceResponse{devices}));
  f.trust.refuse("Select at least one trusted device");
  EXPECT_EQ(f.exchange(request), make(Data::TrustedDeviceResponse{ResultError{"Select at least one trusted device"}}));
  f.trust.refuse(std::nullopt);
  f.trust.throw_instead(true);
  EXPECT_EQ(f.exchange(request), make(Data::TrustedDeviceResponse{ResultError{"grants unreadable"}}));
}

// The keys a peer holds down are released on this machine before the process ends, even while
// the injection queue is still busy with earlier input: the process would otherwise end with the
// releases still queued, and leave the keys pressed for the local user.
TEST(IpcHandle, CloseEndsTheProcessThroughItsHooks) {
  HandlerFixture f;
  vantor::testing::FakeDevicesInstalled devices;
  namespace input = server::input_service;
  input::set_backend(input::make_injecting_backend());
  input::reset_event_source();
  input::dispatch_key_event(testkit::legacy_control(zqh::Control, true));
  ASSERT_TRUE(input::injection_queue().flush(std::chrono::seconds(5)));
  devices.fake->clear();
  input::injection_queue().post([] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });

  auto saved = process_hooks();
  std::mutex m;
  std::vector<std::string> steps;
  auto note = [&](std::string s) {
    std::lock_guard lock(m);
    steps.push_back(std::move(s));
  };
  std::vector<std::string> injected_at_exit;
  process_hooks().relaunch = [&] { note("relaunch"); };
  process_hooks().terminate_app = [&] { note("terminate"); };
  process_hooks().exit = [&](int status) {
    injected_at_exit = devices.fake->calls();
    note("exit " + std::to_string(status));
  };
  // Close gets no answer; the read after it is answered once the sequence has run.
  f.expect_no_answer(make(Data::Close{}), "close");
  process_hooks() = saved;
  input::set_backend(nullptr);
  EXPECT_EQ(f.logs.count("Receive close message"), 1u);
  std::lock_guard lock(m);
  EXPECT_EQ(injected_at_exit, (std::vector<std::string>{"release_key Control"}));
  // Only the application's main process starts a new instance before it ends.
  if (common::is_main_process())
    EXPECT_EQ(steps, (std::vector<std::string>{"relaunch", "terminate", "exit 255"}));
  else
    EXPECT_EQ(steps, (std::vector<std::string>{"exit 255"}));
}

TEST(IpcHandle, CloseExitsWith255) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testkit::TempConfigHome home;
        process_hooks().relaunch = [] {};
        testkit::IpcServerThread server("", handle);
        boost::asio::io_context io;
        auto conn = run_task(io, connect(1000, ""));
        if (!conn) std::_Exit(2);
        const Data close = make(Data::Close{});
        (void)run_task(io, (*conn)->send(close));
        std::this_thread::sleep_for(std::chrono::seconds(30));
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(255), "");
}

}  // namespace
}  // namespace vantor::ipc
