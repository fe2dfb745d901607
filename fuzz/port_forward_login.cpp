// Hands arbitrary frames, read as the peer's side of a forwarded connection's login, to the
// controlling side's port-forward login: the challenge, login answers and errors, delay tests
// and whatever else a peer may send before the forwarded bytes. Nothing may crash, leak or
// hang, whatever the frames hold, and what this side sends stays what a forward may send: every
// login request carries the forward's target, the clear legacy password goes only over a
// secured stream, a plain forward answers no delay test once its login is on its way (the
// answer would reach the target as forwarded data), and a plain forward that logs in leaves
// its stream raw.
//
// Input: one byte of choices (bit 0: multiplexed; bit 1: a password preset; bit 2: the user's
// login entry queued before the challenge; bit 3: a trusted-device context; bit 4: the stream
// counts as secured), then frames, each a 2-byte little-endian length and that many bytes (the
// last one takes what is left when the input is shorter).
#include "fuzz/client_session.h"
#include "fuzz/harness.h"
#include "fuzz/temp_home.h"
#include "libs/base/src/wire/codec.h"
#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/stream.h"
#include "proto/message.pb.h"
#include "src/client/session.h"
#include "src/port_forward/port_forward.h"
#include "src/trusted_devices/client.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace client = vantor::client;
using zqh_common::Result;
using zqh_common::Task;

// The forward's end of a stream whose other end hands over the input's frames, then ends.
// It checks what the forward sends as it goes.
class ScriptedPeerStream final : public vantor::fuzz::ScriptedFramesStream {
 public:
  ScriptedPeerStream(zqh_common::Executor ex, std::vector<zqh_common::Bytes> frames, bool secured,
                     zqh::PortForward target)
      : ScriptedFramesStream(ex, std::move(frames)), secured_(secured), target_(std::move(target)) {}

  Task<Result<void>> send_raw(std::span<const uint8_t> bytes) override { co_return check(bytes); }
  Task<Result<void>> send_bytes(std::span<const uint8_t> bytes) override { co_return check(bytes); }
  bool is_secured() const override { return secured_; }
  void set_raw() override { raw_ = true; }

  bool raw() const { return raw_; }

 private:
  Result<void> check(std::span<const uint8_t> bytes) {
    if (raw_) std::abort();  // the login is over once the stream is raw
    auto msg = base::parse<zqh::Message>(bytes);
    if (!msg) std::abort();  // the forward sends only what the codec reads back
    if (msg.value->has_login_request()) {
      const auto& lr = msg.value->login_request();
      const auto& forward = lr.port_forward();
      if (!lr.has_port_forward() || forward.host() != target_.host() || forward.port() != target_.port() ||
          forward.multiplex() != target_.multiplex()) {
        std::abort();
      }
      if (!lr.qv_legacy_password().empty() && !secured_) std::abort();
      login_sent_ = true;
    }
    if (msg.value->has_test_delay() && login_sent_ && !target_.multiplex()) std::abort();
    return {};
  }

  const bool secured_;
  const zqh::PortForward target_;
  bool raw_ = false;
  bool login_sent_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vantor::fuzz::use_temp_home();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  const bool multiplex = choice & 0x01;

  auto session = vantor::fuzz::headless_session(zqh::PORT_FORWARD, choice & 0x02 ? "Correct-Horse-7" : "");

  zqh::PortForward target;
  target.set_host("localhost");
  target.set_port(8080);
  target.set_multiplex(multiplex);

  asio::io_context io;
  client::RequestQueue requests(io.get_executor());
  if (choice & 0x04) requests.push(client::request::Login{"", "", "entered-password", false});
  std::optional<vantor::trusted_devices::TrustedHostContext> trusted;
  if (choice & 0x08) {
    trusted.emplace(vantor::trusted_devices::TrustedHostContext{"127.0.0.1:21118", {"direct-ip:127.0.0.1:21118", {}}, std::nullopt});
  }
  auto stream = std::make_unique<ScriptedPeerStream>(io.get_executor(), vantor::fuzz::split_frames(data + 1, size - 1),
                                                     (choice & 0x10) != 0, target);
  auto* peer = stream.get();
  std::optional<vantor::port_forward::LoginOutcome> outcome;
  asio::co_spawn(io, vantor::port_forward::log_in(session, requests, std::move(stream), trusted ? &*trusted : nullptr, target),
                 [&](std::exception_ptr e, vantor::port_forward::LoginOutcome out) {
                   if (e) std::rethrow_exception(e);
                   outcome = std::move(out);
                 });
  io.run();
  if (!outcome) std::abort();  // the login hangs
  if (outcome->kind == vantor::port_forward::LoginOutcome::Connected) {
    if (!outcome->stream || outcome->stream.get() != peer || peer->raw() == multiplex) std::abort();
  }
  session->close();
  return 0;
}
