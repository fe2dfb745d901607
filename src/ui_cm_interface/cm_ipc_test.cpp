// test-label: api
// The connection manager's side of "_cm" against a scripted server-side client on a socket
// pair: logins become records and window events, the server's end of a connection keeps or
// drops the record, the window's decisions reach the server, and unsafe file requests are
// refused.
#include "src/ui_cm_interface/cm_ipc.h"

#include "proto/message.pb.h"
#include "src/ui_cm_interface/clients.h"
#include "libs/zqh_common/src/config/options.h"
#include "tests/fixtures/config_home.h"

#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace vantor::ui_cm_interface {
namespace {

namespace asio = boost::asio;
using ipc::Data;
using namespace std::chrono_literals;

struct Event {
  std::string name;
  nlohmann::json fields;
};

Data data_of(auto value) {
  Data d;
  d.value = std::move(value);
  return d;
}

Data login(int32_t id, std::string peer) {
  Data::Login l{};
  l.id = id;
  l.peer_id = std::move(peer);
  l.name = "Ann";
  l.authorized = false;
  l.keyboard = true;
  l.file = true;
  l.file_transfer_enabled = true;
  l.from_switch = true;
  return data_of(l);
}

class CmChannel : public testing::Test {
 protected:
  void SetUp() override {
    set_quit_hook([] {});
    quit_cm();
    set_cm_event_sink([this](const std::string& name, const nlohmann::json& fields) {
      std::lock_guard lock(mutex_);
      events_.push_back({name, fields});
      cv_.notify_all();
    });
    ipc::LocalSocket a(io_), b(io_);
    asio::local::connect_pair(a, b);
    client_ = std::make_shared<ipc::IpcConnection>(std::move(a), ipc::kFrameLimit);
    asio::co_spawn(io_, serve_cm_connection(std::make_shared<ipc::IpcConnection>(std::move(b), ipc::kFrameLimit)),
                   [this](std::exception_ptr) {
                     std::lock_guard lock(mutex_);
                     served_ = true;
                     cv_.notify_all();
                   });
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    asio::post(io_, [this] { client_->close(); });
    wait_served();
    work_.reset();
    thread_.join();
    set_cm_event_sink(nullptr);
    quit_cm();
    set_quit_hook(nullptr);
  }

  void send(Data data) {
    auto sent = asio::co_spawn(io_, client_->send(data), asio::use_future).get();
    ASSERT_TRUE(sent) << sent.error().message;
  }
  std::optional<Data> receive() {
    auto next = asio::co_spawn(io_, client_->next_timeout(10000), asio::use_future).get();
    if (!next || !*next) return std::nullopt;
    return **next;
  }
  // The first event of that name not yet taken.
  std::optional<Event> wait_event(const std::string& name) {
    std::unique_lock lock(mutex_);
    std::optional<Event> found;
    cv_.wait_for(lock, 10s, [&] {
      for (auto it = events_.begin(); it != events_.end(); ++it) {
        if (it->name == name) {
          found = *it;
          events_.erase(it);
          return true;
        }
      }
      return false;
    });
    return found;
  }
  bool wait_served() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return served_; });
  }
  std::vector<std::string> event_names() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& e : events_) names.push_back(e.name);
    return names;
  }

  testkit::TempConfigHome home_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
  std::thread thread_;
  std::shared_ptr<ipc::IpcConnection> client_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  bool served_ = false;
};

TEST_F(CmChannel, LoginAddsTheRecordAndDisconnectedKeepsIt) {
  send(data_of(Data::Theme{"dark"}));  // before any login
  auto theme = wait_event("theme");
  ASSERT_TRUE(theme);
  EXPECT_EQ(theme->fields["dark"], "dark");

  send(login(7, "123456789"));
  auto added = wait_event("add_connection");
  ASSERT_TRUE(added);
  const auto client = nlohmann::ordered_json::parse(added->fields["client"].get<std::string>());
  std::vector<std::string> keys;
  for (const auto& item : client.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "authorized", "disconnected", "is_file_transfer", "is_view_camera",
                                            "is_terminal", "port_forward", "name", "avatar", "peer_id", "keyboard",
                                            "clipboard", "audio", "file", "restart", "recording", "block_input",
                                            "privacy_mode", "from_switch", "in_voice_call", "incoming_voice_call"}));
  EXPECT_EQ(client["id"], 7);
  EXPECT_EQ(client["peer_id"], "123456789");
  EXPECT_EQ(client["name"], "Ann");
  EXPECT_EQ(client["keyboard"], true);
  EXPECT_EQ(client["clipboard"], false);
  EXPECT_EQ(client["from_switch"], true);

  send(data_of(Data::SwitchPermission{"keyboard", false}));  // not the manager's business
  send(data_of(Data::SwitchPermission{"privacy_mode", true}));
  auto privacy = wait_event("add_connection");
  ASSERT_TRUE(privacy);
  EXPECT_EQ(nlohmann::json::parse(privacy->fields["client"].get<std::string>())["privacy_mode"], true);
  EXPECT_EQ(nlohmann::json::parse(privacy->fields["client"].get<std::string>())["keyboard"], true);

  send(data_of(Data::Disconnected{}));
  auto removed = wait_event("on_client_remove");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->fields, (nlohmann::json{{"id", "7"}, {"close", "false"}}));
  ASSERT_TRUE(wait_served());
  const auto state = nlohmann::json::parse(get_clients_state());
  ASSERT_EQ(state.size(), 1u);
  EXPECT_EQ(state[0]["disconnected"], true);
}

TEST_F(CmChannel, CloseDropsTheRecordAndTheWindowReachesTheServer) {
  send(login(3, "a"));
  ASSERT_TRUE(wait_event("add_connection"));
  // The local user's decision travels through the record's queue to the server.
  close(3);
  auto answer = receive();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(std::holds_alternative<Data::Close>(answer->value));
  // A second login on the same link replaces the task's ID.
  send(login(4, "a"));
  ASSERT_TRUE(wait_event("add_connection"));
  send(data_of(Data::StartVoiceCall{}));
  auto voice = wait_event("update_voice_call_state");
  ASSERT_TRUE(voice);
  EXPECT_EQ(nlohmann::json::parse(voice->fields["client"].get<std::string>())["in_voice_call"], true);
  send(data_of(Data::Close{}));
  auto removed = wait_event("on_client_remove");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->fields, (nlohmann::json{{"id", "4"}, {"close", "true"}}));
  ASSERT_TRUE(wait_served());
  const auto state = nlohmann::json::parse(get_clients_state());
  ASSERT_EQ(state.size(), 1u);  // the record of the first ID is left to the window
  EXPECT_EQ(state[0]["id"], 3);
}

TEST_F(CmChannel, EndWithoutLoginRemovesNothing) {
  send(data_of(Data::ChatMessage{"hi"}));
  auto chat = wait_event("chat_server_mode");
  ASSERT_TRUE(chat);
  EXPECT_EQ(chat->fields, (nlohmann::json{{"id", "0"}, {"text", "hi"}}));
  asio::post(io_, [this] { client_->close(); });
  ASSERT_TRUE(wait_served());
  for (const auto& name : event_names()) EXPECT_NE(name, "on_client_remove");
}

TEST_F(CmChannel, UnsafeUploadNamesAreRefused) {
  send(login(5, "b"));
  ASSERT_TRUE(wait_event("add_connection"));
  for (const std::string name : {"../escape.txt", "/etc/passwd"}) {
    SCOPED_TRACE(name);
    ipc::FS fs;
    fs.value = ipc::FS::NewWrite{(home_.root() / "in").string(), 11, 0, {{name, 3}}, false, 3, 5};
    send(data_of(Data::FS{fs}));
    auto answer = receive();
    ASSERT_TRUE(answer);
    auto* raw = std::get_if<Data::RawMessage>(&answer->value);
    ASSERT_TRUE(raw);
    zqh::Message msg;
    ASSERT_TRUE(msg.ParseFromArray(raw->value.data(), static_cast<int>(raw->value.size())));
    ASSERT_TRUE(msg.has_file_response());
    EXPECT_TRUE(msg.file_response().has_error());
    EXPECT_EQ(msg.file_response().error().id(), 11);
  }
  EXPECT_FALSE(std::filesystem::exists(home_.root() / "escape.txt"));
}

TEST_F(CmChannel, TooManyFilesToReadAreRefused) {
  // The limit is read once per process; no other test of this program reads it.
  zqh_common::config::BUILTIN_SETTINGS.set("file-transfer-max-files", "2");
  send(login(6, "c"));
  ASSERT_TRUE(wait_event("add_connection"));
  const auto dir = home_.root() / "out";
  std::filesystem::create_directory(dir);
  for (int files = 1; files <= 3; ++files) {
    SCOPED_TRACE(files);
    std::ofstream(dir / ("f" + std::to_string(files))) << "x";
    ipc::FS fs;
    fs.value = ipc::FS::ReadAllFiles{dir.string(), 20 + files, false, 6};
    send(data_of(Data::FS{fs}));
    auto answer = receive();
    ASSERT_TRUE(answer);
    auto* result = std::get_if<Data::AllFilesResult>(&answer->value);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->id, 20 + files);
    if (files <= 2) {
      EXPECT_TRUE(std::holds_alternative<ipc::Bytes>(result->result));
    } else {
      auto* error = std::get_if<ipc::ResultError>(&result->result);
      ASSERT_TRUE(error);
      EXPECT_NE(error->text.find("too many files (3 files exceeds limit of 2)"), std::string::npos) << error->text;
    }
  }
}

}  // namespace
}  // namespace vantor::ui_cm_interface
