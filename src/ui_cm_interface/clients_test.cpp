// test-label: api
// The connection manager's registry: records by connection ID, the window's events, and the
// JSON form the window reads.
#include "src/ui_cm_interface/clients.h"

#include "tests/fixtures/config_home.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <set>
#include <vector>

namespace vantor::ui_cm_interface {
namespace {

struct Event {
  std::string name;
  nlohmann::json fields;
};

class Registry : public testing::Test {
 protected:
  void SetUp() override {
    set_quit_hook([] {});
    quit_cm();
    set_cm_event_sink([this](const std::string& name, const nlohmann::json& fields) {
      std::lock_guard lock(mutex_);
      events_.push_back({name, fields});
    });
  }
  void TearDown() override {
    set_cm_event_sink(nullptr);
    quit_cm();
    set_quit_hook(nullptr);
  }
  std::vector<Event> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }
  static Client client(int32_t id, std::string peer) {
    Client c;
    c.id = id;
    c.peer_id = std::move(peer);
    return c;
  }
  static nlohmann::json state() { return nlohmann::json::parse(get_clients_state()); }

  std::mutex mutex_;
  std::vector<Event> events_;
};

TEST_F(Registry, JsonFormHasTheTwentyOneKeysInOrder) {
  Client c = client(7, "123");
  c.name = "Ann";
  c.keyboard = true;
  const std::vector<std::string> keys = {
      "id",       "authorized", "disconnected", "is_file_transfer", "is_view_camera", "is_terminal", "port_forward",
      "name",     "avatar",     "peer_id",      "keyboard",         "clipboard",      "audio",       "file",
      "restart",  "recording",  "block_input",  "privacy_mode",     "from_switch",    "in_voice_call",
      "incoming_voice_call"};
  std::vector<std::string> got;
  const auto json = client_json(c);
  for (const auto& item : json.items()) got.push_back(item.key());
  EXPECT_EQ(got, keys);
  EXPECT_EQ(client_json(c)["id"], 7);
  EXPECT_EQ(client_json(c)["keyboard"], true);
  EXPECT_EQ(get_clients_state(), "[]");
}

TEST_F(Registry, NamedPushersBuildTheWindowsEvents) {
  Client ann = client(3, "p3");
  ann.name = "Ann";
  Client broken = client(4, "p4");
  broken.name = "\xff\xfe";  // a peer's name that is not UTF-8
  struct Case {
    std::string what;
    std::function<void()> push;
    std::string name;
    nlohmann::json fields;
  };
  const std::vector<Case> cases = {
      {"login", [&] { cm_add_connection(ann); }, "add_connection", {{"client", client_json(ann).dump()}}},
      {"record that cannot be written", [&] { cm_add_connection(broken); }, "add_connection", {{"client", ""}}},
      {"removed", [] { cm_remove_connection(3, true); }, "on_client_remove", {{"id", "3"}, {"close", "true"}}},
      {"disconnected", [] { cm_remove_connection(-2, false); }, "on_client_remove", {{"id", "-2"}, {"close", "false"}}},
      {"chat", [] { cm_new_message(3, "hi there"); }, "chat_server_mode", {{"id", "3"}, {"text", "hi there"}}},
      {"voice call", [&] { cm_update_voice_call_state(ann); }, "update_voice_call_state",
       {{"client", client_json(ann).dump()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.push();
    auto events = take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, c.name);
    EXPECT_EQ(events[0].fields, c.fields);
  }
  EXPECT_EQ(get_clients_length(), 0u) << "the pushers leave the registry alone";
}

TEST_F(Registry, LoginsReplaceByIdAndStaleEntriesOfTheSamePeer) {
  add_connection(client(1, "peer-a"));
  add_connection(client(2, "peer-b"));
  Client again = client(1, "peer-a");
  again.name = "later";
  add_connection(again);
  EXPECT_EQ(get_clients_length(), 2u);
  end_connection(2, false);  // peer-b disconnected: kept, marked
  add_connection(client(3, "peer-a"));  // peer-a still connected under 1: both stay
  EXPECT_EQ(get_clients_length(), 3u);
  add_connection(client(4, "peer-b"));  // peer-b reconnects: its stale entry goes
  auto s = state();
  std::set<int> ids;
  for (const auto& c : s) {
    ids.insert(c["id"].get<int>());
    if (c["id"] == 1) {
      EXPECT_EQ(c["name"], "later");
    }
  }
  EXPECT_EQ(ids, (std::set<int>{1, 3, 4}));
  auto events = take();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().name, "add_connection");
  EXPECT_EQ(nlohmann::json::parse(events.front().fields["client"].get<std::string>())["peer_id"], "peer-a");
}

TEST_F(Registry, EndKeepsOrDropsTheRecordAndAlwaysTellsTheWindow) {
  add_connection(client(1, "a"));
  add_connection(client(2, "b"));
  take();
  end_connection(1, false);
  end_connection(2, true);
  end_connection(9, true);  // unknown: no change, event all the same
  auto s = state();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0]["id"], 1);
  EXPECT_EQ(s[0]["disconnected"], true);
  auto events = take();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].fields, (nlohmann::json{{"id", "1"}, {"close", "false"}}));
  EXPECT_EQ(events[1].fields, (nlohmann::json{{"id", "2"}, {"close", "true"}}));
  EXPECT_EQ(events[2].name, "on_client_remove");
}

TEST_F(Registry, VoiceCallPrivacyAndCloseOnKnownAndUnknownIds) {
  auto [tx, rx] = server::make_channel<ipc::Data>();
  Client c = client(5, "a");
  c.sender = tx;
  add_connection(c);
  take();
  const std::vector<std::tuple<VoiceCallEvent, bool, bool>> voice = {
      {VoiceCallEvent::Incoming, false, true}, {VoiceCallEvent::Started, true, false},
      {VoiceCallEvent::Closed, false, false}};
  for (const auto& [event, in_call, incoming] : voice) {
    set_voice_call_state(5, event);
    auto events = take();
    ASSERT_EQ(events.size(), 1u);
    auto j = nlohmann::json::parse(events[0].fields["client"].get<std::string>());
    EXPECT_EQ(j["in_voice_call"], in_call);
    EXPECT_EQ(j["incoming_voice_call"], incoming);
  }
  auto changed = set_client_privacy_mode(5, true);
  ASSERT_TRUE(changed);
  EXPECT_TRUE(changed->privacy_mode);
  close(5);
  auto queued = rx.try_recv();
  ASSERT_TRUE(queued);
  EXPECT_TRUE(std::holds_alternative<ipc::Data::Close>(queued->value));

  set_voice_call_state(6, VoiceCallEvent::Started);
  EXPECT_FALSE(set_client_privacy_mode(6, true));
  close(6);
  EXPECT_TRUE(take().empty());
  EXPECT_FALSE(rx.try_recv());
}

// A push to a task that has ended is passed over: logged at debug level with the place of the
// push, and the caller learns of it.
TEST_F(Registry, PushesToAnEndedTaskAreLoggedWhereTheyWereMade) {
  testkit::LogCapture log;
  std::optional<server::ChannelReceiver<ipc::Data>> task;
  Client c = client(5, "a");
  {
    auto [tx, rx] = server::make_channel<ipc::Data>();
    c.sender = tx;
    task.emplace(std::move(rx));
  }
  add_connection(c);
  task.reset();
  close(5);
  ipc::Data chat;
  chat.value = ipc::Data::ChatMessage{"hi"};
  EXPECT_FALSE(send_to_connection(5, chat));
  EXPECT_FALSE(send_to_connection(6, chat));  // no record: nothing to log
  std::vector<std::string> dropped;
  for (const auto& line : log.lines()) {
    if (line.find("SendError(channel closed), vantor::ui_cm_interface:") != std::string::npos) dropped.push_back(line);
  }
  ASSERT_EQ(dropped.size(), 2u);
  EXPECT_NE(dropped[0].find("clients.cpp:"), std::string::npos) << dropped[0];
  EXPECT_NE(dropped[1].find("clients_test.cpp:"), std::string::npos) << dropped[1];
}

}  // namespace
}  // namespace vantor::ui_cm_interface
