#include "src/server/port_forward_mux/port_forward_mux.h"

#include "libs/zqh_common/src/async/run_on_strand.h"
#include "libs/zqh_common/src/async/timeout.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/tcp/socket.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/write.hpp>

namespace vantor::server {

namespace asio = boost::asio;
namespace pf = base::port_forward;
using zqh_common::Task;

namespace {

const std::shared_ptr<spdlog::logger>& mux_log() {
  static const auto logger = zqh_common::log::target("vantor::server::port_forward_mux");
  return logger;
}

constexpr uint64_t kConnectTimeoutMs = 3000;

// Data that arrives while connecting is kept (up to the initial window); an abort or the
// tunnel's end ends the attempt. A close ends only the collecting: what the peer sent before
// it still goes to the target once connected.
struct EarlyItems {
  std::vector<std::string> kept;
  bool end = false;
  bool send_close = false;
  bool peer_closed = false;
};

Task<void> collect_early(int32_t id, std::shared_ptr<port_forward::ChannelQueue> queue, EarlyItems& early) {
  uint64_t charged = 0;
  for (;;) {
    boost::system::error_code ec;
    port_forward::ChannelItem item = co_await queue->async_receive(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      early.end = true;
      co_return;
    }
    if (std::holds_alternative<port_forward::ChannelClose>(item)) {
      // Nothing follows a close on this queue; wait here for the connect (or the tunnel's end).
      early.peer_closed = true;
      continue;
    }
    if (std::holds_alternative<port_forward::ChannelAbort>(item)) {
      early.end = early.send_close = true;
      co_return;
    }
    auto& bytes = std::get<port_forward::ChannelData>(item).bytes;
    charged += pf::charge(bytes.size());
    if (charged > pf::kInitialWindow) {
      mux_log()->warn("port forward channel {} sent more than INITIAL_WINDOW before opened", id);
      early.end = early.send_close = true;
      co_return;
    }
    early.kept.push_back(std::move(bytes));
  }
}

Task<void> run_port_forward_channel(int32_t id, pf::Target target, std::shared_ptr<port_forward::ChannelQueue> queue,
                                    std::shared_ptr<port_forward::ChannelWindows> windows,
                                    port_forward::FrameSink sink, std::shared_ptr<std::atomic<bool>> ended) {
  using namespace asio::experimental::awaitable_operators;
  EarlyItems early;
  auto raced = co_await (zqh_common::timeout(kConnectTimeoutMs, zqh_common::connect_any(pf::target_text(target))) ||
                         collect_early(id, queue, early));
  if (raced.index() == 1) {
    if (early.send_close) sink(port_forward::channel_close_message(id));
    *ended = true;
    co_return;
  }
  auto& connected = std::get<0>(raced);
  if (!connected) {
    mux_log()->debug("port forward channel {} connect {} failed: {}", id, pf::target_text(target), connected.error().message);
    auto msg = std::make_shared<zqh::Message>();
    auto* opened = msg->mutable_port_forward_channel()->mutable_opened();
    opened->set_channel_id(id);
    opened->set_success(false);
    opened->set_message(pf::failed_to_access_text(target));
    sink(msg);
    *ended = true;
    co_return;
  }
  if (early.peer_closed) {
    // The peer has forgotten the channel: its bytes go to the target, then the connection ends.
    auto& socket = *connected;
    for (const auto& bytes : early.kept) {
      boost::system::error_code ec;
      co_await asio::async_write(socket, asio::buffer(bytes), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
    }
    boost::system::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    *ended = true;
    co_return;
  }
  // Data kept during the connect is written first; later items follow from the queue.
  {
    std::lock_guard lock(windows->mutex);
    windows->receive.on_opened_sent();
  }
  auto msg = std::make_shared<zqh::Message>();
  auto* opened = msg->mutable_port_forward_channel()->mutable_opened();
  opened->set_channel_id(id);
  opened->set_success(true);
  opened->set_window(pf::kMaxWindow);
  sink(msg);
  co_await port_forward::run_channel_pump(id, std::move(*connected), std::move(early.kept), queue, windows, sink);
  *ended = true;
}

}  // namespace

PortForwardTunnel::PortForwardTunnel(zqh_common::Executor ex, ConnHandle out, pf::Target target,
                                     zqh_common::Stream* stream)
    : ex_(ex),
      out_(std::move(out)),
      direct_(stream ? port_forward::DirectFrameWriter::for_stream(*stream) : nullptr),
      target_(std::move(target)),
      tasks_(ex) {
  sink_ = [out = out_, direct = direct_](std::shared_ptr<const zqh::Message> m) {
    if (!direct || !direct->send(*m)) out.send(m);
  };
}

PortForwardTunnel::~PortForwardTunnel() {
  if (direct_) direct_->detach();
  for (auto& [id, entry] : channels_) entry.queue->close();
  tasks_.stop();
}

void PortForwardTunnel::send_opened(int32_t id, bool success, std::string_view message, uint32_t window) {
  auto msg = std::make_shared<zqh::Message>();
  auto* opened = msg->mutable_port_forward_channel()->mutable_opened();
  opened->set_channel_id(id);
  opened->set_success(success);
  opened->set_message(std::string(message));
  if (window) opened->set_window(window);
  sink_(msg);
}

void PortForwardTunnel::handle_frame(zqh::PortForwardChannel& frame, bool permitted) {
  switch (frame.union_case()) {
    case zqh::PortForwardChannel::kOpen:
      on_open(frame.open(), permitted);
      break;
    case zqh::PortForwardChannel::kOpened:
      mux_log()->debug("ignoring opened for channel {} on the controlled side", frame.opened().channel_id());
      break;
    case zqh::PortForwardChannel::kData:
      on_data(*frame.mutable_data());
      break;
    case zqh::PortForwardChannel::kClose: {
      auto it = channels_.find(frame.close().channel_id());
      if (it == channels_.end()) {
        mux_log()->debug("port forward close for unknown channel {}", frame.close().channel_id());
        break;
      }
      (void)it->second.queue->try_send(boost::system::error_code{}, port_forward::ChannelItem(port_forward::ChannelClose{}));
      channels_.erase(it);
      break;
    }
    case zqh::PortForwardChannel::kWindowUpdate: {
      auto it = channels_.find(frame.window_update().channel_id());
      if (it == channels_.end()) {
        mux_log()->debug("port forward window update for unknown channel {}", frame.window_update().channel_id());
        break;
      }
      it->second.windows->add_send_window(frame.window_update().add());
      break;
    }
    default:
      break;
  }
}

void PortForwardTunnel::on_open(const zqh::PortForwardOpen& open, bool permitted) {
  const int32_t id = open.channel_id();
  std::erase_if(channels_, [](auto& kv) { return kv.second.ended->load(); });
  if (!permitted) {
    send_opened(id, false, "No permission of IP tunneling");
    return;
  }
  auto requested = pf::normalize_target(open.host(), open.port());
  auto decision = pf::decide_open(channels_.contains(id), channels_.size(), requested, target_);
  if (decision.kind == pf::OpenDecision::kIgnore) {
    mux_log()->debug("ignoring open for live channel {}", id);
    return;
  }
  if (decision.kind == pf::OpenDecision::kRefuse) {
    if (decision.refusal == pf::kTargetNotAuthorized) {
      mux_log()->warn("port forward channel {} asked for {} on a tunnel logged in for {}", id,
                      pf::target_text(requested), pf::target_text(target_));
    }
    send_opened(id, false, decision.refusal);
    return;
  }
  Entry entry{std::make_shared<port_forward::ChannelQueue>(ex_, port_forward::kChannelQueueCapacity),
              std::make_shared<port_forward::ChannelWindows>(ex_, pf::SendWindow::for_acceptor(open.window()),
                                                             pf::ReceiveWindow::for_acceptor()),
              std::make_shared<std::atomic<bool>>(false)};
  // Each channel on a strand of its own, apart from the connection's: its sealing and socket
  // work do not wait for the connection's reader (or for another channel), nor hold them up.
  tasks_.spawn(zqh_common::run_on_strand(
      zqh_common::own_strand(ex_), run_port_forward_channel(id, requested, entry.queue, entry.windows, sink_, entry.ended)));
  channels_.emplace(id, std::move(entry));
}

void PortForwardTunnel::on_data(zqh::PortForwardData& data) {
  auto it = channels_.find(data.channel_id());
  if (it == channels_.end()) {
    mux_log()->debug("port forward data for unknown channel {}", data.channel_id());
    return;
  }
  auto& entry = it->second;
  bool within = false;
  {
    std::lock_guard lock(entry.windows->mutex);
    within = entry.windows->receive.receive(data.data().size());
  }
  if (!within) {
    mux_log()->warn("port forward channel {} overran its window", data.channel_id());
    (void)entry.queue->try_send(boost::system::error_code{}, port_forward::ChannelItem(port_forward::ChannelAbort{}));
    channels_.erase(it);
    return;
  }
  if (!entry.queue->try_send(boost::system::error_code{},
                             port_forward::ChannelItem(port_forward::ChannelData{std::move(*data.mutable_data())}))) {
    channels_.erase(it);  // its task has ended
  }
}

}  // namespace vantor::server
