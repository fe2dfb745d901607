// test-label: api tsan
// The connection manager's side of "_cm" against a scripted server-side client on a socket
// pair: logins become records and window events, the server's end of a connection keeps or
// drops the record, the window's decisions reach the server, files travel both ways intact,
// and unsafe or oversized file requests are refused.
#include "src/ui_cm_interface/cm_ipc.h"

#include "proto/message.pb.h"
#include "src/ui_cm_interface/clients.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/config/options.h"
#include "libs/zqh_common/src/config/paths.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/sanitizer.h"

#include <fmt/ranges.h>
#include <openssl/evp.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <fstream>
#include <random>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <future>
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

// A streaming SHA-256.
class Sha256 {
 public:
  Sha256() { EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr); }
  void update(std::string_view bytes) { EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest, &len);
    std::string out;
    for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

std::string sha256_of_file(const std::filesystem::path& p) {
  Sha256 sha;
  std::ifstream in(p, std::ios::binary);
  std::string buffer(1 << 20, '\0');
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    sha.update(std::string_view(buffer.data(), static_cast<size_t>(in.gcount())));
  }
  return sha.hex();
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
    asio::co_spawn(io_, serve_cm_connection(std::make_shared<ipc::IpcConnection>(std::move(b), served_frame_limit_)),
                   [this](std::exception_ptr) {
                     std::lock_guard lock(mutex_);
                     served_ = true;
                     cv_.notify_all();
                   });
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    set_file_task_hook(nullptr);
    set_read_step_hook(nullptr);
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
  void send_raw(const std::string& bytes) {
    auto sent = asio::co_spawn(io_, client_->send_raw(zqh_common::Bytes(bytes.begin(), bytes.end())), asio::use_future)
                    .get();
    ASSERT_TRUE(sent) << sent.error().message;
  }
  void send_fs(ipc::FS::Value request) {
    ipc::FS fs;
    fs.value = std::move(request);
    send(data_of(Data::FS{fs}));
  }
  std::optional<Data> receive(uint64_t timeout_ms = 10000) {
    auto next = asio::co_spawn(io_, client_->next_timeout(timeout_ms), asio::use_future).get();
    if (!next || !*next) return std::nullopt;
    return **next;
  }
  std::optional<std::string> receive_raw() {
    auto raw = asio::co_spawn(io_, client_->next_raw(), asio::use_future).get();
    if (!raw) return std::nullopt;
    return std::string(raw->begin(), raw->end());
  }
  // The peer message of the next answer, which must be a raw message.
  std::optional<zqh::Message> receive_peer_message() {
    auto answer = receive();
    if (!answer) return std::nullopt;
    auto* raw = std::get_if<Data::RawMessage>(&answer->value);
    if (!raw) return std::nullopt;
    zqh::Message msg;
    if (!msg.ParseFromArray(raw->value.data(), static_cast<int>(raw->value.size()))) return std::nullopt;
    return msg;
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
  // What a download sends the server side: blocks (with their bytes), ends, and the local user's
  // acceptance when it comes in between.
  struct Piece {
    enum Kind { Block, Done, Authorize } kind = Block;
    int32_t id = 0, conn_id = 0;
    std::string bytes;  // a block's
  };
  // The messages of downloads until `ends` of them are done; any other message, or none,
  // fails the test and ends the list.
  std::vector<Piece> receive_downloads(int ends = 1) {
    std::vector<Piece> pieces;
    while (ends > 0) {
      auto next = receive();
      if (!next) {
        ADD_FAILURE() << "the download stopped";
        break;
      }
      if (auto* done = std::get_if<Data::FileReadDone>(&next->value)) {
        pieces.push_back({Piece::Done, done->id, done->conn_id, {}});
        --ends;
      } else if (std::holds_alternative<Data::Authorize>(next->value)) {
        pieces.push_back({Piece::Authorize, 0, 0, {}});
      } else if (auto* block = std::get_if<Data::FileBlockFromCM>(&next->value)) {
        auto bytes = receive_raw();
        if (!bytes) {
          ADD_FAILURE() << "a block without its bytes";
          break;
        }
        pieces.push_back({Piece::Block, block->id, block->conn_id, std::move(*bytes)});
      } else {
        ADD_FAILURE() << "not a download message: " << next->value.index();
        break;
      }
    }
    return pieces;
  }
  // The bytes the blocks of job `id` carried.
  static std::string content_of(const std::vector<Piece>& pieces, int32_t id) {
    std::string content;
    for (const auto& p : pieces) {
      if (p.kind == Piece::Block && p.id == id) content += p.bytes;
    }
    return content;
  }

  // The transfer logs the window got so far, each parsed; taken.
  std::vector<nlohmann::json> take_transfer_logs() {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> logs;
    std::erase_if(events_, [&](const Event& e) {
      if (e.name != "cm_file_transfer_log" || !e.fields.contains("transfer")) return false;
      logs.push_back(nlohmann::json::parse(e.fields["transfer"].get<std::string>()));
      return true;
    });
    return logs;
  }
  // The job lists among `logs` (arrays, as opposed to one finished job's status).
  static std::vector<nlohmann::json> job_lists(const std::vector<nlohmann::json>& logs) {
    std::vector<nlohmann::json> lists;
    for (const auto& l : logs) {
      if (l.is_array()) lists.push_back(l);
    }
    return lists;
  }
  // Waits until the manager has handled everything sent so far: requests are handled in order,
  // so once a later notice reached the window, their events are in.
  void settle() {
    send(data_of(Data::Theme{"settle"}));
    ASSERT_TRUE(wait_event("theme"));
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

  uint64_t served_frame_limit_ = ipc::kFrameLimit;  // of the manager's end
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

// Closing the manager's window closes every connection and then ends the process, which drops
// whatever the runtime thread has not written yet: the process waits for the writes first.
TEST_F(CmChannel, FlushWaitsUntilTheQueuedCloseIsWritten) {
  send(login(3, "a"));
  ASSERT_TRUE(wait_event("add_connection"));
  std::promise<void> release;
  asio::post(io_, [held = release.get_future().share()] { held.wait(); });  // the runtime is busy
  close(3);
  EXPECT_FALSE(flush_outbound(100ms));
  std::thread later([&] {
    std::this_thread::sleep_for(50ms);
    release.set_value();
  });
  const bool flushed = flush_outbound(5s);
  // Written means in the socket already, before this side's runtime reads anything.
  int pending = 0;
  ASSERT_EQ(::ioctl(client_->native_handle(), FIONREAD, &pending), 0);
  later.join();
  EXPECT_TRUE(flushed);
  EXPECT_GT(pending, 0);
  auto answer = receive();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(std::holds_alternative<Data::Close>(answer->value));
  EXPECT_TRUE(flush_outbound(5s));  // nothing queued any more
}

// The server process reaches the manager again for a login still waiting when its link went
// away under it, so the login may come on a new link before the old link's end is read. The
// old link's end leaves the record the new link holds, and tells the window nothing: the card
// stays, and the local user's answer reaches the new link.
TEST_F(CmChannel, AnEndedLinkLeavesTheRecordALaterLinkTookOver) {
  send(login(9, "p"));
  ASSERT_TRUE(wait_event("add_connection"));
  ipc::LocalSocket a(io_), b(io_);
  asio::local::connect_pair(a, b);
  auto later = std::make_shared<ipc::IpcConnection>(std::move(a), ipc::kFrameLimit);
  asio::co_spawn(io_, serve_cm_connection(std::make_shared<ipc::IpcConnection>(std::move(b), ipc::kFrameLimit)),
                 asio::detached);
  auto sent = asio::co_spawn(io_, later->send(login(9, "p")), asio::use_future).get();
  ASSERT_TRUE(sent) << sent.error().message;
  ASSERT_TRUE(wait_event("add_connection"));

  send(data_of(Data::Close{}));  // the first link ends
  ASSERT_TRUE(wait_served());
  for (const auto& name : event_names()) EXPECT_NE(name, "on_client_remove");
  auto state = nlohmann::json::parse(get_clients_state());
  ASSERT_EQ(state.size(), 1u);
  EXPECT_EQ(state[0]["id"], 9);
  EXPECT_EQ(state[0]["disconnected"], false);
  close(9);
  auto answer = asio::co_spawn(io_, later->next_timeout(10000), asio::use_future).get();
  ASSERT_TRUE(answer && *answer);
  EXPECT_TRUE(std::holds_alternative<Data::Close>((**answer).value));

  // The later link's own end is the record's.
  asio::post(io_, [later] { later->close(); });
  auto removed = wait_event("on_client_remove");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->fields, (nlohmann::json{{"id", "9"}, {"close", "true"}}));
}

// A server that no longer takes what the manager writes ends the connection as its own end
// would: the record goes and the window hears of it.
TEST_F(CmChannel, AFailedWriteEndsTheConnectionAndDropsTheRecord) {
  send(login(17, "m"));
  ASSERT_TRUE(wait_event("add_connection"));
  ASSERT_EQ(::shutdown(client_->native_handle(), SHUT_RD), 0);  // the manager's writes fail from now on
  close(17);
  auto removed = wait_event("on_client_remove");
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->fields, (nlohmann::json{{"id", "17"}, {"close", "true"}}));
  ASSERT_TRUE(wait_served());
  EXPECT_EQ(get_clients_state(), "[]");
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
    send_fs(ipc::FS::NewWrite{(home_.root() / "in").string(), 11, 0, {{name, 3}}, false, 3, 5});
    auto msg = receive_peer_message();
    ASSERT_TRUE(msg);
    ASSERT_TRUE(msg->file_response().has_error());
    EXPECT_EQ(msg->file_response().error().id(), 11);
  }
  // No job was made: a block for that id is dropped without an answer.
  send_fs(ipc::FS::WriteBlock{11, 0, {}, false});
  send_raw("abc");
  EXPECT_FALSE(receive(300));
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

  // A read job over too many files is refused and never made: nothing is read for it.
  send_fs(ipc::FS::ReadFile{dir.string(), 30, 0, false, 6, false});
  auto refused = receive();
  ASSERT_TRUE(refused);
  auto* init = std::get_if<Data::ReadJobInitResult>(&refused->value);
  ASSERT_TRUE(init);
  EXPECT_EQ(init->id, 30);
  auto* error = std::get_if<ipc::ResultError>(&init->result);
  ASSERT_TRUE(error);
  EXPECT_NE(error->text.find("too many files (3 files exceeds limit of 2)"), std::string::npos) << error->text;
  EXPECT_FALSE(receive(300));

  // Within the limit the job lists its files, sends each one and ends.
  std::filesystem::remove(dir / "f3");
  send_fs(ipc::FS::ReadFile{dir.string(), 31, 0, false, 6, false});
  auto accepted = receive();
  ASSERT_TRUE(accepted);
  init = std::get_if<Data::ReadJobInitResult>(&accepted->value);
  ASSERT_TRUE(init);
  auto* listing = std::get_if<ipc::Bytes>(&init->result);
  ASSERT_TRUE(listing);
  zqh::FileDirectory job_dir;
  ASSERT_TRUE(job_dir.ParseFromArray(listing->data(), static_cast<int>(listing->size())));
  EXPECT_EQ(job_dir.id(), 31);
  EXPECT_EQ(job_dir.path(), dir.string());
  EXPECT_EQ(job_dir.entries_size(), 2);
  EXPECT_EQ(content_of(receive_downloads(), 31), "xx");  // each file ends with an empty block
}

// A manager's end whose frames are small enough for a test folder to outgrow them.
class CmChannelOfSmallFrames : public CmChannel {
 protected:
  CmChannelOfSmallFrames() { served_frame_limit_ = 1 << 20; }
};

// A folder listing too large for one frame fails that request alone: the peer hears why, and
// the connection goes on serving the next one.
TEST_F(CmChannelOfSmallFrames, AListingTooLargeToSendFailsAloneAndTheConnectionGoesOn) {
  send(login(9, "e"));
  ASSERT_TRUE(wait_event("add_connection"));
  const auto big = home_.root() / "big";
  std::filesystem::create_directory(big);
  for (int i = 0; i < 3000; ++i) std::ofstream(big / (std::to_string(i) + std::string(200, 'n'))) << "x";
  send_fs(ipc::FS::ReadDir{big.string(), false});
  auto refused = receive_peer_message();
  ASSERT_TRUE(refused) << "no answer: the connection ended";
  ASSERT_TRUE(refused->file_response().has_error());
  EXPECT_EQ(refused->file_response().error().id(), 0);
  EXPECT_EQ(refused->file_response().error().file_num(), -1);

  std::ofstream(home_.root() / "small.txt") << "s";
  send_fs(ipc::FS::ReadDir{home_.root().string(), false});
  auto listed = receive_peer_message();
  ASSERT_TRUE(listed);
  ASSERT_TRUE(listed->file_response().has_dir());
  EXPECT_EQ(listed->file_response().dir().path(), home_.root().string());
}

TEST_F(CmChannel, ListingsAndCancelledUploads) {
  send(login(8, "d"));
  ASSERT_TRUE(wait_event("add_connection"));
  std::ofstream(home_.root() / "in-home.txt") << "h";
  // An empty folder name lists the home folder.
  send_fs(ipc::FS::ReadDir{"", false});
  auto listed = receive_peer_message();
  ASSERT_TRUE(listed);
  ASSERT_TRUE(listed->file_response().has_dir());
  bool found = false;
  for (const auto& e : listed->file_response().dir().entries()) found = found || e.name() == "in-home.txt";
  EXPECT_TRUE(found);

  // A cancelled upload leaves no staging file, and later blocks for it are dropped.
  const auto dest = home_.root() / "up";
  std::filesystem::create_directory(dest);
  send_fs(ipc::FS::NewWrite{dest.string(), 40, 0, {{"a.bin", 6}}, false, 6, 8});
  send_fs(ipc::FS::WriteBlock{40, 0, {}, false});
  send_raw("abc");
  send_fs(ipc::FS::CancelWrite{40});
  auto log = wait_event("cm_file_transfer_log");
  ASSERT_TRUE(log);
  send_fs(ipc::FS::WriteBlock{40, 0, {}, false});
  send_raw("def");
  EXPECT_FALSE(receive(300));
  EXPECT_TRUE(std::filesystem::is_empty(dest));
}

TEST_F(CmChannel, UploadDigestChecks) {
  send(login(10, "f"));
  ASSERT_TRUE(wait_event("add_connection"));
  const auto dest = home_.root() / "digest";
  std::filesystem::create_directory(dest);
  std::ofstream(dest / "there.bin") << "12345";
  send_fs(ipc::FS::NewWrite{dest.string(), 60, 0, {{"new.bin", 4}, {"there.bin", 5}}, true, 9, 10});

  // Nothing at the destination: the transfer starts at once.
  send_fs(ipc::FS::CheckDigest{60, 0, 4, 1000, true, false});
  auto start = receive_peer_message();
  ASSERT_TRUE(start);
  ASSERT_TRUE(start->file_action().has_send_confirm()) << start->ShortDebugString();
  EXPECT_EQ(start->file_action().send_confirm().id(), 60);
  EXPECT_EQ(start->file_action().send_confirm().file_num(), 0);
  EXPECT_EQ(start->file_action().send_confirm().offset_blk(), 0u);

  // A file there: its digest goes back, carrying the request's upload flag.
  for (const bool is_upload : {true, false}) {
    send_fs(ipc::FS::CheckDigest{60, 1, 5, 1000, is_upload, false});
    auto digest = receive_peer_message();
    ASSERT_TRUE(digest);
    ASSERT_TRUE(digest->file_response().has_digest()) << digest->ShortDebugString();
    EXPECT_EQ(digest->file_response().digest().file_size(), 5u);
    EXPECT_EQ(digest->file_response().digest().is_upload(), is_upload);
    EXPECT_FALSE(digest->file_response().digest().is_identical());
  }

  // An unknown job (one cancelled meanwhile) answers nothing.
  send_fs(ipc::FS::CheckDigest{61, 0, 4, 1000, true, false});
  EXPECT_FALSE(receive(300));
  // A file number outside the list ends the job with an error, which the peer waits for.
  send_fs(ipc::FS::CheckDigest{60, 2, 4, 1000, true, false});
  auto refused = receive_peer_message();
  ASSERT_TRUE(refused);
  ASSERT_TRUE(refused->file_response().has_error()) << refused->ShortDebugString();
  EXPECT_EQ(refused->file_response().error().id(), 60);
  EXPECT_EQ(refused->file_response().error().file_num(), 2);
  EXPECT_EQ(refused->file_response().error().error(), "Wrong file number");
  send_fs(ipc::FS::CheckDigest{60, 1, 5, 1000, true, false});
  EXPECT_FALSE(receive(300)) << "the job went on after its error";
}

// An interrupted upload resumes each file where its staging file ends, also a file after the
// first: the peer confirms the resume before it sends that file's first block.
TEST_F(CmChannel, AnUploadResumesALaterFileWhereItsStagingEnds) {
  send(login(19, "o"));
  ASSERT_TRUE(wait_event("add_connection"));
  const auto dest = home_.root() / "resume";
  std::filesystem::create_directory(dest);
  std::ofstream(dest / "b.bin.download") << "abc";
  std::ofstream(dest / "b.bin.digest") << R"({"size":6,"modified":1000})";
  auto start_at = [](int32_t file_num, uint32_t offset) {
    zqh::Message msg;
    auto* confirm = msg.mutable_file_action()->mutable_send_confirm();
    confirm->set_id(120);
    confirm->set_file_num(file_num);
    confirm->set_offset_blk(offset);
    const std::string bytes = msg.SerializeAsString();
    return ipc::FS::SendConfirm{ipc::Bytes(bytes.begin(), bytes.end())};
  };
  send_fs(ipc::FS::NewWrite{dest.string(), 120, 0, {{"a.bin", 3}, {"b.bin", 6}}, true, 9, 19});
  send_fs(ipc::FS::CheckDigest{120, 0, 3, 1000, true, true});
  auto fresh = receive_peer_message();
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(fresh->file_action().has_send_confirm()) << fresh->ShortDebugString();
  send_fs(start_at(0, 0));
  send_fs(ipc::FS::WriteBlock{120, 0, {}, false});
  send_raw("xyz");

  send_fs(ipc::FS::CheckDigest{120, 1, 6, 1000, true, true});
  auto staged = receive_peer_message();
  ASSERT_TRUE(staged);
  ASSERT_TRUE(staged->file_response().has_digest()) << staged->ShortDebugString();
  EXPECT_TRUE(staged->file_response().digest().is_identical());
  EXPECT_EQ(staged->file_response().digest().transferred_size(), 3u);
  send_fs(start_at(1, 3));
  send_fs(ipc::FS::WriteBlock{120, 1, {}, false});
  send_raw("def");
  send_fs(ipc::FS::WriteDone{120, 1});
  auto done = receive_peer_message();
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->file_response().has_done()) << done->ShortDebugString();
  EXPECT_EQ(testkit::read_file(dest / "a.bin"), "xyz");
  EXPECT_EQ(testkit::read_file(dest / "b.bin"), "abcdef");
  EXPECT_FALSE(std::filesystem::exists(dest / "b.bin.download"));
}

// A block that fails to be written ends the upload, as the peer ends it on the error: blocks
// still on their way are not appended behind the failed one, so a resume with the same id
// continues where the received bytes really end and the file arrives whole.
TEST_F(CmChannel, AFailedBlockEndsTheUploadAndItsResumeArrivesWhole) {
  send(login(20, "p"));
  ASSERT_TRUE(wait_event("add_connection"));
  const auto dest = home_.root() / "failed";
  std::filesystem::create_directory(dest);
  const std::string content = "abcdefghi";
  auto confirm_at = [](uint32_t offset) {
    zqh::Message msg;
    auto* confirm = msg.mutable_file_action()->mutable_send_confirm();
    confirm->set_id(130);
    confirm->set_file_num(0);
    confirm->set_offset_blk(offset);
    const std::string bytes = msg.SerializeAsString();
    return ipc::FS::SendConfirm{ipc::Bytes(bytes.begin(), bytes.end())};
  };
  const ipc::FS::NewWrite upload{dest.string(), 130, 0, {{"c.bin", content.size()}}, true, content.size(), 20};
  send_fs(upload);
  send_fs(ipc::FS::CheckDigest{130, 0, content.size(), 1000, true, false});
  auto start = receive_peer_message();
  ASSERT_TRUE(start);
  ASSERT_TRUE(start->file_action().has_send_confirm()) << start->ShortDebugString();
  send_fs(confirm_at(0));
  send_fs(ipc::FS::WriteBlock{130, 0, {}, false});
  send_raw(content.substr(0, 3));
  send_fs(ipc::FS::WriteBlock{130, 0, {}, true});
  send_raw("not zstd at all");
  auto failed = receive_peer_message();
  ASSERT_TRUE(failed);
  ASSERT_TRUE(failed->file_response().has_error()) << failed->ShortDebugString();
  EXPECT_EQ(failed->file_response().error().error(), "failed to decompress file block");
  send_fs(ipc::FS::WriteBlock{130, 0, {}, false});  // sent before the peer saw the error
  send_raw(content.substr(6));
  settle();
  auto lists = job_lists(take_transfer_logs());
  ASSERT_FALSE(lists.empty());
  EXPECT_EQ(lists.back(), nlohmann::json::array());

  // The peer resumes the upload under its id: it goes on from the offset the check offers.
  send_fs(upload);
  send_fs(ipc::FS::CheckDigest{130, 0, content.size(), 1000, true, true});
  auto staged = receive_peer_message();
  ASSERT_TRUE(staged);
  ASSERT_TRUE(staged->file_response().has_digest()) << staged->ShortDebugString();
  const uint64_t offset = staged->file_response().digest().transferred_size();
  EXPECT_EQ(offset, 3u);
  ASSERT_LE(offset, content.size());
  send_fs(confirm_at(static_cast<uint32_t>(offset)));
  send_fs(ipc::FS::WriteBlock{130, 0, {}, false});
  send_raw(content.substr(offset));
  send_fs(ipc::FS::WriteDone{130, 0});
  auto done = receive_peer_message();
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->file_response().has_done()) << done->ShortDebugString();
  EXPECT_EQ(testkit::read_file(dest / "c.bin"), content);
  settle();
  lists = job_lists(take_transfer_logs());
  ASSERT_FALSE(lists.empty());
  EXPECT_EQ(lists.back(), nlohmann::json::array());
}

// The server does not pass on when an uploaded file was last changed: the file keeps the time it
// was written, not one at the start of the epoch.
TEST_F(CmChannel, AnUploadWithoutItsTimeIsNotDatedToTheEpoch) {
  send(login(18, "n"));
  ASSERT_TRUE(wait_event("add_connection"));
  const auto dest = home_.root() / "dated";
  std::filesystem::create_directory(dest);
  const time_t started = ::time(nullptr);
  send_fs(ipc::FS::NewWrite{dest.string(), 110, 0, {{"up.txt", 3}}, false, 3, 18});
  send_fs(ipc::FS::WriteBlock{110, 0, {}, false});
  send_raw("abc");
  send_fs(ipc::FS::WriteDone{110, 0});
  auto done = receive_peer_message();
  ASSERT_TRUE(done);
  ASSERT_TRUE(done->file_response().has_done()) << done->ShortDebugString();
  struct stat st{};
  ASSERT_EQ(::stat((dest / "up.txt").c_str(), &st), 0);
  EXPECT_GE(st.st_mtim.tv_sec, started - 60);
}

// The file list of an upload reaches the manager without times, but each file's digest carries
// the time the peer's file was last changed: the uploaded file takes it, file by file, also when
// the next file's digest comes before the file commits.
TEST_F(CmChannel, AnUploadTakesTheTimeItsDigestGave) {
  send(login(21, "q"));
  ASSERT_TRUE(wait_event("add_connection"));
  const auto dest = home_.root() / "timed";
  std::filesystem::create_directory(dest);
  auto start = [](int32_t file_num) {
    zqh::Message msg;
    auto* confirm = msg.mutable_file_action()->mutable_send_confirm();
    confirm->set_id(140);
    confirm->set_file_num(file_num);
    confirm->set_offset_blk(0);
    const std::string bytes = msg.SerializeAsString();
    return ipc::FS::SendConfirm{ipc::Bytes(bytes.begin(), bytes.end())};
  };
  send_fs(ipc::FS::NewWrite{dest.string(), 140, 0, {{"a.txt", 3}, {"b.txt", 2}}, true, 5, 21});
  send_fs(ipc::FS::CheckDigest{140, 0, 3, 1'600'000'000, true, false});
  ASSERT_TRUE(receive_peer_message());
  send_fs(start(0));
  send_fs(ipc::FS::WriteBlock{140, 0, {}, false});
  send_raw("abc");
  send_fs(ipc::FS::CheckDigest{140, 1, 2, 1'650'000'000, true, false});
  ASSERT_TRUE(receive_peer_message());
  send_fs(start(1));
  send_fs(ipc::FS::WriteBlock{140, 1, {}, false});
  send_raw("de");
  send_fs(ipc::FS::WriteDone{140, 1});
  auto done = receive_peer_message();
  ASSERT_TRUE(done);
  ASSERT_TRUE(done->file_response().has_done()) << done->ShortDebugString();
  for (auto [name, time] : {std::pair{"a.txt", 1'600'000'000}, std::pair{"b.txt", 1'650'000'000}}) {
    struct stat st{};
    ASSERT_EQ(::stat((dest / name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mtim.tv_sec, time) << name;
  }
}

// 256 MiB up to this machine and back down again, each byte checked by SHA-256.
TEST_F(CmChannel, LargeFileTravelsBothWaysIntact) {
  constexpr uint64_t kSize = 256ull << 20;
  constexpr size_t kBlock = 128 << 10;
  send(login(9, "e"));
  ASSERT_TRUE(wait_event("add_connection"));
  const auto dest = home_.root() / "big";
  std::filesystem::create_directory(dest);

  send_fs(ipc::FS::NewWrite{dest.string(), 50, 0, {{"data.bin", kSize}}, false, kSize, 9});
  std::mt19937_64 random(24);
  Sha256 sent;
  std::string block(kBlock, '\0');
  for (uint64_t at = 0; at < kSize; at += kBlock) {
    for (size_t i = 0; i < kBlock; i += 8) {
      const uint64_t word = random();
      std::memcpy(block.data() + i, &word, 8);
    }
    sent.update(block);
    send_fs(ipc::FS::WriteBlock{50, 0, {}, false});
    send_raw(block);
  }
  send_fs(ipc::FS::WriteDone{50, 0});
  auto done = receive_peer_message();
  ASSERT_TRUE(done);
  ASSERT_TRUE(done->file_response().has_done()) << done->ShortDebugString();
  const auto file = dest / "data.bin";
  const std::string expected = sent.hex();
  ASSERT_EQ(std::filesystem::file_size(file), kSize);
  EXPECT_EQ(sha256_of_file(file), expected);

  send_fs(ipc::FS::ReadFile{file.string(), 51, 0, false, 9, false});
  auto init = receive();
  ASSERT_TRUE(init);
  ASSERT_TRUE(std::holds_alternative<Data::ReadJobInitResult>(init->value));
  Sha256 received;
  uint64_t total = 0;
  for (;;) {
    auto next = receive();
    ASSERT_TRUE(next);
    if (std::holds_alternative<Data::FileReadDone>(next->value)) break;
    auto* meta = std::get_if<Data::FileBlockFromCM>(&next->value);
    ASSERT_TRUE(meta) << next->value.index();
    ASSERT_FALSE(meta->compressed);  // random bytes do not shrink
    auto bytes = receive_raw();
    ASSERT_TRUE(bytes);
    received.update(*bytes);
    total += bytes->size();
  }
  EXPECT_EQ(total, kSize);
  EXPECT_EQ(received.hex(), expected);
}

// The window follows every transfer: after each file request it gets the list of the
// connection's uploads, after each read step the list of its downloads.
TEST_F(CmChannel, TransferLogsListTheJobsAfterEachRequestAndEachReadStep) {
  send(login(11, "g"));
  ASSERT_TRUE(wait_event("add_connection"));
  const auto dest = home_.root() / "logged";
  std::filesystem::create_directory(dest);

  send_fs(ipc::FS::NewWrite{dest.string(), 70, 0, {{"up.bin", 3}}, false, 3, 11});
  send_fs(ipc::FS::WriteBlock{70, 0, {}, false});
  send_raw("abc");
  send_fs(ipc::FS::WriteDone{70, 0});
  auto done = receive_peer_message();
  ASSERT_TRUE(done);
  ASSERT_TRUE(done->file_response().has_done());
  settle();
  auto lists = job_lists(take_transfer_logs());
  ASSERT_EQ(lists.size(), 3u);  // one per request
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(lists[i].size(), 1u);
    EXPECT_EQ(lists[i][0]["id"], 70);
  }
  EXPECT_EQ(lists[0][0]["finishedSize"], 0);
  EXPECT_EQ(lists[1][0]["finishedSize"], 3);
  EXPECT_EQ(lists[2], nlohmann::json::array());  // committed and gone

  // Down: each read step is followed by the list of read jobs, so the window sees the job
  // grow block by block and then leave.
  const auto file = dest / "down.bin";
  const uint64_t size = (256 << 10) + 1000;
  std::string content(size, '\0');  // random bytes: the blocks travel as they are read
  std::mt19937 random(7);
  for (auto& c : content) c = static_cast<char>(random());
  std::ofstream(file, std::ios::binary) << content;
  send_fs(ipc::FS::ReadFile{file.string(), 71, 0, false, 11, false});
  auto init = receive();
  ASSERT_TRUE(init);
  ASSERT_TRUE(std::holds_alternative<Data::ReadJobInitResult>(init->value));
  std::vector<uint64_t> sent_sizes;  // the bytes sent when each block went out
  uint64_t total = 0;
  for (const auto& piece : receive_downloads()) {
    if (piece.kind != Piece::Block) continue;
    total += piece.bytes.size();
    sent_sizes.push_back(total);
  }
  EXPECT_EQ(total, size);
  // Each step pushed its list before its message went out.
  settle();
  lists = job_lists(take_transfer_logs());
  ASSERT_EQ(lists.size(), sent_sizes.size() + 2);
  EXPECT_EQ(lists.front(), nlohmann::json::array());  // the uploads after the request: none
  for (size_t i = 0; i < sent_sizes.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(lists[i + 1].size(), 1u);
    EXPECT_EQ(lists[i + 1][0]["id"], 71);
    EXPECT_EQ(lists[i + 1][0]["finishedSize"], sent_sizes[i]);
  }
  EXPECT_EQ(lists.back(), nlohmann::json::array());  // done and gone
}

// A failure of the blocking task itself (not of the file operation) still answers: the setup of
// a read job and a whole file list with their texts, a listing with the error; the connection
// goes on.
TEST_F(CmChannel, FailedFileTasksAnswerWithTheirTexts) {
  send(login(12, "h"));
  ASSERT_TRUE(wait_event("add_connection"));
  const auto dir = home_.root() / "task";
  std::filesystem::create_directory(dir);
  std::ofstream(dir / "one") << "1";
  set_file_task_hook([] { throw std::runtime_error("out of workers"); });

  send_fs(ipc::FS::ReadFile{dir.string(), 80, 2, true, 12, false});
  auto answer = receive();
  ASSERT_TRUE(answer);
  auto* init = std::get_if<Data::ReadJobInitResult>(&answer->value);
  ASSERT_TRUE(init);
  EXPECT_EQ(init->id, 80);
  EXPECT_EQ(init->file_num, 2);
  EXPECT_TRUE(init->include_hidden);
  EXPECT_EQ(init->conn_id, 12);
  auto* error = std::get_if<ipc::ResultError>(&init->result);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text, "validation task failed: out of workers");

  send_fs(ipc::FS::ReadAllFiles{dir.string(), 81, false, 12});
  answer = receive();
  ASSERT_TRUE(answer);
  auto* all = std::get_if<Data::AllFilesResult>(&answer->value);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->id, 81);
  EXPECT_EQ(all->path, dir.string());
  error = std::get_if<ipc::ResultError>(&all->result);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text, "task failed: out of workers");

  send_fs(ipc::FS::ReadDir{dir.string(), false});
  auto listing = receive_peer_message();
  ASSERT_TRUE(listing);
  ASSERT_TRUE(listing->file_response().has_error());
  EXPECT_EQ(listing->file_response().error().id(), 0);
  EXPECT_EQ(listing->file_response().error().file_num(), -1);
  EXPECT_EQ(listing->file_response().error().error(), "out of workers");

  send_fs(ipc::FS::CreateDir{(dir / "new").string(), 82});  // only logged
  EXPECT_FALSE(receive(300));

  // No job was made for the failed read, and the next request works.
  set_file_task_hook(nullptr);
  send_fs(ipc::FS::SendConfirmForRead{80, 0, false, 0, 12});
  send_fs(ipc::FS::ReadAllFiles{dir.string(), 83, false, 12});
  answer = receive();
  ASSERT_TRUE(answer);
  all = std::get_if<Data::AllFilesResult>(&answer->value);
  ASSERT_TRUE(all);
  EXPECT_TRUE(std::holds_alternative<ipc::Bytes>(all->result));
  EXPECT_FALSE(receive(300));
}

// A login or the local user's acceptance starts the connection's loop again: the uploads of the
// run before are gone (their blocks dropped, their end unanswered), the downloads go on.
TEST_F(CmChannel, ARestartOfTheLoopDropsItsUploads) {
  send(login(13, "i"));
  ASSERT_TRUE(wait_event("add_connection"));
  const auto dest = home_.root() / "restart";
  std::filesystem::create_directory(dest);
  std::ofstream(dest / "down.txt") << "down";

  for (const bool by_accept : {true, false}) {
    SCOPED_TRACE(by_accept);
    const int32_t id = by_accept ? 90 : 91;
    send_fs(ipc::FS::NewWrite{dest.string(), id, 0, {{"up" + std::to_string(id), 3}}, false, 3, 13});
    if (by_accept) {
      login_result(13, true);
      auto authorize = receive();
      ASSERT_TRUE(authorize);
      EXPECT_TRUE(std::holds_alternative<Data::Authorize>(authorize->value));
    } else {
      send(login(13, "i"));
      ASSERT_TRUE(wait_event("add_connection"));
    }
    send_fs(ipc::FS::WriteBlock{id, 0, {}, false});
    send_raw("abc");
    send_fs(ipc::FS::WriteDone{id, 0});
    EXPECT_FALSE(receive(300));
  }

  // A download that was set up before a restart still arrives whole.
  send_fs(ipc::FS::ReadFile{(dest / "down.txt").string(), 92, 0, false, 13, false});
  auto init = receive();
  ASSERT_TRUE(init);
  ASSERT_TRUE(std::holds_alternative<Data::ReadJobInitResult>(init->value));
  login_result(13, true);
  const auto pieces = receive_downloads();
  EXPECT_EQ(std::count_if(pieces.begin(), pieces.end(), [](const Piece& p) { return p.kind == Piece::Authorize; }), 1);
  for (const auto& p : pieces) {
    if (p.kind != Piece::Authorize) {
      EXPECT_EQ(p.conn_id, 13);
    }
  }
  EXPECT_EQ(content_of(pieces, 92), "down");
}

// The bytes of a block that never come end the connection; the window still gets the list.
TEST_F(CmChannel, ABlockWithoutItsBytesIsDroppedAndStillLogged) {
  send(login(14, "j"));
  ASSERT_TRUE(wait_event("add_connection"));
  const auto dest = home_.root() / "cut";
  std::filesystem::create_directory(dest);
  send_fs(ipc::FS::NewWrite{dest.string(), 95, 0, {{"cut.bin", 3}}, false, 3, 14});
  ASSERT_TRUE(wait_event("cm_file_transfer_log"));
  send_fs(ipc::FS::WriteBlock{95, 0, {}, false});
  asio::post(io_, [this] { client_->close(); });
  ASSERT_TRUE(wait_served());
  const auto lists = job_lists(take_transfer_logs());
  ASSERT_EQ(lists.size(), 1u);
  ASSERT_EQ(lists[0].size(), 1u);
  EXPECT_EQ(lists[0][0]["id"], 95);
  EXPECT_EQ(lists[0][0]["finishedSize"], 0);
}

// What the server reports besides logins and file requests, each as the window must see it.
TEST_F(CmChannel, NoticesOfTheServerReachTheWindow) {
  send(login(15, "k"));
  ASSERT_TRUE(wait_event("add_connection"));
  auto portable = [](ipc::DataPortableService::Value value) {
    ipc::DataPortableService p;
    p.value = std::move(value);
    return data_of(Data::DataPortableService{p});
  };
  struct Row {
    Data notice;
    std::string event;
    nlohmann::json fields;  // null: look at the record instead
    bool in_call = false, incoming = false;
  };
  const std::vector<Row> rows = {
      {data_of(Data::Language{"fa"}), "language", nlohmann::json::object()},
      {portable(ipc::DataPortableService::CmShowElevation{true}), "show_elevation", {{"show", "true"}}},
      {portable(ipc::DataPortableService::CmShowElevation{false}), "show_elevation", {{"show", "false"}}},
      {data_of(Data::FileTransferLog{{"remove", R"({"path":"/x"})"}}), "cm_file_transfer_log",
       {{"remove", R"({"path":"/x"})"}}},
      {data_of(Data::VoiceCallIncoming{}), "update_voice_call_state", nullptr, false, true},
      {data_of(Data::StartVoiceCall{}), "update_voice_call_state", nullptr, true, false},
      {data_of(Data::CloseVoiceCall{"whatever reason"}), "update_voice_call_state", nullptr, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.event);
    // Other portable-service notices are not the window's business.
    send(portable(ipc::DataPortableService::WillClose{}));
    send(row.notice);
    auto event = wait_event(row.event);
    ASSERT_TRUE(event);
    if (row.fields.is_null()) {
      const auto client = nlohmann::json::parse(event->fields["client"].get<std::string>());
      EXPECT_EQ(client["id"], 15);
      EXPECT_EQ(client["in_voice_call"], row.in_call);
      EXPECT_EQ(client["incoming_voice_call"], row.incoming);
    } else {
      EXPECT_EQ(event->fields, row.fields);
    }
  }
  EXPECT_EQ(zqh_common::config::LocalConfig::get_option("lang"), "fa");
  // Frames that are no message, and messages that are not the manager's, are passed over.
  send_raw("not a message");
  send_raw(R"({"t":"NoSuchNotice","c":1})");
  send(data_of(Data::SwitchSidesBack{}));
  settle();  // the connection goes on, and nothing else reached the window
  EXPECT_EQ(event_names(), std::vector<std::string>{});
}

// A download with overwrite detection announces each file once and waits for the peer's word;
// of two downloads the first goes out whole before the second moves.
TEST_F(CmChannel, ReadJobsWaitForConfirmationAndGoOneAtATime) {
  send(login(16, "l"));
  ASSERT_TRUE(wait_event("add_connection"));
  const auto dir = home_.root() / "confirm";
  std::filesystem::create_directory(dir);
  std::string content((128 << 10) * 2 + 10, '\0');
  std::mt19937 random(9);
  for (auto& c : content) c = static_cast<char>(random());
  std::ofstream(dir / "a.bin", std::ios::binary) << content;
  std::ofstream(dir / "b.bin", std::ios::binary) << content;

  send_fs(ipc::FS::ReadFile{(dir / "a.bin").string(), 100, 0, false, 16, true});
  auto init = receive();
  ASSERT_TRUE(init);
  ASSERT_TRUE(std::holds_alternative<Data::ReadJobInitResult>(init->value));
  auto digest = receive();
  ASSERT_TRUE(digest);
  auto* d = std::get_if<Data::FileDigestFromCM>(&digest->value);
  ASSERT_TRUE(d) << digest->value.index();
  EXPECT_EQ(d->id, 100);
  EXPECT_EQ(d->file_num, 0);
  EXPECT_EQ(d->file_size, content.size());
  EXPECT_EQ(d->conn_id, 16);
  EXPECT_FALSE(receive(300));  // waiting: no second digest, no block

  // The second job is set up while the first waits; the first, once confirmed, goes out whole.
  send_fs(ipc::FS::ReadFile{(dir / "b.bin").string(), 101, 0, false, 16, false});
  init = receive();
  ASSERT_TRUE(init);
  ASSERT_TRUE(std::holds_alternative<Data::ReadJobInitResult>(init->value));
  send_fs(ipc::FS::SendConfirmForRead{100, 0, false, 0, 16});
  const auto pieces = receive_downloads(2);
  EXPECT_EQ(content_of(pieces, 100), content);
  EXPECT_EQ(content_of(pieces, 101), content);
  std::vector<int32_t> order;  // the job of each message, in order
  for (const auto& p : pieces) order.push_back(p.id);
  // The second job waits while the first still has a block to send or its end to report.
  const auto first_of_second = std::find(order.begin(), order.end(), 101);
  const auto last_of_first = std::find(order.rbegin(), order.rend(), 100).base();
  EXPECT_LE(last_of_first - order.begin(), first_of_second - order.begin()) << fmt::format("{}", fmt::join(order, ","));
}

// While a request is on the blocking pool the job lists are its own: read jobs waiting beside it
// keep their pace without looking at the lists (the thread-sanitizer build sees any such look).
TEST_F(CmChannel, ARequestOnThePoolHasTheJobListsToItself) {
  send(login(18, "n"));
  ASSERT_TRUE(wait_event("add_connection"));
  const auto dir = home_.root() / "beside";
  std::filesystem::create_directory(dir);
  std::ofstream(dir / "a") << "aa";
  std::ofstream(dir / "b") << "bb";
  // Waiting for the peer's word, the first job keeps the read steps at their fast pace and holds
  // up the second.
  send_fs(ipc::FS::ReadFile{(dir / "a").string(), 120, 0, false, 18, true});
  ASSERT_TRUE(receive());  // its listing
  ASSERT_TRUE(receive());  // its digest
  send_fs(ipc::FS::ReadFile{(dir / "b").string(), 121, 0, false, 18, false});
  ASSERT_TRUE(receive());  // its listing
  set_file_task_hook([] { std::this_thread::sleep_for(100ms); });
  send_fs(ipc::FS::CancelRead{120, 18});
  const auto pieces = receive_downloads();
  EXPECT_EQ(content_of(pieces, 121), "bb");
  EXPECT_EQ(content_of(pieces, 120), "");
}

// A file whose opening never returns (a pipe where a listed file was, a stalled network mount)
// holds up its own download only: the manager goes on handling what the server sends.
TEST_F(CmChannel, AReadJobStuckOpeningAFileDoesNotStopTheManager) {
  send(login(17, "m"));
  ASSERT_TRUE(wait_event("add_connection"));
  const auto dir = home_.root() / "stuck";
  std::filesystem::create_directory(dir);
  std::ofstream(dir / "a") << "aa";
  std::ofstream(dir / "b") << "bb";
  send_fs(ipc::FS::ReadFile{dir.string(), 110, 0, false, 17, true});
  auto init = receive();
  ASSERT_TRUE(init);
  auto* listing = std::get_if<ipc::Bytes>(&std::get<Data::ReadJobInitResult>(init->value).result);
  ASSERT_TRUE(listing);
  zqh::FileDirectory files;
  ASSERT_TRUE(files.ParseFromArray(listing->data(), static_cast<int>(listing->size())));
  ASSERT_EQ(files.entries_size(), 2);
  ASSERT_TRUE(receive());  // the first file's digest
  // The second file is opened once the first has gone out: by then it is a pipe nobody writes.
  const auto pipe = dir / files.entries(1).name();
  std::filesystem::remove(pipe);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  send_fs(ipc::FS::SendConfirmForRead{110, 0, false, 0, 17});
  std::this_thread::sleep_for(300ms);

  const Data notice = data_of(Data::Theme{"dark"});
  auto sent = asio::co_spawn(io_, client_->send(notice), asio::use_future);
  const bool handled = wait_event("theme").has_value();
  // A writer that comes and goes lets the opening return (the manager may not have reached it
  // yet: a reader stuck there at the end would keep the test from ending).
  for (int i = 0; i < 1000; ++i) {
    const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) {
      ::close(writer);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(sent.get());
  EXPECT_TRUE(handled) << "the manager stopped while a read job opened a file";
}

// A request the file jobs have no use for (the peer's offset of an upload) still reads the job
// lists for the window's log: it waits, as every request does, while a read step is on the
// blocking pool, here the one that ended a download and took it off the list (the
// thread-sanitizer build sees a look meanwhile).
TEST_F(CmChannel, AnUnusedRequestWaitsForTheReadStepOnThePool) {
  send(login(19, "o"));
  ASSERT_TRUE(wait_event("add_connection"));
  const auto dir = home_.root() / "unused";
  std::filesystem::create_directory(dir);
  std::ofstream(dir / "f") << "ff";
  // Each step stays on the pool a while after its work: the end of the download reaches us
  // while the step that sent it is still there.
  set_read_step_hook([] { std::this_thread::sleep_for(300ms); });
  send_fs(ipc::FS::ReadFile{dir.string(), 150, 0, false, 19, false});
  ASSERT_TRUE(receive());  // its listing
  const auto pieces = receive_downloads();
  send_fs(ipc::FS::WriteOffset{150, 0, 0});
  settle();
  set_read_step_hook(nullptr);
  EXPECT_EQ(content_of(pieces, 150), "ff");
}

// Out of descriptors, every accept fails at once for as long as it lasts: the server pauses
// between tries instead of spinning and filling the log.
TEST(CmServer, AcceptFailuresDoNotSpin) {
  if (testkit::kUnderSanitizer) GTEST_SKIP() << testkit::kNoFreeDescriptorsUnderSanitizer;
  testkit::TempConfigHome home;
  set_quit_hook([] {});
  asio::io_context io(1);
  asio::co_spawn(io, start_ipc(), asio::detached);
  std::thread runner([&io] { io.run(); });
  const std::string path = zqh_common::config::ipc_path("_cm");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof(addr.sun_path));
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  auto connect_to_manager = [&addr](int fd) {
    return ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  };
  bool bound = false;
  for (int i = 0; i < 1000 && !bound; ++i) {
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bound = connect_to_manager(probe);
    ::close(probe);
    if (!bound) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(bound);

  testkit::LogCapture log;
  const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(lowest_free);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(lowest_free);  // the accepted connection gets no descriptor
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const bool connected = connect_to_manager(client);
  std::this_thread::sleep_for(300ms);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_TRUE(connected);
  EXPECT_LT(log.count("Couldn't get cm client"), 10u);

  ::close(client);
  io.stop();
  runner.join();
  set_quit_hook(nullptr);
}

}  // namespace
}  // namespace vantor::ui_cm_interface
