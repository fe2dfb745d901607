// Download throughput of the file transfer over a real session on 127.0.0.1 (a controlled side
// in this process whose connection-manager file work runs here too), for random and for
// compressible data, next to the sealed PacketStream and a plain TCP copy of the same bytes in
// 128 KiB messages. Prints "name value unit" lines. VANTOR_BENCH_MIB sets the file size
// (default 1024).

#include "bench/loopback_stream.h"
#include "libs/base/src/fs/file_job.h"
#include "libs/zqh_common/src/config/config.h"
#include "src/client/headless_sink.h"
#include "src/client/session.h"
#include "src/ui_cm_interface/file_jobs.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/local_server.h"

#include <sodium.h>
#include <zstd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

namespace {

using namespace vantor;
using Clock = std::chrono::steady_clock;

using bench::mib_per_s;

// The connection manager's side, in process: requests are served as they come, and read jobs
// are stepped as fast as the connection takes their blocks (at most 64 MiB ahead of the file
// the controlling side has written).
struct InProcessManager {
  std::mutex mutex;
  std::map<server::ConnId, std::unique_ptr<ui_cm_interface::CmFileJobs>> jobs;
  std::atomic<uint64_t> emitted{0};
  std::atomic<bool> stop{false};
  std::filesystem::path watched;
  std::thread stepper;

  InProcessManager() {
    server::connection_hooks().has_graphical_session = [] { return true; };
    server::connection_hooks().open_cm_link = [this](server::ConnId id, server::FromCmSender sender) -> server::ToCmSink {
      std::lock_guard lock(mutex);
      jobs[id] = std::make_unique<ui_cm_interface::CmFileJobs>(id, [this, sender](server::FromCm item) {
        if (auto* block = std::get_if<server::CmFileBlock>(&item)) {
          uint64_t n = block->data.size();
          if (block->compressed) n = ZSTD_getFrameContentSize(block->data.data(), block->data.size());
          emitted += n;
        }
        sender(std::move(item));
      });
      return [this, id](server::ToCm notice) {
        if (auto* fs = std::get_if<server::CmFs>(&notice)) {
          std::lock_guard lock(mutex);
          if (auto it = jobs.find(id); it != jobs.end()) it->second->serve(fs->request);
        }
      };
    };
    stepper = std::thread([this] {
      while (!stop) {
        std::error_code ec;
        const uint64_t written = std::filesystem::file_size(watched.string() + ".download", ec);
        if (!ec && emitted > written + (64u << 20)) {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          continue;
        }
        bool active = false;
        {
          std::lock_guard lock(mutex);
          for (auto& [id, j] : jobs) {
            if (!j->has_read_jobs()) continue;
            j->step_read_jobs();
            active = true;
          }
        }
        if (!active) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~InProcessManager() {
    stop = true;
    stepper.join();
  }
};

void write_source(const std::filesystem::path& p, uint64_t size, bool random) {
  std::ofstream out(p, std::ios::binary);
  std::mt19937_64 rng(42);
  std::string chunk(1 << 20, '\0');
  std::string text;
  while (text.size() < chunk.size()) text += "line " + std::to_string(text.size() % 1013) + " of a log that repeats itself\n";
  for (uint64_t done = 0; done < size; done += chunk.size()) {
    if (random) {
      for (size_t i = 0; i < chunk.size(); i += 8) {
        const uint64_t v = rng();
        std::memcpy(chunk.data() + i, &v, 8);
      }
    } else {
      std::memcpy(chunk.data(), text.data(), chunk.size());
    }
    out.write(chunk.data(), static_cast<std::streamsize>(std::min<uint64_t>(chunk.size(), size - done)));
  }
}

double download(InProcessManager& manager, const std::string& address, const std::filesystem::path& root,
                bool random, uint64_t size) {
  const auto src = root / "src";
  const auto dst = root / "dst";
  std::filesystem::remove_all(src);
  std::filesystem::remove_all(dst);
  std::filesystem::create_directories(src);
  std::filesystem::create_directories(dst);
  write_source(src / "data.bin", size, random);
  manager.watched = dst / "data.bin";
  manager.emitted = 0;

  auto sink = std::make_shared<client::HeadlessSink>();
  zqh_common::config::update_temporary_password();
  client::SessionConfig config;
  config.peer_id = address;
  config.password = zqh_common::config::get_temporary_password();
  config.conn_type = zqh::FILE_TRANSFER;
  config.sink = sink;
  auto session = client::Session::create(std::move(config));
  sink->accept_insecure(session);
  session->start();
  if (!sink->wait_event("peer_info", std::chrono::seconds(20))) {
    std::fprintf(stderr, "no login\n");
    std::exit(1);
  }
  client::request::SendFiles job;
  job.id = base::fs::next_transfer_job_id();
  job.path = src.string();
  job.to = dst.string();
  job.is_remote = true;
  const auto start = Clock::now();
  session->send(job);
  bool ok = false;
  sink->wait_for(std::chrono::minutes(10), [&](const client::HeadlessSink& k) {
    for (const auto& e : k.events()) {
      if ((e.name == "job_done" || e.name == "job_error") && e.fields.value("id", "") == std::to_string(job.id)) {
        ok = e.name == "job_done";
        return true;
      }
    }
    return false;
  });
  const auto elapsed = Clock::now() - start;
  session->close();
  if (!ok || std::filesystem::file_size(dst / "data.bin") != size) {
    std::fprintf(stderr, "download failed\n");
    std::exit(1);
  }
  std::filesystem::remove_all(src);
  std::filesystem::remove_all(dst);
  return mib_per_s(size, elapsed);
}

}  // namespace

int main() {
  if (sodium_init() < 0) return 1;
  const char* mib_env = std::getenv("VANTOR_BENCH_MIB");
  const uint64_t size = (mib_env ? std::strtoull(mib_env, nullptr, 10) : 1024) << 20;
  testkit::TempConfigHome home;
  testkit::LocalServer server;  // installs the process hooks, which the manager then takes over
  InProcessManager manager;
  const auto root = home.root() / "bench";
  const double random = download(manager, server.address(), root, true, size);
  const double text = download(manager, server.address(), root, false, size);
  const double sealed = bench::stream_mib_per_s(base::fs::kBlockSize, size);
  const double tcp = bench::tcp_socket_mib_per_s(base::fs::kBlockSize, size);
  std::printf("download_random %.1f MiB/s\n", random);
  std::printf("download_compressible %.1f MiB/s\n", text);
  std::printf("sealed_stream_128k %.1f MiB/s\n", sealed);
  std::printf("tcp_socket_128k %.1f MiB/s\n", tcp);
  std::printf("download_random_vs_sealed_stream %.1f %%\n", 100.0 * random / sealed);
  return 0;
}
