#include "libs/zqh_common/src/webrtc/framing.h"

#include "libs/zqh_common/src/lib/log.h"

#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>

namespace zqh_common::webrtc {

Task<SendOutcome> send_fragments(RawChannel& channel, std::span<const uint8_t> message, bool* wrote) {
  if (message.size() > kMaxMessage) co_return SendOutcome{Error::invalid_input("Overflow"), false};
  Bytes fragment;
  fragment.reserve(std::min(message.size(), kFragmentPayload) + 1);
  size_t offset = 0;
  bool written = false;
  while (true) {
    size_t end = std::min(offset + kFragmentPayload, message.size());
    bool last = offset + kFragmentPayload >= message.size();
    fragment.assign(1, last ? kFragEnd : kFragMore);
    fragment.insert(fragment.end(), message.begin() + offset, message.begin() + end);
    auto sent = co_await channel.write(fragment);
    if (!sent) co_return SendOutcome{sent.error(), written};
    written = true;
    if (wrote) *wrote = true;
    offset = end;
    if (last) co_return SendOutcome{{}, false};
  }
}

Task<Result<std::optional<Bytes>>> FrameAssembler::read(RawChannel& channel, uint64_t max_message,
                                                      std::atomic<uint64_t>& received) {
  if (completed_) {
    Bytes message = std::move(*completed_);
    completed_.reset();
    co_return std::optional<Bytes>(std::move(message));
  }
  while (true) {
    auto got = co_await channel.read();
    if (!got) {
      partial_.clear();
      co_return Error::other("data channel read error: " + got.error().message);
    }
    Bytes& fragment = *got;
    if (fragment.empty()) {
      ZLOG_DEBUG("zqh_common::webrtc", "WebRTC data channel ended (reset or empty message)");
      partial_.clear();
      co_return std::optional<Bytes>();
    }
    received.fetch_add(fragment.size());
    uint8_t header = fragment[0];
    size_t payload = fragment.size() - 1;
    if (header != kFragEnd && header != kFragMore) {
      partial_.clear();
      co_return Error::invalid_data("WebRTC fragment header " + std::to_string(header) +
                                    " is neither FRAG_END nor FRAG_MORE");
    }
    if (header == kFragMore && payload == 0) {
      partial_.clear();
      co_return Error::invalid_data("WebRTC FRAG_MORE fragment carries no payload");
    }
    if (partial_.size() + payload > max_message) {
      partial_.clear();
      co_return Error::invalid_data("WebRTC reassembled message exceeded maximum frame size");
    }
    if (header == kFragMore) {
      partial_.insert(partial_.end(), fragment.begin() + 1, fragment.end());
      continue;
    }
    Bytes message;
    if (partial_.empty()) {
      fragment.erase(fragment.begin());
      message = std::move(fragment);
    } else {
      partial_.insert(partial_.end(), fragment.begin() + 1, fragment.end());
      message.swap(partial_);
    }
    // The caller stopped waiting while the last fragment came in (a deadline in the same turn):
    // a message returned now would be dropped with the abandoned result.
    auto state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
      completed_ = std::move(message);
      throw boost::system::system_error(asio::error::operation_aborted);
    }
    co_return std::optional<Bytes>(std::move(message));
  }
}

}  // namespace zqh_common::webrtc
