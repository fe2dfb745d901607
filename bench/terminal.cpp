// Terminal throughput: `cat` of a large file (256 MiB by default; the first argument sets MiB)
// read straight from a pseudo-terminal's master as the baseline, then the same through the
// terminal service (shell, reader thread, worker passes, data responses, a subscriber that
// decodes them). Prints "name value unit" lines.

#include "libs/zqh_common/src/wire/payloads.h"
#include "src/server/terminal_service/terminal_service.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace ts = vantor::server::terminal_service;
using Clock = std::chrono::steady_clock;

std::filesystem::path make_input(size_t mib) {
  auto path = std::filesystem::temp_directory_path() / ("vantor-bench-terminal-" + std::to_string(getpid()));
  std::ofstream out(path, std::ios::binary);
  const std::string line = std::string(79, 'a') + "\n";
  std::string block;
  while (block.size() < (1u << 20)) block += line;
  block.resize(1u << 20);
  for (size_t i = 0; i < mib; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
  return path;
}

// Bytes per second read from a bare pseudo-terminal running `cat`.
double bare_pty(const std::filesystem::path& input, size_t& bytes) {
  auto spawned = ts::Pty::spawn(ts::ShellCommand{"/bin/cat", {input.string()}, {}, {}, {}}, {24, 80});
  if (!spawned) {
    std::fprintf(stderr, "%s\n", spawned.error().message.c_str());
    std::exit(1);
  }
  auto reader = spawned->first.reader();
  std::string buffer(64 * 1024, '\0');
  bytes = 0;
  const auto start = Clock::now();
  for (;;) {
    auto n = ts::read_pty(*reader, buffer.data(), buffer.size());
    if (!n) {
      ts::wait_pty(*reader, false, 100);
      continue;
    }
    if (*n == 0) break;
    bytes += *n;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  (void)spawned->second.try_wait();
  return static_cast<double>(bytes) / seconds;
}

// Bytes per second that reach a subscriber of the terminal service, from the command to the last
// output. A full output channel drops output (the shell is never held up), so the end marker may
// be lost: the run then ends once the shell has finished and output has stopped for a second.
double through_service(const std::filesystem::path& input, size_t& bytes, size_t& messages) {
  const ts::TerminalOwner owner{"bench", false};
  auto [tx, rx] = vantor::server::make_channel<vantor::server::OutboundItem>();
  auto worker = ts::create_service("ts_bench", false, false, owner);
  worker->on_subscribe(vantor::server::ConnHandle(1, tx, std::nullopt));
  zqh::TerminalAction open;
  open.mutable_open()->set_terminal_id(1);
  open.mutable_open()->set_rows(24);
  open.mutable_open()->set_cols(80);
  if (auto opened = ts::open_terminal("ts_bench", owner, open); !opened || !*opened || !(*opened)->has_opened()) {
    std::fprintf(stderr, "the terminal did not open\n");
    std::exit(1);
  }
  // The login shell's first prompt, then quiet.
  while (rx.recv_for(std::chrono::seconds(1))) {
  }

  const auto done = input.string() + ".done";
  zqh::TerminalAction run;
  run.mutable_data()->set_terminal_id(1);
  run.mutable_data()->set_data("cat " + input.string() + "; touch " + done + "; echo END-$((40+2))\n");
  const std::string marker = "END-42";
  bytes = messages = 0;
  const auto start = Clock::now();
  auto last = start;
  (void)ts::open_terminal("ts_bench", owner, run);
  for (;;) {
    auto item = rx.recv_for(std::chrono::milliseconds(100));
    if (!item) {
      if (std::filesystem::exists(done) && Clock::now() - last > std::chrono::seconds(1)) break;
      continue;
    }
    const auto& response = item->message->terminal_response();
    if (!response.has_data()) continue;
    const std::string text = zqh_common::terminal_output(response.data());
    bytes += text.size();
    ++messages;
    last = Clock::now();
    if (text.find(marker) != std::string::npos) break;
  }
  std::filesystem::remove(done);
  worker->join();
  return static_cast<double>(bytes) / std::chrono::duration<double>(last - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  unsetenv("SHELL");
  const auto input = make_input(mib);
  size_t bare_bytes = 0, service_bytes = 0, messages = 0;
  const double bare = bare_pty(input, bare_bytes);
  const double service = through_service(input, service_bytes, messages);
  std::filesystem::remove(input);
  std::printf("terminal_bare_pty_cat %.1f MB/s\n", bare / 1e6);
  std::printf("terminal_service_cat %.1f MB/s\n", service / 1e6);
  std::printf("terminal_service_vs_bare_pty %.2f x\n", service / bare);
  std::printf("terminal_service_delivered %.1f %%\n",
              100.0 * static_cast<double>(service_bytes) / static_cast<double>(bare_bytes));
  std::printf("terminal_service_bytes_per_response %.0f B\n",
              static_cast<double>(service_bytes) / static_cast<double>(messages ? messages : 1));
  return 0;
}
