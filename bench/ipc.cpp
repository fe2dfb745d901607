// IPC costs against their baselines, measured in the same run:
//   - request round trip (p50, p99) of a small `Data` over IpcConnection beside a bare
//     blocking echo of the same bytes on a Unix socket pair, and the same request answered by
//     the request handler (a name it answers without touching the configuration files);
//   - writing and reading a 10 KiB `Options` message beside nlohmann-json doing the same;
//   - reading `Options` messages of many keys, all different or all the same, beside
//     nlohmann-json parsing the same text: the time must grow with the size of the text;
//   - raw 1 MiB frames (each after its block message) beside a plain copy through a socket.
// Prints "name value unit" lines.

#include "src/ipc/connection.h"
#include "src/ipc/handle.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using vantor::ipc::Data;
using vantor::ipc::IpcConnection;
using vantor::ipc::LocalSocket;
using zqh_common::Bytes;
using zqh_common::Task;
using Clock = std::chrono::steady_clock;

double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Percentiles {
  double p50, p99;
};
Percentiles percentiles(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[v.size() * 99 / 100]};
}

// Two connections on a socket pair, each on an io_context of its own thread; `serve` runs on
// the far one until the near one closes.
struct Link {
  asio::io_context near_io, far_io;
  std::unique_ptr<IpcConnection> near, far;
  std::thread far_thread;

  template <class Serve>
  explicit Link(Serve serve) {
    LocalSocket a(near_io), b(far_io);
    asio::local::connect_pair(a, b);
    near = std::make_unique<IpcConnection>(std::move(a), vantor::ipc::kFrameLimit);
    far = std::make_unique<IpcConnection>(std::move(b), vantor::ipc::kFrameLimit);
    far_thread = std::thread([this, serve] {
      asio::co_spawn(far_io, serve(*far), asio::detached);
      far_io.run();
    });
  }
  ~Link() {
    near->close();
    far_thread.join();
  }
  template <class T>
  T run(Task<T> task) {
    auto f = asio::co_spawn(near_io, std::move(task), asio::use_future);
    near_io.restart();
    near_io.run();
    return f.get();
  }
};

Task<void> echo(IpcConnection& conn) {
  for (;;) {
    auto m = co_await conn.next();
    if (!m) co_return;
    if (!*m) continue;
    co_await conn.send(**m);
    if (std::holds_alternative<Data::FileBlockFromCM>((*m)->value)) {
      auto raw = co_await conn.next_raw(1 << 20);
      if (!raw) co_return;
      // The bytes are only counted: the far side acknowledges with the next message.
    }
  }
}

// The serve loop of a main-channel server, on one connection.
Task<void> handled(IpcConnection& conn) {
  for (;;) {
    auto m = co_await conn.next();
    if (!m) co_return;
    if (!*m) continue;
    co_await vantor::ipc::handle(conn, std::move(**m));
  }
}

Task<std::vector<double>> round_trips(IpcConnection& c, Data ask, int rounds) {
  std::vector<double> out;
  out.reserve(rounds);
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    (void)co_await c.send(ask);
    (void)co_await c.next();
    out.push_back(us(Clock::now() - t0));
  }
  co_return out;
}

void handled_request_latency() {
  constexpr int kRounds = 20'000;
  Data ask;
  ask.value = Data::Config{{"qv-update-now", std::nullopt}};
  Link link(handled);
  auto p = percentiles(link.run(round_trips(*link.near, ask, kRounds)));
  std::printf("ipc_handled_request_p50 %.1f us\nipc_handled_request_p99 %.1f us\n", p.p50, p.p99);
}

void request_latency() {
  constexpr int kRounds = 20'000;
  Data ask;
  ask.value = Data::Config{{"direct-server", std::nullopt}};
  std::vector<double> ipc;
  {
    Link link(echo);
    ipc = link.run([](IpcConnection& c, Data ask) -> Task<std::vector<double>> {
      std::vector<double> out;
      out.reserve(kRounds);
      for (int i = 0; i < kRounds; ++i) {
        auto t0 = Clock::now();
        (void)co_await c.send(ask);
        (void)co_await c.next();
        out.push_back(us(Clock::now() - t0));
      }
      co_return out;
    }(*link.near, ask));
  }
  std::vector<double> bare;
  {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    const std::string text = ask.serialize();
    std::thread server([fd = fds[1], n = text.size() + 1] {
      std::vector<char> buf(n);
      for (;;) {
        size_t got = 0;
        while (got < n) {
          ssize_t r = ::read(fd, buf.data() + got, n - got);
          if (r <= 0) return;
          got += size_t(r);
        }
        if (::write(fd, buf.data(), n) != ssize_t(n)) return;
      }
    });
    std::vector<char> frame(text.size() + 1);
    std::copy(text.begin(), text.end(), frame.begin() + 1);
    for (int i = 0; i < kRounds; ++i) {
      auto t0 = Clock::now();
      (void)!::write(fds[0], frame.data(), frame.size());
      size_t got = 0;
      while (got < frame.size()) {
        ssize_t r = ::read(fds[0], frame.data() + got, frame.size() - got);
        if (r <= 0) break;
        got += size_t(r);
      }
      bare.push_back(us(Clock::now() - t0));
    }
    ::shutdown(fds[0], SHUT_RDWR);
    server.join();
    ::close(fds[0]);
    ::close(fds[1]);
  }
  auto a = percentiles(ipc), b = percentiles(bare);
  std::printf("ipc_request_p50 %.1f us\nipc_request_p99 %.1f us\n", a.p50, a.p99);
  std::printf("bare_unix_echo_p50 %.1f us\nbare_unix_echo_p99 %.1f us\n", b.p50, b.p99);
}

void options_json() {
  vantor::ipc::StringMap map;
  for (int i = 0; map.size() * 52 < 10 * 1024; ++i)
    map["option-name-" + std::to_string(i)] = "value of option number " + std::to_string(i) + " abcdef";
  Data d;
  d.value = Data::Options{map};
  const std::string text = d.serialize();
  constexpr int kRounds = 3'000;
  auto t0 = Clock::now();
  std::string out;
  for (int i = 0; i < kRounds; ++i) {
    out.clear();
    d.serialize(out);
  }
  double write_us = us(Clock::now() - t0) / kRounds;
  t0 = Clock::now();
  size_t ok = 0;
  for (int i = 0; i < kRounds; ++i) ok += bool(Data::deserialize(text));
  double read_us = us(Clock::now() - t0) / kRounds;

  nlohmann::json j = {{"t", "Options"}, {"c", map}};
  t0 = Clock::now();
  for (int i = 0; i < kRounds; ++i) out = j.dump();
  double nl_write_us = us(Clock::now() - t0) / kRounds;
  t0 = Clock::now();
  for (int i = 0; i < kRounds; ++i) {
    auto parsed = nlohmann::json::parse(text);
    ok += parsed.size() == 2;
    // Taking the map out is part of reading a message.
    auto m = parsed["c"].get<std::map<std::string, std::string>>();
    ok += m.size() == map.size();
  }
  double nl_read_us = us(Clock::now() - t0) / kRounds;
  std::printf("options_text_bytes %zu bytes\n", text.size());
  std::printf("data_write_options %.2f us\nnlohmann_write_options %.2f us\n", write_us, nl_write_us);
  std::printf("data_read_options %.2f us\nnlohmann_read_options %.2f us\n", read_us, nl_read_us);
  std::printf("data_write_vs_nlohmann %.2f x\ndata_read_vs_nlohmann %.2f x\n", write_us / nl_write_us,
              read_us / nl_read_us);
  if (ok == 0) std::printf("unexpected 0\n");
}

// One `Options` message of `n` keys: all different, or the same key `n` times.
std::string many_keys_text(int n, bool same) {
  std::string text = "{\"t\":\"Options\",\"c\":{";
  for (int i = 0; i < n; ++i) {
    if (i) text += ",";
    text += same ? "\"k\":\"v\"" : "\"k" + std::to_string(i) + "\":\"v\"";
  }
  return text + "}}";
}

void many_keys() {
  for (bool same : {false, true}) {
    for (int n : {1'000, 8'000, 64'000}) {
      const std::string text = many_keys_text(n, same);
      auto t0 = Clock::now();
      const bool ok = bool(Data::deserialize(text));
      const double read_ms = us(Clock::now() - t0) / 1000;
      t0 = Clock::now();
      const bool nl_ok = nlohmann::json::parse(text).size() == 2;
      const double nl_ms = us(Clock::now() - t0) / 1000;
      const char* kind = same ? "same" : "distinct";
      std::printf("data_read_%s_keys_%d %.2f ms\nnlohmann_read_%s_keys_%d %.2f ms\n", kind, n, read_ms, kind, n, nl_ms);
      if (!ok || !nl_ok) std::printf("unexpected refusal of %d %s keys\n", n, kind);
    }
  }
}

void raw_frames() {
  constexpr size_t kFrame = 1 << 20;
  constexpr int kFrames = 1024;
  double ipc_mib_s = 0;
  {
    Link link(echo);
    ipc_mib_s = link.run([](IpcConnection& c) -> Task<double> {
      Bytes block(kFrame, 0x5A);
      Data head;
      head.value = Data::FileBlockFromCM{1, 0, {}, false, 1};
      auto t0 = Clock::now();
      for (int i = 0; i < kFrames; ++i) {
        (void)co_await c.send(head);
        (void)co_await c.send_raw(block);
        (void)co_await c.next();  // the far side's echo of the block message
      }
      co_return double(kFrame) * kFrames / (1 << 20) / std::chrono::duration<double>(Clock::now() - t0).count();
    }(*link.near));
  }
  double bare_mib_s = 0;
  {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    std::thread reader([fd = fds[1]] {
      std::vector<uint8_t> buf(kFrame);
      for (int i = 0; i < kFrames; ++i) {
        size_t got = 0;
        while (got < kFrame) {
          ssize_t r = ::read(fd, buf.data() + got, kFrame - got);
          if (r <= 0) return;
          got += size_t(r);
        }
        char ack = 1;
        (void)!::write(fd, &ack, 1);
      }
    });
    std::vector<uint8_t> block(kFrame, 0x5A);
    auto t0 = Clock::now();
    for (int i = 0; i < kFrames; ++i) {
      size_t put = 0;
      while (put < kFrame) {
        ssize_t w = ::write(fds[0], block.data() + put, kFrame - put);
        if (w <= 0) break;
        put += size_t(w);
      }
      char ack;
      (void)!::read(fds[0], &ack, 1);
    }
    bare_mib_s = double(kFrame) * kFrames / (1 << 20) / std::chrono::duration<double>(Clock::now() - t0).count();
    reader.join();
    ::close(fds[0]);
    ::close(fds[1]);
  }
  std::printf("ipc_raw_1mib %.0f MiB/s\nplain_socket_copy_1mib %.0f MiB/s\nipc_raw_vs_plain %.2f x\n", ipc_mib_s,
              bare_mib_s, ipc_mib_s / bare_mib_s);
}

}  // namespace

int main() {
  request_latency();
  handled_request_latency();
  options_json();
  many_keys();
  raw_frames();
  return 0;
}
