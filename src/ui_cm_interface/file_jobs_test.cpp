// test-label: files
// The connection manager's write jobs: how an upload into this machine ends when something goes
// wrong part way, and what it leaves on disk; the peer's folder removals; answers too large for
// the connection.
#include "src/ui_cm_interface/file_jobs.h"

#include "libs/base/src/wire/codec.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace vantor::ui_cm_interface {
namespace {

using namespace server;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

time_t mtime_of(const std::filesystem::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

// One connection's file jobs over a fresh destination folder, with what they answered.
class CmWrites : public ::testing::Test {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/vantor-cm-writes-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    dst_ = root_ / "dst";
    std::filesystem::create_directories(dst_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  FsNewWrite new_write(int32_t id, std::vector<std::pair<std::string, uint64_t>> list) {
    zqh::FileDirectory dir;
    dir.set_id(id);
    dir.set_path(dst_.string());
    uint64_t total = 0;
    for (const auto& [name, size] : list) {
      auto* e = dir.add_entries();
      e->set_name(name);
      e->set_size(size);
      e->set_modified_time(1'700'000'000);
      total += size;
    }
    return FsNewWrite{id, dst_.string(), 0, base::encode(dir), true, total, 1};
  }

  // The error texts the peer was sent for `id`, in order.
  std::vector<std::string> errors_for(int32_t id) const {
    std::vector<std::string> out;
    for (const auto& answer : answers_) {
      const auto* raw = std::get_if<CmRawMessage>(&answer);
      if (!raw) continue;
      auto msg = base::parse<zqh::Message>(raw->bytes);
      if (msg && msg.value->file_response().has_error() && msg.value->file_response().error().id() == id) {
        out.push_back(msg.value->file_response().error().error());
      }
    }
    return out;
  }

  std::filesystem::path root_, dst_;
  std::vector<FromCm> answers_;
  std::vector<std::string> logs_;
  CmFileJobs jobs_{1, [this](FromCm a) { answers_.push_back(std::move(a)); },
                   [this](std::string text) { logs_.push_back(std::move(text)); }};
};

// The first file of an upload arrives whole; then the job ends on an error before the second
// file's first block. The whole file is the user's under its own name; nothing of the job stays
// open, and the peer and the transfer log hear of the error.
TEST_F(CmWrites, AJobEndedByAnErrorKeepsTheFileThatArrivedWhole) {
  struct Case {
    const char* name;
    std::function<void(CmWrites&)> fail;
  };
  const Case cases[] = {
      {"the peer reports an error", [](CmWrites& t) { t.jobs_.serve(FsWriteError{7, 1, "Permission denied"}); }},
      {"the next file's digest check fails",
       [](CmWrites& t) {
         // A link planted where the next file's folder was to be: its path is refused.
         std::filesystem::create_directories(t.root_ / "elsewhere");
         std::filesystem::create_directory_symlink(t.root_ / "elsewhere", t.dst_ / "sub");
         t.jobs_.serve(FsCheckDigest{7, 1, 3, 1'700'000'000, true, false});
       }},
      {"the next file's first block is broken",
       [](CmWrites& t) { t.jobs_.serve(FsWriteBlock{7, 1, "not a zstd frame", true}); }},
      // The peer waits for the answer to its digest: silence would hold its job for ever.
      {"a digest names a file beyond the list",
       [](CmWrites& t) { t.jobs_.serve(FsCheckDigest{7, 2, 3, 1'700'000'000, true, false}); }},
      {"a digest names a negative file number",
       [](CmWrites& t) { t.jobs_.serve(FsCheckDigest{7, -1, 3, 1'700'000'000, true, false}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dst_);
    std::filesystem::remove_all(root_ / "elsewhere");
    std::filesystem::create_directories(dst_);
    answers_.clear();
    logs_.clear();

    jobs_.serve(new_write(7, {{"a", 5}, {"sub/b", 3}}));
    jobs_.serve(FsWriteBlock{7, 0, "hello", false});
    c.fail(*this);

    EXPECT_EQ(read_file(dst_ / "a"), "hello");
    EXPECT_EQ(mtime_of(dst_ / "a"), 1'700'000'000);
    EXPECT_FALSE(std::filesystem::exists(dst_ / "a.download"));
    EXPECT_FALSE(std::filesystem::exists(dst_ / "a.digest"));
    EXPECT_EQ(errors_for(7).size(), 1u);
    EXPECT_EQ(jobs_.write_jobs_json(), "[]") << "the failed job is still running";
    ASSERT_EQ(logs_.size(), 1u);
    EXPECT_NE(logs_[0].find("\"done\":false"), std::string::npos) << logs_[0];
    // Nothing more of the job is written: a late block is dropped.
    jobs_.serve(FsWriteBlock{7, 1, "xyz", false});
    EXPECT_FALSE(std::filesystem::exists(root_ / "elsewhere" / "b.download"));
  }
}

// A file cut short by the error is not the user's file: it stays staged, for a resumed job to
// take up, and its destination is not created.
TEST_F(CmWrites, AFileCutShortByAnErrorStaysStaged) {
  jobs_.serve(new_write(8, {{"a", 5}, {"b", 3}}));
  jobs_.serve(FsWriteBlock{8, 0, "hel", false});
  jobs_.serve(FsWriteError{8, 0, "Input/output error"});

  EXPECT_FALSE(std::filesystem::exists(dst_ / "a"));
  EXPECT_EQ(read_file(dst_ / "a.download"), "hel");
  EXPECT_TRUE(std::filesystem::exists(dst_ / "a.digest"));
  EXPECT_EQ(errors_for(8), std::vector<std::string>{"Input/output error"});
  EXPECT_EQ(jobs_.write_jobs_json(), "[]");
}

// An upload writes no more of a file than its sender announced: the blocks of a peer that goes
// on past the announced size end the job instead of growing the staging file without end. A
// file that arrived whole before the excess is kept; one cut short stays staged as it was.
TEST_F(CmWrites, BlocksPastTheAnnouncedSizeEndTheJob) {
  const std::string content = "hello";
  struct Case {
    const char* what;
    std::string arrived;
    bool kept;
  } const cases[] = {
      {"after the whole file", content, true},
      {"within the file", content.substr(0, 3), false},
  };
  int32_t id = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "f" + std::to_string(id);
    jobs_.serve(new_write(id, {{name, content.size()}}));
    jobs_.serve(FsWriteBlock{id, 0, c.arrived, false});
    const std::string excess(1 << 20, 'x');
    for (int i = 0; i < 8 && errors_for(id).empty(); ++i) jobs_.serve(FsWriteBlock{id, 0, excess, false});
    uintmax_t held = 0;
    for (const auto& file : {name, name + ".download"}) {
      if (std::filesystem::exists(dst_ / file)) held += std::filesystem::file_size(dst_ / file);
    }
    ASSERT_LE(held, content.size());
    EXPECT_EQ(errors_for(id), std::vector<std::string>{"received more than the announced size of 5 bytes"});
    EXPECT_EQ(jobs_.write_jobs_json(), "[]");
    EXPECT_EQ(std::filesystem::exists(dst_ / name), c.kept);
    if (c.kept) {
      EXPECT_EQ(read_file(dst_ / name), content);
      EXPECT_FALSE(std::filesystem::exists(dst_ / (name + ".download")));
    } else {
      EXPECT_EQ(read_file(dst_ / (name + ".download")), c.arrived);
    }
    ++id;
  }
}

// The connection's run ends (a new login, the connection closing) while the peer is between two
// files, for example while its user is asked about the second: the first, whole, is committed;
// the second, cut short, stays staged for a resumed job.
TEST_F(CmWrites, AnUploadDroppedWithItsRunKeepsWhatArrivedWhole) {
  const auto upload = [&](int32_t id, const std::string& dir) { return new_write(id, {{dir + "/a", 5}, {dir + "/b", 3}}); };
  {
    CmFileJobs closing(1, [](FromCm) {});
    closing.serve(upload(1, "closed"));
    closing.serve(FsWriteBlock{1, 0, "hello", false});
    jobs_.serve(upload(2, "restarted"));
    jobs_.serve(FsWriteBlock{2, 0, "hello", false});
    jobs_.serve(upload(3, "cut"));
    jobs_.serve(FsWriteBlock{3, 0, "he", false});
    jobs_.new_run(2);
  }
  for (const char* dir : {"closed", "restarted"}) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(read_file(dst_ / dir / "a"), "hello");
    EXPECT_FALSE(std::filesystem::exists(dst_ / dir / "a.download"));
  }
  EXPECT_FALSE(std::filesystem::exists(dst_ / "cut" / "a"));
  EXPECT_EQ(read_file(dst_ / "cut" / "a.download"), "he");
  EXPECT_EQ(jobs_.write_jobs_json(), "[]");
}

// The user cancels an upload while the peer is between two files (while asked about the second,
// say): the first arrived whole and is the user's; only a file cut short is thrown away.
TEST_F(CmWrites, ACancelledUploadThrowsAwayOnlyTheFileCutShort) {
  jobs_.serve(new_write(4, {{"whole/a", 5}, {"whole/b", 3}}));
  jobs_.serve(FsWriteBlock{4, 0, "hello", false});
  jobs_.serve(new_write(5, {{"cut/a", 5}}));
  jobs_.serve(FsWriteBlock{5, 0, "he", false});
  jobs_.serve(FsCancelWrite{4});
  jobs_.serve(FsCancelWrite{5});

  EXPECT_EQ(read_file(dst_ / "whole" / "a"), "hello");
  EXPECT_EQ(mtime_of(dst_ / "whole" / "a"), 1'700'000'000);
  for (const char* left : {"whole/a.download", "whole/a.digest", "cut/a", "cut/a.download", "cut/a.digest"}) {
    EXPECT_FALSE(std::filesystem::exists(dst_ / left)) << left;
  }
  EXPECT_EQ(jobs_.write_jobs_json(), "[]");
  ASSERT_EQ(logs_.size(), 2u);
  for (const auto& log : logs_) EXPECT_NE(log.find("\"cancel\":true"), std::string::npos) << log;
}

// A file that changed on the peer after its list was sent: its digest, sent when its turn comes,
// gives the size the peer then sends, and that is the size it commits at. The next file's
// digest comes before that commit.
TEST_F(CmWrites, AFileCommitsAtTheSizeOfItsDigestNotOfTheEarlierList) {
  jobs_.serve(new_write(6, {{"grew", 5}, {"next", 1}}));
  jobs_.serve(FsCheckDigest{6, 0, 7, 1'700'000'000, true, false});
  jobs_.serve(FsWriteBlock{6, 0, "hello12", false});
  jobs_.serve(FsCheckDigest{6, 1, 1, 1'700'000'000, true, false});
  jobs_.serve(FsWriteBlock{6, 1, "x", false});
  jobs_.serve(FsWriteDone{6, 1});

  EXPECT_EQ(errors_for(6), std::vector<std::string>{});
  EXPECT_EQ(read_file(dst_ / "grew"), "hello12");
  EXPECT_EQ(read_file(dst_ / "next"), "x");
}

// The peer removes a folder's empty folders once the user has deleted the files of it that they
// chose to delete: the files they kept stay, hidden ones too, with the folders that hold them;
// the folders left empty go, and the peer hears that the removal is done.
TEST_F(CmWrites, RemovingAFoldersEmptyFoldersKeepsTheFilesInIt) {
  const auto top = dst_ / "tree";
  std::filesystem::create_directories(top / "kept");
  std::filesystem::create_directories(top / "empty" / "deeper");
  std::ofstream(top / "kept" / "a.txt") << "keep me";
  std::ofstream(top / ".hidden") << "not shown to the user";
  const auto done_for = [&](int32_t id) {
    for (const auto& answer : answers_) {
      const auto* raw = std::get_if<CmRawMessage>(&answer);
      if (!raw) continue;
      auto msg = base::parse<zqh::Message>(raw->bytes);
      if (msg && msg.value->file_response().has_done() && msg.value->file_response().done().id() == id) return true;
    }
    return false;
  };

  jobs_.serve(FsRemoveDir{9, top.string(), true});

  EXPECT_EQ(read_file(top / "kept" / "a.txt"), "keep me");
  EXPECT_EQ(read_file(top / ".hidden"), "not shown to the user");
  EXPECT_FALSE(std::filesystem::exists(top / "empty"));
  EXPECT_EQ(errors_for(9), std::vector<std::string>{});
  EXPECT_TRUE(done_for(9));

  // A tree that holds no files goes entirely.
  std::filesystem::remove(top / "kept" / "a.txt");
  std::filesystem::remove(top / ".hidden");
  jobs_.serve(FsRemoveDir{10, top.string(), true});
  EXPECT_FALSE(std::filesystem::exists(top));
  EXPECT_EQ(errors_for(10), std::vector<std::string>{});
  EXPECT_TRUE(done_for(10));
}

// A removal without contents removes an empty folder and nothing else: a file, a link or a
// folder that still holds something stays, and the peer hears why.
TEST_F(CmWrites, RemovingAFolderWithoutItsContentsRemovesOnlyAnEmptyFolder) {
  struct Case {
    const char* name;
    std::function<std::filesystem::path(const std::filesystem::path&)> make;
    bool removed;
  };
  const Case cases[] = {
      {"an empty folder",
       [](const std::filesystem::path& at) {
         std::filesystem::create_directory(at);
         return at;
       },
       true},
      {"a file",
       [](const std::filesystem::path& at) {
         std::ofstream(at) << "the user's";
         return at;
       },
       false},
      {"a folder with a file",
       [](const std::filesystem::path& at) {
         std::filesystem::create_directory(at);
         std::ofstream(at / "a") << "the user's";
         return at;
       },
       false},
      {"a link to an empty folder",
       [this](const std::filesystem::path& at) {
         std::filesystem::create_directory(root_ / "target");
         std::filesystem::create_directory_symlink(root_ / "target", at);
         return at;
       },
       false},
  };
  int32_t id = 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answers_.clear();
    const auto path = c.make(dst_ / "item");
    jobs_.serve(FsRemoveDir{id, path.string(), false});
    const auto errors = errors_for(id);
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(path)), !c.removed);
    EXPECT_EQ(errors.empty(), c.removed) << (errors.empty() ? "" : errors.front());
    std::filesystem::remove_all(path);
    std::filesystem::remove_all(root_ / "target");
    ++id;
  }
}

// A listing whose JSON form would not fit one frame of the connection fails its own request (a
// frame over the limit would end the connection with every job of it); one that fits goes.
TEST_F(CmWrites, AnAnswerTooLargeForTheConnectionFailsItsRequest) {
  std::vector<FromCm> answers;
  CmFileJobs small(1, [&](FromCm a) { answers.push_back(std::move(a)); }, nullptr, 64 << 10);
  const auto big = dst_ / "big";
  const auto few = dst_ / "few";
  std::filesystem::create_directories(big);
  std::filesystem::create_directories(few);
  for (int i = 0; i < 400; ++i) std::ofstream(big / (std::to_string(i) + std::string(150, 'n'))) << "x";
  std::ofstream(few / "a") << "x";

  struct Case {
    const char* name;
    std::function<FsRequest(const std::filesystem::path&)> request;
    // The error the answer carries, or nothing when it carries the listing.
    std::function<std::optional<std::string>(const FromCm&)> error_of;
  };
  const Case cases[] = {
      {"a folder listing", [](const auto& dir) -> FsRequest { return FsReadDir{dir.string(), false}; },
       [](const FromCm& a) -> std::optional<std::string> {
         const auto* raw = std::get_if<CmRawMessage>(&a);
         if (!raw) return "not a peer message";
         auto msg = base::parse<zqh::Message>(raw->bytes);
         if (!msg) return "undecodable";
         const auto& response = msg.value->file_response();
         if (response.has_dir()) return std::nullopt;
         if (!response.has_error()) return "neither a listing nor an error";
         EXPECT_EQ(response.error().id(), 0);
         EXPECT_EQ(response.error().file_num(), -1);
         return response.error().error();
       }},
      {"all files of a folder", [](const auto& dir) -> FsRequest { return FsReadAllFiles{5, dir.string(), false, 1}; },
       [](const FromCm& a) -> std::optional<std::string> {
         const auto* r = std::get_if<CmAllFilesResult>(&a);
         if (!r) return "not a file list";
         if (std::holds_alternative<EncodedDirectory>(r->result)) return std::nullopt;
         return std::get<std::string>(r->result);
       }},
      {"a read job", [](const auto& dir) -> FsRequest { return FsReadFile{6, dir.string(), 0, false, false, 1}; },
       [](const FromCm& a) -> std::optional<std::string> {
         const auto* r = std::get_if<CmReadJobInitResult>(&a);
         if (!r) return "not a read job's setup";
         if (std::holds_alternative<EncodedDirectory>(r->result)) return std::nullopt;
         return std::get<std::string>(r->result);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& dir : {big, few}) {
      SCOPED_TRACE(dir.filename().string());
      answers.clear();
      small.serve(c.request(dir));
      ASSERT_EQ(answers.size(), 1u);
      const auto error = c.error_of(answers.front());
      if (dir == few) {
        EXPECT_EQ(error, std::nullopt);
      } else {
        ASSERT_TRUE(error);
        EXPECT_NE(error->find("too large"), std::string::npos) << *error;
      }
    }
  }
  // Only the read job that fits was made.
  EXPECT_NE(small.read_jobs_json().find(few.string()), std::string::npos);
  EXPECT_EQ(small.read_jobs_json().find(big.string()), std::string::npos);
}

}  // namespace
}  // namespace vantor::ui_cm_interface
