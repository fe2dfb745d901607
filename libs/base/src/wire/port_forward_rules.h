#pragma once
// Rules of the multiplexed port-forward tunnel shared by both ends: target normalisation,
// channel limits and per-channel flow-control windows counted in charged bytes.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace base::port_forward {

inline constexpr std::uint32_t kInitialWindow = 65'536;
inline constexpr std::uint32_t kMaxWindow = 262'144;      // also the window both ends announce
inline constexpr std::uint32_t kMinCharge = 64;           // smallest charge of a data message
inline constexpr size_t kMaxDataPerMessage = 65'536;
inline constexpr std::uint32_t kUpdateThreshold = 131'071; // a larger consumed count is granted back
inline constexpr size_t kMaxChannels = 256;
inline constexpr std::uint32_t kRdpPort = 3389;

inline constexpr std::string_view kTargetNotAuthorized = "Port forward target not authorized";
inline constexpr std::string_view kTooManyChannels = "Too many port forward channels";

// The target of a login's PortForward or a tunnel's PortForwardOpen: an empty host means
// "localhost"; host "RDP" with port 0 means localhost port 3389.
struct Target {
  std::string host;
  std::int32_t port = 0;
  bool rdp = false;
};
Target normalize_target(std::string_view host, std::int32_t port);
// host ":" port of the normalised target; channel targets must equal the tunnel's exactly.
std::string target_text(const Target& target);

// "Failed to access remote <RDP or host:port>. Please make sure it is reachable/open."
std::string failed_to_access_text(const Target& target);

// What the acceptor does with a PortForwardOpen, checked in this order: an id that is live is
// ignored; a full table is refused; a target other than the tunnel's is refused.
struct OpenDecision {
  enum Kind { kAccept, kIgnore, kRefuse } kind = kAccept;
  std::string_view refusal;  // the PortForwardOpened message for kRefuse
};
OpenDecision decide_open(bool id_is_live, size_t live_channels, const Target& requested,
                         const Target& tunnel_target);

// The opener's next channel id: counts up from the last one (wrapping over 32 bits) and skips
// ids still in use. `is_live` tells whether an id is in use; the table holds fewer than
// kMaxChannels ids when this is called.
template <class IsLive>
std::int32_t next_channel_id(std::uint32_t& counter, IsLive&& is_live) {
  std::int32_t id;
  do {
    id = static_cast<std::int32_t>(++counter);
  } while (is_live(id));
  return id;
}

// Charged bytes of one data message.
inline std::uint32_t charge(size_t data_length) {
  return static_cast<std::uint32_t>(std::max<size_t>(data_length, kMinCharge));
}

// A send window: the charged bytes this side may still send on a channel.
class SendWindow {
 public:
  // Opener: starts at the initial window.
  SendWindow() = default;
  // Acceptor: the opener's announced window, clamped to [initial, max].
  static SendWindow for_acceptor(std::uint32_t announced) {
    SendWindow w;
    w.bytes_ = std::clamp(announced, kInitialWindow, kMaxWindow);
    return w;
  }

  std::uint32_t bytes() const { return bytes_; }
  // How much may be read from the local connection now (0: wait for an update).
  size_t readable() const { return bytes_ < kMinCharge ? 0 : std::min<size_t>(bytes_, kMaxDataPerMessage); }
  void spend(size_t data_length) { bytes_ -= std::min(bytes_, charge(data_length)); }
  // A window update; never beyond the maximum.
  void grow(std::uint64_t add) {
    bytes_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{bytes_} + add, kMaxWindow));
  }
  // Opener, on the first PortForwardOpened: the acceptor's window beyond the initial one.
  void on_opened(std::uint32_t acceptor_window) {
    if (acceptor_window > kInitialWindow) grow(acceptor_window - kInitialWindow);
  }

 private:
  std::uint32_t bytes_ = kInitialWindow;
};

// The receiving side of a channel: what the peer may still send, and what to grant back.
class ReceiveWindow {
 public:
  // Opener: its announced window. Acceptor: the initial window until it has sent
  // PortForwardOpened, then on_opened_sent() adds the rest.
  static ReceiveWindow for_opener() { return ReceiveWindow(kMaxWindow); }
  static ReceiveWindow for_acceptor() { return ReceiveWindow(kInitialWindow); }
  void on_opened_sent() { allowance_ += kMaxWindow - kInitialWindow; }

  // Accounts one received data message. False: the peer overran its window (end the channel).
  bool receive(size_t data_length) {
    const std::uint32_t c = charge(data_length);
    if (c > allowance_) return false;
    allowance_ -= c;
    return true;
  }
  // Accounts bytes written to the local connection; returns the window update to send, if due.
  std::optional<std::uint32_t> consumed(size_t data_length) {
    consumed_ += charge(data_length);
    if (consumed_ <= kUpdateThreshold) return std::nullopt;
    const std::uint32_t add = consumed_;
    consumed_ = 0;
    allowance_ += add;
    return add;
  }

 private:
  explicit ReceiveWindow(std::uint32_t allowance) : allowance_(allowance) {}
  std::uint64_t allowance_;
  std::uint32_t consumed_ = 0;
};

}  // namespace base::port_forward
