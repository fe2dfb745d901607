// test-label: ipc
// The framed local-socket connection: the bytes it writes, what its reader skips or refuses,
// a half-read frame surviving a timeout, frame caps, the peer closing, two processes trading
// messages and raw frames, the channel a client reaches and which user's server a root
// process picks.
#include "src/ipc/connection.h"

#include "libs/zqh_common/src/async/timeout.h"
#include "libs/zqh_common/src/bytes_codec.h"
#include "libs/zqh_common/src/config/paths.h"
#include "tests/fixtures/config_home.h"
#include "tests/fixtures/run_task.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace vantor::ipc {
namespace {

namespace asio = boost::asio;
using vantor::testing::run_task;
using zqh_common::Bytes;

Data theme(std::string text) {
  Data d;
  d.value = Data::Theme{std::move(text)};
  return d;
}

// A message after which the reader accepts one raw frame; the tests send it to open the way for
// `next_raw`.
Data block_message(int32_t id) {
  Data d;
  d.value = Data::FileBlockFromCM{id, 0, {}, false, 1};
  return d;
}

// A connection on one end of a socket pair; the test speaks raw bytes on the other.
struct Pair {
  // Declared first so that it is destroyed last: both sockets below are bound to it.
  asio::io_context io;
  LocalSocket raw{io};
  std::unique_ptr<IpcConnection> conn;

  explicit Pair(uint64_t limit = kFrameLimit) {
    LocalSocket ours(io);
    asio::local::connect_pair(ours, raw);
    conn = std::make_unique<IpcConnection>(std::move(ours), limit);
  }
  // A blocking write with nobody reading meanwhile, so it suits only what the socket buffers hold.
  // Larger frames are written from a second thread.
  void write(const Bytes& bytes) { asio::write(raw, asio::buffer(bytes)); }
  void write_frame(std::string_view payload) {
    Bytes out;
    ASSERT_TRUE(zqh_common::append_frame_header(payload.size(), out));
    out.insert(out.end(), payload.begin(), payload.end());
    write(out);
  }
  // Blocks until exactly `n` bytes have arrived; asking for more than was sent would hang the
  // test.
  Bytes read(size_t n) {
    Bytes in(n);
    asio::read(raw, asio::buffer(in));
    return in;
  }
};

TEST(IpcConnection, HeaderLengthFollowsTheTextLength) {
  struct Case {
    size_t text_len;
    // The length sits above the two lowest bits. For 63 that is 63 << 2 = 252, one byte with both
    // low bits clear. For 64 it is 64 << 2 | 1 = 257, stored low byte first as 1 and 64 >> 6 = 1,
    // the set low bit going with the second byte.
    std::vector<uint8_t> header;
  };
  // {"t":"Theme","c":""} is 20 bytes; the rest is padding inside the string.
  for (const Case& c : {Case{63, {63 << 2}}, Case{64, {(64 << 2 | 1) & 0xff, 64 >> 6}}}) {
    Pair p;
    // 63 - 20 = 43 letters of padding give a text of 63 bytes, and 44 give 64, the two sides of
    // the step in header size.
    Data d = theme(std::string(c.text_len - 20, 'x'));
    ASSERT_EQ(d.serialize().size(), c.text_len);
    ASSERT_TRUE(run_task(p.io, p.conn->send(d)));
    Bytes got = p.read(c.header.size() + c.text_len);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + c.header.size()), c.header) << c.text_len;
    EXPECT_EQ(std::string(got.begin() + c.header.size(), got.end()), d.serialize());
  }
}

TEST(IpcConnection, FramesThatAreNoMessageAreSkipped) {
  // Each payload is correctly framed but is no message. The bytes ff fe and the lone c3, a lead
  // byte without its follower, fail the UTF-8 check; the others are valid text that fails to
  // parse, down to the empty frame.
  for (std::string_view junk : {"null", "{}", "\xff\xfe{\"t\":\"Test\"}", "{\"t\":\"Theme\",\"c\":\"\xc3\"}", ""}) {
    Pair p;
    p.write_frame(junk);
    p.write_frame(R"({"t":"Theme","c":"dark"})");
    auto first = run_task(p.io, p.conn->next());
    ASSERT_TRUE(first) << first.error().message;
    // The call succeeds without a value: a skipped frame is not an error.
    EXPECT_FALSE(first->has_value()) << junk;
    auto second = run_task(p.io, p.conn->next());
    ASSERT_TRUE(second && *second) << junk;
    // Reading the following message intact shows that the reader stopped exactly at the end of the
    // junk frame.
    EXPECT_EQ(**second, theme("dark"));
  }
}

TEST(IpcConnection, HalfReadFrameSurvivesTimeout) {
  Pair p;
  std::string text = theme("light").serialize();
  Bytes frame;
  ASSERT_TRUE(zqh_common::append_frame_header(text.size(), frame));
  frame.insert(frame.end(), text.begin(), text.end());
  // The text has 25 bytes and a one-byte header, so these five bytes are the header and four
  // characters.
  p.write(Bytes(frame.begin(), frame.begin() + 5));
  auto timed_out = run_task(p.io, p.conn->next_timeout(100));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message, "deadline has elapsed");
  // The rest has no header of its own, so the next read can succeed only if the first five bytes
  // were kept.
  p.write(Bytes(frame.begin() + 5, frame.end()));
  auto done = run_task(p.io, p.conn->next_timeout(10'000));
  ASSERT_TRUE(done && *done);
  EXPECT_EQ(**done, theme("light"));
}

TEST(IpcConnection, PeerClosingReadsAsReset) {
  {
    Pair p;
    p.raw.close();
    auto r = run_task(p.io, p.conn->next());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "reset by the peer");
  }
  {
    Pair p;
    p.write_frame(block_message(3).serialize());
    // Closing does not discard what was already written: the message is still read, and only the
    // raw read after it meets the end.
    p.raw.close();
    auto m = run_task(p.io, p.conn->next());
    ASSERT_TRUE(m && *m);
    auto r = run_task(p.io, p.conn->next_raw());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "reset by the peer");
  }
  {
    // The stream ends inside a frame: an error, not a clean end.
    Pair p;
    // The header announces 63 bytes and one arrives.
    p.write({63 << 2, '{'});
    p.raw.close();
    auto r = run_task(p.io, p.conn->next());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message, "reset by the peer");
  }
}

TEST(IpcConnection, FrameCaps) {
  // A header announcing more than the channel takes ends the connection before the payload.
  {
    Pair p(kServiceFrameLimit);
    Bytes header;
    ASSERT_TRUE(zqh_common::append_frame_header(kServiceFrameLimit + 1, header));
    // No payload follows, so a reader that did not judge the header alone would wait here forever.
    p.write(header);
    auto r = run_task(p.io, p.conn->next());
    ASSERT_FALSE(r);
    // The first failure closed the stream, so a further read finds its end instead of the rest of
    // a frame.
    auto again = run_task(p.io, p.conn->next());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "reset by the peer");
  }
  // Sends over the cap fail and nothing reaches the peer.
  {
    Pair p(kServiceFrameLimit);
    // The JSON around the string adds 20 bytes, which puts the text at 4194324, over the cap of
    // 4194304.
    EXPECT_FALSE(run_task(p.io, p.conn->send(theme(std::string(kServiceFrameLimit, 'a')))));
    EXPECT_FALSE(run_task(p.io, p.conn->send_raw(Bytes(kServiceFrameLimit + 1))));
    ASSERT_TRUE(run_task(p.io, p.conn->send(theme("ok"))));
    std::string text = theme("ok").serialize();
    // The text has 22 bytes and so a one-byte header. These are the first bytes the peer sees, so
    // the two refused sends wrote nothing.
    Bytes got = p.read(1 + text.size());
    EXPECT_EQ(std::string(got.begin() + 1, got.end()), text);
  }
  // Raw bytes where a message belongs are refused.
  {
    Pair p;
    p.write_frame(theme("x").serialize());
    p.write_frame("raw");
    ASSERT_TRUE(run_task(p.io, p.conn->next()));
    // A theme message does not set `raw_expected_`, so the waiting frame is refused without being
    // read.
    EXPECT_FALSE(run_task(p.io, p.conn->next_raw()));
  }
  // After a block message: a block-sized frame passes, a larger one ends the connection.
  for (size_t size : {size_t(kRawFrameLimit), size_t(kRawFrameLimit + 1)}) {
    Pair p;
    p.write_frame(block_message(1).serialize());
    // More than the socket buffers hold: written from another thread while the test reads.
    std::thread writer([&] {
      Bytes frame;
      (void)zqh_common::append_frame_header(size, frame);
      frame.resize(frame.size() + size, 'b');
      // For the oversized frame the reader closes early and this write fails, as it should; the
      // result is checked on the reading side.
      boost::system::error_code ignored;
      asio::write(p.raw, asio::buffer(frame), ignored);
    });
    ASSERT_TRUE(run_task(p.io, p.conn->next()));
    auto raw = run_task(p.io, p.conn->next_raw());
    // Closed before the join: the writer may still be blocked on a full socket, and only the
    // closing makes its write return.
    p.conn->close();
    writer.join();
    EXPECT_EQ(bool(raw), size == kRawFrameLimit) << size;
    if (raw) {
      EXPECT_EQ(raw->size(), size);
    }
  }
}

// A raw read given up half-way (a timeout around it) leaves the connection as it was: the raw
// frame can still be read, and the messages after it get the channel's cap, not the raw one.
TEST(IpcConnection, RawReadCutShortLeavesTheConnectionUsable) {
  auto check = [](bool read_raw_again) {
    SCOPED_TRACE(read_raw_again ? "raw read again" : "next message at once");
    Pair p;
    p.write_frame(block_message(2).serialize());
    ASSERT_TRUE(run_task(p.io, p.conn->next()));
    // No raw frame has been written yet, so this read can only run into its deadline.
    auto cut = run_task(p.io, zqh_common::timeout(50, p.conn->next_raw()));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().message, "deadline has elapsed");

    // With the second raw read the test shows that `raw_expected_` came back; without it, that the
    // cap was restored by the cancelled call itself.
    if (read_raw_again) {
      p.write_frame("block bytes");
      auto raw = run_task(p.io, zqh_common::timeout(10'000, p.conn->next_raw()));
      ASSERT_TRUE(raw) << raw.error().message;
      EXPECT_EQ(std::string(raw->begin(), raw->end()), "block bytes");
    }

    // A message larger than any raw frame, written from another thread while the test reads.
    const Data big = theme(std::string(kRawFrameLimit + 1000, 'x'));
    std::thread writer([&] {
      const std::string text = big.serialize();
      Bytes frame;
      (void)zqh_common::append_frame_header(text.size(), frame);
      frame.insert(frame.end(), text.begin(), text.end());
      boost::system::error_code ignored;
      asio::write(p.raw, asio::buffer(frame), ignored);
    });
    auto message = run_task(p.io, zqh_common::timeout(10'000, p.conn->next()));
    // As the writer may still be blocked if `next` failed, the socket is closed before the join.
    p.conn->close();
    writer.join();
    ASSERT_TRUE(message) << message.error().message;
    ASSERT_TRUE(*message);
    EXPECT_EQ(**message, big);
  };
  check(true);
  check(false);
}

// The child echoes every message and every raw frame that follows a block message.
[[noreturn]] void echo_child(int fd) {
  asio::io_context io;
  LocalSocket socket(io, asio::local::stream_protocol(), fd);
  IpcConnection conn(std::move(socket), kFrameLimit);
  // The closure is a temporary that lives to the end of the whole statement, so its captured
  // references stay valid while `run_task` drives the coroutine.
  int code = run_task(io, [&]() -> Task<int> {
    for (;;) {
      auto m = co_await conn.next();
      // Zero stands for the parent closing between frames; each other code names the step that
      // failed, and the parent prints it with the status.
      if (!m) co_return m.error().message == "reset by the peer" ? 0 : 2;
      if (!*m) co_return 3;
      if (!co_await conn.send(**m)) co_return 4;
      if (std::holds_alternative<Data::FileBlockFromCM>((*m)->value)) {
        // 1 << 20 is exactly the size of the parent's blocks, so they just fit.
        auto raw = co_await conn.next_raw(1 << 20);
        if (!raw) co_return 5;
        if (!co_await conn.send_raw(std::move(*raw))) co_return 6;
      }
    }
  }());
  ::_exit(code);
}

TEST(IpcConnection, TwoProcessesKeepMessagesAndRawFramesInOrder) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child drops its copy of the parent's end; otherwise it would keep the pair open itself and
  // never read an end of stream.
  if (child == 0) {
    ::close(fds[0]);
    // Does not return: it leaves through `_exit`, so the child does not run on into the parent's
    // half of the test.
    echo_child(fds[1]);
  }
  ::close(fds[1]);
  // Made after the fork, as the child makes its own, so the two processes share no event loop
  // state.
  asio::io_context io;
  IpcConnection conn(LocalSocket(io, asio::local::stream_protocol(), fds[0]), kFrameLimit);
  std::string failure = run_task(io, [&]() -> Task<std::string> {
    Bytes block(1 << 20);
    for (int i = 0; i < 10'000; ++i) {
      // Rounds 0, 10, up to 9990 carry a block, 1000 in all.
      bool with_block = i % 10 == 0;
      Data sent = with_block ? block_message(i) : theme(std::to_string(i));
      if (!co_await conn.send(sent)) co_return "send " + std::to_string(i);
      if (with_block) {
        // The round number is stamped on both ends of the block, so a stale or shifted echo
        // differs. Round 9990 is 0x2706: the first byte becomes 06 and the last 27.
        block[0] = static_cast<uint8_t>(i);
        block[block.size() - 1] = static_cast<uint8_t>(i >> 8);
        // Message and block both go out before the echo is read. The child writes only the small
        // echoed message before it takes the block, so the two do not block each other.
        if (!co_await conn.send_raw(block)) co_return "send_raw " + std::to_string(i);
      }
      auto back = co_await conn.next_timeout(30'000);
      if (!back || !*back || **back != sent) co_return "echo " + std::to_string(i);
      if (with_block) {
        auto raw = co_await conn.next_raw(1 << 20);
        if (!raw || *raw != block) co_return "raw echo " + std::to_string(i);
      }
    }
    co_return "";
  }());
  EXPECT_EQ(failure, "");
  // Must come before the wait: the child ends its loop only when it reads the end of the stream.
  conn.close();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(IpcConnection, ConnectReachesTheChannelOfThisUser) {
  testkit::TempConfigHome home;
  std::string path = zqh_common::config::ipc_path("");
  ASSERT_FALSE(path.empty());
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  asio::io_context io;
  // Binds and listens but never accepts; a local connect already succeeds once it is queued.
  asio::local::stream_protocol::acceptor acceptor(io, asio::local::stream_protocol::endpoint(path));
  // The flag matters only to root: everyone else (and root with it off) reaches its own socket.
  {
    UseUserServerIpc scope(::geteuid() != 0);
    auto conn = run_task(io, connect(1000, ""));
    ASSERT_TRUE(conn) << conn.error().message;
    EXPECT_EQ((*conn)->frame_limit(), kFrameLimit);
  }
  // Nothing listens at this path, so the system refuses at once and the error is not the
  // deadline's.
  auto missing = run_task(io, connect(1000, "_cm"));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message, "deadline has elapsed");
}

TEST(IpcConnection, UserServerFlagIsPerThreadAndRestored) {
  EXPECT_FALSE(use_user_server_ipc());
  {
    UseUserServerIpc on(true);
    EXPECT_TRUE(use_user_server_ipc());
    // Starts as true, so the false checked below can only come from the other thread.
    bool other = true;
    std::thread([&] { other = use_user_server_ipc(); }).join();
    EXPECT_FALSE(other);
    {
      UseUserServerIpc off(false);
      EXPECT_FALSE(use_user_server_ipc());
    }
    // The inner scope restores the value it found, true, and not the default.
    EXPECT_TRUE(use_user_server_ipc());
  }
  EXPECT_FALSE(use_user_server_ipc());
}

TEST(IpcConnection, ServerUserChoice) {
  testkit::TempConfigHome home;
  namespace fs = std::filesystem;
  fs::path ours = home.root() / "bin" / "Vantor";
  // Same file name in another folder: the image is compared by its full path, not by name.
  fs::path other = home.root() / "other" / "Vantor";
  fs::create_directories(ours.parent_path());
  fs::create_directories(other.parent_path());
  // Both files must exist, because `canonical` fails on a missing path and the entry would be
  // dropped for the wrong reason.
  std::ofstream(ours) << "a";
  std::ofstream(other) << "b";
  fs::create_symlink(ours, home.root() / "link");
  // Canonical, as `choose_server_user_uid` compares it directly with the resolved images.
  const fs::path exe = fs::canonical(ours);
  auto server = [](pid_t pid, fs::path image, std::optional<uid_t> uid, std::string arg = "--server") {
    return platform::ProcessEntry{pid, "Vantor", std::move(image), {"Vantor", arg}, uid};
  };
  struct Case {
    std::string name;
    std::vector<platform::ProcessEntry> table;
    std::optional<uid_t> console;
    // Either the chosen uid or the exact error message.
    std::variant<uid_t, std::string> want;
  };
  const pid_t self = 10;
  // The console user decides only when no server or several users are found: a single server of
  // user 700 wins over console user 501. An unreadable uid is an error although 501 is at the
  // console.
  std::vector<Case> cases = {
      {"none running, console user", {}, 501, uid_t{501}},
      {"none running, no console", {}, std::nullopt, "No --server process found for user main IPC"},
      {"one server", {server(20, ours, 700)}, 501, uid_t{700}},
      {"through a link", {server(20, home.root() / "link", 700)}, std::nullopt, uid_t{700}},
      {"two users, console among them", {server(20, ours, 501), server(21, ours, 502)}, 502, uid_t{502}},
      {"two users, console elsewhere", {server(20, ours, 501), server(21, ours, 502)}, 503,
       "Multiple --server processes found for user main IPC"},
      {"same user twice", {server(20, ours, 501), server(21, ours, 501)}, 503, uid_t{501}},
      {"another image and ourselves are ignored", {server(20, other, 600), server(self, ours, 601)}, 501, uid_t{501}},
      {"other first argument", {server(20, ours, 600, "--cm")}, std::nullopt,
       "No --server process found for user main IPC"},
      {"unreadable uid", {server(20, ours, std::nullopt)}, 501, "Failed to read --server process uid"},
  };
  for (const auto& c : cases) {
    auto got = choose_server_user_uid(exe, self, c.table, c.console);
    if (auto* uid = std::get_if<uid_t>(&c.want)) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message;
      EXPECT_EQ(*got, *uid) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message, std::get<std::string>(c.want)) << c.name;
    }
  }
}

}  // namespace
}  // namespace vantor::ipc
