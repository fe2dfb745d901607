// Drives the controlled side's connection loop in process with arbitrary frames after a login.
// An in-memory stream plays the peer: it answers the login challenge with the temporary
// password, hands the connection the input's frames once the login is accepted, then ends.
// Nothing may crash, leak or hang, whatever the frames hold.
//
// Input: frames, each a 2-byte little-endian length and that many bytes (the last one takes
// what is left when the input is shorter).
//
// The session is a remote-desktop one on a machine without displays, input backend or
// connection manager; everything that would reach outside the process (restart, terminal,
// tunnels, switching sides, voice-call playback, the login manager) is switched off or faked.
#include "fuzz/harness.h"
#include "fuzz/temp_home.h"
#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/config/config.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/stream.h"
#include "libs/zqh_common/src/wire/password_proof.h"
#include "src/platform/linux/system_restart.h"
#include "src/server/connection/connection.h"
#include "src/server/connection/session_services.h"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace cfg = zqh_common::config;
using namespace vantor;
using zqh_common::Result;
using zqh_common::Task;

// The connection's end of a stream whose other end is this scripted peer.
class ScriptedPeerStream final : public fuzz::InProcessStream {
 public:
  ScriptedPeerStream(zqh_common::Executor ex, std::vector<zqh_common::Bytes> frames)
      : InProcessStream(ex), arrived_(ex), after_login_(std::move(frames)) {}

  Task<Result<void>> send_raw(std::span<const uint8_t> bytes) override { co_return answer(bytes); }
  Task<Result<void>> send_bytes(std::span<const uint8_t> bytes) override { co_return answer(bytes); }
  Task<zqh_common::NextFrame> next() override {
    while (inbound_.empty() && !ended_) co_await arrived_.wait();
    if (inbound_.empty()) co_return std::optional<zqh_common::Bytes>{};
    auto frame = std::move(inbound_.front());
    inbound_.pop_front();
    co_return std::optional<zqh_common::Bytes>(std::move(frame));
  }
  bool is_secured() const override { return false; }
  void set_raw() override {}
  void close() override { end(); }

 private:
  Result<void> answer(std::span<const uint8_t> bytes) {
    auto msg = base::parse<zqh::Message>(bytes);
    if (!msg) std::abort();  // the connection sends only what the codec reads back
    if (msg.value->has_hash()) {
      zqh::Message login;
      auto* lr = login.mutable_login_request();
      lr->set_username("127.0.0.1:21118");
      lr->set_my_id("123456789");
      lr->set_my_name("fuzz");
      lr->set_version("1.5.3");
      lr->set_password(zqh_common::password_proof(
          zqh_common::password_hash(cfg::get_temporary_password(), msg.value->hash().salt()), msg.value->hash().challenge()));
      deliver(base::encode(login));
    } else if (msg.value->has_login_response() && !logged_in_) {
      logged_in_ = true;
      if (!msg.value->login_response().has_peer_info()) std::abort();  // the login must succeed
      for (auto& frame : after_login_) deliver(std::move(frame));
      end();
    }
    return {};
  }
  void deliver(zqh_common::Bytes frame) {
    inbound_.push_back(std::move(frame));
    arrived_.notify_one();
  }
  void deliver(const std::string& frame) { deliver(zqh_common::Bytes(frame.begin(), frame.end())); }
  void end() {
    ended_ = true;
    arrived_.notify_one();
  }

  zqh_common::Notify arrived_;
  std::deque<zqh_common::Bytes> inbound_;
  std::vector<zqh_common::Bytes> after_login_;
  bool logged_in_ = false;
  bool ended_ = false;
};

class NoRestart final : public platform::SystemRestart {
 public:
  Result<void> restart() override { return zqh_common::Error::other("not in a fuzz run"); }
};

std::shared_ptr<server::SharedServer>& shared_server() {
  static auto server = std::make_shared<server::SharedServer>();
  return server;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::use_temp_home();
  for (const char* key : {"enable-remote-restart", "enable-terminal", "enable-tunnel"}) cfg::Config::set_option(key, "N");
  platform::set_system_restart(std::make_shared<NoRestart>());
  server::connection_hooks().program_path = [] { return std::string(); };
  auto& services = server::session_services();
  services.new_voice_call_playback = [] { return server::VoiceCallSender([](server::VoiceCallItem) { return true; }); };
  services.at_logon_or_lock_screen = [] { return false; };
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static server::ConnId next_id = 0;
  asio::io_context io;
  server::ConnectionArgs args;
  args.peer = asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 40000);
  args.stream = std::make_unique<ScriptedPeerStream>(io.get_executor(), fuzz::split_frames(data, size));
  args.id = ++next_id;
  args.server = shared_server();
  bool ended = false;
  asio::co_spawn(io, server::run_connection(std::move(args)), [&](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
    ended = true;
  });
  io.run();
  if (!ended) std::abort();
  return 0;
}
