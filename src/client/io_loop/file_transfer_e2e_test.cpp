// test-label: files
// File transfer over a real session: a controlling session dials a controlled side on
// 127.0.0.1 whose connection-manager file work runs in this process. Downloads and uploads of a
// tree arrive byte-exact with their times; existing files ask the user; an interrupted download
// resumes at its staging size; planted links, ".." names, short files and failed renames stop
// a job before anything wrong is written.
#include "libs/base/src/fs/file_job.h"
#include "libs/base/src/wire/codec.h"
#include "src/client/headless_sink.h"
#include "src/client/session.h"
#include "tests/fixtures/fake_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>

namespace vantor::client {
namespace {

using testing::ManagerFiles;
using testing::ManagerLink;
using namespace std::chrono_literals;
namespace cfg = zqh_common::config;

std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

std::string compressible(size_t n) {
  std::string out;
  while (out.size() < n) out += "the quick brown fox jumps over the lazy dog " + std::to_string(out.size() % 97) + "\n";
  out.resize(n);
  return out;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Compared a MiB at a time, so that large files are never held whole.
bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::vector<char> ba(1 << 20), bb(1 << 20);
  while (fa && fb) {
    fa.read(ba.data(), ba.size());
    fb.read(bb.data(), bb.size());
    if (fa.gcount() != fb.gcount() || std::memcmp(ba.data(), bb.data(), fa.gcount()) != 0) return false;
  }
  return fa.eof() && fb.eof();
}

void write_file(const std::filesystem::path& p, const std::string& content, time_t mtime) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  struct timespec t[2] = {{0, UTIME_OMIT}, {mtime, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), t, 0);
}

time_t mtime_of(const std::filesystem::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

class FileTransfer : public ManagerLink {
 protected:
  void SetUp() override {
    ManagerLink::SetUp();
    files.emplace(manager);
    root = home.root() / "xfer";
    std::filesystem::create_directories(root);
  }
  void TearDown() override {
    if (session) session->close();
    session.reset();
    files.reset();
    ManagerLink::TearDown();
  }

  std::shared_ptr<Session> open_session() {
    cfg::update_temporary_password();
    SessionConfig config;
    config.peer_id = "127.0.0.1:" + std::to_string(endpoint.port());
    config.password = cfg::get_temporary_password();
    config.conn_type = zqh::FILE_TRANSFER;
    config.sink = sink;
    auto s = Session::create(std::move(config));
    sink->accept_insecure(s);
    s->start();
    EXPECT_TRUE(sink->wait_for(20s, [&](const HeadlessSink& k) { return count_events(k, "peer_info") > logins_; }));
    ++logins_;
    return s;
  }

  static size_t count_events(const HeadlessSink& k, const std::string& name) {
    size_t n = 0;
    for (const auto& e : k.events()) n += e.name == name;
    return n;
  }

  // The job's end: "" for job_done, else the error text.
  std::optional<std::string> wait_job(int32_t id, std::chrono::milliseconds timeout = 60s) {
    std::optional<std::string> result;
    sink->wait_for(timeout, [&](const HeadlessSink& k) {
      for (const auto& e : k.events()) {
        if ((e.name == "job_done" || e.name == "job_error") && e.fields.value("id", "") == std::to_string(id)) {
          result = e.name == "job_done" ? std::string() : e.fields.value("err", "?");
          return true;
        }
      }
      return false;
    });
    return result;
  }

  // Uploads `names` from `src` over older files of those names in `dst` in a new session, as
  // `upload`, and waits for the first override question.
  std::optional<HeadlessSink::Event> upload_over_old_files(const std::filesystem::path& src, const std::filesystem::path& dst,
                                                           std::initializer_list<const char*> names,
                                                           request::SendFiles& upload) {
    for (const char* name : names) {
      write_file(src / name, std::string("new ") + name, 1'700'000'000);
      write_file(dst / name, "old", 1'600'000'000);
    }
    session = open_session();
    upload = job(src, dst, false);
    session->send(upload);
    return sink->wait_event("override_file_confirm", 20s);
  }

  // Answers the override question `asked` of job `id`.
  void answer_override(int32_t id, const HeadlessSink::Event& asked, bool need_override, bool remember, bool is_upload) {
    request::SetConfirmOverrideFile answer;
    answer.id = id;
    answer.file_num = std::stoi(asked.fields.at("file_num").get<std::string>());
    answer.need_override = need_override;
    answer.remember = remember;
    answer.is_upload = is_upload;
    session->send(answer);
  }

  request::SendFiles job(std::filesystem::path path, std::filesystem::path to, bool is_remote) {
    request::SendFiles r;
    r.id = base::fs::next_transfer_job_id();
    r.path = path.string();
    r.to = to.string();
    r.is_remote = is_remote;
    r.include_hidden = true;
    return r;
  }

  // A tree of the shapes that matter: empty, block edges, random and compressible data, names
  // with and without extensions.
  std::filesystem::path make_tree() {
    const auto src = root / "src";
    time_t t = 1'650'000'000;
    write_file(src / "empty", "", t++);
    write_file(src / "three-hundred-k.bin", random_bytes(300'000, 1), t++);
    write_file(src / "edges" / "block-minus-one", random_bytes(131'071, 2), t++);
    write_file(src / "edges" / "block-plus-one", compressible(131'073), t++);
    write_file(src / "random.dat", random_bytes(1'000'000, 3), t++);
    write_file(src / "notes.txt", compressible(700'000), t++);
    write_file(src / "archive.gz", compressible(200'000), t++);
    write_file(src / "photo.JPG", compressible(150'000), t++);
    write_file(src / "deep" / "er" / "noext", random_bytes(4096, 4), t++);
    return src;
  }

  void expect_same_tree(const std::filesystem::path& from, const std::filesystem::path& to) {
    size_t files_seen = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(from)) {
      if (!entry.is_regular_file()) continue;
      const auto rel = std::filesystem::relative(entry.path(), from);
      ++files_seen;
      ASSERT_TRUE(std::filesystem::exists(to / rel)) << rel;
      EXPECT_EQ(std::filesystem::file_size(to / rel), entry.file_size()) << rel;
      EXPECT_TRUE(same_bytes(to / rel, entry.path())) << rel;
      EXPECT_EQ(mtime_of(to / rel), mtime_of(entry.path())) << rel;
    }
    EXPECT_GT(files_seen, 0u);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(to)) {
      const auto name = entry.path().filename().string();
      EXPECT_FALSE(name.ends_with(".download") || name.ends_with(".digest")) << entry.path();
    }
  }

  std::optional<ManagerFiles> files;
  std::filesystem::path root;
  std::shared_ptr<HeadlessSink> sink = std::make_shared<HeadlessSink>();
  std::shared_ptr<Session> session;
  size_t logins_ = 0;
};

TEST_F(FileTransfer, DownloadAndUploadOfATreeArriveByteExactWithTheirTimes) {
  const auto src = make_tree();
  session = open_session();
  EXPECT_EQ(count_events(*sink, "fingerprint"), 0u) << "only desktop and camera views show the peer's key";

  auto download = job(src, root / "down", true);
  session->send(download);
  EXPECT_EQ(wait_job(download.id), "");
  expect_same_tree(src, root / "down");

  auto upload = job(src, root / "up", false);
  session->send(upload);
  EXPECT_EQ(wait_job(upload.id), "");
  expect_same_tree(src, root / "up");
}

// A 1 GiB file with data only at both ends arrives whole both ways, and stays sparse on the
// receiving disk (runs of zeros are written as holes).
TEST_F(FileTransfer, ASparseGibibyteArrivesWholeBothWaysAndStaysSparse) {
  constexpr uint64_t kSize = 1ull << 30;
  const auto src = root / "sparse-src";
  std::filesystem::create_directories(src);
  const auto sparse = src / "disk.img";
  {
    std::ofstream(sparse, std::ios::binary) << "head";
    std::filesystem::resize_file(sparse, kSize);
    std::fstream f(sparse, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(kSize - 4);
    f << "tail";
  }
  struct timespec ts[2] = {{0, UTIME_OMIT}, {1'650'000'000, 0}};
  ::utimensat(AT_FDCWD, sparse.c_str(), ts, 0);
  session = open_session();
  for (bool is_download : {true, false}) {
    SCOPED_TRACE(is_download ? "download" : "upload");
    const auto dst = root / (is_download ? "down" : "up");
    auto transfer = job(src, dst, is_download);
    session->send(transfer);
    EXPECT_EQ(wait_job(transfer.id, 120s), "");
    expect_same_tree(src, dst);
    struct stat st{};
    ASSERT_EQ(::stat((dst / "disk.img").c_str(), &st), 0);
    EXPECT_LT(uint64_t(st.st_blocks) * 512, 64ull << 20);
    std::filesystem::remove_all(dst);
  }
}

TEST_F(FileTransfer, ExistingFilesAskAndARememberedAnswerDecidesTheRest) {
  const auto src = root / "src";
  const auto dst = root / "dst";
  for (const char* name : {"a", "b", "c", "d"}) write_file(src / name, std::string("new ") + name, 1'700'000'000);
  for (const char* name : {"a", "b", "c"}) write_file(dst / name, "old", 1'600'000'000);
  session = open_session();
  auto download = job(src, dst, true);
  session->send(download);

  // The first question is answered "skip" for this file only, the second "skip" for the rest.
  for (bool remember : {false, true}) {
    std::optional<HeadlessSink::Event> asked;
    sink->wait_for(20s, [&](const HeadlessSink& k) {
      size_t seen = 0;
      for (const auto& e : k.events()) {
        if (e.name == "override_file_confirm" && seen++ == (remember ? 1u : 0u)) asked = e;
      }
      return asked.has_value();
    });
    if (!asked) {
      for (const auto& e : sink->events()) ADD_FAILURE() << e.name << " " << e.fields.dump();
      return;
    }
    EXPECT_EQ(asked->fields["is_upload"], "false");
    answer_override(download.id, *asked, false, remember, false);
  }
  EXPECT_EQ(wait_job(download.id), "");
  EXPECT_EQ(count_events(*sink, "override_file_confirm"), 2u);
  for (const char* name : {"a", "b", "c"}) EXPECT_EQ(read_file(dst / name), "old") << name;
  EXPECT_EQ(read_file(dst / "d"), "new d");
}

TEST_F(FileTransfer, AnUploadOverExistingFilesAsksOnceWhenTheAnswerIsRemembered) {
  const auto src = root / "src";
  const auto dst = root / "remote";
  request::SendFiles upload;
  auto asked = upload_over_old_files(src, dst, {"a", "b", "c"}, upload);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->fields["is_upload"], "true");
  answer_override(upload.id, *asked, true, true, true);
  EXPECT_EQ(wait_job(upload.id), "");
  EXPECT_EQ(count_events(*sink, "override_file_confirm"), 1u);
  for (const char* name : {"a", "b", "c"}) {
    EXPECT_EQ(read_file(dst / name), std::string("new ") + name) << name;
    EXPECT_EQ(mtime_of(dst / name), 1'700'000'000) << name;
  }
}

// A local file that vanished before the upload reached it: the controlled side learns of it and
// answers with the error, which ends the job for the user instead of leaving it running or
// reporting success.
TEST_F(FileTransfer, AnUploadFileThatCannotBeOpenedEndsTheJobWithItsError) {
  const auto src = root / "src";
  const auto dst = root / "remote";
  request::SendFiles upload;
  // The first question holds the job at its first file; the other file goes meanwhile.
  auto asked = upload_over_old_files(src, dst, {"a", "b"}, upload);
  ASSERT_TRUE(asked);
  const std::string first = std::filesystem::path(asked->fields["read_path"].get<std::string>()).filename().string();
  const std::string other = first == "a" ? "b" : "a";
  std::filesystem::remove(src / other);
  answer_override(upload.id, *asked, true, false, true);

  auto result = wait_job(upload.id, 20s);
  ASSERT_TRUE(result) << "the job never ended";
  EXPECT_NE(*result, "") << "a file that was not sent reported success";
  EXPECT_EQ(read_file(dst / other), "old");
}

TEST_F(FileTransfer, AnInterruptedDownloadCancelledWhileWaitingResumesAtItsStagingSize) {
  const auto src = root / "src";
  const auto dst = root / "dst";
  const std::string content = random_bytes(48u << 20, 11);
  write_file(src / "big.bin", content, 1'700'000'000);
  session = open_session();
  auto first = job(src, dst, true);
  session->send(first);
  const auto staging = dst / "big.bin.download";
  for (int i = 0; i < 2000; ++i) {
    std::error_code ec;
    if (std::filesystem::file_size(staging, ec) >= (4u << 20) && !ec) break;
    std::this_thread::sleep_for(5ms);
  }
  session->close();
  session.reset();
  const auto staged = std::filesystem::file_size(staging);
  ASSERT_GE(staged, 4u << 20);
  ASSERT_LT(staged, content.size());
  ASSERT_TRUE(std::filesystem::exists(dst / "big.bin.digest"));
  // Marks what was staged, so that the result shows where the resume began.
  {
    std::fstream f(staging, std::ios::binary | std::ios::in | std::ios::out);
    f << std::string(staged, 'm');
  }

  // In a new session the job waits; cancelling it there throws nothing away, since it never
  // wrote. A job resumed afterwards continues at the staged size.
  session = open_session();
  request::AddJob cancelled;
  cancelled.job = job(src, dst, true);
  session->send(cancelled);
  session->send(request::CancelJob{cancelled.job.id});
  request::AddJob waiting;
  waiting.job = job(src, dst, true);
  session->send(waiting);
  session->send(request::ResumeJob{waiting.job.id, true});
  EXPECT_EQ(wait_job(waiting.job.id), "");
  const std::string arrived = read_file(dst / "big.bin");
  EXPECT_EQ(arrived.size(), content.size());
  EXPECT_TRUE(arrived == std::string(staged, 'm') + content.substr(staged)) << "the resume did not start at the staged size";
  EXPECT_EQ(count_events(*sink, "override_file_confirm"), 0u);
  EXPECT_FALSE(wait_job(cancelled.job.id, 0ms).has_value());
}

TEST_F(FileTransfer, ACancelledDownloadLeavesNothingBehind) {
  // Cancelling is the user's "stop and throw away": the staging and digest files of the file
  // being received go. Only a transfer that broke off keeps them for a resume (above).
  const auto src = root / "src";
  const auto dst = root / "dst";
  write_file(src / "big.bin", random_bytes(48u << 20, 12), 1'700'000'000);
  write_file(root / "small" / "s", "small", 1'700'000'000);
  session = open_session();
  auto first = job(src, dst, true);
  session->send(first);
  const auto staging = dst / "big.bin.download";
  for (int i = 0; i < 2000; ++i) {
    std::error_code ec;
    if (std::filesystem::file_size(staging, ec) >= (4u << 20) && !ec) break;
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(std::filesystem::exists(staging));
  session->send(request::CancelJob{first.id});

  // A later job's end comes after every block the peer sent for the cancelled one.
  auto later = job(root / "small", root / "small-down", true);
  session->send(later);
  EXPECT_EQ(wait_job(later.id), "");
  EXPECT_FALSE(std::filesystem::exists(staging));
  EXPECT_FALSE(std::filesystem::exists(dst / "big.bin.digest"));
  EXPECT_FALSE(std::filesystem::exists(dst / "big.bin"));
  EXPECT_EQ(wait_job(first.id, 0ms), std::nullopt) << "a cancel reports neither done nor an error";
}

TEST_F(FileTransfer, PlantedLinksAndFailedCommitsStopTheJob) {
  const auto src = root / "src";
  write_file(src / "f", "payload", 1'700'000'000);
  write_file(root / "victim", "keep me", 1'600'000'000);
  session = open_session();

  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> plant;
    std::string error;
  };
  const Case cases[] = {
      {"symlinked staging file",
       [&](const auto& dst) { std::filesystem::create_symlink(root / "victim", dst / "f.download"); },
       "symlink path component is not allowed"},
      {"symlinked digest file",
       [&](const auto& dst) { std::filesystem::create_symlink(root / "victim", dst / "f.digest"); },
       "symlink path component is not allowed"},
      {"a folder where the file goes",
       [&](const auto& dst) { std::filesystem::create_directories(dst / "f" / "inside"); }, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    const auto dst = root / ("dst" + std::to_string(n++));
    std::filesystem::create_directories(dst);
    c.plant(dst);
    auto download = job(src, dst, true);
    session->send(download);
    auto result = wait_job(download.id);
    ASSERT_TRUE(result) << c.what;
    if (c.error.empty()) {
      EXPECT_NE(*result, "") << c.what;  // the rename's own error
    } else {
      EXPECT_EQ(*result, c.error) << c.what;
    }
    EXPECT_EQ(read_file(root / "victim"), "keep me") << c.what;
  }

  // A resume through a staging file hard-linked to another file: refused before any byte.
  const auto linked_src = root / "linked-src";
  write_file(linked_src / "g", std::string(20, 'n'), 1'700'000'000);
  const auto dst = root / "dst-hard-link";
  std::filesystem::create_directories(dst);
  std::filesystem::create_hard_link(root / "victim", dst / "g.download");
  write_file(dst / "g.digest", "{\"size\":20,\"modified\":1700000000}", 1'700'000'000);
  request::AddJob waiting;
  waiting.job = job(linked_src, dst, true);
  session->send(waiting);
  session->send(request::ResumeJob{waiting.job.id, true});
  auto result = wait_job(waiting.job.id);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "hard-linked download resume staging file is not allowed");
  EXPECT_EQ(read_file(root / "victim"), "keep me");
  EXPECT_FALSE(std::filesystem::exists(dst / "g"));
}

// The controlled side's writer against a peer that lies: names and sizes it announces.
class ControlledWrites : public ManagerLink {
 protected:
  void SetUp() override {
    ManagerLink::SetUp();
    files.emplace(manager);
  }
  void TearDown() override {
    files.reset();
    ManagerLink::TearDown();
  }
  zqh::Message receive(int32_t id, const std::filesystem::path& to, std::vector<std::pair<std::string, uint64_t>> list) {
    zqh::Message msg;
    auto* r = msg.mutable_file_action()->mutable_receive();
    r->set_id(id);
    r->set_path(to.string());
    for (const auto& [name, size] : list) {
      auto* e = r->add_files();
      e->set_name(name);
      e->set_size(size);
      e->set_modified_time(1'700'000'000);
      r->set_total_size(r->total_size() + size);
    }
    return msg;
  }
  zqh::Message block(int32_t id, int32_t file_num, const std::string& data) {
    zqh::Message msg;
    auto* b = msg.mutable_file_response()->mutable_block();
    b->set_id(id);
    b->set_file_num(file_num);
    b->set_data(data);
    return msg;
  }
  zqh::Message done(int32_t id, int32_t file_num) {
    zqh::Message msg;
    msg.mutable_file_response()->mutable_done()->set_id(id);
    msg.mutable_file_response()->mutable_done()->set_file_num(file_num);
    return msg;
  }
  // The error the controlled side answered for `id`, waiting up to 5 s.
  std::optional<std::string> error_for(testing::ServerTestPeer& peer, int32_t id) {
    std::optional<std::string> text;
    for (const auto& m : peer.seen) {
      if (m.file_response().has_error() && m.file_response().error().id() == id) text = m.file_response().error().error();
    }
    if (text) return text;
    wait_for(peer, [&](const zqh::Message& m) {
      if (m.file_response().has_error() && m.file_response().error().id() == id) text = m.file_response().error().error();
      return text.has_value();
    });
    return text;
  }
  std::optional<ManagerFiles> files;
};

TEST_F(ControlledWrites, RefusesDotDotShortFilesFailedRenamesAndPlantedLinks) {
  auto peer = session([](zqh::LoginRequest& lr) { lr.mutable_file_transfer()->set_dir("/"); });
  ASSERT_TRUE(peer);
  const auto dst = home.root() / "incoming";
  std::filesystem::create_directories(dst / "blocked" / "inside");

  // A ".." name: refused before anything is written.
  ASSERT_TRUE(send_and_sync(*peer, receive(1, dst / "sub", {{"../../escape", 5}, {"ok", 2}})));
  EXPECT_EQ(error_for(*peer, 1), "path traversal detected in file name");
  EXPECT_FALSE(std::filesystem::exists(dst / "sub"));

  // Fewer bytes than announced: the staging file is not committed, the peer hears why.
  ASSERT_TRUE(send_and_sync(*peer, {receive(2, dst, {{"short", 10}}), block(2, 0, "01234"), done(2, 0)}));
  EXPECT_EQ(error_for(*peer, 2), "received size 5 does not match the announced size 10");
  EXPECT_FALSE(std::filesystem::exists(dst / "short"));

  // A rename that fails fails the job for the peer too.
  ASSERT_TRUE(send_and_sync(*peer, {receive(3, dst, {{"blocked", 3}}), block(3, 0, "abc"), done(3, 0)}));
  auto error = error_for(*peer, 3);
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->empty());
  EXPECT_TRUE(std::filesystem::is_directory(dst / "blocked"));

  // A planted link as the staging file is refused before a byte goes through it.
  write_file(home.root() / "victim", "keep", 1'600'000'000);
  std::filesystem::create_symlink(home.root() / "victim", dst / "linked.download");
  ASSERT_TRUE(send_and_sync(*peer, {receive(4, dst, {{"linked", 4}}), block(4, 0, "evil")}));
  EXPECT_EQ(error_for(*peer, 4), "symlink path component is not allowed");
  EXPECT_EQ(read_file(home.root() / "victim"), "keep");

  // A staging file hard-linked to another file is replaced, never written through.
  std::filesystem::create_hard_link(home.root() / "victim", dst / "hard.download");
  ASSERT_TRUE(send_and_sync(*peer, {receive(5, dst, {{"hard", 4}}), block(5, 0, "evil"), done(5, 0)}));
  for (int i = 0; i < 500 && !std::filesystem::exists(dst / "hard"); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(read_file(dst / "hard"), "evil");
  EXPECT_EQ(read_file(home.root() / "victim"), "keep");
}

}  // namespace
}  // namespace vantor::client
