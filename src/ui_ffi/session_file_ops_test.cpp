// test-label: api
// The file manager's operations through the exports: local listings answered at once, the
// requests a live session hands its peer (a scripted controlled side on 127.0.0.1), local
// file operations reported as job events, saved jobs offered again, unknown sessions, and
// folders sent to and received from a real controlled side byte-exact.
#include "libs/zqh_common/src/config/peer_profile.h"
#include "src/ui_ffi/operations.h"
#include "src/client/io_loop/last_jobs.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/fake_manager.h"
#include "tests/fixtures/port_capture.h"
#include "tests/fixtures/scripted_controlled_side.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <fstream>

namespace vantor::ui_ffi {
namespace {

using nlohmann::json;
using testkit::PortCapture;
using testkit::ScriptedControlledSide;
using namespace testkit::wire_calls;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// A listing with its entries in name order (the system lists them in its own order).
json sorted(json listing) {
  auto& e = listing["entries"];
  std::sort(e.begin(), e.end(), [](const json& a, const json& b) { return a["name"] < b["name"]; });
  for (auto& entry : e) entry.erase("modified_time");
  return listing;
}

TEST(LocalListings, AnswerJsonOrTheEmptyTextForAnySession) {
  testkit::TempConfigHome home;
  PortCapture::instance().clear();
  vantor_set_post_routine(&PortCapture::routine);
  const fs::path root = home.root() / "browse";
  write_file(root / "a.txt", "12345");
  write_file(root / ".hidden", "x");
  fs::create_directories(root / "sub");
  fs::create_directories(root / "empty");
  const json visible = json::array({{{"entry_type", 4}, {"name", "a.txt"}, {"size", 5}},
                                    {{"entry_type", 0}, {"name", "empty"}, {"size", 0}},
                                    {{"entry_type", 0}, {"name", "sub"}, {"size", 0}}});
  json with_hidden = visible;
  with_hidden.insert(with_hidden.begin(), json{{"entry_type", 4}, {"name", ".hidden"}, {"size", 1}});
  struct Case {
    const char* name;
    std::string path;
    bool show_hidden;
    json want;  // null: the empty text
  } cases[] = {
      {"listing", root.string(), false, {{"id", 0}, {"path", root.string()}, {"entries", visible}}},
      {"hidden entries", root.string(), true, {{"id", 0}, {"path", root.string()}, {"entries", with_hidden}}},
      {"trailing separator kept", root.string() + "/", false,
       {{"id", 0}, {"path", root.string() + "/"}, {"entries", visible}}},
      {"empty folder", (root / "empty").string(), false,
       {{"id", 0}, {"path", (root / "empty").string()}, {"entries", json::array()}}},
      {"missing folder", (root / "nope").string(), false, nullptr},
  };
  for (const auto& c : cases) {
    const json got = call([&](int64_t p) {
      wire_session_read_local_dir_sync(p, uuid_list(0xe1), text(c.path), c.show_hidden);
    });
    ASSERT_TRUE(got.is_array() && got[0] == 0 && got[1].is_string()) << c.name << ": " << got;
    if (c.want.is_null()) {
      EXPECT_EQ(got[1], "") << c.name;
      continue;
    }
    const json listing = json::parse(got[1].get<std::string>());
    for (const auto& e : listing["entries"]) EXPECT_TRUE(e.contains("modified_time") && !e.contains("is_hidden")) << c.name;
    EXPECT_EQ(sorted(listing), c.want) << c.name;
  }

  // Empty folders below a tree, each as a listing of its own; a missing tree gives the empty text.
  const json empties = call([&](int64_t p) {
    wire_session_read_local_empty_dirs_recursive_sync(p, uuid_list(0xe1), text(root.string()), false);
  });
  ASSERT_TRUE(empties[1].is_string()) << empties;
  json dirs = json::parse(empties[1].get<std::string>());
  ASSERT_TRUE(dirs.is_array()) << dirs;
  std::vector<std::string> paths;
  for (const auto& d : dirs) {
    EXPECT_TRUE(d.contains("id") && d.contains("entries")) << d;
    paths.push_back(fs::path(d["path"].get<std::string>()).filename());
  }
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{"empty", "sub"}));
  EXPECT_EQ(call([&](int64_t p) {
              wire_session_read_local_empty_dirs_recursive_sync(p, uuid_list(0xe1), text((root / "nope").string()), true);
            }),
            json::array({0, ""}));
}

TEST(UnknownSession, FileOperationsCompleteAndDoNothing) {
  testkit::TempConfigHome home;
  PortCapture::instance().clear();
  vantor_set_post_routine(&PortCapture::routine);
  const fs::path root = home.root() / "untouched";
  write_file(root / "keep.txt", "k");
  const std::string r = root.string();
  const uint8_t nobody = 0xee;
  std::vector<std::function<void(int64_t)>> calls = {
      [&](int64_t p) { wire_session_read_remote_dir(p, uuid_list(nobody), text(r), true); },
      [&](int64_t p) { wire_session_read_remote_empty_dirs_recursive_sync(p, uuid_list(nobody), text(r), true); },
      [&](int64_t p) { wire_session_send_files(p, uuid_list(nobody), 1, text(r), text(r + "/to"), 0, false, false, false); },
      [&](int64_t p) { wire_session_add_job(p, uuid_list(nobody), 2, text(r), text(r + "/to"), 0, false, true); },
      [&](int64_t p) { wire_session_resume_job(p, uuid_list(nobody), 2, true); },
      [&](int64_t p) { wire_session_cancel_job(p, uuid_list(nobody), 2); },
      [&](int64_t p) { wire_session_set_confirm_override_file(p, uuid_list(nobody), 2, 0, true, true, false); },
      [&](int64_t p) { wire_session_remove_file(p, uuid_list(nobody), 3, text(r + "/keep.txt"), 0, false); },
      [&](int64_t p) { wire_session_read_dir_to_remove_recursive(p, uuid_list(nobody), 4, text(r), false, false); },
      [&](int64_t p) { wire_session_remove_all_empty_dirs(p, uuid_list(nobody), 5, text(r), true); },
      [&](int64_t p) { wire_session_create_dir(p, uuid_list(nobody), 6, text(r + "/new"), false); },
      [&](int64_t p) { wire_session_rename_file(p, uuid_list(nobody), 7, text(r + "/keep.txt"), text("k2"), false); },
  };
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(call(calls[i]), kDone) << "call " << i;
  EXPECT_TRUE(fs::exists(root / "keep.txt"));
  EXPECT_FALSE(fs::exists(root / "new"));
  EXPECT_FALSE(fs::exists(root / "to"));

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(call([&](int64_t p) { wire_session_load_last_transfer_jobs(p, uuid_list(nobody)); }), kDone);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                "cannot load last transfer job from non-existed session. Please ensure session is connected before "
                "calling load last transfer jobs."),
            std::string::npos);

  // Removing local empty folders needs no session and reports nothing, not even for a missing path.
  fs::create_directories(root / "e1/e2");
  fs::create_directories(root / "e3");
  EXPECT_EQ(call([&](int64_t p) { wire_session_remove_all_empty_dirs(p, uuid_list(nobody), 8, text(r), false); }), kDone);
  EXPECT_FALSE(fs::exists(root / "e1"));
  EXPECT_FALSE(fs::exists(root / "e3"));
  EXPECT_TRUE(fs::exists(root / "keep.txt"));
  EXPECT_EQ(call([&](int64_t p) {
              wire_session_remove_all_empty_dirs(p, uuid_list(nobody), 9, text(r + "/missing"), false);
            }),
            kDone);
}

TEST(SavedJobs, AReconnectMarksJobsToStartBySelf) {
  testkit::LogCapture logs;
  struct Case {
    std::string saved;
    uint64_t reconnects;
    std::string want;
    bool warned;
  } cases[] = {
      {" {\"id\":1} ", 0, " {\"id\":1} ", false},
      {" {\"id\":1}\n", 2, "{\"id\":1,\"auto_start\": true}", false},
      {"\t[1,2] ", 1, "[1,2]", true},
      {"   ", 1, "", false},
  };
  for (const auto& c : cases) {
    logs.clear();
    EXPECT_EQ(client::last_job_text(c.saved, c.reconnects), c.want) << c.saved;
    EXPECT_EQ(logs.count("The last character is not '}': "), c.warned ? 1u : 0u) << c.saved;
  }
}

// A controlled side that keeps every file action it receives, in order.
class FilePeer {
 public:
  FilePeer()
      : side_(ScriptedControlledSide::linux_peer(),
              [this](std::shared_ptr<ScriptedControlledSide::Stream> s, zqh::LoginRequest) { return serve(std::move(s)); }) {}
  std::string address() const { return side_.address(); }
  // The n-th action (from 1), waiting for it.
  std::optional<zqh::FileAction> action(size_t n, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return actions_.size() >= n; })) return std::nullopt;
    return actions_[n - 1];
  }

 private:
  zqh_common::Task<void> serve(std::shared_ptr<ScriptedControlledSide::Stream> stream) {
    for (;;) {
      auto msg = co_await ScriptedControlledSide::next_message(*stream);
      if (!msg) co_return;
      if (!msg->has_file_action()) continue;
      {
        std::lock_guard lock(mutex_);
        actions_.push_back(msg->file_action());
      }
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<zqh::FileAction> actions_;
  ScriptedControlledSide side_;
};

// The JSON UI events among a stream's items.
std::vector<json> parse_events(const std::vector<json>& posts) {
  std::vector<json> out;
  for (auto& p : posts) {
    if (p[0] != 0 || !p[1].is_array() || p[1][0] != 0 || !p[1][1].is_string()) continue;
    const std::string t = p[1][1];
    out.push_back(t == "close" ? json("close") : json::parse(t));
  }
  return out;
}

// One view's stream: its UI events as they arrive.
struct ViewStream {
  int64_t port;

  static std::optional<json> find_in(const std::vector<json>& posts, const std::function<bool(const json&)>& pred) {
    for (auto& e : parse_events(posts))
      if (pred(e)) return e;
    return std::nullopt;
  }
  std::optional<json> find(const std::function<bool(const json&)>& pred) const {
    return find_in(PortCapture::instance().posts(port), pred);
  }
  bool wait(const std::function<bool(const json&)>& pred, std::chrono::seconds timeout = 20s) const {
    return PortCapture::instance().wait(port, timeout, [&](const std::vector<json>& posts) {
      return find_in(posts, pred).has_value();
    });
  }
  size_t count(const std::string& name) const {
    size_t n = 0;
    for (auto& e : parse_events(PortCapture::instance().posts(port))) n += e.is_object() && e["name"] == name;
    return n;
  }
  // The end event of job `id` (job_done or job_error), waiting for it.
  std::optional<json> job_end(int32_t id, std::chrono::seconds timeout = 60s) const {
    auto match = [id](const json& e) {
      return e.is_object() && (e["name"] == "job_done" || e["name"] == "job_error") && e["id"] == std::to_string(id);
    };
    wait(match, timeout);
    return find(match);
  }
};

bool named(const json& e, const char* name) { return e.is_object() && e["name"] == name; }

// Adds view `view` of `peer`, attaches its stream, goes on past the insecure-connection
// question and waits for the login.
void open_view(uint8_t view, const std::string& peer, const std::string& password, const ViewStream& stream) {
  PortCapture::instance().clear();
  vantor_set_post_routine(&PortCapture::routine);
  ASSERT_EQ(testkit::wire_calls::sync(wire_session_add_sync(uuid_list(view), text(peer), true, false, false, false,
                                                            false, text(""), false, text(password), false, nullptr,
                                                            text(""))),
            json::array({"", true}));
  wire_session_start(stream.port, uuid_list(view), text(peer));
  auto logged_in = [](const json& e) { return named(e, "peer_info"); };
  ASSERT_TRUE(stream.wait([&](const json& e) {
    return logged_in(e) || (named(e, "msgbox") && e["type"].get<std::string>().starts_with("insecure"));
  }));
  if (!stream.find(logged_in)) {
    testkit::wire_calls::sync(wire_session_set_common(uuid_list(view), text("continue-insecure-connection"), text("Y")));
    ASSERT_TRUE(stream.wait(logged_in));
  }
}

class LiveSession : public ::testing::Test {
 protected:
  static constexpr uint8_t kView = 0x42;

  void SetUp() override {
    root = home.root() / "local";
    fs::create_directories(root);
    ASSERT_NO_FATAL_FAILURE(open_view(kView, peer.address(), "any", stream));
  }
  void TearDown() override { call([](int64_t p) { wire_session_close(p, uuid_list(kView)); }); }

  testkit::TempConfigHome home;
  FilePeer peer;
  fs::path root;
  ViewStream stream{39001};
};

// The action as the peer reads it; file times left out.
std::string shown(zqh::FileAction a) {
  if (a.has_receive())
    for (auto& f : *a.mutable_receive()->mutable_files()) f.clear_modified_time();
  return a.ShortDebugString();
}

TEST_F(LiveSession, RequestsReachThePeerInOrder) {
  const std::string dl = (root / "dl").string();
  write_file(root / "up.bin", "hello");
  const std::string up = (root / "up.bin").string();
  const uint8_t v = kView;
  struct Step {
    const char* name;
    std::function<void(int64_t)> call;
    const char* want;  // nothing: the peer hears nothing of it
  } steps[] = {
      {"remote listing", [&](int64_t p) { wire_session_read_remote_dir(p, uuid_list(v), text("/r/a"), true); },
       R"(read_dir { path: "/r/a" include_hidden: true })"},
      {"remote empty folders",
       [&](int64_t p) { wire_session_read_remote_empty_dirs_recursive_sync(p, uuid_list(v), text("/r/e"), false); },
       R"(read_empty_dirs { path: "/r/e" })"},
      {"download", [&](int64_t p) { wire_session_send_files(p, uuid_list(v), 5, text("/r/f.txt"), text(dl), 0, false, true, false); },
       R"(send { id: 5 path: "/r/f.txt" })"},
      {"download of a folder asks the same",
       [&](int64_t p) { wire_session_send_files(p, uuid_list(v), 6, text("/r/f.txt"), text(dl), 0, false, true, true); },
       R"(send { id: 6 path: "/r/f.txt" })"},
      {"skip answer", [&](int64_t p) { wire_session_set_confirm_override_file(p, uuid_list(v), 5, 2, false, false, false); },
       R"(send_confirm { id: 5 file_num: 2 skip: true })"},
      {"overwrite answer", [&](int64_t p) { wire_session_set_confirm_override_file(p, uuid_list(v), 5, 3, true, true, false); },
       R"(send_confirm { id: 5 file_num: 3 offset_blk: 0 })"},
      {"answer for no job", [&](int64_t p) { wire_session_set_confirm_override_file(p, uuid_list(v), 99, 1, true, false, false); },
       nullptr},
      {"waiting job", [&](int64_t p) { wire_session_add_job(p, uuid_list(v), 8, text("/r/g.txt"), text(dl), 1, true, true); },
       nullptr},
      {"resumed job", [&](int64_t p) { wire_session_resume_job(p, uuid_list(v), 8, true); },
       R"(send { id: 8 path: "/r/g.txt" include_hidden: true file_num: 1 })"},
      {"resume of no job", [&](int64_t p) { wire_session_resume_job(p, uuid_list(v), 77, true); }, nullptr},
      {"cancel", [&](int64_t p) { wire_session_cancel_job(p, uuid_list(v), 5); }, R"(cancel { id: 5 })"},
      {"remove", [&](int64_t p) { wire_session_remove_file(p, uuid_list(v), 9, text("/r/x"), 4, true); },
       R"(remove_file { id: 9 path: "/r/x" file_num: 4 })"},
      {"create", [&](int64_t p) { wire_session_create_dir(p, uuid_list(v), 10, text("/r/d"), true); },
       R"(create { id: 10 path: "/r/d" })"},
      {"rename", [&](int64_t p) { wire_session_rename_file(p, uuid_list(v), 11, text("/r/a"), text("b"), true); },
       R"(rename { id: 11 path: "/r/a" new_name: "b" })"},
      {"list for removal", [&](int64_t p) { wire_session_read_dir_to_remove_recursive(p, uuid_list(v), 12, text("/r/t"), true, true); },
       R"(all_files { id: 12 path: "/r/t" include_hidden: true })"},
      {"remove empty folders", [&](int64_t p) { wire_session_remove_all_empty_dirs(p, uuid_list(v), 13, text("/r/t"), true); },
       R"(remove_dir { id: 13 path: "/r/t" recursive: true })"},
      {"upload", [&](int64_t p) { wire_session_send_files(p, uuid_list(v), 14, text(up), text("/r/up"), 0, false, false, false); },
       R"(receive { id: 14 path: "/r/up" files { entry_type: File size: 5 } total_size: 5 })"},
      {"cancel upload", [&](int64_t p) { wire_session_cancel_job(p, uuid_list(v), 14); }, R"(cancel { id: 14 })"},
  };
  size_t heard = 0;
  for (const auto& s : steps) {
    ASSERT_EQ(call(s.call), kDone) << s.name;
    if (!s.want) {
      // A listing after it comes next: the step itself sent nothing.
      ASSERT_EQ(call([&](int64_t p) { wire_session_read_remote_dir(p, uuid_list(v), text("/marker"), false); }), kDone);
    }
    auto got = peer.action(++heard);
    ASSERT_TRUE(got) << s.name;
    EXPECT_EQ(shown(*got), s.want ? s.want : R"(read_dir { path: "/marker" })") << s.name;
  }
  // The upload told the user what it sends.
  EXPECT_TRUE(stream.find([](const json& e) { return named(e, "update_folder_files"); }));
}

TEST_F(LiveSession, LocalOperationsEndInJobEvents) {
  write_file(root / "gone.txt", "x");
  write_file(root / "plain", "p");
  write_file(root / "tree/a/one.txt", "1");
  write_file(root / "tree/two.txt", "22");
  const uint8_t v = kView;
  auto r = [&](const std::string& rel) { return text((root / rel).string()); };

  EXPECT_EQ(call([&](int64_t p) { wire_session_create_dir(p, uuid_list(v), 20, r("new/deep"), false); }), kDone);
  auto done = stream.job_end(20);
  ASSERT_TRUE(done);
  EXPECT_EQ((*done)["name"], "job_done");
  EXPECT_EQ((*done)["file_num"], "-1");
  EXPECT_TRUE(fs::is_directory(root / "new/deep"));

  EXPECT_EQ(call([&](int64_t p) { wire_session_rename_file(p, uuid_list(v), 21, r("new/deep"), text("deeper"), false); }),
            kDone);
  auto renamed = stream.job_end(21);
  ASSERT_TRUE(renamed);
  EXPECT_EQ((*renamed)["name"], "job_done");
  EXPECT_TRUE(fs::is_directory(root / "new/deeper"));

  EXPECT_EQ(call([&](int64_t p) { wire_session_remove_file(p, uuid_list(v), 22, r("gone.txt"), 3, false); }), kDone);
  auto removed = stream.job_end(22);
  ASSERT_TRUE(removed);
  EXPECT_EQ((*removed)["name"], "job_done");
  EXPECT_EQ((*removed)["file_num"], "3");
  EXPECT_FALSE(fs::exists(root / "gone.txt"));

  // A folder cannot be made below a file: the job's error, for the job as a whole.
  EXPECT_EQ(call([&](int64_t p) { wire_session_create_dir(p, uuid_list(v), 23, r("plain/sub"), false); }), kDone);
  auto failed = stream.job_end(23);
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["name"], "job_error");
  EXPECT_EQ((*failed)["file_num"], "-1");
  EXPECT_FALSE((*failed)["err"].get<std::string>().empty());

  // A listing for removal comes back as the folder's files under the job id.
  EXPECT_EQ(call([&](int64_t p) { wire_session_read_dir_to_remove_recursive(p, uuid_list(v), 24, r("tree"), false, false); }),
            kDone);
  ASSERT_TRUE(stream.wait([](const json& e) { return named(e, "file_dir"); }));
  const json listing = json::parse((*stream.find([](const json& e) { return named(e, "file_dir"); }))["value"].get<std::string>());
  EXPECT_EQ(listing["id"], 24);
  std::vector<std::string> names;
  for (auto& e : listing["entries"]) names.push_back(e["name"]);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a/one.txt", "two.txt"}));
  EXPECT_EQ(call([&](int64_t p) { wire_session_read_dir_to_remove_recursive(p, uuid_list(v), 25, r("none"), false, false); }),
            kDone);
  auto missing = stream.job_end(25);
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)["name"], "job_error");
  EXPECT_EQ((*missing)["file_num"], "-1");

  // Empty folders removed here end their job as the peer's removal does, with file number 0; a
  // folder that cannot be read, with its error.
  fs::create_directories(root / "hollow/inner");
  const struct {
    int32_t id;
    const char* path;
    const char* event;
  } removals[] = {{26, "hollow", "job_done"}, {27, "none", "job_error"}};
  for (const auto& removal : removals) {
    EXPECT_EQ(call([&](int64_t p) {
                wire_session_remove_all_empty_dirs(p, uuid_list(v), removal.id, r(removal.path), false);
              }),
              kDone);
    auto end = stream.job_end(removal.id);
    ASSERT_TRUE(end) << removal.path;
    EXPECT_EQ((*end)["name"], removal.event);
    EXPECT_EQ((*end)["file_num"], "0");
  }
  EXPECT_FALSE(fs::exists(root / "hollow"));
  // Nothing of this reached the peer.
  EXPECT_FALSE(peer.action(1, 200ms));
}

TEST_F(LiveSession, SavedJobsAreOfferedUploadsFirst) {
  using zqh_common::config::PeerProfile;
  PeerProfile profile = PeerProfile::load(peer.address());
  profile.transfer.write_jobs = {R"({"id":2,"is_remote":true})", ""};
  profile.transfer.read_jobs = {R"({"id":1,"is_remote":false})"};
  PeerProfile::store(profile, peer.address());
  EXPECT_EQ(call([](int64_t p) { wire_session_load_last_transfer_jobs(p, uuid_list(kView)); }), kDone);
  ASSERT_TRUE(stream.wait([](const json& e) { return e.is_object() && e["name"] == "load_last_job" && e["value"].get<std::string>().find("\"id\":2") != std::string::npos; }));
  std::vector<std::string> values;
  for (auto& e : parse_events(PortCapture::instance().posts(stream.port)))
    if (e.is_object() && e["name"] == "load_last_job") values.push_back(e["value"]);
  EXPECT_EQ(values, (std::vector<std::string>{R"({"id":1,"is_remote":false})", R"({"id":2,"is_remote":true})"}));
}


std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A file-transfer session through the exports to a controlled side in this process whose
// connection manager's file work runs here too.
class RealTransfer : public testing::ManagerLink {
 protected:
  static constexpr uint8_t kView = 0x43;

  void SetUp() override {
    ManagerLink::SetUp();
    files.emplace(manager);
    root = home.root() / "xfer";
    fs::create_directories(root);
    zqh_common::config::update_temporary_password();
    ASSERT_NO_FATAL_FAILURE(open_view(kView, "127.0.0.1:" + std::to_string(endpoint.port()),
                                      zqh_common::config::get_temporary_password(), stream));
  }
  void TearDown() override {
    call([](int64_t p) { wire_session_close(p, uuid_list(kView)); });
    files.reset();
    ManagerLink::TearDown();
  }
  // "" for job_done, else the error text; nothing while the job runs.
  std::optional<std::string> job_end(int32_t id) {
    auto e = stream.job_end(id);
    if (!e) return std::nullopt;
    return (*e)["name"] == "job_done" ? std::string() : e->value("err", "?");
  }

  std::optional<testing::ManagerFiles> files;
  fs::path root;
  ViewStream stream{39101};
};

std::string pattern(size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>((i * 131) ^ (i >> 7));
  return out;
}

TEST_F(RealTransfer, FoldersArriveAndARememberedSkipDecidesTheRest) {
  const std::string big = pattern(300'000);
  const auto offer = root / "offer";
  write_file(offer / "a.txt", "new a");
  write_file(offer / "b.txt", "new b");
  write_file(offer / "deep" / "c.bin", big);
  // Received: both small files exist here. The first question is answered "skip" and
  // remembered, so the second is skipped without asking; the rest arrives.
  const auto got = root / "got";
  write_file(got / "a.txt", "old a");
  write_file(got / "b.txt", "old b");
  EXPECT_EQ(call([&](int64_t p) {
              wire_session_send_files(p, uuid_list(kView), 31, text(offer.string()), text(got.string()), 0, false, true, true);
            }),
            kDone);
  ASSERT_TRUE(stream.wait([](const json& e) { return named(e, "override_file_confirm"); }));
  const json asked = *stream.find([](const json& e) { return named(e, "override_file_confirm"); });
  EXPECT_EQ(asked["is_upload"], "false");
  EXPECT_EQ(call([&](int64_t p) {
              wire_session_set_confirm_override_file(p, uuid_list(kView), 31,
                                                     std::stoi(asked["file_num"].get<std::string>()), false, true, false);
            }),
            kDone);
  EXPECT_EQ(job_end(31), "");
  EXPECT_EQ(stream.count("override_file_confirm"), 1u);
  EXPECT_EQ(read_file(got / "a.txt"), "old a");
  EXPECT_EQ(read_file(got / "b.txt"), "old b");
  EXPECT_TRUE(read_file(got / "deep" / "c.bin") == big) << "the received file differs";

  // Sent: a local folder arrives on the controlled side.
  const auto out = root / "out";
  write_file(out / "one.txt", "first");
  write_file(out / "sub" / "two.bin", big);
  const auto sent = root / "sent";
  EXPECT_EQ(call([&](int64_t p) {
              wire_session_send_files(p, uuid_list(kView), 32, text(out.string()), text(sent.string()), 0, false, false, true);
            }),
            kDone);
  EXPECT_EQ(job_end(32), "");
  EXPECT_EQ(read_file(sent / "one.txt"), "first");
  EXPECT_TRUE(read_file(sent / "sub" / "two.bin") == big) << "the sent file differs";
}

TEST_F(RealTransfer, AWaitingJobStartsOnlyWhenResumed) {
  const auto offer = root / "offer";
  write_file(offer / "c.txt", "content");
  const auto got = root / "later";
  EXPECT_EQ(call([&](int64_t p) {
              wire_session_add_job(p, uuid_list(kView), 41, text(offer.string()), text(got.string()), 0, false, true);
            }),
            kDone);
  // A remote listing answered means the peer had its turn: the waiting job asked for nothing.
  EXPECT_EQ(call([&](int64_t p) { wire_session_read_remote_dir(p, uuid_list(kView), text(offer.string()), false); }),
            kDone);
  ASSERT_TRUE(stream.wait([](const json& e) { return named(e, "file_dir"); }));
  EXPECT_FALSE(fs::exists(got / "c.txt"));
  EXPECT_FALSE(stream.find([](const json& e) { return named(e, "job_done"); }));
  EXPECT_EQ(call([&](int64_t p) { wire_session_resume_job(p, uuid_list(kView), 41, true); }), kDone);
  EXPECT_EQ(job_end(41), "");
  EXPECT_EQ(read_file(got / "c.txt"), "content");
}

}  // namespace
}  // namespace vantor::ui_ffi
