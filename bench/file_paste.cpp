// Paste throughput of the file clipboard over 127.0.0.1: the pasting side's requests for 4 MiB
// ranges and the copying side's answers cross a sealed PacketStream as the session carries
// them, next to the same bytes sent in 4 MiB frames over that stream alone and a plain file copy
// in 4 MiB pieces. Prints "name value unit" lines. VANTOR_BENCH_MIB sets the file size (default 256).

#include "bench/loopback_stream.h"
#include "libs/base/src/wire/codec.h"
#include "libs/clipboard/src/file_context.h"
#include "libs/clipboard/src/platform/unix/paste_task.h"
#include "libs/clipboard/src/platform/unix/serv_files.h"
#include "tests/fixtures/config_home.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <random>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace cu = clipboard::platform::unix;
using Clock = std::chrono::steady_clock;
using zqh_common::PacketStream;
using zqh_common::Task;

using vantor::bench::mib_per_s;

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
  if (sodium_init() < 0) return 1;
  asio::io_context paster_io, copier_io;
  auto [paster_end, copier_end] = vantor::bench::loopback_stream_pair(paster_io, copier_io);

  // The copying side: answers each request from its offered list, in order.
  std::thread copier([&, &stream = *copier_end] {
    auto served = asio::co_spawn(copier_io, [&]() -> Task<void> {
      for (;;) {
        auto frame = co_await stream.next();
        if (!frame || !*frame) co_return;
        auto msg = ::base::parse<zqh::Message>(**frame);
        if (!msg || !msg.value->has_cliprdr()) co_return;
        zqh::Message reply;
        if (msg.value->cliprdr().has_format_data_request()) {
          auto* r = reply.mutable_cliprdr()->mutable_format_data_response();
          r->set_msg_flags(1);
          r->set_format_data(lists.descriptor_data(1));
        } else {
          const auto& q = msg.value->cliprdr().file_contents_request();
          auto items = cu::serve_file_contents(lists, {1, q.stream_id(), q.list_index(), q.dw_flags(), q.n_position_low(),
                                                       q.n_position_high(), q.cb_requested(), q.have_clip_data_id(),
                                                       q.clip_data_id()});
          *reply.mutable_cliprdr() = std::get<clipboard::ClipboardFile>(items.back()).cliprdr;
        }
        (void)co_await stream.send(reply);
      }
    }, asio::use_future);
    copier_io.run();
    served.get();
  });

  // The pasting side: the paste task's requests go out through a queue the stream's loop drains;
  // the answers go back to the task as they arrive.
  auto wake = std::make_shared<zqh_common::Notify>(paster_io.get_executor());
  std::mutex mu;
  std::deque<clipboard::ClipboardFile> outbox;
  clipboard::set_clip_sender([&](int32_t, clipboard::ClipboardFile msg) -> std::optional<clipboard::CliprdrError> {
    {
      std::lock_guard lock(mu);
      outbox.push_back(std::move(msg));
    }
    wake->notify_one();
    return std::nullopt;
  });
  cu::PasteTaskRunner runner;
  const fs::path placeholder = home.root() / ".vantor_bench";
  std::ofstream(placeholder).close();
  std::ofstream(dest / ".vantor_bench").close();
  PacketStream& paster = *paster_end;
  std::atomic<bool> pasting{true};
  auto sending = asio::co_spawn(paster_io, [&]() -> Task<void> {
    while (pasting) {
      co_await wake->wait();
      for (;;) {
        std::optional<clipboard::ClipboardFile> next;
        {
          std::lock_guard lock(mu);
          if (outbox.empty()) break;
          next = std::move(outbox.front());
          outbox.pop_front();
        }
        zqh::Message msg;
        *msg.mutable_cliprdr() = std::move(next->cliprdr);
        (void)co_await paster.send(msg);
      }
    }
  }, asio::use_future);
  auto receiving = asio::co_spawn(paster_io, [&]() -> Task<void> {
    for (uint64_t received = 0; received < (mib << 20);) {
      auto frame = co_await paster.next();
      if (!frame || !*frame) break;
      auto msg = ::base::parse<zqh::Message>(**frame);
      if (!msg || !msg.value->has_cliprdr()) break;
      if (msg.value->cliprdr().has_format_data_response()) {
        const auto& r = msg.value->cliprdr().format_data_response();
        runner.handle_format_data_response(1, r.msg_flags(), r.format_data());
        continue;
      }
      const auto& r = msg.value->cliprdr().file_contents_response();
      received += r.requested_data().size();
      runner.forward_file_contents_response({r.requested_data(), 1, r.msg_flags(), r.stream_id()});
    }
    while (runner.has_active_task()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    pasting = false;
    wake->notify_one();
    paster.close();
  }, asio::use_future);
  auto start = Clock::now();
  runner.on_file_pasted({placeholder.string(), (dest / ".vantor_bench").string(), 49334, 1});
  paster_io.run();
  const auto paste_time = Clock::now() - start;
  receiving.get();
  sending.get();
  copier.join();
  clipboard::set_clip_sender({});
  const auto progress = runner.progress();
  if (!progress || progress->failed || fs::file_size(dest / "data.bin") != (mib << 20)) {
    std::fprintf(stderr, "paste failed\n");
    return 1;
  }
  std::printf("file_paste_loopback_4mib_ranges %.1f MiB/s\n", mib_per_s(mib << 20, paste_time));
  std::printf("sealed_stream_4mib %.1f MiB/s\n", vantor::bench::stream_mib_per_s(cu::kPasteRange, mib << 20));
  std::printf("file_plain_copy_4mib_pieces %.1f MiB/s\n", mib_per_s(mib << 20, copy_time));
  std::printf("file_paste_size %llu MiB\n", static_cast<unsigned long long>(mib));
  return 0;
}
