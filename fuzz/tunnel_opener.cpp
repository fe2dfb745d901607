// Hands arbitrary frames, read as the controlled side's frames of a multiplexed port-forward
// tunnel, to the controlling side's end of the tunnel, which has opened a few channels for local
// clients on 127.0.0.1 that have sent some bytes: answers to the opens, data, closes and window
// grants, in any order and with any ids and sizes, with other messages between them. Nothing
// may crash, leak or hang, and what the tunnel sends stays within the rules: channel frames for
// the channels it opened (and answers to delay tests), no data beyond a message's limit or the
// window the peer granted.
//
// Input: one byte of choices (low two bits: channels opened, 1 to 4; bits 2 and 3: what each
// local client sends first, none, 1 KiB, 64 KiB or 192 KiB), then frames, each a 2-byte
// little-endian length and that many bytes (the last one takes what is left when the input is
// shorter), each read as a Message.
#include "fuzz/client_session.h"
#include "fuzz/harness.h"
#include "fuzz/temp_home.h"
#include "libs/base/src/wire/codec.h"
#include "libs/base/src/wire/port_forward_rules.h"
#include "proto/message.pb.h"
#include "src/port_forward_mux/tunnel.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace pf = base::port_forward;
using tcp = asio::ip::tcp;
using zqh_common::Result;
using zqh_common::Task;

// What the tunnel may send on each channel it opened, to hold its frames against.
struct Accounts {
  std::set<int32_t> opened;             // ids of the opens the tunnel sent
  std::set<int32_t> answered;           // ids whose first successful answer came (the one that counts)
  std::map<int32_t, uint64_t> granted;  // charged bytes the tunnel may send, at most
  std::map<int32_t, uint64_t> sent;     // charged bytes it sent

  void on_peer_frame(const zqh::Message& msg) {
    if (!msg.has_port_forward_channel()) return;
    const auto& frame = msg.port_forward_channel();
    if (frame.has_opened() && frame.opened().success() && answered.insert(frame.opened().channel_id()).second) {
      const uint32_t window = frame.opened().window();
      if (window > pf::kInitialWindow) granted[frame.opened().channel_id()] += window - pf::kInitialWindow;
    } else if (frame.has_window_update()) {
      granted[frame.window_update().channel_id()] += frame.window_update().add();
    }
  }

  void on_tunnel_frame(const zqh::Message& msg) {
    if (msg.has_test_delay()) return;
    if (!msg.has_port_forward_channel()) std::abort();
    const auto& frame = msg.port_forward_channel();
    switch (frame.union_case()) {
      case zqh::PortForwardChannel::kOpen: {
        const int32_t id = frame.open().channel_id();
        if (!opened.insert(id).second) std::abort();  // a few channels never wrap the ids
        granted[id] += pf::kInitialWindow;
        return;
      }
      case zqh::PortForwardChannel::kData: {
        const int32_t id = frame.data().channel_id();
        const size_t length = frame.data().data().size();
        if (!opened.contains(id) || length == 0 || length > pf::kMaxDataPerMessage) std::abort();
        sent[id] += pf::charge(length);
        if (sent[id] > granted[id]) std::abort();
        return;
      }
      case zqh::PortForwardChannel::kClose:
        if (!opened.contains(frame.close().channel_id())) std::abort();
        return;
      case zqh::PortForwardChannel::kWindowUpdate:
        if (!opened.contains(frame.window_update().channel_id())) std::abort();
        return;
      default:
        std::abort();  // the opener never answers opens
    }
  }
};

// The tunnel's peer stream, whose other end hands over the input's frames, then ends. It holds
// what the tunnel sends against the accounts as it goes.
class ScriptedPeerStream final : public vantor::fuzz::ScriptedFramesStream {
 public:
  ScriptedPeerStream(zqh_common::Executor ex, std::vector<zqh_common::Bytes> frames, Accounts& accounts)
      : ScriptedFramesStream(ex, std::move(frames)), accounts_(accounts) {}

  Task<Result<void>> send_raw(std::span<const uint8_t> bytes) override { co_return check(bytes); }
  Task<Result<void>> send_bytes(std::span<const uint8_t> bytes) override { co_return check(bytes); }
  bool is_secured() const override { return true; }
  void set_raw() override { std::abort(); }  // a tunnel's stream stays framed

 private:
  Result<void> check(std::span<const uint8_t> bytes) {
    auto msg = base::parse<zqh::Message>(bytes);
    if (!msg) std::abort();  // the tunnel sends only what the codec reads back
    accounts_.on_tunnel_frame(*msg.value);
    return {};
  }
  void delivered(const zqh_common::Bytes& frame) override {
    if (auto msg = base::parse<zqh::Message>(std::span<const uint8_t>(frame))) accounts_.on_peer_frame(*msg.value);
  }

  Accounts& accounts_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vantor::fuzz::use_temp_home();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t channels = (data[0] & 3) + 1;
  constexpr size_t kFirstBytes[] = {0, 1024, 64 * 1024, 192 * 1024};
  const size_t first_bytes = kFirstBytes[(data[0] >> 2) & 3];

  auto session = vantor::fuzz::headless_session(zqh::PORT_FORWARD);

  asio::io_context io;
  Accounts accounts;
  auto stream = std::make_unique<ScriptedPeerStream>(io.get_executor(), vantor::fuzz::split_frames(data + 1, size - 1),
                                                     accounts);
  auto slot = std::make_shared<vantor::port_forward_mux::TunnelSlot>();
  auto stop = std::make_shared<zqh_common::Notify>(io.get_executor());
  auto tunnel = vantor::port_forward_mux::Tunnel::start(std::move(stream), session, slot, stop);

  // Each channel's local client: the far end of a loopback connection whose near end the
  // channel takes, with its first bytes already sent.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  std::vector<tcp::socket> clients;
  const std::vector<uint8_t> first(first_bytes, 'x');
  for (size_t i = 0; i < channels; ++i) {
    tcp::socket local(io);
    local.connect(acceptor.local_endpoint());
    tcp::socket accepted = acceptor.accept();
    local.non_blocking(true);
    boost::system::error_code ec;
    for (size_t done = 0; done < first.size() && !ec;) done += local.write_some(asio::buffer(first.data() + done, first.size() - done), ec);
    clients.push_back(std::move(local));
    if (!tunnel->open_channel("localhost", 8080, std::move(accepted), {})) std::abort();
  }
  io.run();
  if (!tunnel->gone() || tunnel->channel_count() != 0) std::abort();  // the tunnel ended with the stream
  if (slot->get().state != vantor::port_forward_mux::TunnelSlot::State::Idle) std::abort();
  session->close();
  return 0;
}
