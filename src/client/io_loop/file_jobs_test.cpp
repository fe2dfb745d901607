// test-label: files
// The controlling side's file jobs against a peer of a given version: the overwrite-detection
// and resume gates, unsafe listings, and the answers it sends.
#include "src/client/io_loop/file_jobs.h"

#include "src/client/headless_sink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace vantor::client {
namespace {

constexpr int64_t kV119 = 1'001'009, kV1110 = 1'001'010, kV141 = 1'004'001, kV142 = 1'004'002;

class ClientFileJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vantor-cfj-XXXXXX";
    root = ::mkdtemp(tmpl);
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  void write(const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  size_t events_named(const std::string& name) {
    size_t n = 0;
    for (const auto& e : sink->events()) n += e.name == name;
    return n;
  }
  std::filesystem::path root;
  std::shared_ptr<HeadlessSink> sink = std::make_shared<HeadlessSink>();
  FileJobs jobs{*sink};
};

TEST_F(ClientFileJobs, UploadsAskForDigestsOnlyFromPeersThatConfirm) {
  write(root / "up" / "f", "hello");
  for (auto [version, digest_first] : {std::pair{kV119, false}, std::pair{kV1110, true}}) {
    FileJobs files{*sink};
    request::SendFiles r;
    r.id = 1;
    r.path = (root / "up").string();
    r.to = "/remote";
    auto out = files.handle(r, {version, false});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].file_action().has_receive());
    auto step = files.step_read_jobs();
    ASSERT_EQ(step.size(), 1u) << version;
    EXPECT_EQ(step[0].file_response().has_digest(), digest_first) << version;
    EXPECT_EQ(step[0].file_response().has_block(), !digest_first) << version;
  }
}

TEST_F(ClientFileJobs, OnlyPeersThatCanResumeAreOfferedTheStagingFile) {
  const auto dst = root / "dst";
  write(dst / "big.bin.download", std::string(1000, 'x'));
  write(dst / "big.bin.digest", "{\"size\":5000,\"modified\":1700000000}");
  for (auto [version, resumes] : {std::pair{kV141, false}, std::pair{kV142, true}}) {
    FileJobs files{*sink};
    request::AddJob add;
    add.job.id = 7;
    add.job.path = "/remote/big.bin";
    add.job.to = dst.string();
    add.job.is_remote = true;
    const FileJobs::Peer peer{version, false};
    EXPECT_TRUE(files.handle(add, peer).empty());  // a waiting job tells the peer nothing
    auto send = files.handle(request::ResumeJob{7, true});
    ASSERT_EQ(send.size(), 1u);
    EXPECT_TRUE(send[0].file_action().has_send());

    zqh::FileResponse listing;
    listing.mutable_dir()->set_id(7);
    auto* e = listing.mutable_dir()->add_entries();
    e->set_name("big.bin");
    e->set_size(5000);
    files.on_response(listing, peer);

    zqh::FileResponse digest;
    auto* d = digest.mutable_digest();
    d->set_id(7);
    d->set_file_num(0);
    d->set_file_size(5000);
    d->set_last_modified(1'700'000'000);
    const size_t asked_before = events_named("override_file_confirm");
    auto answer = files.on_response(digest, peer);
    if (resumes) {
      ASSERT_EQ(answer.size(), 1u);
      EXPECT_EQ(answer[0].file_action().send_confirm().offset_blk(), 1000u);
      EXPECT_EQ(events_named("override_file_confirm"), asked_before);
    } else {
      EXPECT_TRUE(answer.empty());
      EXPECT_EQ(events_named("override_file_confirm"), asked_before + 1);
    }
  }
}

TEST_F(ClientFileJobs, UnsafeListingsNeverReachAJob) {
  // A browsing listing with "..": an error for id 0 and no listing.
  zqh::FileResponse browse;
  browse.mutable_dir()->set_id(0);
  browse.mutable_dir()->add_entries()->set_name("..");
  EXPECT_TRUE(jobs.on_response(browse, {kV142, false}).empty());
  EXPECT_EQ(events_named("file_dir"), 0u);
  ASSERT_EQ(events_named("job_error"), 1u);

  // A job's file list with "..": the job is cancelled at the peer before anything is written.
  request::SendFiles r;
  r.id = 3;
  r.path = "/remote/dir";
  r.to = (root / "dst").string();
  r.is_remote = true;
  jobs.handle(r, {kV142, false});
  zqh::FileResponse list;
  list.mutable_dir()->set_id(3);
  list.mutable_dir()->add_entries()->set_name("../../outside");
  auto out = jobs.on_response(list, {kV142, false});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].file_action().has_cancel());
  EXPECT_TRUE(jobs.write_jobs().empty());
  EXPECT_EQ(sink->events().back().fields["err"], "path traversal detected in file name");
  EXPECT_FALSE(std::filesystem::exists(root / "outside"));

  // A Windows peer's download name is checked before anything is asked of it.
  request::SendFiles bad;
  bad.id = 4;
  bad.path = "C:\\Users\\..\\";
  bad.to = (root / "dst").string();
  bad.is_remote = true;
  EXPECT_TRUE(jobs.handle(bad, {kV142, true}).empty());
  EXPECT_EQ(sink->events().back().name, "job_error");
}

}  // namespace
}  // namespace vantor::client
