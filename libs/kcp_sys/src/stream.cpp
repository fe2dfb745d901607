#include "libs/kcp_sys/src/stream.h"

#include <boost/asio/error.hpp>

#include <algorithm>
#include <cstring>

namespace kcp_sys {

StreamClosedError::StreamClosedError() : boost::system::system_error(asio::error::broken_pipe) {}

std::unique_ptr<KcpConnStream> KcpConnStream::make(KcpEndpoint& endpoint, const ConnId& id) {
  auto channels = endpoint.take_stream_channels(id);
  if (!channels) return nullptr;
  auto data = endpoint.connect_data(id);
  if (!data) {
    channels->send->close_sending();
    channels->recv->close_receiving();
    return nullptr;
  }
  return std::unique_ptr<KcpConnStream>(new KcpConnStream(std::move(*channels), std::move(*data), id));
}

KcpConnStream::KcpConnStream(KcpConnection::StreamChannels channels, std::vector<uint8_t> connect_data, ConnId id)
    : send_(std::move(channels.send)), recv_(std::move(channels.recv)), connect_data_(std::move(connect_data)), id_(id) {}

KcpConnStream::~KcpConnStream() {
  shutdown();
  recv_->close_receiving();
}

void KcpConnStream::shutdown() {
  if (send_closed_) return;
  send_closed_ = true;
  send_->close_sending();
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

void KcpConnStream::place(std::vector<uint8_t>&& received) {
  leftover_ = std::move(received);
  leftover_pos_ = 0;
}

asio::awaitable<size_t> KcpConnStream::read_some(std::span<uint8_t> buffer) {
  size_t copied = take_leftover(buffer);
  if (buffer.empty()) co_return copied;
  std::vector<uint8_t> item;
  const auto polled = recv_->try_receive(item);
  if (polled != ByteQueue::Poll::Item) {
    if (copied > 0) co_return copied;
    if (polled == ByteQueue::Poll::Closed) throw stream_closed_error();
    std::optional<std::vector<uint8_t>> next = co_await recv_->receive();
    if (!next) throw stream_closed_error();
    item = std::move(*next);
  }
  for (;;) {
    place(std::move(item));
    copied += take_leftover(buffer);
    if (buffer.empty() || recv_->try_receive(item) != ByteQueue::Poll::Item) break;
  }
  co_return copied;
}

asio::awaitable<size_t> KcpConnStream::write(std::span<const uint8_t> bytes) {
  if (send_closed_) throw stream_closed_error();
  std::vector<uint8_t> copy(bytes.begin(), bytes.end());
  const bool sent = co_await send_->send(std::move(copy));
  if (!sent) throw stream_closed_error();
  co_return bytes.size();
}

asio::awaitable<size_t> KcpConnStream::write_vectored(std::span<const std::span<const uint8_t>> slices) {
  std::span<const uint8_t> first;
  for (auto slice : slices) {
    if (!slice.empty()) {
      first = slice;
      break;
    }
  }
  const size_t written = co_await write(first);
  co_return written;
}

}  // namespace kcp_sys
