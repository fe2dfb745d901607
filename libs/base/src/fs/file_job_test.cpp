// test-label: files
// Transfer jobs: blocks and compression, the receiver's answers, staging, resume and commit.
#include "libs/base/src/fs/file_job.h"
#include "libs/base/src/wire/render.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <fstream>
#include <future>
#include <limits>
#include <random>

namespace base::fs {
namespace {

using Generic = std::integral_constant<JobType, zqh::FileTransferSendRequest::Generic>;

std::string random_bytes(size_t n, uint32_t seed = 7) {
  std::mt19937 rng(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(rng());
  return out;
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

zqh::FileTransferSendConfirmRequest answer(int32_t id, int32_t file_num, std::optional<bool> skip,
                                           std::optional<uint32_t> offset) {
  zqh::FileTransferSendConfirmRequest r;
  r.set_id(id);
  r.set_file_num(file_num);
  if (skip) r.set_skip(*skip);
  if (offset) r.set_offset_blk(*offset);
  return r;
}

class Jobs : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vantor-job-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    src_ = root_ / "src";
    dst_ = root_ / "dst";
    std::filesystem::create_directories(src_);
    std::filesystem::create_directories(dst_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }
  void write(const std::filesystem::path& p, const std::string& content, time_t mtime = 1'700'000'000) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    struct timespec t[2] = {{0, UTIME_OMIT}, {mtime, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), t, 0);
  }
  FileJob reader(bool detection = true, std::filesystem::path source = {}) {
    auto job = FileJob::new_read(1, Generic::value, dst_.string(), source.empty() ? src_ : source, 0, true, false, detection);
    EXPECT_TRUE(job) << job.error;
    return std::move(*job.value);
  }
  FileJob guarded_writer(const FileJob& from) {
    auto job = FileJob::new_write(1, Generic::value, src_.string(), dst_, 0, true, true, true);
    EXPECT_EQ(job.set_files(from.files), std::nullopt);
    return job;
  }
  // Runs the messages of a read job into a write job the way the controlling side decides:
  // no local file → start; otherwise `decide` answers. Stops after `max_blocks` blocks when set.
  std::vector<zqh::Message> pump(FileJob& read, FileJob& write, bool resume_allowed,
                                 std::function<zqh::FileTransferSendConfirmRequest(const DigestCheck&)> decide,
                                 std::optional<int> max_blocks = std::nullopt) {
    std::vector<FileJob> jobs;
    jobs.push_back(std::move(read));
    std::vector<zqh::Message> errors;
    int blocks = 0;
    bool done = false;
    while (!done) {
      std::vector<zqh::Message> out;
      auto status = handle_read_jobs(jobs, [&](zqh::Message m) {
        out.push_back(std::move(m));
        return true;
      });
      EXPECT_TRUE(status);
      for (auto& m : out) {
        const auto& r = m.file_response();
        if (r.has_digest()) {
          auto check = write.check_download_digest(resume_allowed, r.digest());
          if (!check) {
            errors.push_back(new_error(write.id, check.error, r.digest().file_num()));
            return errors;
          }
          auto a = check.value->not_exists ? answer(write.id, r.digest().file_num(), std::nullopt, 0u) : decide(*check.value);
          if (!check.value->not_exists) write.confirm(a);
          jobs.front().confirm(a);
        } else if (r.has_block()) {
          if (auto e = write.write_block(r.block())) {
            errors.push_back(new_error(write.id, e, r.block().file_num()));
            return errors;
          }
          if (max_blocks && ++blocks >= *max_blocks) {
            read = std::move(jobs.front());
            return errors;
          }
        } else if (r.has_done()) {
          if (auto e = write.finalize_download_file()) errors.push_back(new_error(write.id, e, 0));
          done = true;
        } else if (r.has_error()) {
          errors.push_back(m);
          if (jobs.empty()) done = true;
        }
      }
      if (jobs.empty()) done = true;
    }
    return errors;
  }
  std::filesystem::path root_, src_, dst_;
};

TEST_F(Jobs, BlocksAndCompressionRules) {
  write(src_ / "data", random_bytes(300'000));
  auto job = reader(false, src_ / "data");
  ASSERT_EQ(job.files.size(), 1u);
  EXPECT_EQ(job.files[0].name(), "");
  EXPECT_EQ(job.total_size, 300'000u);
  std::vector<size_t> sizes;
  for (;;) {
    ASSERT_EQ(job.init_data_stream(), std::nullopt);
    auto b = job.read_block();
    ASSERT_TRUE(b);
    if (!*b.value) break;
    EXPECT_EQ((*b.value)->file_num(), 0);
    EXPECT_FALSE((*b.value)->compressed());  // random data does not shrink
    sizes.push_back((*b.value)->data().size());
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{131'072, 131'072, 37'856, 0}));

  // The extension rule is exact and lower case; an empty file gives only its end block.
  const std::string text(50'000, 'a');
  struct Case {
    std::string name;
    bool compressed;
  };
  for (const Case& c : {Case{"photo.JPG", true}, Case{"photo.jpg", false}, Case{"a.tar.gz", false},
                        Case{"x.7z", false}, Case{"README", true}}) {
    write(src_ / "rules" / c.name, text);
    auto one = reader(false, src_ / "rules" / c.name);
    ASSERT_EQ(one.init_data_stream(), std::nullopt);
    auto b = one.read_block();
    ASSERT_TRUE(b && *b.value);
    EXPECT_EQ((*b.value)->compressed(), c.compressed) << c.name;
  }
  // What goes out compressed is the level-3 frame of the block, also when it shrinks only a
  // little (random bytes with a run of zeros at the end).
  for (const std::string& block : {text, random_bytes(123'000) + std::string(8'072, '\0')}) {
    write(src_ / "frame", block);
    auto one = reader(false, src_ / "frame");
    ASSERT_EQ(one.init_data_stream(), std::nullopt);
    auto b = one.read_block();
    ASSERT_TRUE(b && *b.value);
    std::string frame(ZSTD_compressBound(block.size()), '\0');
    frame.resize(ZSTD_compress(frame.data(), frame.size(), block.data(), block.size(), 3));
    ASSERT_LT(frame.size(), block.size());
    EXPECT_TRUE((*b.value)->compressed());
    EXPECT_EQ((*b.value)->data(), frame);
  }
  write(src_ / "empty", "");
  auto empty = reader(false, src_ / "empty");
  ASSERT_EQ(empty.init_data_stream(), std::nullopt);
  auto b = empty.read_block();
  ASSERT_TRUE(b && *b.value);
  EXPECT_TRUE((*b.value)->data().empty());
}

using Blocks = std::vector<std::pair<std::string, bool>>;  // (bytes, compressed)

// What the peer must receive for a file: each block-sized piece as its level-3 frame when the
// frame is shorter, else as it is; then the empty end block.
Blocks expected_blocks(const std::string& content, size_t from = 0) {
  Blocks out;
  for (size_t at = from; at < content.size(); at += kBlockSize) {
    const std::string piece = content.substr(at, kBlockSize);
    std::string frame(ZSTD_compressBound(piece.size()), '\0');
    frame.resize(ZSTD_compress(frame.data(), frame.size(), piece.data(), piece.size(), 3));
    if (frame.size() < piece.size()) {
      out.emplace_back(frame, true);
    } else {
      out.emplace_back(piece, false);
    }
  }
  out.emplace_back("", false);
  return out;
}

// Reads `job` to its end block (or `limit` blocks).
Blocks read_blocks(FileJob& job, size_t limit = SIZE_MAX) {
  Blocks out;
  while (out.size() < limit) {
    EXPECT_EQ(job.init_data_stream(), std::nullopt);
    auto b = job.read_block();
    EXPECT_TRUE(b) << b.error;
    if (!b || !*b.value) break;
    out.emplace_back((*b.value)->data(), (*b.value)->compressed());
    if ((*b.value)->data().empty()) break;
  }
  return out;
}

TEST_F(Jobs, EveryBlockCarriesTheBytesThePeerExpects) {
  const std::string text = [] {
    std::string t;
    while (t.size() < 3 * kBlockSize) t += "the quick brown fox " + std::to_string(t.size()) + "\n";
    return t;
  }();
  struct Case {
    const char* what;
    std::string content;
  };
  const Case cases[] = {
      {"compressible", text},
      {"random", random_bytes(3 * kBlockSize + 17)},
      {"mixed", random_bytes(kBlockSize + 100) + text.substr(0, kBlockSize) + random_bytes(5000, 9)},
      {"empty", ""},
      {"one byte", "x"},
      {"on a block boundary", text.substr(0, kBlockSize) + random_bytes(kBlockSize)},
      {"one past a boundary", random_bytes(kBlockSize) + "y"},
  };
  for (const auto& c : cases) {
    Blocks plain;
    for (size_t at = 0; at < c.content.size(); at += kBlockSize) plain.emplace_back(c.content.substr(at, kBlockSize), false);
    // Printed bytes go as they are and end without an empty block.
    auto printed = FileJob::new_read(7, zqh::FileTransferSendRequest::Printer, "", MemoryBytes{c.content, 0}, 0, false,
                                     false, false);
    ASSERT_TRUE(printed) << printed.error;
    EXPECT_EQ(read_blocks(*printed.value), plain) << c.what << " printed";
    plain.emplace_back("", false);
    for (const char* name : {"data.bin", "data.zip"}) {
      write(src_ / "table" / name, c.content);
      auto job = reader(false, src_ / "table" / name);
      EXPECT_EQ(read_blocks(job), std::string_view(name) == "data.bin" ? expected_blocks(c.content) : plain)
          << c.what << " " << name;
    }
  }

  // Mid-file: a resume goes on at its offset, a skip moves to the next file's first block.
  const std::string second = random_bytes(kBlockSize / 2) + text.substr(0, kBlockSize);
  write(src_ / "mid" / "a.txt", text);
  write(src_ / "mid" / "b.txt", second);
  auto job = reader(true, src_ / "mid");
  ASSERT_EQ(job.files.size(), 2u);
  const auto content = [&](int n) { return job.files[static_cast<size_t>(n)].name() == "a.txt" ? text : second; };
  job.set_file_confirmed(true);
  EXPECT_EQ(read_blocks(job, 1), Blocks{expected_blocks(content(0)).front()});
  job.confirm(answer(1, 0, std::nullopt, static_cast<uint32_t>(kBlockSize + 5)));
  EXPECT_EQ(read_blocks(job), expected_blocks(content(0), kBlockSize + 5));
  EXPECT_EQ(job.file_num, 1);
  job.set_file_confirmed(true);
  EXPECT_EQ(read_blocks(job, 1), Blocks{expected_blocks(content(1)).front()});
  job.skip_current_file();
  EXPECT_EQ(job.file_num, 2);
  EXPECT_TRUE(read_blocks(job, 1).empty());
}

TEST_F(Jobs, ConfirmTable) {
  write(src_ / "a", "aaaa");
  write(src_ / "b", "bbbb");
  struct Case {
    const char* what;
    zqh::FileTransferSendConfirmRequest request;
    std::optional<DownloadConfirmation> recorded;  // on a guarded write job
    bool confirmed;
    bool skipped;
    int32_t file_num_after;
  };
  const Case cases[] = {
      {"start", answer(1, 0, std::nullopt, 0u), DownloadConfirmation{true, 0, 0}, true, false, 0},
      {"skip", answer(1, 0, true, std::nullopt), DownloadConfirmation{false, 0, 0}, false, true, 1},
      {"skip false confirms", answer(1, 0, false, std::nullopt), DownloadConfirmation{true, 0, 0}, true, false, 0},
      {"other file", answer(1, 1, std::nullopt, 0u), DownloadConfirmation{true, 1, 0}, false, false, 0},
      {"out of range", answer(1, 5, std::nullopt, 0u), DownloadConfirmation{false, 5, 0}, false, false, 0},
      {"no answer", answer(1, 0, std::nullopt, std::nullopt), DownloadConfirmation{false, 0, 0}, false, false, 0},
      {"resume is left to the writer", answer(1, 0, std::nullopt, 3u), DownloadConfirmation{true, 0, 3}, false, false, 0},
      {"another job", answer(9, 0, std::nullopt, 0u), DownloadConfirmation{}, true, false, 0},
  };
  for (const auto& c : cases) {
    auto read = reader();
    auto job = guarded_writer(read);
    job.file_is_waiting = true;
    job.confirm(c.request);
    // A skipped file's successor starts without waiting, so its digest goes out.
    if (c.skipped) {
      EXPECT_FALSE(job.file_is_waiting) << c.what;
    }
    ASSERT_TRUE(job.confirmation) << c.what;
    EXPECT_EQ(job.confirmation->accepted, c.recorded->accepted) << c.what;
    EXPECT_EQ(job.confirmation->file_num, c.recorded->file_num) << c.what;
    EXPECT_EQ(job.confirmation->offset, c.recorded->offset) << c.what;
    EXPECT_EQ(job.file_confirmed, c.confirmed) << c.what;
    EXPECT_EQ(job.file_skipped, c.skipped) << c.what;
    EXPECT_EQ(job.file_num, c.file_num_after) << c.what;
  }
  // A read job opens its source at the byte offset; the next block starts there.
  auto read = reader();
  const std::string first = read.files[0].name();
  read.confirm(answer(1, 0, std::nullopt, 2u));
  EXPECT_TRUE(read.file_confirmed);
  EXPECT_EQ(read.transferred, 2u);
  auto b = read.read_block();
  ASSERT_TRUE(b && *b.value);
  EXPECT_EQ((*b.value)->data(), first == "a" ? "aa" : "bb");
}

TEST_F(Jobs, GuardedDownloadStagesThenCommitsWithTimes) {
  write(src_ / "dir" / "one.txt", std::string(200'000, 'x'), 1'600'000'000);
  write(src_ / "two", random_bytes(5000), 1'600'000'123);
  auto read = reader();
  auto write_job = guarded_writer(read);
  std::vector<FileJob> readers;
  readers.push_back(std::move(read));
  // Drive until the first block is written, then look at the staging files.
  auto errors = pump(readers.front(), write_job, true, [](const DigestCheck&) { return answer(1, 0, std::nullopt, 0u); }, 1);
  ASSERT_TRUE(errors.empty());
  const auto first = dst_ / write_job.files[0].name();
  EXPECT_TRUE(std::filesystem::exists(first.string() + ".download"));
  EXPECT_EQ(read_file(first.string() + ".digest").substr(0, 8), "{\"size\":");
  EXPECT_FALSE(std::filesystem::exists(first));
  errors = pump(readers.front(), write_job, true, [](const DigestCheck&) { return answer(1, 0, std::nullopt, 0u); });
  ASSERT_TRUE(errors.empty()) << errors[0].file_response().error().error();
  for (auto [name, mtime] : {std::pair{"dir/one.txt", 1'600'000'000}, std::pair{"two", 1'600'000'123}}) {
    EXPECT_EQ(read_file(dst_ / name), read_file(src_ / name)) << name;
    struct stat st{};
    ASSERT_EQ(::stat((dst_ / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, mtime);
    EXPECT_FALSE(std::filesystem::exists(dst_ / (std::string(name) + ".download")));
    EXPECT_FALSE(std::filesystem::exists(dst_ / (std::string(name) + ".digest")));
  }
}

// Runs of zeros arrive as holes: the file is byte-exact and of the announced size, also when
// it ends in zeros, but takes no disk space for them.
TEST_F(Jobs, ZeroBlocksBecomeHolesAndTheSizeStaysExact) {
  constexpr uint64_t kSize = 8u << 20;
  const std::string middle = random_bytes(1000);
  write(src_ / "sparse", "", 1'600'000'000);
  std::filesystem::resize_file(src_ / "sparse", kSize);
  {
    std::fstream f(src_ / "sparse", std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(kSize / 2);
    f << middle;
  }
  auto read = reader();
  auto write_job = guarded_writer(read);
  auto errors = pump(read, write_job, true, [](const DigestCheck&) { return answer(1, 0, std::nullopt, 0u); });
  ASSERT_TRUE(errors.empty()) << errors[0].file_response().error().error();
  const auto arrived = dst_ / write_job.files[0].name();
  EXPECT_EQ(std::filesystem::file_size(arrived), kSize);
  EXPECT_TRUE(read_file(arrived) == read_file(src_ / "sparse"));
  struct stat st{};
  ASSERT_EQ(::stat(arrived.c_str(), &st), 0);
  EXPECT_LT(uint64_t(st.st_blocks) * 512, kSize / 4);
}

TEST_F(Jobs, ExistingFilesNeedAnAcceptedAnswer) {
  write(src_ / "f", "new content");
  write(dst_ / "f", "old", 1'700'000'000);
  auto read = reader();
  auto job = guarded_writer(read);
  zqh::FileTransferDigest d;
  d.set_id(1);
  d.set_file_num(0);
  d.set_file_size(11);
  d.set_last_modified(1'700'000'000);
  auto check = job.check_download_digest(true, d);
  ASSERT_TRUE(check);
  EXPECT_FALSE(check.value->not_exists);
  EXPECT_EQ(check.value->reply.file_size(), 3u);
  EXPECT_FALSE(check.value->reply.is_identical());
  // A block without an accepted answer is refused; skip leaves the old file alone.
  zqh::FileTransferBlock b;
  b.set_id(1);
  b.set_file_num(0);
  b.set_data("new content");
  EXPECT_EQ(job.write_block(b), "download overwrite requires confirmation");
  job.confirm(answer(1, 0, true, std::nullopt));
  EXPECT_EQ(job.write_block(b), "download overwrite requires confirmation");
  EXPECT_EQ(read_file(dst_ / "f"), "old");
  // The start answer replaces it at the commit.
  auto again = guarded_writer(read);
  ASSERT_TRUE(again.check_download_digest(true, d));
  again.confirm(answer(1, 0, std::nullopt, 0u));
  EXPECT_EQ(again.write_block(b), std::nullopt);
  EXPECT_EQ(again.finalize_download_file(), std::nullopt);
  EXPECT_EQ(read_file(dst_ / "f"), "new content");
  // Identical after our own commit stamped the sender's time.
  auto third = guarded_writer(read);
  auto same = third.check_download_digest(true, d);
  ASSERT_TRUE(same);
  EXPECT_TRUE(same.value->reply.is_identical());
}

TEST_F(Jobs, InterruptedDownloadResumesAtTheStagingSize) {
  const std::string content = random_bytes(700'000, 3);
  write(src_ / "big.bin", content);
  // Two blocks, then the connection drops and the job with it.
  {
    auto read = reader();
    auto first = guarded_writer(read);
    auto start = [](const DigestCheck&) { return answer(1, 0, std::nullopt, 0u); };
    ASSERT_TRUE(pump(read, first, true, start, 2).empty());
  }
  const auto staging = dst_ / "big.bin.download";
  ASSERT_EQ(std::filesystem::file_size(staging), 2 * kBlockSize);

  // A second job with resume: the receiver offers the staging size and the sender starts there.
  auto read2 = reader();
  read2.is_resume = true;
  auto second = guarded_writer(read2);
  second.is_resume = true;
  std::optional<uint64_t> offered;
  auto resume = [&](const DigestCheck& c) {
    offered = c.reply.transferred_size();
    EXPECT_TRUE(c.reply.is_identical());
    return answer(1, 0, std::nullopt, static_cast<uint32_t>(c.reply.transferred_size()));
  };
  auto errors = pump(read2, second, true, resume);
  ASSERT_TRUE(errors.empty()) << errors[0].file_response().error().error();
  EXPECT_EQ(offered, 2 * kBlockSize);
  EXPECT_EQ(read_file(dst_ / "big.bin"), content);

  // A peer that cannot resume only gets the choice of start or skip.
  auto read3 = reader();
  auto third = guarded_writer(read3);
  third.is_resume = true;
  write(staging, "partial");
  write(dst_ / "big.bin.digest", "{\"size\":700000,\"modified\":1700000000}");
  std::filesystem::remove(dst_ / "big.bin");
  zqh::FileTransferDigest d;
  d.set_id(1);
  d.set_file_size(700'000);
  d.set_last_modified(1'700'000'000);
  auto check = third.check_download_digest(false, d);
  ASSERT_TRUE(check);
  EXPECT_FALSE(check.value->not_exists);
  EXPECT_EQ(check.value->reply.transferred_size(), 0u);
  EXPECT_FALSE(check.value->reply.is_identical());

  // Nor is what was staged of another version of the file, an empty staging file, or one that
  // holds more than the whole file (changed since): no sender can go on past its end.
  struct Case {
    const char* name;
    uint64_t size, modified;
    std::string staged;
  };
  for (const Case& c : {Case{"another size", 700'001, 1'700'000'000, "partial"},
                        Case{"another time", 700'000, 1'700'000'001, "partial"},
                        Case{"nothing staged", 700'000, 1'700'000'000, ""},
                        Case{"more staged than the file holds", 700'000, 1'700'000'000, std::string(700'001, 'x')}}) {
    SCOPED_TRACE(c.name);
    write(staging, c.staged);
    d.set_file_size(c.size);
    d.set_last_modified(c.modified);
    auto job = guarded_writer(read3);
    job.is_resume = true;
    auto other = job.check_download_digest(true, d);
    ASSERT_TRUE(other);
    EXPECT_EQ(other.value->reply.transferred_size(), 0u);
    EXPECT_FALSE(other.value->reply.is_identical());
    auto plain = check_digest(true, dst_ / "big.bin", d);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain.value->reply.transferred_size(), 0u);
    EXPECT_TRUE(plain.value->not_exists);
  }
}

// The confirmation names its offset in 32 bits. A partial download past 4 GiB still resumes:
// from the furthest offset a confirmation can name, the rest of the staging file received again.
TEST_F(Jobs, AStagingFilePastFourGibibytesResumes) {
  constexpr uint64_t kSize = 6ull << 30, kStaged = 5ull << 30;
  const auto sized = [](const std::filesystem::path& p, uint64_t size) {
    UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(size)), 0);  // sparse: nothing is written
  };
  sized(src_ / "big.img", kSize);
  struct timespec t[2] = {{0, UTIME_OMIT}, {1'700'000'000, 0}};
  ::utimensat(AT_FDCWD, (src_ / "big.img").c_str(), t, 0);
  sized(dst_ / "big.img.download", kStaged);
  write(dst_ / "big.img.digest", "{\"size\":" + std::to_string(kSize) + ",\"modified\":1700000000}");

  auto read = reader();
  auto job = guarded_writer(read);
  job.is_resume = true;
  zqh::FileTransferDigest d;
  d.set_id(1);
  d.set_file_size(kSize);
  d.set_last_modified(1'700'000'000);
  d.set_is_resume(true);
  auto check = job.check_download_digest(true, d);
  ASSERT_TRUE(check) << check.error;
  const auto& reply = check.value->reply;
  ASSERT_TRUE(reply.is_identical());
  ASSERT_LE(reply.transferred_size(), std::numeric_limits<uint32_t>::max()) << "the offset does not fit the answer";
  const auto offset = static_cast<uint32_t>(reply.transferred_size());
  job.confirm(answer(1, 0, std::nullopt, offset));

  zqh::FileTransferBlock b;
  b.set_id(1);
  b.set_data("tail");
  ASSERT_EQ(job.write_block(b), std::nullopt);
  EXPECT_EQ(std::filesystem::file_size(dst_ / "big.img.download"), uint64_t{offset} + 4);
  job.remove_download_file();
}

TEST_F(Jobs, PlantedLinksAndHardLinksAreRefusedBeforeWriting) {
  write(src_ / "f", "payload");
  write(root_ / "victim", "keep me");
  zqh::FileTransferBlock b;
  b.set_id(1);
  b.set_data("payload");
  struct Case {
    const char* what;
    std::function<void()> plant;
    uint32_t offset;
    std::string error;
  };
  const Case cases[] = {
      {"symlinked staging",
       [&] { std::filesystem::create_symlink(root_ / "victim", dst_ / "f.download"); }, 0,
       "symlink path component is not allowed"},
      {"symlinked digest", [&] { std::filesystem::create_symlink(root_ / "victim", dst_ / "f.digest"); }, 0,
       "symlink path component is not allowed"},
      {"hard-linked staging on resume",
       [&] {
         std::filesystem::create_hard_link(root_ / "victim", dst_ / "f.download");
         write(dst_ / "f.digest", "{\"size\":7,\"modified\":1700000000}");
       },
       7, "hard-linked download resume staging file is not allowed"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dst_);
    std::filesystem::create_directories(dst_);
    c.plant();
    auto read = reader();
    auto job = guarded_writer(read);
    job.confirm(answer(1, 0, std::nullopt, c.offset));
    EXPECT_EQ(job.write_block(b), c.error) << c.what;
    EXPECT_EQ(read_file(root_ / "victim"), "keep me") << c.what;
  }
  // A fresh start replaces a hard-linked staging file instead of writing through it.
  std::filesystem::remove_all(dst_);
  std::filesystem::create_directories(dst_);
  std::filesystem::create_hard_link(root_ / "victim", dst_ / "f.download");
  auto read = reader();
  auto job = guarded_writer(read);
  job.confirm(answer(1, 0, std::nullopt, 0u));
  EXPECT_EQ(job.write_block(b), std::nullopt);
  EXPECT_EQ(read_file(root_ / "victim"), "keep me");
  // A ".." name never becomes a job's list.
  auto other = FileJob::new_write(2, Generic::value, "x", dst_, 0, false, true, true);
  zqh::FileEntry bad;
  bad.set_name("../escape");
  EXPECT_EQ(other.set_files(std::vector<zqh::FileEntry>{bad}), "path traversal detected in file name");
  EXPECT_TRUE(other.files.empty());
}

TEST_F(Jobs, AResumeNeedsTheStagingFileItWasOfferedFor) {
  write(src_ / "f", "payload");
  zqh::FileTransferBlock b;
  b.set_id(1);
  b.set_data("d");
  const std::string digest = "{\"size\":7,\"modified\":1700000000}";
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string error;
  };
  const Case cases[] = {
      {"staging shorter than the offset",
       [&] {
         write(dst_ / "f.download", "pay");
         write(dst_ / "f.digest", digest);
       },
       "download resume offset does not match staging file size"},
      {"a folder as the digest",
       [&] {
         write(dst_ / "f.download", "payload");
         std::filesystem::create_directories(dst_ / "f.digest");
       },
       "download resume metadata is not a regular file"},
      {"no digest", [&] { write(dst_ / "f.download", "payload"); }, "download resume metadata is not a regular file"},
      // Refused by the open itself.
      {"a folder as the staging file",
       [&] {
         std::filesystem::create_directories(dst_ / "f.download");
         write(dst_ / "f.digest", digest);
       },
       "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dst_);
    std::filesystem::create_directories(dst_);
    c.plant();
    auto read = reader();
    auto job = guarded_writer(read);
    job.confirm(answer(1, 0, std::nullopt, 7u));
    EXPECT_EQ(job.write_block(b), c.error);
    EXPECT_FALSE(std::filesystem::exists(dst_ / "f"));
    if (std::filesystem::is_regular_file(dst_ / "f.download") && c.error.find("offset") != std::string::npos) {
      EXPECT_EQ(read_file(dst_ / "f.download"), "pay") << "the staging file is left as it was";
    }
  }
}

TEST_F(Jobs, AnAcceptedDownloadListIsNotReplaced) {
  write(src_ / "f", "payload");
  auto read = reader();
  auto job = guarded_writer(read);
  ASSERT_EQ(job.files.size(), 1u);
  zqh::FileEntry other;
  other.set_name("other");
  EXPECT_EQ(job.set_files(std::vector<zqh::FileEntry>{other}), "cannot replace an accepted download file list");
  ASSERT_EQ(job.files.size(), 1u);
  EXPECT_EQ(job.files[0].name(), read.files[0].name());
}

TEST_F(Jobs, CommitFailuresFailTheJob) {
  write(src_ / "f", "0123456789");
  auto read = reader();
  zqh::FileTransferBlock b;
  b.set_id(1);
  b.set_data("01234");  // half of what was announced

  auto shorter = guarded_writer(read);
  shorter.confirm(answer(1, 0, std::nullopt, 0u));
  ASSERT_EQ(shorter.write_block(b), std::nullopt);
  auto error = shorter.finalize_download_file();
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "received size 5 does not match the announced size 10");
  EXPECT_FALSE(std::filesystem::exists(dst_ / "f"));

  // A destination the rename cannot replace (a non-empty folder).
  std::filesystem::remove_all(dst_);
  std::filesystem::create_directories(dst_ / "f" / "inside");
  auto blocked = guarded_writer(read);
  blocked.confirm(answer(1, 0, std::nullopt, 0u));
  b.set_data("0123456789");
  ASSERT_EQ(blocked.write_block(b), std::nullopt);
  EXPECT_TRUE(blocked.finalize_download_file());

  // A compressed block that does not decompress is an error, not empty content.
  std::filesystem::remove_all(dst_);
  std::filesystem::create_directories(dst_);
  auto corrupt = guarded_writer(read);
  corrupt.confirm(answer(1, 0, std::nullopt, 0u));
  b.set_compressed(true);
  b.set_data("not zstd at all");
  EXPECT_EQ(corrupt.write_block(b), "failed to decompress file block");
}

// The receiver appends at the offset it offered: a sender that cannot start there must fail the
// file, never send it from its first byte or call it sent.
TEST_F(Jobs, AResumeTheSenderCannotPrepareFailsTheFile) {
  struct Case {
    const char* what;
    uint32_t offset;
    std::function<void()> after_digest;
  };
  const Case cases[] = {
      {"source gone since its digest", 100, [&] { std::filesystem::remove(src_ / "f.bin"); }},
      {"offset past the end", 5'000, [] {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write(src_ / "f.bin", random_bytes(1'000, 3));
    std::vector<FileJob> jobs;
    jobs.push_back(reader(true, src_ / "f.bin"));
    std::vector<zqh::Message> out;
    const auto send = [&](zqh::Message m) {
      out.push_back(std::move(m));
      return true;
    };
    ASSERT_TRUE(handle_read_jobs(jobs, send));
    ASSERT_EQ(out.size(), 1u);
    ASSERT_TRUE(out[0].file_response().has_digest());
    c.after_digest();
    jobs.front().confirm(answer(1, 0, std::nullopt, c.offset));
    out.clear();
    for (int i = 0; i < 3 && !jobs.empty(); ++i) ASSERT_TRUE(handle_read_jobs(jobs, send));
    size_t errors = 0;
    for (const auto& m : out) {
      EXPECT_FALSE(m.file_response().has_block()) << "sent " << m.file_response().block().data().size() << " bytes";
      if (m.file_response().has_error()) {
        ++errors;
        EXPECT_NE(m.file_response().error().error().find("cannot resume"), std::string::npos)
            << m.file_response().error().error();
      }
    }
    EXPECT_EQ(errors, 1u);
  }
}

// The peer gives a job up on its error: a file that cannot be read ends the job there, with the
// error naming that file, and nothing of the job follows it, least of all a done.
TEST_F(Jobs, AFileThatCannotBeReadEndsTheJob) {
  struct Case {
    const char* what;
    bool detection;
    bool two_files;
  };
  const Case cases[] = {
      {"single file, digests", true, false},
      {"first of two, digests", true, true},
      {"first of two, no digests", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(src_);
    write(src_ / "a", random_bytes(1'000, 4));
    if (c.two_files) write(src_ / "b", random_bytes(1'000, 5));
    std::vector<FileJob> jobs;
    jobs.push_back(reader(c.detection, c.two_files ? src_ : src_ / "a"));
    std::filesystem::remove(c.two_files ? src_ / jobs.front().files[0].name() : src_ / "a");
    std::vector<zqh::Message> out;
    for (int i = 0; i < 6; ++i) {
      ASSERT_TRUE(handle_read_jobs(jobs, [&](zqh::Message m) {
        out.push_back(std::move(m));
        return true;
      }));
    }
    EXPECT_TRUE(jobs.empty());
    ASSERT_FALSE(out.empty());
    ASSERT_TRUE(out[0].file_response().has_error());
    EXPECT_EQ(out[0].file_response().error().file_num(), 0);
    EXPECT_FALSE(out[0].file_response().error().error().empty());
    for (size_t i = 1; i < out.size(); ++i) ADD_FAILURE() << "sent after the error: " << debug_string(out[i]);
  }
}

TEST_F(Jobs, PlainWriterResumesItsStagingFile) {
  const std::string content = random_bytes(300'000, 9);
  write(src_ / "up.bin", content);
  auto read = reader(true, src_ / "up.bin");
  // First block only, then the writer is dropped (connection lost).
  {
    auto write_job = FileJob::new_write(1, Generic::value, "", dst_ / "up.bin", 0, false, false, true);
    ASSERT_EQ(write_job.set_files(read.files), std::nullopt);
    EXPECT_FALSE(write_job.confirmation);
    std::vector<FileJob> jobs;
    jobs.push_back(std::move(read));
    auto send = [&](zqh::Message m) {
      if (m.file_response().has_digest()) {
        auto c = check_digest(true, dst_ / "up.bin", m.file_response().digest());
        EXPECT_TRUE(c && c.value->not_exists);
        write_job.peer_size = m.file_response().digest().file_size();
        jobs.front().confirm(answer(1, 0, std::nullopt, 0u));
      } else if (m.file_response().has_block()) {
        EXPECT_EQ(write_job.write_block(m.file_response().block()), std::nullopt);
      }
      return true;
    };
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(handle_read_jobs(jobs, send));  // the digest, one block
  }
  ASSERT_EQ(std::filesystem::file_size(dst_ / "up.bin.download"), kBlockSize);
  // The digest side file says the source is the same: resume at the staging size.
  zqh::FileTransferDigest d;
  d.set_id(1);
  d.set_file_size(300'000);
  d.set_last_modified(1'700'000'000);
  write(dst_ / "up.bin.digest", "{\"modified\":1700000000,\"size\":300000}");
  auto c = check_digest(true, dst_ / "up.bin", d);
  ASSERT_TRUE(c);
  ASSERT_FALSE(c.value->not_exists);
  EXPECT_EQ(c.value->reply.transferred_size(), kBlockSize);

  auto read2 = reader(true, src_ / "up.bin");
  read2.is_resume = true;
  auto writer2 = FileJob::new_write(1, Generic::value, "", dst_ / "up.bin", 0, false, false, true);
  ASSERT_EQ(writer2.set_files(read2.files), std::nullopt);
  auto resume = answer(1, 0, std::nullopt, static_cast<uint32_t>(kBlockSize));
  writer2.confirm(resume);
  EXPECT_TRUE(writer2.has_stream());
  read2.confirm(resume);
  std::vector<FileJob> jobs;
  jobs.push_back(std::move(read2));
  bool done = false;
  while (!done) {
    ASSERT_TRUE(handle_read_jobs(jobs, [&](zqh::Message m) {
      if (m.file_response().has_block()) {
        EXPECT_EQ(writer2.write_block(m.file_response().block()), std::nullopt);
      }
      if (m.file_response().has_done()) done = true;
      return true;
    }));
  }
  EXPECT_EQ(writer2.finish_download(), std::nullopt);
  EXPECT_EQ(read_file(dst_ / "up.bin"), content);
  EXPECT_FALSE(std::filesystem::exists(dst_ / "up.bin.download"));
}

// A resume offset past what the staging file holds would leave a stretch of zeros inside a
// file that then passes the size check; the writer refuses it, for the current or a later file.
TEST_F(Jobs, PlainWriterRefusesAResumePastItsStagingFile) {
  for (int32_t n : {0, 1}) {
    SCOPED_TRACE(n);
    std::filesystem::remove_all(dst_);
    std::vector<zqh::FileEntry> files(2);
    files[0].set_name("a");
    files[1].set_name("b");
    for (auto& f : files) f.set_size(150);
    const std::string name = files[static_cast<size_t>(n)].name();
    write(dst_ / (name + ".download"), std::string(10, 'x'));
    write(dst_ / (name + ".digest"), "{\"modified\":1700000000,\"size\":150}");
    auto job = FileJob::new_write(1, Generic::value, "", dst_, 0, false, false, true);
    ASSERT_EQ(job.set_files(files), std::nullopt);
    job.confirm(answer(1, n, std::nullopt, 100u));
    zqh::FileTransferBlock b;
    b.set_id(1);
    b.set_file_num(n);
    b.set_data(std::string(50, 'y'));
    // The sender goes on from the offset: those bytes belong nowhere in a fresh file.
    EXPECT_NE(job.write_block(b), std::nullopt);
    job.finish_download();
    EXPECT_FALSE(std::filesystem::exists(dst_ / name));
  }
}

// A name with trailing separators names the entry itself: its file lands where the peer named
// it, for an upload's writer and for a guarded download alike.
TEST_F(Jobs, TrailingSeparatorsInANameDoNotMoveItsFile) {
  for (bool guarded : {false, true}) {
    SCOPED_TRACE(guarded);
    std::filesystem::remove_all(dst_);
    std::filesystem::create_directories(dst_);
    std::vector<zqh::FileEntry> files(2);
    files[0].set_name("a/");
    files[0].set_size(3);
    files[1].set_name("sub/b//");
    files[1].set_size(2);
    auto job = guarded ? FileJob::new_write(1, Generic::value, src_.string(), dst_, 0, true, true, true)
                       : FileJob::new_write(1, Generic::value, "", dst_, 0, false, false, true);
    ASSERT_EQ(job.set_files(files), std::nullopt);
    const std::string contents[] = {"abc", "de"};
    for (int32_t n : {0, 1}) {
      if (guarded) job.confirm(answer(1, n, std::nullopt, 0u));
      zqh::FileTransferBlock b;
      b.set_id(1);
      b.set_file_num(n);
      b.set_data(contents[n]);
      ASSERT_EQ(job.write_block(b), std::nullopt);
    }
    ASSERT_EQ(guarded ? job.finalize_download_file() : job.finish_download(), std::nullopt);
    for (const auto& [where, content] : {std::pair(dst_ / "a", "abc"), std::pair(dst_ / "sub" / "b", "de")}) {
      ASSERT_TRUE(std::filesystem::is_regular_file(where)) << where;
      EXPECT_EQ(read_file(where), content);
    }
  }
}

TEST_F(Jobs, SkippedSingleFileAndRecords) {
  write(src_ / "only", "x");
  auto job = reader(true, src_ / "only");
  job.confirm(answer(1, 0, true, std::nullopt));
  EXPECT_EQ(job.job_skipped(), "skipped");
  std::vector<FileJob> jobs;
  jobs.push_back(std::move(job));
  std::vector<zqh::Message> sent;
  auto status = handle_read_jobs(jobs, [&](zqh::Message m) {
    sent.push_back(std::move(m));
    return true;
  });
  ASSERT_TRUE(status && *status.value);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].file_response().error().error(), "skipped");
  EXPECT_TRUE(jobs.empty());
  auto parsed = nlohmann::json::parse(**status.value);
  EXPECT_EQ(parsed["error"], "skipped");
  EXPECT_EQ(parsed["done"], false);

  auto fresh = FileJob::new_write(4, Generic::value, "r", dst_, 2, false, true, true);
  auto record = nlohmann::json::parse(fresh.serialize());
  EXPECT_EQ(record["fileNum"], 2);
  EXPECT_EQ(record["finishedSize"], 0);
  EXPECT_TRUE(record["defaultOverwriteStrategy"].is_null());
  EXPECT_EQ(record["dataSource"], dst_.string());
  auto memory = FileJob::new_write(5, zqh::FileTransferSendRequest::Printer, "r", MemoryBytes{}, 0, false, true, true);
  EXPECT_FALSE(memory.confirmation);
  EXPECT_EQ(nlohmann::json::parse(memory.serialize())["dataSource"], "");
  EXPECT_FALSE(FileJob::new_write(6, Generic::value, "r", dst_, 0, false, false, true).confirmation);
}

// A compressed block whose frame header declares a content size the frame does not hold (ended
// by an empty last block) is corrupt, and fails like any other corrupt block.
TEST(CompressedBlocks, FramesThatDoNotHoldTheirDeclaredSizeFail) {
  const std::string declares_66050_holds_none("\x28\xb5\x2f\xfd\x80\x21\x02\x02\x01\x00\x01\x00\x00", 13);
  const std::string declares_131073_holds_16("\x28\xb5\x2f\xfd\x80\x21\x01\x00\x02\x00\x82\x00\x00x\x01\x00\x00", 17);
  for (const std::string& frame : {declares_66050_holds_none, declares_131073_holds_16}) {
    EXPECT_EQ(decompress_block(frame, kMaxBlockDecompressed), std::nullopt) << frame.size();
  }
  const std::string content = random_bytes(100'000) + std::string(20'000, 'z');
  std::string frames(ZSTD_compressBound(content.size()), '\0');
  frames.resize(ZSTD_compress(frames.data(), frames.size(), content.data(), content.size(), 3));
  std::string second(ZSTD_compressBound(3), '\0');
  second.resize(ZSTD_compress(second.data(), second.size(), "abc", 3, 3));
  EXPECT_EQ(decompress_block(frames + second, kMaxBlockDecompressed), content + "abc");
}

// A print job arrives into memory with no size announced. A peer that keeps sending past what
// a print job may hold fails the job: nothing more is kept, its bytes are let go, and its end
// reports the failure instead of handing on a cut-off document.
TEST(PrintJobs, DataPastTheLimitFailsTheJobAndIsLetGo) {
  const auto printer = zqh::FileTransferSendRequest::Printer;
  zqh::FileTransferBlock block;
  block.set_id(5);
  block.set_data(std::string("%PDF-1.4\n"));
  auto small = FileJob::new_write(5, printer, "r", MemoryBytes{}, 0, false, true, true);
  ASSERT_FALSE(small.write_block(block));
  EXPECT_FALSE(small.finalize_download_file());
  EXPECT_EQ(small.take_bytes(), "%PDF-1.4\n");

  auto job = FileJob::new_write(5, printer, "r", MemoryBytes{}, 0, false, true, true);
  block.set_data(std::string(kBlockSize, 'p'));
  for (size_t held = 0; held < kMaxPrintJobBytes; held += kBlockSize) {
    ASSERT_FALSE(job.write_block(block)) << "a job of exactly the limit is whole, at " << held;
  }
  const Error past = job.write_block(block);
  ASSERT_TRUE(past);
  EXPECT_EQ(*past, "print job larger than " + std::to_string(kMaxPrintJobBytes) + " bytes");
  EXPECT_LT(std::get<MemoryBytes>(job.data_source).bytes.capacity(), kBlockSize);
  block.set_data("x");
  EXPECT_EQ(job.write_block(block), past);
  EXPECT_EQ(job.finalize_download_file(), past);
  EXPECT_EQ(job.take_bytes(), "");
}

TEST(FileErrorAnswers, CarryTheErrorsText) {
  struct Case {
    const char* name;
    zqh::Message msg;
    int32_t id, file_num;
    std::string text;
  };
  const std::vector<Case> cases{
      {"layer error", new_error(3, Error("Wrong file number"), 2), 3, 2, "Wrong file number"},
      {"result error text", new_error(4, Result<int>::fail("Not exists").error, -1), 4, -1, "Not exists"},
      {"given text", new_error_string(5, "skipped", 0), 5, 0, "skipped"},
      {"thrown exception", new_error_boxed(0, std::make_exception_ptr(std::runtime_error("no memory")), -1), 0, -1,
       "no memory"},
      {"thrown non-exception", new_error_boxed(6, std::make_exception_ptr(42), 1), 6, 1, "unknown error"},
      {"nothing thrown", new_error_boxed(7, nullptr, 1), 7, 1, "unknown error"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.msg.file_response().has_error()) << c.name;
    const auto& error = c.msg.file_response().error();
    EXPECT_EQ(error.id(), c.id) << c.name;
    EXPECT_EQ(error.file_num(), c.file_num) << c.name;
    EXPECT_EQ(error.error(), c.text) << c.name;
  }
}

// Two jobs receive the one file "f" of ten bytes into the same folder at once.
class SameFile : public Jobs {
 protected:
  SameFile() {
    files_.resize(1);
    files_[0].set_name("f");
    files_[0].set_size(10);
    files_[0].set_modified_time(1'700'000'000);
    digest_.set_file_size(10);
    digest_.set_last_modified(1'700'000'000);
    digest_.set_is_resume(true);
  }
  // A download (guarded, answered with start) or an upload into the connection manager (plain).
  FileJob writer(int32_t id, bool guarded) {
    auto job = FileJob::new_write(id, Generic::value, "/remote", dst_, 0, false, guarded, true);
    EXPECT_EQ(job.set_files(files_), std::nullopt);
    digest_.set_id(id);
    job.note_peer_digest(digest_);
    if (guarded) job.confirm(answer(id, 0, std::nullopt, 0u));
    return job;
  }
  static zqh::FileTransferBlock block(int32_t id, const std::string& data) {
    zqh::FileTransferBlock b;
    b.set_id(id);
    b.set_data(data);
    return b;
  }
  // What the receiver answers a resumed job's digest of "f".
  uint64_t offered_resume(FileJob& job, bool guarded) {
    digest_.set_id(job.id);
    job.is_resume = true;
    auto check = guarded ? job.check_download_digest(true, digest_) : check_digest(true, dst_ / "f", digest_);
    EXPECT_TRUE(check) << check.error;
    return check && !check.value->not_exists ? check.value->reply.transferred_size() : 0;
  }
  void clear_folder() {
    std::filesystem::remove_all(dst_);
    std::filesystem::create_directories(dst_);
  }

  std::vector<zqh::FileEntry> files_;
  zqh::FileTransferDigest digest_;
};

// The user started the same download twice and answered the second's question with overwrite,
// or two controllers upload the same file: the second starts its own staging file in place of
// the first's. Each job commits or throws away only the staging file it wrote itself, so the
// destination never becomes the other job's incomplete file and the other job's bytes stay.
TEST_F(SameFile, AJobCommitsAndRemovesOnlyTheStagingFileItWrote) {
  const std::string content = "0123456789";
  for (const bool guarded : {false, true}) {
    for (const bool first_is_whole : {true, false}) {
      SCOPED_TRACE(std::string(guarded ? "guarded" : "plain") + (first_is_whole ? ", first whole" : ", first cut"));
      clear_folder();
      auto first = writer(1, guarded), second = writer(2, guarded);
      ASSERT_EQ(first.write_block(block(1, first_is_whole ? content : content.substr(0, 3))), std::nullopt);
      ASSERT_EQ(second.write_block(block(2, content.substr(0, 5))), std::nullopt);

      if (first_is_whole) {
        EXPECT_TRUE(first.finish_download()) << "the first job's own bytes are gone; it cannot be done";
        EXPECT_FALSE(std::filesystem::exists(dst_ / "f")) << read_file(dst_ / "f");
      } else {
        first.cancel_download();
      }
      EXPECT_EQ(read_file(dst_ / "f.download"), content.substr(0, 5));

      ASSERT_EQ(second.write_block(block(2, content.substr(5))), std::nullopt);
      EXPECT_EQ(second.finish_download(), std::nullopt);
      EXPECT_EQ(read_file(dst_ / "f"), content);
      EXPECT_FALSE(std::filesystem::exists(dst_ / "f.download"));
      EXPECT_FALSE(std::filesystem::exists(dst_ / "f.digest"));
    }
  }
}

// A second job of the same file starts just as the first, whole, has found the staging file its
// own and is about to rename it into place: the first still commits its own bytes, never the
// second's first ones, and the second, latest, replaces them with its own once it is whole.
TEST_F(SameFile, AJobStartingDuringAnotherOnesCommitNeverHasItsPartialFileCommitted) {
  struct Hook {
    ~Hook() { test_hooks::before_commit_rename = nullptr; }
  } reset_hook;
  const std::string mine = "AAAAAAAAAA", theirs = "BBBBBBBBBB";
  for (const bool guarded : {false, true}) {
    SCOPED_TRACE(guarded ? "guarded" : "plain");
    clear_folder();
    auto first = writer(1, guarded), second = writer(2, guarded);
    ASSERT_EQ(first.write_block(block(1, mine)), std::nullopt);
    std::future<Error> started;
    test_hooks::before_commit_rename = [&] {
      started = std::async(std::launch::async, [&] { return second.write_block(block(2, theirs.substr(0, 5))); });
      // Time enough for the second job to put its staging file in place, unless it waits.
      started.wait_for(std::chrono::milliseconds(200));
    };
    EXPECT_EQ(first.finish_download(), std::nullopt);
    test_hooks::before_commit_rename = nullptr;
    ASSERT_TRUE(started.valid());
    EXPECT_EQ(started.get(), std::nullopt);
    EXPECT_EQ(read_file(dst_ / "f"), mine);

    ASSERT_EQ(second.write_block(block(2, theirs.substr(5))), std::nullopt);
    EXPECT_EQ(second.finish_download(), std::nullopt);
    EXPECT_EQ(read_file(dst_ / "f"), theirs);
    EXPECT_FALSE(std::filesystem::exists(dst_ / "f.download"));
  }
}

// A resumed job of the same file (same size and time, other bytes) comes while a first job is
// still writing the staging file: what lies there is the first job's, not what the resumed one
// left. It is not offered for a resume, a resume confirmed anyway fails the resumed job, and
// neither that job's end nor the cancel of one that never wrote removes the first job's files;
// the first commits its own bytes. Once the
// writer is gone (a dropped connection), its staging file resumes as before.
TEST_F(SameFile, AStagingFileAnotherJobIsWritingIsNotResumed) {
  const std::string mine = "AAAAAAAAAA", theirs = "BBBBBBBBBB";
  for (const bool guarded : {false, true}) {
    SCOPED_TRACE(guarded ? "guarded" : "plain");
    clear_folder();
    auto first = writer(1, guarded);
    ASSERT_EQ(first.write_block(block(1, mine.substr(0, 3))), std::nullopt);
    // A job of the same file cancelled before its first block.
    writer(5, guarded).cancel_download();
    ASSERT_EQ(read_file(dst_ / "f.download"), mine.substr(0, 3));

    auto second = writer(2, guarded);
    EXPECT_EQ(offered_resume(second, guarded), 0u) << "the staging file holds another job's bytes";
    second.confirm(answer(2, 0, std::nullopt, 3u));
    auto refused = second.write_block(block(2, theirs.substr(3)));
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("another transfer"), std::string::npos) << *refused;
    second.cancel_download();

    ASSERT_EQ(first.write_block(block(1, mine.substr(3))), std::nullopt);
    EXPECT_EQ(first.finish_download(), std::nullopt);
    EXPECT_EQ(read_file(dst_ / "f"), mine);

    // Dropped after three bytes: the next job resumes there.
    std::filesystem::remove(dst_ / "f");
    {
      auto dropped = writer(3, guarded);
      ASSERT_EQ(dropped.write_block(block(3, mine.substr(0, 3))), std::nullopt);
    }
    auto resumed = writer(4, guarded);
    EXPECT_EQ(offered_resume(resumed, guarded), 3u);
  }
}

TEST_F(Jobs, RemoveFileIfExists) {
  write(dst_ / "present", "x");
  write(src_ / "target", "kept");
  std::filesystem::create_symlink(src_ / "target", dst_ / "link");
  std::filesystem::create_directories(dst_ / "folder");
  write(dst_ / "beside", "y");
  struct Case {
    const char* name;
    std::filesystem::path path;
    bool fails;
  };
  const std::vector<Case> cases{
      {"a file", dst_ / "present", false},
      {"nothing there", dst_ / "absent", false},
      {"missing folder", dst_ / "no" / "such", false},
      {"a link, not its target", dst_ / "link", false},
      {"a folder", dst_ / "folder", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(remove_file_if_exists(c.path).has_value(), c.fails) << c.name;
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(c.path)), c.fails) << c.name;
  }
  EXPECT_EQ(read_file(src_ / "target"), "kept");

  // Relative to a folder's descriptor.
  UniqueFd dir(::open(dst_.c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(dir);
  EXPECT_EQ(remove_file_if_exists("beside", dir.get()), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dst_ / "beside"));
}

}  // namespace
}  // namespace base::fs
