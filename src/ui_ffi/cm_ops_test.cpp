// test-label: api
// The connection manager's operations over a real "_cm" link: `wire_cm_init` starts the
// manager's server, connections of this process open their links to it as the "--server"
// process does, and the window's answers (authorize, refuse, close, chat, permissions, voice
// calls, switching back, the click time) reach the connection of the id they name, while the
// manager's events reach the UI's "cm" port.
#include "src/server/connection/cm_link.h"
#include "src/ui_cm_interface/clients.h"
#include "src/ui_ffi/operations.h"
#include "libs/zqh_common/src/config/options.h"
#include "libs/zqh_common/src/config/paths.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/fake_manager.h"
#include "tests/fixtures/held_workers.h"
#include "tests/fixtures/port_capture.h"
#include "tests/fixtures/eventually.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

namespace vantor::ui_ffi {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using server::FromCm;
using testkit::PortCapture;
using namespace std::chrono_literals;
using namespace testkit::wire_calls;

constexpr int64_t kClickTime = 1'700'000'123'456;

using vantor::testkit::eventually;

// Whether something accepts on the manager's socket.
bool manager_answers() {
  const std::string path = zqh_common::config::ipc_path("_cm");
  sockaddr_un addr{};
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  return ok;
}

// One connection's end of its link: what the manager sent it.
struct LinkEnd : testing::CmLinkEnd {
  // Waits until `n` items arrived and answers the last; the test fails when more arrive.
  std::optional<FromCm> nth(size_t n) {
    if (!eventually([&] { return items().size() >= n; })) {
      ADD_FAILURE() << "only " << items().size() << " of " << n << " items arrived";
      return std::nullopt;
    }
    auto all = items();
    EXPECT_EQ(all.size(), n);
    return all.at(n - 1);
  }
};

class CmOperations : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new testkit::TempConfigHome;
    fs::create_directories(home_->root() / "run");
    saved_ = new server::CmLinkPlatform(server::cm_link_platform());
    auto& p = server::cm_link_platform();
    p.console_owner = [] { return std::string("1000"); };
    p.runs_as_root = [] { return false; };
    p.last_click_time = [] { return kClickTime; };
    p.run_me = [](const std::vector<std::string>&) -> zqh_common::Result<server::StartedChild> {
      return zqh_common::Error::other("the manager runs in this test");
    };
    ui_cm_interface::set_quit_hook([] { ++quits_; });
    vantor_set_post_routine(&PortCapture::routine);
    ASSERT_TRUE(ops::start_global_event_stream(PortSink{kCm}, "cm"));
    EXPECT_EQ(reply(next_port(), [](int64_t port) { wire_cm_init(port); }), json::parse("[0,null]"));
    ASSERT_TRUE(eventually(manager_answers)) << "no manager on " << zqh_common::config::ipc_path("_cm");
  }
  static void TearDownTestSuite() {
    reply(next_port(), [](int64_t port) { wire_stop_global_event_stream(port, text("cm")); });
    server::cm_link_platform() = *saved_;
    delete saved_;
    // The manager's thread runs until the process ends; its folder stays with it.
  }
  static int64_t next_port() { return port_++; }

  // The first event `name` on the "cm" port for which `match` holds.
  static std::optional<json> cm_event(const std::string& name, const std::function<bool(const json&)>& match) {
    std::optional<json> found;
    PortCapture::instance().wait(kCm, 15s, [&](const std::vector<json>& posts) {
      for (const auto& p : posts) {
        if (!p.is_array() || p.size() != 2 || !p[1].is_string()) continue;
        auto e = json::parse(p[1].get<std::string>(), nullptr, false);
        if (e.is_object() && e.value("name", "") == name && match(e)) {
          found = e;
          return true;
        }
      }
      return false;
    });
    if (!found) ADD_FAILURE() << "no " << name << " on the cm port: " << json(PortCapture::instance().posts(kCm));
    return found;
  }

  // Opens the link of `id` and logs it in; answers the "add_connection" event.
  static std::optional<json> login(LinkEnd& link, int32_t id) {
    link.open(id);
    server::CmLogin l;
    l.id = id;
    l.peer_id = "peer" + std::to_string(id);
    l.name = "Ann";
    l.permissions.keyboard = true;
    link.sink(l);
    return cm_event("add_connection", [&](const json& e) {
      return json::parse(e.at("client").get<std::string>()).at("id") == id;
    });
  }

  static std::optional<json> record(int32_t id) {
    for (const auto& c : json::parse(ui_cm_interface::get_clients_state()))
      if (c.at("id") == id) return c;
    return std::nullopt;
  }

  static json call(const std::function<void(int64_t)>& f) { return reply(next_port(), f); }

  static constexpr int64_t kCm = 19000;
  static inline std::atomic<int64_t> port_{19001};
  static inline std::atomic<int> quits_{0};
  static inline testkit::TempConfigHome* home_ = nullptr;
  static inline server::CmLinkPlatform* saved_ = nullptr;
};

TEST_F(CmOperations, TheWindowsAnswersReachTheNamedConnectionOnly) {
  LinkEnd link, other;
  ASSERT_TRUE(login(link, 101));
  ASSERT_TRUE(login(other, 102));
  struct Row {
    const char* what;
    std::function<void(int64_t port, int32_t id)> call;
    std::function<bool(const FromCm&)> arrived;
  };
  const Row rows[] = {
      {"accept the login", [](int64_t p, int32_t id) { wire_cm_login_res(p, id, true); },
       [](const FromCm& m) { return std::holds_alternative<server::CmAuthorize>(m); }},
      {"chat", [](int64_t p, int32_t id) { wire_cm_send_chat(p, id, text("héllo")); },
       [](const FromCm& m) {
         auto* c = std::get_if<server::CmChatMessage>(&m);
         return c && c->text == "héllo";
       }},
      {"switch a permission", [](int64_t p, int32_t id) { wire_cm_switch_permission(p, id, text("clipboard"), true); },
       [](const FromCm& m) {
         auto* s = std::get_if<server::CmSwitchPermission>(&m);
         return s && s->name == "clipboard" && s->enabled;
       }},
      {"accept a voice call", [](int64_t p, int32_t id) { wire_cm_handle_incoming_voice_call(p, id, true); },
       [](const FromCm& m) {
         auto* v = std::get_if<server::CmVoiceCallResponse>(&m);
         return v && v->accepted;
       }},
      {"refuse a voice call", [](int64_t p, int32_t id) { wire_cm_handle_incoming_voice_call(p, id, false); },
       [](const FromCm& m) {
         auto* v = std::get_if<server::CmVoiceCallResponse>(&m);
         return v && !v->accepted;
       }},
      {"end the voice call", [](int64_t p, int32_t id) { wire_cm_close_voice_call(p, id); },
       [](const FromCm& m) {
         auto* v = std::get_if<server::CmCloseVoiceCall>(&m);
         return v && v->reason.empty();
       }},
      {"switch back", [](int64_t p, int32_t id) { wire_cm_switch_back(p, id); },
       [](const FromCm& m) { return std::holds_alternative<server::CmSwitchSidesBack>(m); }},
      {"close", [](int64_t p, int32_t id) { wire_cm_close_connection(p, id); },
       [](const FromCm& m) { return std::holds_alternative<server::CmClose>(m); }},
      {"close the window", [](int64_t p, int32_t id) { wire_cm_close_connection_window(p, id); },
       [](const FromCm& m) { return std::holds_alternative<server::CmClose>(m); }},
  };
  size_t n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // An id that no record holds: nothing is sent, and the call still completes.
    EXPECT_EQ(call([&](int64_t p) { row.call(p, 999); }), kDone);
    EXPECT_EQ(call([&](int64_t p) { row.call(p, 101); }), kDone);
    auto item = link.nth(++n);
    ASSERT_TRUE(item);
    EXPECT_TRUE(row.arrived(*item));
    if (n == 1) {
      // Marked before the message left: the list read after the call shows it.
      EXPECT_EQ(record(101).value_or(json()).value("authorized", false), true);
      EXPECT_EQ(record(102).value_or(json()).value("authorized", true), false);
    }
  }
  // Closing asks the server; the record stays until the connection ends.
  EXPECT_TRUE(record(101));
  // The other connection heard none of it: its first item is what was meant for it.
  EXPECT_EQ(call([](int64_t p) { wire_cm_switch_back(p, 102); }), kDone);
  auto first = other.nth(1);
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::holds_alternative<server::CmSwitchSidesBack>(*first));
}

TEST_F(CmOperations, ARefusedLoginClosesAndKeepsTheRecordUntilTheWindowRemovesIt) {
  LinkEnd link;
  ASSERT_TRUE(login(link, 111));
  EXPECT_EQ(call([](int64_t p) { wire_cm_login_res(p, 111, false); }), kDone);
  auto item = link.nth(1);
  ASSERT_TRUE(item);
  EXPECT_TRUE(std::holds_alternative<server::CmClose>(*item));
  auto kept = record(111);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->at("authorized"), false);

  // Removal needs no ended connection and tells it nothing; an unknown id changes nothing.
  const auto before = ui_cm_interface::get_clients_length();
  EXPECT_EQ(call([](int64_t p) { wire_cm_remove_disconnected_connection(p, 998); }), kDone);
  EXPECT_EQ(ui_cm_interface::get_clients_length(), before);
  EXPECT_EQ(call([](int64_t p) { wire_cm_remove_disconnected_connection(p, 111); }), kDone);
  EXPECT_FALSE(record(111));
  EXPECT_EQ(ui_cm_interface::get_clients_length(), before - 1);
  EXPECT_EQ(link.items().size(), 1u);
}

TEST_F(CmOperations, AnswersToAnEndedConnectionAreDroppedQuietly) {
  LinkEnd link;
  ASSERT_TRUE(login(link, 171));
  // A connection that chatted ends as "disconnected": the window keeps its record.
  link.sink(server::CmClosed{true});
  ASSERT_TRUE(cm_event("on_client_remove", [](const json& e) {
    return e.value("id", "") == "171" && e.value("close", "") == "false";
  }));
  ASSERT_TRUE(eventually([] { return record(171).value_or(json()).value("disconnected", false); }));
  testkit::LogCapture logs;
  // The record may outlive the task's queue by a moment; every answer still completes.
  // Each dropped push is logged with the place it was made.
  const std::string dropped = "SendError(channel closed), vantor::ui_cm_interface:";
  EXPECT_TRUE(eventually([&] {
    EXPECT_EQ(call([](int64_t p) { wire_cm_send_chat(p, 171, text("too late")); }), kDone);
    return logs.count(dropped) == 1;
  }));
  for (const auto& line : logs.lines()) {
    if (line.find(dropped) != std::string::npos) { EXPECT_NE(line.find("cm_ops.cpp:"), std::string::npos) << line; }
  }
  EXPECT_EQ(call([](int64_t p) { wire_cm_login_res(p, 171, true); }), kDone);
  EXPECT_EQ(logs.count(dropped), 2u);
  EXPECT_TRUE(link.items().empty());
}

TEST_F(CmOperations, TheClientListAnswersOnlyWhenItsLengthChanged) {
  // Empty the registry through the window's own removal.
  for (const auto& c : json::parse(ui_cm_interface::get_clients_state())) {
    const int32_t id = c.at("id");
    call([id](int64_t p) { wire_cm_remove_disconnected_connection(p, id); });
  }
  EXPECT_EQ(call([](int64_t p) { wire_cm_get_clients_length(p); }), json::parse("[0,0]"));
  EXPECT_EQ(call([](int64_t p) { wire_cm_get_clients_state(p); }), json::parse(R"([0,"[]"])"));
  EXPECT_EQ(call([](int64_t p) { wire_cm_check_clients_length(p, 0); }), kDone);
  EXPECT_EQ(call([](int64_t p) { wire_cm_check_clients_length(p, 2); }), json::parse(R"([0,"[]"])"));

  LinkEnd link;
  ASSERT_TRUE(login(link, 121));
  EXPECT_EQ(call([](int64_t p) { wire_cm_get_clients_length(p); }), json::parse("[0,1]"));
  EXPECT_EQ(call([](int64_t p) { wire_cm_check_clients_length(p, 1); }), kDone);
  auto changed = call([](int64_t p) { wire_cm_check_clients_length(p, 0); });
  ASSERT_TRUE(changed.is_array() && changed.size() == 2 && changed[1].is_string()) << changed;
  const auto list = json::parse(changed[1].get<std::string>());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].at("id"), 121);
  EXPECT_EQ(list[0].at("peer_id"), "peer121");
  EXPECT_EQ(list[0].at("keyboard"), true);
  EXPECT_EQ(call([](int64_t p) { wire_cm_get_clients_state(p); })[1], changed[1]);
}

TEST_F(CmOperations, PermissionChangesFollowTheBuiltInPolicy) {
  LinkEnd link;
  ASSERT_TRUE(login(link, 131));
  struct Row {
    std::optional<std::string> setting;
    bool allowed;
  };
  const Row rows[] = {{std::nullopt, true}, {"N", false}, {"Y", true}, {"n", true}, {"", true}};
  testkit::LogCapture logs;
  size_t n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.setting.value_or("(absent)"));
    auto table = zqh_common::config::BUILTIN_SETTINGS.snapshot();
    table.erase("enable-perm-change-in-accept-window");
    if (row.setting) table["enable-perm-change-in-accept-window"] = *row.setting;
    zqh_common::config::BUILTIN_SETTINGS.replace(table);
    logs.clear();
    EXPECT_EQ(call([](int64_t p) { wire_cm_switch_permission(p, 131, text("audio"), false); }), kDone);
    // A chat behind it shows whether the permission went first.
    EXPECT_EQ(call([](int64_t p) { wire_cm_send_chat(p, 131, text("after")); }), kDone);
    n += row.allowed ? 2 : 1;
    auto last = link.nth(n);
    ASSERT_TRUE(last);
    EXPECT_TRUE(std::holds_alternative<server::CmChatMessage>(*last));
    if (row.allowed) {
      const auto items = link.items();
      auto* s = std::get_if<server::CmSwitchPermission>(&items.at(n - 2));
      ASSERT_TRUE(s);
      EXPECT_EQ(s->name, "audio");
      EXPECT_FALSE(s->enabled);
    }
    EXPECT_EQ(logs.count("blocked cm switch_permission by policy, conn_id=131, permission=audio, enabled=false"),
              row.allowed ? 0u : 1u);
  }
  auto table = zqh_common::config::BUILTIN_SETTINGS.snapshot();
  table.erase("enable-perm-change-in-accept-window");
  zqh_common::config::BUILTIN_SETTINGS.replace(table);
}

// The window reloads its cards from the client list: a permission the operator switched shows
// there as the connection now has it, and one the policy refused as it was.
TEST_F(CmOperations, ASwitchedPermissionShowsInTheClientList) {
  LinkEnd link;
  ASSERT_TRUE(login(link, 181));  // keyboard on, the others off
  EXPECT_EQ(call([](int64_t p) { wire_cm_switch_permission(p, 181, text("keyboard"), false); }), kDone);
  EXPECT_EQ(call([](int64_t p) { wire_cm_switch_permission(p, 181, text("clipboard"), true); }), kDone);
  ASSERT_TRUE(link.nth(2));
  const json listed = record(181).value_or(json::object());
  EXPECT_EQ(listed.value("keyboard", true), false);
  EXPECT_EQ(listed.value("clipboard", false), true);

  auto table = zqh_common::config::BUILTIN_SETTINGS.snapshot();
  table["enable-perm-change-in-accept-window"] = "N";
  zqh_common::config::BUILTIN_SETTINGS.replace(table);
  EXPECT_EQ(call([](int64_t p) { wire_cm_switch_permission(p, 181, text("restart"), true); }), kDone);
  table.erase("enable-perm-change-in-accept-window");
  zqh_common::config::BUILTIN_SETTINGS.replace(table);
  EXPECT_EQ(record(181).value_or(json::object()).value("restart", true), false);
  EXPECT_EQ(link.items().size(), 2u);
}

TEST_F(CmOperations, TheClickTimeIsAskedOfTheConnectionsSide) {
  // No other test asks for a click time.
  EXPECT_EQ(call([](int64_t p) { wire_cm_get_click_time(p); }), json::parse("[0,0.0]"));
  LinkEnd link;
  ASSERT_TRUE(login(link, 141));
  EXPECT_EQ(call([](int64_t p) { wire_cm_check_click_time(p, 141); }), kDone);
  EXPECT_TRUE(eventually([&] {
    return call([](int64_t p) { wire_cm_get_click_time(p); }) == json::array({0, static_cast<double>(kClickTime)});
  }));
  // The link answers the question itself: the connection is not bothered with it.
  EXPECT_TRUE(link.items().empty());
}

TEST_F(CmOperations, TheManagersEventsReachTheUiPort) {
  LinkEnd link;
  auto added = login(link, 151);
  ASSERT_TRUE(added);
  const auto client = json::parse(added->at("client").get<std::string>());
  EXPECT_EQ(client.at("peer_id"), "peer151");
  EXPECT_EQ(client.at("name"), "Ann");
  EXPECT_EQ(client.at("authorized"), false);

  link.sink(server::CmChat{"from the peer"});
  EXPECT_TRUE(cm_event("chat_server_mode", [](const json& e) { return e.value("id", "") == "151"; }).value_or(json())
                  .value("text", "") == "from the peer");
  link.sink(server::CmClosed{false});
  EXPECT_TRUE(cm_event("on_client_remove", [](const json& e) {
    return e.value("id", "") == "151" && e.value("close", "") == "true";
  }));
  EXPECT_TRUE(eventually([] { return !record(151); }));
}

// The window does not wait for one chat line's answer before it sends the next: the connection
// still hears the lines in the order they were sent, also when slow calls held every worker while
// the lines were queued and then let go of them together.
TEST_F(CmOperations, ChatLinesReachTheConnectionInTheOrderTheyWereSent) {
  LinkEnd link;
  ASSERT_TRUE(login(link, 191));
  constexpr int kRounds = 20, kLinesPerRound = 8;
  std::vector<std::string> sent;
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_TRUE(testkit::call_while_workers_held(kLinesPerRound, [&](int64_t port, int line) {
      sent.push_back("line " + std::to_string(round) + "." + std::to_string(line));
      wire_cm_send_chat(port, 191, text(sent.back()));
    }));
  }
  ASSERT_TRUE(link.nth(sent.size()));
  std::vector<std::string> heard;
  for (const FromCm& item : link.items()) {
    if (auto* chat = std::get_if<server::CmChatMessage>(&item)) heard.push_back(chat->text);
  }
  EXPECT_EQ(heard, sent);
}

// The operator switches one permission on and off again without waiting for the answers: the
// connection is left with the last choice, the one the client list shows, also when slow calls
// held every worker while the switches were queued.
TEST_F(CmOperations, TheLastSwitchOfAPermissionIsTheOneThatHolds) {
  LinkEnd link;
  ASSERT_TRUE(login(link, 192));
  constexpr int kRounds = 20, kSwitchesPerRound = 8;
  size_t n = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const bool last = round % 2 == 0;
    ASSERT_TRUE(testkit::call_while_workers_held(kSwitchesPerRound, [&](int64_t port, int n) {
      const int left = kSwitchesPerRound - 1 - n;  // the last call, left 0, switches to `last`
      wire_cm_switch_permission(port, 192, text("clipboard"), (left % 2 == 0) == last);
    }));
    n += kSwitchesPerRound;
    auto heard = link.nth(n);
    ASSERT_TRUE(heard);
    auto* s = std::get_if<server::CmSwitchPermission>(&*heard);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->enabled, last) << "the connection's permission";
    EXPECT_EQ(record(192).value_or(json::object()).value("clipboard", !last), last) << "the client list";
  }
}

TEST_F(CmOperations, PlatformAnswersAndASecondInitLeaveTheManagerRunning) {
  EXPECT_EQ(sync(wire_cm_can_elevate()), json::parse("[false,true]"));
  EXPECT_EQ(call([](int64_t p) { wire_cm_elevate_portable(p, 1); }), kDone);
  // No "--server" process answers in this test's folder.
  EXPECT_EQ(call([](int64_t p) { wire_cm_get_config(p, text("id")); }), json::parse(R"([0,""])"));

  EXPECT_EQ(call([](int64_t p) { wire_cm_init(p); }), kDone);
  LinkEnd link;
  ASSERT_TRUE(login(link, 161));
  // A second server would fail to bind and end the manager; give it a moment to do so.
  EXPECT_FALSE(eventually([] { return quits_.load() > 0; }, 1s));
  EXPECT_TRUE(manager_answers());
}

}  // namespace
}  // namespace vantor::ui_ffi
