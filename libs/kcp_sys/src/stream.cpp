#include "libs/kcp_sys/src/stream.h"

#include <algorithm>
#include <cstring>

namespace kcp_sys {

Error stream_closed_error() { return Error::broken_pipe("stream closed"); }

std::unique_ptr<KcpConnStream> KcpConnStream::make(KcpEndpoint& endpoint, const ConnId& id) {
  auto channels = endpoint.take_stream_channels(id);
  if (!channels) return nullptr;
  auto data = endpoint.connect_data(id);
  if (!data) {
    channels->send->close_sending();
    channels->recv->close_receiving();
    return nullptr;
  }
  return std::unique_ptr<KcpConnStream>(
      new KcpConnStream(endpoint.executor(), std::move(*channels), std::move(*data), id));
}

KcpConnStream::KcpConnStream(Executor ex, KcpConnection::StreamChannels channels, std::vector<uint8_t> connect_data,
                             ConnId id)
    : executor_(std::move(ex)),
      send_(std::move(channels.send)),
      recv_(std::move(channels.recv)),
      connect_data_(std::move(connect_data)),
      id_(id) {}

KcpConnStream::~KcpConnStream() { close(); }

void KcpConnStream::close_sending() {
  if (send_closed_) return;
  send_closed_ = true;
  send_->close_sending();
}

void KcpConnStream::close() {
  close_sending();
  recv_->close_receiving();
}

size_t KcpConnStream::take_leftover(std::span<uint8_t>& buffer) {
  size_t n = std::min(buffer.size(), leftover_.size() - leftover_pos_);
  if (n == 0) return 0;
  std::memcpy(buffer.data(), leftover_.data() + leftover_pos_, n);
  leftover_pos_ += n;
  buffer = buffer.subspan(n);
  if (leftover_pos_ == leftover_.size()) {
    leftover_.clear();
    leftover_pos_ = 0;
  }
  return n;
}

// Cancel-safe: a buffer taken from the channel is kept as the leftover before anything else.
Task<Result<size_t>> KcpConnStream::read_some(std::span<uint8_t> buf) {
  size_t copied = take_leftover(buf);
  if (buf.empty()) co_return copied;
  std::vector<uint8_t> item;
  const auto polled = recv_->try_receive(item);
  if (polled != ByteQueue::Poll::Item) {
    if (copied > 0) co_return copied;
    if (polled == ByteQueue::Poll::Closed) co_return stream_closed_error();
    std::optional<std::vector<uint8_t>> next = co_await recv_->receive();
    if (!next) co_return stream_closed_error();
    item = std::move(*next);
  }
  for (;;) {
    leftover_ = std::move(item);
    leftover_pos_ = 0;
    copied += take_leftover(buf);
    if (buf.empty() || recv_->try_receive(item) != ByteQueue::Poll::Item) break;
  }
  co_return copied;
}

Task<Result<void>> KcpConnStream::write_all(std::span<const uint8_t> data) {
  if (send_closed_) co_return stream_closed_error();
  std::vector<uint8_t> copy(data.begin(), data.end());
  const bool sent = co_await send_->send(std::move(copy));
  if (!sent) co_return stream_closed_error();
  co_return Result<void>{};
}

Task<Result<void>> KcpConnStream::shutdown() {
  close_sending();
  co_return Result<void>{};
}

}  // namespace kcp_sys
