/*
 * Adapts a WebRTC data channel to the generic Stream interface, so callers can use it like other
 * streams. Loading the library registers an opener, which creates the channel and wraps it through
 * the same factory function that other code can call with a channel it already has. Sends go
 * straight to the channel, while reads pass through a loop that filters empty frames and remembers
 * the end. The message size limit starts low and rises once a key exchange succeeds, unless the
 * owner has set one.
 */
#include "libs/zqh_common/src/webrtc/rtc_stream.h"

#include "libs/zqh_common/src/socket_client.h"
#include "libs/zqh_common/src/webrtc/session.h"

namespace zqh_common::webrtc {
namespace {

class RtcStream final : public Stream {
 public:
  RtcStream(RtcChannelStream channel, Executor ex) : channel_(std::move(channel)), ex_(std::move(ex)) {
    channel_.set_max_message_size(kUnsecuredMaxFrame);
  }
  ~RtcStream() override = default;

  Executor get_executor() override { return ex_; }
  Task<Result<void>> send_raw(std::span<const uint8_t> bytes) override { return channel_.send(bytes); }
  Task<Result<void>> send_bytes(std::span<const uint8_t> bytes) override { return channel_.send(bytes); }

  Task<NextFrame> next() override {
    while (true) {
      // The end is sticky: a read error is returned once, and later calls give an empty optional
      // without touching the channel again.
      if (ended_) co_return std::optional<Bytes>();
      auto r = co_await channel_.read_data_channel_frames();
      if (!r) {
        ended_ = true;
        co_return r.error();
      }
      if (!*r) {
        ended_ = true;
        co_return std::optional<Bytes>();
      }
      // Heartbeats of a secured stream are the owner's business only when it asks for them.
      if ((*r)->empty() && channel_.is_secured() && !keep_empty_) continue;
      co_return std::move(*r);
    }
  }

  Result<void> set_key(SecretKey key, bool, const KeyExchangeTranscript& transcript) override {
    // The key encrypts nothing here: it is moved into a local that dies on return, and version 0
    // only marks the channel secured.
    SecretKey wiped = std::move(key);
    (void)wiped;
    switch (transcript.chosen_version) {
      case 0:
        channel_.mark_secured();
        // An explicit limit wins in either order: after set_max_frame_size(1000), a version 0
        // exchange leaves 1000 in place.
        if (!limit_set_) channel_.set_max_message_size(kMaxMessage);
        return {};
      case 1: return Error::other("key exchange version 1 does not apply to WebRTC");
      default: return Error::other("unsupported key exchange version " + std::to_string(transcript.chosen_version));
    }
  }
  bool is_secured() const override { return channel_.is_secured(); }
  void set_max_frame_size(uint64_t max) override {
    limit_set_ = true;
    channel_.set_max_message_size(max);
  }
  void set_send_timeout(uint64_t ms) override { channel_.session()->deadline_ms = ms; }
  void set_raw() override {}
  void set_keep_empty_frames(bool keep) override { keep_empty_ = keep; }
  Task<std::optional<std::string>> webrtc_fingerprint(bool remote) override {
    // The flag is inverted because the channel's parameter means local: remote = true asks it for
    // fingerprint(false).
    auto f = channel_.fingerprint(!remote);
    if (!f) co_return std::nullopt;
    co_return *f;
  }
  void close() override { channel_.close(); }

  const RtcChannelStream& channel() const { return channel_; }

 private:
  RtcChannelStream channel_;
  Executor ex_;
  bool ended_ = false;
  bool keep_empty_ = false;
  bool limit_set_ = false;
};

Task<Result<StreamPtr>> open_webrtc(std::string endpoint, uint64_t timeout_ms) {
  auto channel = co_await RtcChannelStream::create(std::move(endpoint), timeout_ms, false);
  if (!channel) co_return channel.error();
  co_return make_rtc_stream(std::move(*channel), co_await asio::this_coro::executor);
}

// Installed when the library is loaded.
const bool installed = [] {
  set_webrtc_opener(open_webrtc);
  return true;
}();

}  // namespace

StreamPtr make_rtc_stream(RtcChannelStream channel, Executor ex) {
  (void)installed;
  return std::make_unique<RtcStream>(std::move(channel), std::move(ex));
}

std::optional<RtcChannelStream> rtc_channel_of(Stream& stream) {
  // Any other kind of stream fails the cast and yields nullopt.
  if (auto* rtc = dynamic_cast<RtcStream*>(&stream)) return rtc->channel();
  return std::nullopt;
}

}  // namespace zqh_common::webrtc
