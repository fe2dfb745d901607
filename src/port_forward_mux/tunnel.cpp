#include "src/port_forward_mux/tunnel.h"

#include "libs/base/src/wire/codec.h"
#include "libs/base/src/wire/port_forward_rules.h"
#include "libs/zqh_common/src/async/brief_lock.h"
#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/async/run_on_strand.h"
#include "libs/zqh_common/src/lib/log.h"
#include "libs/zqh_common/src/tcp/packet_stream.h"
#include "src/client/session.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>

namespace vantor::port_forward_mux {

namespace asio = boost::asio;
namespace rules = base::port_forward;
using zqh_common::Error;
using zqh_common::Result;
using zqh_common::Task;

namespace {

const std::shared_ptr<spdlog::logger>& mux_log() {
  static const auto logger = zqh_common::log::target("vantor::port_forward_mux");
  return logger;
}
const std::shared_ptr<spdlog::logger>& tunnel_log() {
  static const auto logger = zqh_common::log::target("vantor::port_forward_mux::tunnel");
  return logger;
}

}  // namespace

Tunnel::Tunnel(zqh_common::Executor ex) : ex_(ex), out_ready_(ex), channel_tasks_(ex) {}

std::shared_ptr<Tunnel> Tunnel::start(zqh_common::StreamPtr stream, std::shared_ptr<client::Session> session,
                                      std::shared_ptr<TunnelSlot> slot, std::shared_ptr<zqh_common::Notify> stop) {
  auto ex = stream->get_executor();
  auto tunnel = std::make_shared<Tunnel>(ex);
  tunnel->direct_ = port_forward::DirectFrameWriter::for_stream(*stream);
  slot->set(TunnelSlot::State::Active, tunnel);
  asio::co_spawn(zqh_common::own_strand(ex),
                 run(tunnel, std::move(stream), std::move(session), std::move(slot), std::move(stop)), asio::detached);
  return tunnel;
}

void Tunnel::queue_frame(std::shared_ptr<const zqh::Message> msg) {
  {
    // Held while a frame is sealed: another channel direction's frame waits without sleeping.
    zqh_common::BriefLock lock(out_mutex_);
    if (gone()) return;
    // A stream that failed once takes nothing direct again, so a frame that went to the queue
    // is never overtaken; the tunnel task's send then reports the failure.
    if (direct_ && direct_->send(*msg)) return;
    out_.push_back(std::move(msg));
  }
  out_ready_.notify_one();
}

size_t Tunnel::channel_count() const {
  std::lock_guard lock(channels_mutex_);
  return channels_.size();
}

bool Tunnel::gone() const {
  std::lock_guard lock(channels_mutex_);
  return gone_;
}

Result<void> Tunnel::open_channel(const std::string& host, int32_t port, asio::ip::tcp::socket socket,
                                  zqh_common::Bytes initial) {
  Entry entry;
  entry.queue = std::make_shared<port_forward::ChannelQueue>(ex_, port_forward::kChannelQueueCapacity);
  entry.windows = std::make_shared<port_forward::ChannelWindows>(ex_, rules::SendWindow{},
                                                                  rules::ReceiveWindow::for_opener());
  int32_t id = 0;
  {
    std::lock_guard lock(channels_mutex_);
    if (gone_) return Error::broken_pipe("port forward tunnel is gone");
    if (channels_.size() >= rules::kMaxChannels) return Error::other("too many port forward channels");
    id = rules::next_channel_id(counter_, [&](int32_t candidate) { return channels_.contains(candidate); });
    channels_.emplace(id, entry);
  }
  auto open = std::make_shared<zqh::Message>();
  auto* o = open->mutable_port_forward_channel()->mutable_open();
  o->set_channel_id(id);
  o->set_host(host);
  o->set_port(port);
  o->set_window(rules::kMaxWindow);
  queue_frame(open);

  std::weak_ptr<Tunnel> weak = weak_from_this();
  port_forward::FrameSink sink = [weak](std::shared_ptr<const zqh::Message> msg) {
    if (auto t = weak.lock()) t->queue_frame(std::move(msg));
  };
  auto task = [](std::weak_ptr<Tunnel> weak, int32_t id, asio::ip::tcp::socket socket, Entry entry,
                 port_forward::FrameSink sink, zqh_common::Bytes initial) -> Task<void> {
    co_await port_forward::run_channel_pump(id, std::move(socket), {}, entry.queue, entry.windows, std::move(sink),
                                            std::move(initial));
    mux_log()->debug("port forward channel {} ended", id);
    if (auto t = weak.lock()) {
      std::lock_guard lock(t->channels_mutex_);
      auto it = t->channels_.find(id);
      if (it != t->channels_.end() && it->second.queue == entry.queue) t->channels_.erase(it);
    }
  };
  channel_tasks_.spawn(zqh_common::run_on_strand(
      zqh_common::own_strand(ex_), task(weak, id, std::move(socket), entry, std::move(sink), std::move(initial))));
  return {};
}

std::optional<std::string> Tunnel::note_refusal(const std::string& text) {
  const auto now = zqh_common::clock().now();
  std::lock_guard lock(refusals_mutex_);
  std::erase_if(refusals_shown_, [&](const auto& kv) { return now - kv.second >= kRefusalInterval; });
  auto [it, inserted] = refusals_shown_.try_emplace(text, now);
  if (!inserted) {
    it->second = now;
    return std::nullopt;
  }
  return text;
}

std::optional<std::string> Tunnel::handle_frame(zqh::PortForwardChannel& frame) {
  switch (frame.union_case()) {
    case zqh::PortForwardChannel::kOpen:
      tunnel_log()->debug("ignoring open for channel {} on the controller", frame.open().channel_id());
      return std::nullopt;
    case zqh::PortForwardChannel::kOpened: {
      const auto& opened = frame.opened();
      const int32_t id = opened.channel_id();
      std::unique_lock lock(channels_mutex_);
      auto it = channels_.find(id);
      if (opened.success()) {
        if (it == channels_.end() || it->second.opened) return std::nullopt;
        it->second.opened = true;
        auto windows = it->second.windows;
        lock.unlock();
        {
          std::lock_guard w(windows->mutex);
          windows->send.on_opened(opened.window());
        }
        windows->send_grown.notify_one();
        return std::nullopt;
      }
      if (it == channels_.end()) return std::nullopt;
      auto queue = it->second.queue;
      channels_.erase(it);
      lock.unlock();
      queue->close();  // the channel's writer ends and its local connection closes
      tunnel_log()->debug("port forward channel {} refused: {}", id, opened.message());
      return note_refusal(opened.message());
    }
    case zqh::PortForwardChannel::kData: {
      auto& data = *frame.mutable_data();
      const int32_t id = data.channel_id();
      std::unique_lock lock(channels_mutex_);
      auto it = channels_.find(id);
      if (it == channels_.end()) {
        tunnel_log()->debug("port forward data for unknown channel {}", id);
        return std::nullopt;
      }
      auto entry = it->second;
      bool fits = false;
      {
        std::lock_guard w(entry.windows->mutex);
        fits = entry.windows->receive.receive(data.data().size());
      }
      if (fits && entry.queue->try_send(boost::system::error_code{},
                                        port_forward::ChannelItem(port_forward::ChannelData{std::move(*data.mutable_data())}))) {
        return std::nullopt;
      }
      channels_.erase(it);
      lock.unlock();
      if (fits) {
        // Within the window the queue refuses data only once the channel's task has ended.
        tunnel_log()->debug("port forward data for ended channel {}", id);
        entry.queue->close();
        return std::nullopt;
      }
      if (!entry.queue->try_send(boost::system::error_code{}, port_forward::ChannelItem(port_forward::ChannelAbort{}))) entry.queue->close();
      tunnel_log()->warn("port forward channel {} overran its window", id);
      return std::nullopt;
    }
    case zqh::PortForwardChannel::kClose: {
      std::unique_lock lock(channels_mutex_);
      auto it = channels_.find(frame.close().channel_id());
      if (it == channels_.end()) return std::nullopt;
      auto queue = it->second.queue;
      channels_.erase(it);
      lock.unlock();
      if (!queue->try_send(boost::system::error_code{}, port_forward::ChannelItem(port_forward::ChannelClose{}))) queue->close();
      return std::nullopt;
    }
    case zqh::PortForwardChannel::kWindowUpdate: {
      std::unique_lock lock(channels_mutex_);
      auto it = channels_.find(frame.window_update().channel_id());
      if (it == channels_.end()) return std::nullopt;
      auto windows = it->second.windows;
      lock.unlock();
      windows->add_send_window(frame.window_update().add());
      return std::nullopt;
    }
    default:
      return std::nullopt;
  }
}

bool Tunnel::take_window_update_ahead(std::span<const uint8_t> payload) {
  auto parsed = base::parse<zqh::Message>(payload);
  if (!parsed || !parsed.value->port_forward_channel().has_window_update()) return false;
  handle_frame(*parsed.value->mutable_port_forward_channel());
  return true;
}

void Tunnel::close_all() {
  std::map<int32_t, Entry> channels;
  {
    std::lock_guard lock(channels_mutex_);
    gone_ = true;
    channels.swap(channels_);
  }
  for (auto& [id, entry] : channels) entry.queue->close();
  channel_tasks_.stop();
  std::lock_guard lock(out_mutex_);
  out_.clear();
}

Task<void> Tunnel::run(std::shared_ptr<Tunnel> self, zqh_common::StreamPtr stream,
                       std::shared_ptr<client::Session> session, std::shared_ptr<TunnelSlot> slot,
                       std::shared_ptr<zqh_common::Notify> stop) {
  using namespace asio::experimental::awaitable_operators;
  zqh_common::Stream* peer = stream.get();
  auto* framed = dynamic_cast<zqh_common::PacketStream*>(peer);
  // A window update sealed behind the other direction's data lets this side's sender go on
  // without waiting until that data is opened.
  if (framed) {
    framed->set_ahead_taker(
        [t = self.get()](std::span<const uint8_t> payload) { return t->take_window_update_ahead(payload); });
  }

  auto writer = [self, peer]() -> Task<std::string> {
    for (;;) {
      std::deque<std::shared_ptr<const zqh::Message>> batch;
      {
        std::lock_guard lock(self->out_mutex_);
        batch.swap(self->out_);
      }
      if (batch.empty()) {
        co_await self->out_ready_.wait();
        continue;
      }
      for (auto& msg : batch) {
        auto sent = co_await peer->send(*msg);
        if (!sent) co_return "send failed: " + sent.error().message;
      }
    }
  };
  auto reader = [self, peer, session]() -> Task<std::string> {
    for (;;) {
      auto frame = co_await peer->next_timeout(kTunnelReadTimeoutMs);
      if (!frame) co_return "read failed: " + frame.error().message;
      if (!*frame) co_return "timeout or reset by the peer";
      auto parsed = base::parse<zqh::Message>(std::span<const uint8_t>(**frame));
      if (!parsed) continue;
      zqh::Message& msg = *parsed.value;
      if (msg.has_port_forward_channel()) {
        if (auto refusal = self->handle_frame(*msg.mutable_port_forward_channel())) {
          session->on_connection_error("error", "Error", *refusal, "");
        }
      } else if (msg.has_misc() && msg.misc().union_case() == zqh::Misc::kCloseReason) {
        co_return "closed by peer: " + msg.misc().close_reason();
      } else if (msg.has_test_delay()) {
        if (!msg.test_delay().from_client()) self->queue_frame(std::make_shared<zqh::Message>(msg));
      }
    }
  };
  auto stopped = [stop]() -> Task<std::string> {
    co_await stop->wait();
    stop->notify_one();  // others waiting on the listener's end see it too
    co_return "window closed";
  };

  auto ended = co_await (writer() || reader() || stopped());
  const std::string reason = std::visit([](auto& s) { return s; }, ended);
  tunnel_log()->info("port forward tunnel ended: {}", reason);
  if (self->direct_) self->direct_->detach();
  if (framed) framed->set_ahead_taker({});
  self->close_all();
  slot->release(self.get());
  stream->close();
}

}  // namespace vantor::port_forward_mux
