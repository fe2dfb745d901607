// Download throughput of the connection manager's read jobs: a file read by a read job and
// written out block by block (as the receiving side does), next to a plain copy of the same
// file in blocks of the same size. A file whose name marks it as already compressed is sent as
// it is; any other name has each block tried with zstd, so both are measured (random bytes, so
// no block shrinks). Then the same download over "_cm" on a socket pair, where the connection's
// timer moves one block per tick. Prints "name value unit" lines; the goal is the read job at
// least 0.8x the plain copy. Per-block times follow, with the zstd attempt timed alone: the plain
// copy plus that attempt is the most a job that tries zstd on every block can reach.
// VANTOR_BENCH_MIB sets the file size (default 256).

#include "libs/base/src/fs/file_job.h"
#include "src/ui_cm_interface/clients.h"
#include "src/ui_cm_interface/cm_ipc.h"
#include "src/ui_cm_interface/file_jobs.h"
#include "tests/fixtures/config_home.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/use_future.hpp>
#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace vantor;
using Clock = std::chrono::steady_clock;
using ipc::Data;

double mib_per_s(uint64_t bytes, Clock::duration d) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0) / std::chrono::duration<double>(d).count();
}

void write_random_file(const fs::path& p, uint64_t size) {
  std::mt19937_64 random(7);
  std::string block(base::fs::kBlockSize, '\0');
  std::ofstream out(p, std::ios::binary);
  for (uint64_t at = 0; at < size; at += block.size()) {
    for (size_t i = 0; i < block.size(); i += 8) {
      const uint64_t word = random();
      std::memcpy(block.data() + i, &word, 8);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

Clock::duration plain_copy(const fs::path& from, const fs::path& to) {
  const auto start = Clock::now();
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  std::string buffer(base::fs::kBlockSize, '\0');
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    out.write(buffer.data(), in.gcount());
  }
  out.flush();
  return Clock::now() - start;
}

// The zstd attempt alone, made as the read job makes it (level 3 into a frame one byte shorter
// than the block) on each block of the file just after it was read: what trying zstd adds to a
// block at the least. Only the attempts are timed.
Clock::duration zstd_alone(const fs::path& from) {
  std::string block(base::fs::kBlockSize, '\0'), frame(base::fs::kBlockSize, '\0');
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> ctx(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  std::ifstream in(from, std::ios::binary);
  size_t shrunk = 0;
  Clock::duration elapsed{};
  while (in.read(block.data(), static_cast<std::streamsize>(block.size()))) {
    const auto start = Clock::now();
    shrunk += !ZSTD_isError(ZSTD_compressCCtx(ctx.get(), frame.data(), block.size() - 1, block.data(), block.size(), 3));
    elapsed += Clock::now() - start;
  }
  if (shrunk != 0) std::fprintf(stderr, "%zu random blocks shrank\n", shrunk);
  return elapsed;
}

// The read job stepped back to back; each block's bytes go to `to`.
Clock::duration read_job_copy(const fs::path& from, const fs::path& to, uint64_t& copied) {
  const auto start = Clock::now();
  std::ofstream out(to, std::ios::binary);
  std::string unpacked(base::fs::kMaxBlockDecompressed, '\0');
  bool done = false;
  ui_cm_interface::CmFileJobs jobs(1, [&](server::FromCm answer) {
    if (auto* block = std::get_if<server::CmFileBlock>(&answer)) {
      if (block->compressed) {
        const size_t n = ZSTD_decompress(unpacked.data(), unpacked.size(), block->data.data(), block->data.size());
        out.write(unpacked.data(), static_cast<std::streamsize>(n));
        copied += n;
      } else {
        out.write(block->data.data(), static_cast<std::streamsize>(block->data.size()));
        copied += block->data.size();
      }
    } else if (std::holds_alternative<server::CmFileReadDone>(answer) ||
               std::holds_alternative<server::CmFileReadError>(answer)) {
      done = true;
    }
  });
  jobs.serve(server::FsReadFile{1, from.string(), 0, false, false, 1});
  while (!done && jobs.has_read_jobs()) jobs.step_read_jobs();
  out.flush();
  return Clock::now() - start;
}

// The whole download over "_cm": the server side asks for the file and writes what arrives.
Clock::duration channel_copy(const fs::path& from, const fs::path& to, uint64_t& copied) {
  // The window's events (a transfer log per step) are built as usual and go nowhere.
  ui_cm_interface::set_cm_event_sink([](const std::string&, const nlohmann::json&) {});
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  ipc::LocalSocket a(io), b(io);
  asio::local::connect_pair(a, b);
  auto client = std::make_shared<ipc::IpcConnection>(std::move(a), ipc::kFrameLimit);
  asio::co_spawn(io, ui_cm_interface::serve_cm_connection(std::make_shared<ipc::IpcConnection>(std::move(b), ipc::kFrameLimit)),
                 [](std::exception_ptr) {});
  std::thread runner([&] { io.run(); });
  auto send = [&](auto value) {
    Data d;
    d.value = std::move(value);
    (void)asio::co_spawn(io, client->send(d), asio::use_future).get();
  };

  const auto start = Clock::now();
  Data::Login login{};
  login.id = 1;
  login.file_transfer_enabled = true;
  send(login);
  ipc::FS request;
  request.value = ipc::FS::ReadFile{from.string(), 1, 0, false, 1, false};
  send(Data::FS{request});
  std::ofstream out(to, std::ios::binary);
  for (;;) {
    auto next = asio::co_spawn(io, client->next_timeout(10000), asio::use_future).get();
    if (!next || !*next) break;
    const auto& value = (**next).value;
    if (!std::holds_alternative<Data::FileBlockFromCM>(value)) {
      if (std::holds_alternative<Data::ReadJobInitResult>(value)) continue;
      break;  // done or failed
    }
    auto raw = asio::co_spawn(io, client->next_raw(), asio::use_future).get();
    if (!raw) break;
    out.write(reinterpret_cast<const char*>(raw->data()), static_cast<std::streamsize>(raw->size()));
    copied += raw->size();
  }
  out.flush();
  const auto elapsed = Clock::now() - start;
  asio::post(io, [&] { client->close(); });
  work.reset();
  runner.join();
  return elapsed;
}

}  // namespace

int main() {
  const char* mib_env = std::getenv("VANTOR_BENCH_MIB");
  const uint64_t size = (mib_env ? std::strtoull(mib_env, nullptr, 10) : 256) << 20;
  testkit::TempConfigHome home;
  const fs::path source = home.root() / "source.bin";
  const fs::path copy = home.root() / "copy.bin";
  write_random_file(source, size);

  // The local copies take turns, five rounds, so each meets the same load on the shared
  // machine; the fastest run of each counts. The first round warms the page cache.
  const fs::path packed_name = home.root() / "source.zip";
  fs::copy_file(source, packed_name);
  auto plain = Clock::duration::max(), job = plain, packed = plain, zstd = plain;
  uint64_t job_bytes = 0, packed_bytes = 0;
  for (int round = 0; round < 5; ++round) {
    plain = std::min(plain, plain_copy(source, copy));
    fs::remove(copy);
    job_bytes = 0;
    job = std::min(job, read_job_copy(source, copy, job_bytes));
    fs::remove(copy);
    packed_bytes = 0;
    packed = std::min(packed, read_job_copy(packed_name, copy, packed_bytes));
    fs::remove(copy);
    zstd = std::min(zstd, zstd_alone(source));
  }
  uint64_t channel_bytes = 0;
  const auto channel = channel_copy(packed_name, copy, channel_bytes);
  fs::remove(copy);
  if (job_bytes != size || packed_bytes != size || channel_bytes != size) {
    std::fprintf(stderr, "incomplete download: %llu, %llu and %llu of %llu bytes\n",
                 static_cast<unsigned long long>(job_bytes), static_cast<unsigned long long>(packed_bytes),
                 static_cast<unsigned long long>(channel_bytes), static_cast<unsigned long long>(size));
    return 1;
  }

  const double plain_rate = mib_per_s(size, plain);
  const double job_rate = mib_per_s(size, job);
  const double packed_rate = mib_per_s(size, packed);
  const double channel_rate = mib_per_s(size, channel);
  std::printf("plain_copy %.1f MiB/s\n", plain_rate);
  std::printf("cm_read_job_compressed_name %.1f MiB/s\n", packed_rate);
  std::printf("cm_read_job_compressed_name_vs_plain_copy %.2f x\n", packed_rate / plain_rate);
  std::printf("cm_read_job_zstd_tried %.1f MiB/s\n", job_rate);
  std::printf("cm_read_job_zstd_tried_vs_plain_copy %.2f x\n", job_rate / plain_rate);
  // Where a block's time goes: the plain copy's, what the read job adds, and of that the zstd
  // attempt alone; the best the zstd-tried job can reach is the plain copy plus zstd.
  const double per_block = static_cast<double>(size / base::fs::kBlockSize);
  const auto us_per_block = [&](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count() / per_block; };
  std::printf("plain_copy_per_block %.2f us\n", us_per_block(plain));
  std::printf("cm_read_job_compressed_name_per_block %.2f us\n", us_per_block(packed));
  std::printf("cm_read_job_zstd_tried_per_block %.2f us\n", us_per_block(job));
  std::printf("zstd_level3_attempt_per_block %.2f us\n", us_per_block(zstd));
  std::printf("cm_read_job_zstd_tried_ceiling_vs_plain_copy %.2f x\n", us_per_block(plain) / (us_per_block(plain) + us_per_block(zstd)));
  std::printf("cm_channel_download %.1f MiB/s\n", channel_rate);
  std::printf("cm_channel_download_vs_plain_copy %.2f x\n", channel_rate / plain_rate);
  return 0;
}
