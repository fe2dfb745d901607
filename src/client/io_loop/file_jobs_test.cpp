// test-label: files
// The controlling side's file jobs against a peer of a given version: the overwrite-detection
// and resume gates, unsafe listings, and the answers it sends.
#include "src/client/io_loop/file_jobs.h"

#include "libs/zqh_common/src/async/clock.h"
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
  static std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  size_t events_named(const std::string& name) {
    size_t n = 0;
    for (const auto& e : sink->events()) n += e.name == name;
    return n;
  }
  static request::SendFiles send_files(int32_t id, const std::string& path, const std::string& to, bool is_remote) {
    request::SendFiles r;
    r.id = id;
    r.path = path;
    r.to = to;
    r.is_remote = is_remote;
    return r;
  }
  // The peer's answers for a download of two files "a" and "b" of `size` bytes each.
  static zqh::FileResponse listing(int32_t job, size_t size) {
    zqh::FileResponse r;
    r.mutable_dir()->set_id(job);
    for (const char* name : {"a", "b"}) {
      auto* e = r.mutable_dir()->add_entries();
      e->set_name(name);
      e->set_size(size);
      e->set_modified_time(1'700'000'000);
    }
    return r;
  }
  static zqh::FileResponse first_digest(int32_t job, size_t size) {
    zqh::FileResponse r;
    r.mutable_digest()->set_id(job);
    r.mutable_digest()->set_file_num(0);
    r.mutable_digest()->set_file_size(size);
    r.mutable_digest()->set_last_modified(1'700'000'000);
    return r;
  }
  static zqh::FileResponse block(int32_t job, const std::string& data) {
    zqh::FileResponse r;
    r.mutable_block()->set_id(job);
    r.mutable_block()->set_data(data);
    return r;
  }
  // Starts download `job` of "a" and "b" (`size` bytes each) into `dst`; `arrived` of "a" comes.
  void download_first_file(int32_t job, const std::filesystem::path& dst, size_t size, const std::string& arrived,
                           const FileJobs::Peer& peer) {
    jobs.handle(send_files(job, "/remote/dir", dst.string(), true), peer);
    jobs.on_response(listing(job, size), peer);
    jobs.on_response(first_digest(job, size), peer);
    jobs.on_response(block(job, arrived), peer);
  }
  std::filesystem::path root;
  std::shared_ptr<HeadlessSink> sink = std::make_shared<HeadlessSink>();
  FileJobs jobs{*sink};
};

TEST_F(ClientFileJobs, UploadsAskForDigestsOnlyFromPeersThatConfirm) {
  write(root / "up" / "f", "hello");
  for (auto [version, digest_first] : {std::pair{kV119, false}, std::pair{kV1110, true}}) {
    FileJobs files{*sink};
    auto out = files.handle(send_files(1, (root / "up").string(), "/remote", false), {version, false});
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
  jobs.handle(send_files(3, "/remote/dir", (root / "dst").string(), true), {kV142, false});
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


// The last event of `name`, or an empty event when there is none.
HeadlessSink::Event last_event(const HeadlessSink& sink, const std::string& name) {
  HeadlessSink::Event found;
  for (const auto& e : sink.events()) {
    if (e.name == name) found = e;
  }
  return found;
}

TEST_F(ClientFileJobs, RemoveJobsListTheFolderThenRemoveFileByFile) {
  write(root / "rm" / "a", "a");
  write(root / "rm" / "sub" / "b", "b");

  // Here: the listing comes from this machine, each removal reports its result.
  request::ReadDirToRemove local{(root / "rm").string(), 5, false, true};
  EXPECT_TRUE(jobs.handle(local).empty());
  const auto listing = last_event(*sink, "file_dir");
  ASSERT_EQ(listing.name, "file_dir");
  EXPECT_NE(listing.fields["value"].get<std::string>().find("sub/b"), std::string::npos) << listing.fields.dump();
  EXPECT_TRUE(jobs.handle(request::RemoveFile{5, (root / "rm" / "a").string(), 0, false}).empty());
  EXPECT_FALSE(std::filesystem::exists(root / "rm" / "a"));
  EXPECT_EQ(last_event(*sink, "job_done").fields["file_num"], "0");
  // A file that is not there is an error of that file, and nothing else goes.
  jobs.handle(request::RemoveFile{5, (root / "rm" / "a").string(), 0, false});
  auto failed = last_event(*sink, "job_error");
  EXPECT_EQ(failed.fields["id"], "5");
  EXPECT_FALSE(failed.fields["err"].get<std::string>().empty());
  EXPECT_TRUE(std::filesystem::exists(root / "rm" / "sub" / "b"));
  // A folder that cannot be listed ends the remove job with an error.
  const size_t errors = events_named("job_error");
  jobs.handle(request::ReadDirToRemove{(root / "missing").string(), 6, false, true});
  EXPECT_EQ(events_named("job_error"), errors + 1);

  // At the peer: each step is a request to it; its listing is shown as the job's.
  auto ask = jobs.handle(request::ReadDirToRemove{"/remote/rm", 8, true, false});
  ASSERT_EQ(ask.size(), 1u);
  ASSERT_TRUE(ask[0].file_action().has_all_files());
  EXPECT_EQ(ask[0].file_action().all_files().id(), 8);
  EXPECT_EQ(ask[0].file_action().all_files().path(), "/remote/rm");
  EXPECT_FALSE(ask[0].file_action().all_files().include_hidden());
  zqh::FileResponse answer;
  answer.mutable_dir()->set_id(8);
  answer.mutable_dir()->set_path("/remote/rm");
  answer.mutable_dir()->add_entries()->set_name("x");
  const size_t dirs = events_named("file_dir");
  EXPECT_TRUE(jobs.on_response(answer, {kV142, false}).empty());
  EXPECT_EQ(events_named("file_dir"), dirs + 1);
  auto remove = jobs.handle(request::RemoveFile{8, "/remote/rm/x", 0, true});
  ASSERT_EQ(remove.size(), 1u);
  EXPECT_EQ(remove[0].file_action().remove_file().path(), "/remote/rm/x");
  EXPECT_EQ(remove[0].file_action().remove_file().id(), 8);
  EXPECT_EQ(remove[0].file_action().remove_file().file_num(), 0);
  auto dirs_out = jobs.handle(request::RemoveAllEmptyDirs{8, "/remote/rm"});
  ASSERT_EQ(dirs_out.size(), 1u);
  EXPECT_EQ(dirs_out[0].file_action().remove_dir().path(), "/remote/rm");
  EXPECT_TRUE(dirs_out[0].file_action().remove_dir().recursive());
  auto cancel = jobs.cancel_job(8);
  ASSERT_EQ(cancel.size(), 1u);
  EXPECT_EQ(cancel[0].file_action().cancel().id(), 8);
}

// The peer may finish or fail a job before it reads the cancel: that answer is not the job's
// outcome, while answers to the peer's own operations still are.
TEST_F(ClientFileJobs, AnAnswerThatCrossedACancelIsNotReported) {
  auto done_of = [](int32_t id) {
    zqh::FileResponse r;
    r.mutable_done()->set_id(id);
    return r;
  };
  jobs.handle(send_files(10, "/remote/big", (root / "down").string(), true), {kV142, false});
  write(root / "up" / "f", "hello");
  jobs.handle(send_files(11, (root / "up").string(), "/remote/up", false), {kV142, false});
  jobs.cancel_job(10);
  jobs.cancel_job(11);
  zqh::FileResponse failed;
  failed.mutable_error()->set_id(11);
  failed.mutable_error()->set_error("gone");
  jobs.on_response(done_of(10), {kV142, false});
  jobs.on_response(failed, {kV142, false});
  EXPECT_EQ(events_named("job_done") + events_named("job_error"), 0u);

  jobs.handle(request::CreateDir{12, "/remote/new", true});
  jobs.on_response(done_of(12), {kV142, false});
  EXPECT_EQ(last_event(*sink, "job_done").fields["id"], "12");
}

TEST_F(ClientFileJobs, LocalCreateAndRenameReportTheirResults) {
  write(root / "file", "x");
  struct Case {
    std::string what;
    std::function<FileJobs::Out()> run;
    bool ok;
    std::filesystem::path exists, gone;
  };
  const Case cases[] = {
      {"create", [&] { return jobs.handle(request::CreateDir{1, (root / "new" / "deep").string(), false}); }, true,
       root / "new" / "deep", {}},
      {"create under a file", [&] { return jobs.handle(request::CreateDir{2, (root / "file" / "sub").string(), false}); },
       false, root / "file", root / "file" / "sub"},
      {"rename", [&] { return jobs.handle(request::RenameFile{3, (root / "file").string(), "renamed", false}); }, true,
       root / "renamed", root / "file"},
      {"rename a missing file",
       [&] { return jobs.handle(request::RenameFile{4, (root / "nothing").string(), "other", false}); }, false, {},
       root / "other"},
      {"rename out of the folder",
       [&] { return jobs.handle(request::RenameFile{5, (root / "renamed").string(), "../escaped", false}); }, false,
       root / "renamed", root.parent_path() / "escaped"},
      {"rename to nothing", [&] { return jobs.handle(request::RenameFile{6, (root / "renamed").string(), "", false}); },
       false, root / "renamed", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.run().empty()) << "a local operation sends nothing";
    const auto e = sink->events().back();
    EXPECT_EQ(e.name, c.ok ? "job_done" : "job_error") << e.fields.dump();
    if (!c.ok) { EXPECT_FALSE(e.fields.value("err", "").empty()); }
    if (!c.exists.empty()) { EXPECT_TRUE(std::filesystem::exists(c.exists)); }
    if (!c.gone.empty()) { EXPECT_FALSE(std::filesystem::exists(c.gone)); }
  }
  // At the peer they are requests.
  auto create = jobs.handle(request::CreateDir{7, "/remote/new", true});
  ASSERT_EQ(create.size(), 1u);
  EXPECT_EQ(create[0].file_action().create().path(), "/remote/new");
  auto rename = jobs.handle(request::RenameFile{8, "/remote/a", "b", true});
  ASSERT_EQ(rename.size(), 1u);
  EXPECT_EQ(rename[0].file_action().rename().new_name(), "b");
}

// A download queued to start later names its source on the peer just as one started at once:
// a name that would leave the destination ends the job before it is queued, so its start
// asks the peer for nothing.
TEST_F(ClientFileJobs, AQueuedDownloadChecksThePeersFileNameLikeAStartedOne) {
  struct Case {
    const char* remote;
    bool windows;
    const char* error;  // empty: the job is queued
  };
  const Case cases[] = {
      {"/remote/..", false, "path traversal detected in file name"},
      {"/remote/../", false, "path traversal detected in file name"},
      {"C:\\remote\\..", true, "path traversal detected in file name"},
      {"/remote/dir", false, ""},
  };
  int32_t id = 60;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.remote);
    const FileJobs::Peer peer{kV142, c.windows};
    for (const bool queued : {false, true}) {
      const size_t errors = events_named("job_error");
      auto job = send_files(id, c.remote, (root / "dst").string(), true);
      if (queued) {
        request::AddJob add;
        add.job = job;
        EXPECT_TRUE(jobs.handle(add, peer).empty());
      } else {
        jobs.handle(job, peer);
      }
      if (*c.error) {
        ASSERT_EQ(events_named("job_error"), errors + 1) << (queued ? "queued" : "started");
        EXPECT_EQ(last_event(*sink, "job_error").fields["err"], c.error);
        EXPECT_TRUE(jobs.handle(request::ResumeJob{id, true}).empty());
      } else {
        EXPECT_EQ(events_named("job_error"), errors);
      }
      ++id;
    }
  }
}

// A job shown as waiting has asked nothing of the peer yet: answers under its id neither
// write into its folder nor move it on before the user starts it.
TEST_F(ClientFileJobs, AWaitingJobTakesNoAnswersFromThePeer) {
  const FileJobs::Peer peer{kV142, false};
  const auto dst = root / "dst";
  request::AddJob download;
  download.job = send_files(20, "/remote/dir", dst.string(), true);
  jobs.handle(download, peer);
  write(root / "up" / "a", "aaaa");
  write(root / "up" / "b", "bbbb");
  request::AddJob upload;
  upload.job = send_files(21, (root / "up").string(), "/remote/up", false);
  jobs.handle(upload, peer);

  zqh::FileResponse listing;
  listing.mutable_dir()->set_id(20);
  auto* entry = listing.mutable_dir()->add_entries();
  entry->set_name("planted");
  entry->set_size(5);
  zqh::FileResponse digest;
  digest.mutable_digest()->set_id(20);
  digest.mutable_digest()->set_file_size(5);
  zqh::FileResponse block;
  block.mutable_block()->set_id(20);
  block.mutable_block()->set_data("hello");
  zqh::FileResponse upload_digest;
  upload_digest.mutable_digest()->set_id(21);
  upload_digest.mutable_digest()->set_is_upload(true);
  upload_digest.mutable_digest()->set_is_identical(true);
  for (const auto& [what, answer] : {std::pair{"listing", &listing}, std::pair{"download digest", &digest},
                                      std::pair{"block", &block}, std::pair{"upload digest", &upload_digest}}) {
    EXPECT_TRUE(jobs.on_response(*answer, peer).empty()) << what;
  }
  zqh::FileTransferSendConfirmRequest skip;
  skip.set_id(21);
  skip.set_file_num(0);
  skip.set_skip(true);
  jobs.on_peer_confirm(skip);

  EXPECT_FALSE(std::filesystem::exists(dst / "planted"));
  EXPECT_FALSE(std::filesystem::exists(dst / "planted.download"));
  EXPECT_EQ(events_named("override_file_confirm"), 0u);
  ASSERT_EQ(jobs.write_jobs().size(), 1u);
  EXPECT_TRUE(jobs.write_jobs()[0].files.empty());
  // Started, the upload still begins with its first file.
  auto resumed = jobs.handle(request::ResumeJob{21, false});
  ASSERT_EQ(resumed.size(), 1u);
  EXPECT_EQ(resumed[0].file_action().receive().file_num(), 0);
}

// The peer gives up on a download when it cannot read a file: what already arrived stays, a
// whole file as much as a partial one, and a resumed job takes it up where it stopped.
TEST_F(ClientFileJobs, APeerErrorKeepsWhatArrivedForAResume) {
  const FileJobs::Peer peer{kV142, false};
  const std::string content = "hello";
  struct Case {
    const char* what;
    std::string arrived;
    int32_t error_file_num;  // the peer's next file number when the error came
  };
  const Case cases[] = {
      {"the next file cannot be opened", content, 2},
      {"the file breaks off while being read", content.substr(0, 3), 1},
  };
  int32_t id = 40;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto dst = root / ("dst" + std::to_string(id));
    download_first_file(id, dst, content.size(), c.arrived, peer);
    if (c.arrived.size() == content.size()) jobs.on_response(block(id, ""), peer);
    zqh::FileResponse failed;
    failed.mutable_error()->set_id(id);
    failed.mutable_error()->set_error("No such file or directory");
    failed.mutable_error()->set_file_num(c.error_file_num);
    EXPECT_TRUE(jobs.on_response(failed, peer).empty());
    EXPECT_EQ(last_event(*sink, "job_error").fields["id"], std::to_string(id));
    EXPECT_TRUE(jobs.write_jobs().empty());
    EXPECT_EQ(read_file(dst / "a.download"), c.arrived) << "what arrived was thrown away";

    // Started again with resume, the job goes on after the bytes it has.
    const int32_t again = id + 1;
    request::AddJob add;
    add.job = send_files(again, "/remote/dir", dst.string(), true);
    jobs.handle(add, peer);
    jobs.handle(request::ResumeJob{again, true});
    jobs.on_response(listing(again, content.size()), peer);
    auto answer = jobs.on_response(first_digest(again, content.size()), peer);
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].file_action().send_confirm().offset_blk(), c.arrived.size());
    jobs.on_response(block(again, content.substr(c.arrived.size())), peer);
    zqh::FileResponse done;
    done.mutable_done()->set_id(again);
    done.mutable_done()->set_file_num(1);
    jobs.on_response(done, peer);
    EXPECT_EQ(last_event(*sink, "job_done").fields["id"], std::to_string(again));
    EXPECT_EQ(read_file(dst / "a"), content);
    id += 2;
  }
}

// A job that ends while a file comes in throws that file away; a file that arrived whole, and
// only waited for the next file to be committed, is kept. The job ends on the user's cancel, or
// on a peer that goes on past the size it announced: a download writes no more of a file than
// that, instead of growing the staging file without end.
TEST_F(ClientFileJobs, AnEndedJobKeepsAFileThatArrivedWhole) {
  const FileJobs::Peer peer{kV142, false};
  const std::string content = "hello";
  struct Case {
    const char* what;
    std::string arrived;
    bool excess;  // the peer's blocks go on past the file instead of the user cancelling
    bool kept;
  } const cases[] = {
      {"cancelled whole", content, false, true},
      {"cancelled cut short", content.substr(0, 3), false, false},
      {"excess after the whole file", content, true, true},
      {"excess within the file", content.substr(0, 3), true, false},
  };
  int32_t id = 60;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto dst = root / ("dst" + std::to_string(id));
    download_first_file(id, dst, content.size(), c.arrived, peer);
    if (c.excess) {
      const size_t errors = events_named("job_error");
      const std::string excess(1 << 20, 'x');
      for (int i = 0; i < 8 && !jobs.write_jobs().empty(); ++i) jobs.on_response(block(id, excess), peer);
      uintmax_t held = 0;
      for (const char* name : {"a", "a.download"}) {
        if (std::filesystem::exists(dst / name)) held += std::filesystem::file_size(dst / name);
      }
      EXPECT_LE(held, content.size());
      ASSERT_EQ(events_named("job_error"), errors + 1);
      EXPECT_EQ(last_event(*sink, "job_error").fields["err"], "received more than the announced size of 5 bytes");
    } else {
      ASSERT_EQ(jobs.cancel_job(id).size(), 1u);
    }
    EXPECT_TRUE(jobs.write_jobs().empty());
    EXPECT_EQ(std::filesystem::exists(dst / "a"), c.kept);
    if (c.kept) { EXPECT_EQ(read_file(dst / "a"), content); }
    EXPECT_FALSE(std::filesystem::exists(dst / "a.download"));
    EXPECT_FALSE(std::filesystem::exists(dst / "a.digest"));
    ++id;
  }
}

// The user is asked once about each file: digests the peer repeats while its question is open
// put no more questions to the user; after the answer the peer may ask about the next file.
TEST_F(ClientFileJobs, ARepeatedDigestAsksTheUserOnce) {
  const FileJobs::Peer peer{kV142, false};
  for (const bool upload : {false, true}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    const int32_t id = upload ? 81 : 80;
    const auto dir = root / ("ask" + std::to_string(id));
    write(dir / "a", "hello");
    write(dir / "b", "world");
    zqh::FileResponse digest = first_digest(id, 5);
    if (upload) {
      jobs.handle(send_files(id, dir.string(), "/remote", false), peer);
      ASSERT_EQ(jobs.step_read_jobs().size(), 1u);  // this side's digest of "a"
      digest.mutable_digest()->set_is_upload(true);
    } else {
      jobs.handle(send_files(id, "/remote/dir", dir.string(), true), peer);
      jobs.on_response(listing(id, 5), peer);
    }
    const size_t asked_before = events_named("override_file_confirm");
    for (int i = 0; i < 1000; ++i) EXPECT_TRUE(jobs.on_response(digest, peer).empty());
    EXPECT_EQ(events_named("override_file_confirm"), asked_before + 1);

    const auto answer = jobs.handle(request::SetConfirmOverrideFile{id, 0, false, false, upload});
    EXPECT_EQ(answer.size(), upload ? 0u : 1u);
    digest.mutable_digest()->set_file_num(1);
    jobs.on_response(digest, peer);
    EXPECT_EQ(events_named("override_file_confirm"), asked_before + 2);
    jobs.cancel_job(id);
  }
}

// The sender waits for the answer to each digest: a digest, or an upload's answer to one, that
// names a file the job does not have ends the job with an error instead of leaving both sides
// waiting for ever. A file that arrived whole before it is kept.
TEST_F(ClientFileJobs, ADigestForAFileTheJobDoesNotHaveEndsTheJob) {
  const FileJobs::Peer peer{kV142, false};
  struct Case {
    const char* what;
    bool upload;
    int32_t file_num;
  } const cases[] = {
      {"a download's digest past the list", false, 2},
      {"a download's digest with a negative number", false, -1},
      {"an upload's answer past the list", true, 2},
      {"an upload's answer with a negative number", true, -1},
  };
  int32_t id = 80;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto dst = root / ("dst" + std::to_string(id));
    zqh::FileResponse digest = first_digest(id, 5);
    digest.mutable_digest()->set_file_num(c.file_num);
    if (c.upload) {
      write(root / "up" / "a", "hello");
      jobs.handle(send_files(id, (root / "up").string(), "/remote/up", false), peer);
      ASSERT_EQ(jobs.step_read_jobs().size(), 1u);  // the first file's digest; it waits now
      digest.mutable_digest()->set_is_upload(true);
      digest.mutable_digest()->set_is_identical(true);
    } else {
      download_first_file(id, dst, 5, "hello", peer);
      jobs.on_response(block(id, ""), peer);
    }
    auto out = jobs.on_response(digest, peer);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].file_action().cancel().id(), id);
    const auto failed = last_event(*sink, "job_error");
    EXPECT_EQ(failed.fields["id"], std::to_string(id));
    EXPECT_EQ(failed.fields["err"], "Wrong file number");
    EXPECT_TRUE(jobs.write_jobs().empty());
    EXPECT_TRUE(jobs.read_jobs().empty());
    EXPECT_EQ(events_named("override_file_confirm"), 0u);
    if (!c.upload) {
      EXPECT_EQ(read_file(dst / "a"), "hello");
      EXPECT_FALSE(std::filesystem::exists(dst / "a.download"));
    }
    ++id;
  }
}

TEST_F(ClientFileJobs, ProgressGoesOutOnceASecondAndNotBefore) {
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock installed(clock);
  FileJobs files{*sink};
  files.handle(send_files(11, "/remote/f", (root / "dst").string(), true), {kV142, false});

  clock.advance(std::chrono::milliseconds(999));
  files.report_job_progress(clock.now());
  EXPECT_EQ(events_named("job_progress"), 0u);
  clock.advance(std::chrono::milliseconds(1));
  files.report_job_progress(clock.now());
  ASSERT_EQ(events_named("job_progress"), 1u);
  auto progress = last_event(*sink, "job_progress");
  EXPECT_EQ(progress.fields["id"], "11");
  EXPECT_EQ(progress.fields["speed"], "0");
  EXPECT_EQ(progress.fields["finished_size"], "0");
  // The second counts from the last report.
  clock.advance(std::chrono::milliseconds(999));
  files.report_job_progress(clock.now());
  EXPECT_EQ(events_named("job_progress"), 1u);
  clock.advance(std::chrono::milliseconds(1));
  files.report_job_progress(clock.now());
  EXPECT_EQ(events_named("job_progress"), 2u);
}

// Speeds go out as plain decimals, however small, and a job started again under the id of an
// earlier one reports its own bytes, not the difference to the earlier job's count.
TEST_F(ClientFileJobs, ProgressSpeedIsThePlainRateOfTheJobsOwnBytes) {
  zqh_common::ManualClock clock;
  zqh_common::ScopedClock installed(clock);
  const FileJobs::Peer peer{kV142, false};
  struct Case {
    const char* what;
    std::string data;
    std::chrono::milliseconds elapsed;
    std::string speed;
  } cases[] = {
      {"whole rate", "hello", std::chrono::milliseconds(1000), "5"},
      {"fraction", "hello", std::chrono::milliseconds(2000), "2.5"},
      {"tiny rate", "h", std::chrono::milliseconds(200'000'000), "0.000005"},
  };
  int32_t id = 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FileJobs files{*sink};
    files.handle(send_files(id, "/remote/dir", (root / ("speed" + std::to_string(id))).string(), true), peer);
    files.on_response(listing(id, c.data.size()), peer);
    files.on_response(first_digest(id, c.data.size()), peer);
    clock.advance(std::chrono::seconds(1));
    files.report_job_progress(clock.now());
    files.on_response(block(id, c.data), peer);
    clock.advance(c.elapsed);
    files.report_job_progress(clock.now());
    EXPECT_EQ(last_event(*sink, "job_progress").fields["speed"], c.speed);
    ++id;
  }

  download_first_file(12, root / "first", 5, "hello", peer);
  clock.advance(std::chrono::seconds(1));
  jobs.report_job_progress(clock.now());
  jobs.cancel_job(12);
  jobs.handle(send_files(12, "/remote/dir", (root / "again").string(), true), peer);
  clock.advance(std::chrono::seconds(2));
  jobs.report_job_progress(clock.now());
  const auto progress = last_event(*sink, "job_progress");
  EXPECT_EQ(progress.fields["id"], "12");
  EXPECT_EQ(progress.fields["speed"], "0");
}

}  // namespace
}  // namespace vantor::client
