// Paste throughput of the file clipboard in process (no network): the copying side's serving of
// 4 MiB ranges and the pasting side's staging writes, next to a plain file copy of the same
// bytes in 4 MiB pieces. Prints "name value unit" lines. VANTOR_BENCH_MIB sets the file size (default 256).

#include "libs/clipboard/src/file_context.h"
#include "libs/clipboard/src/platform/unix/paste_task.h"
#include "libs/clipboard/src/platform/unix/serv_files.h"
#include "tests/fixtures/config_home.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <random>
#include <thread>

namespace {

namespace fs = std::filesystem;
namespace cu = clipboard::platform::unix;
using Clock = std::chrono::steady_clock;

double mib_per_s(uint64_t bytes, Clock::duration d) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0) / std::chrono::duration<double>(d).count();
}

}  // namespace

int main() {
  const uint64_t mib = std::getenv("VANTOR_BENCH_MIB") ? std::strtoull(std::getenv("VANTOR_BENCH_MIB"), nullptr, 10) : 256;
  vantor::testkit::TempConfigHome home;
  const fs::path src = home.root() / "src", dest = home.root() / "dest";
  fs::create_directories(src);
  fs::create_directories(dest);
  {
    std::mt19937_64 gen(1);
    std::ofstream out(src / "data.bin", std::ios::binary);
    std::vector<uint64_t> block(1 << 17);
    for (uint64_t written = 0; written < mib << 20; written += block.size() * 8) {
      for (auto& w : block) w = gen();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }

  // The baseline: the same bytes read and written in 4 MiB pieces through user space.
  auto copy_start = Clock::now();
  {
    std::ifstream in(src / "data.bin", std::ios::binary);
    std::ofstream out(home.root() / "plain-copy.bin", std::ios::binary);
    std::vector<char> piece(cu::kPasteRange);
    while (in.read(piece.data(), static_cast<std::streamsize>(piece.size())) || in.gcount() > 0) {
      out.write(piece.data(), in.gcount());
    }
  }
  const auto copy_time = Clock::now() - copy_start;

  cu::FileLists lists;
  if (lists.sync({src / "data.bin"})) return 1;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<clipboard::ClipboardFile> inbox;
  clipboard::set_clip_sender([&](int32_t, clipboard::ClipboardFile msg) -> std::optional<clipboard::CliprdrError> {
    std::lock_guard lock(mu);
    inbox.push_back(std::move(msg));
    cv.notify_all();
    return std::nullopt;
  });
  cu::PasteTaskRunner runner;
  const fs::path placeholder = home.root() / ".vantor_bench";
  std::ofstream(placeholder).close();
  std::ofstream(dest / ".vantor_bench").close();
  auto start = Clock::now();
  runner.on_file_pasted({placeholder.string(), (dest / ".vantor_bench").string(), 49334, 1});
  for (bool done = false; !done;) {
    clipboard::ClipboardFile msg;
    {
      std::unique_lock lock(mu);
      if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return !inbox.empty(); })) break;
      msg = std::move(inbox.front());
      inbox.pop_front();
    }
    if (msg.kind == clipboard::ClipboardFile::Kind::FormatDataRequest) {
      runner.handle_format_data_response(1, 1, lists.descriptor_data(1));
      continue;
    }
    const auto& q = msg.cliprdr.file_contents_request();
    auto items = cu::serve_file_contents(lists, {1, q.stream_id(), q.list_index(), q.dw_flags(), q.n_position_low(),
                                                 q.n_position_high(), q.cb_requested(), q.have_clip_data_id(),
                                                 q.clip_data_id()});
    auto& reply = std::get<clipboard::ClipboardFile>(items.back()).cliprdr.file_contents_response();
    const bool last = static_cast<uint64_t>(static_cast<uint32_t>(q.n_position_low())) +
                          (static_cast<uint64_t>(static_cast<uint32_t>(q.n_position_high())) << 32) +
                          reply.requested_data().size() >= (mib << 20);
    runner.forward_file_contents_response(
        {std::string(reply.requested_data()), 1, reply.msg_flags(), reply.stream_id()});
    if (last) {
      while (runner.has_active_task()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      done = true;
    }
  }
  const auto paste_time = Clock::now() - start;
  clipboard::set_clip_sender({});
  const auto progress = runner.progress();
  if (!progress || progress->failed || fs::file_size(dest / "data.bin") != (mib << 20)) {
    std::fprintf(stderr, "paste failed\n");
    return 1;
  }
  std::printf("file_paste_in_process_4mib_ranges %.1f MiB/s\n", mib_per_s(mib << 20, paste_time));
  std::printf("file_plain_copy_4mib_pieces %.1f MiB/s\n", mib_per_s(mib << 20, copy_time));
  std::printf("file_paste_size %llu MiB\n", static_cast<unsigned long long>(mib));
  return 0;
}
