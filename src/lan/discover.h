#pragma once

// LAN discovery, the discovering side: a scan broadcasts a `PeerDiscovery` ping from every IPv4
// address of this machine and merges the pongs that come back into the stored `LanPeers` list.
//
// `lan_discover` runs on the runtime of a thread of its own (the user interface starts one per
// scan) and writes the list while it runs; `remove_discovered` is the only other writer. Each
// of its sockets is read by a plain thread running `lan_receive_responses`; the listeners hand
// peers over through `PeerSender`s, and the scan ends when the last listener has ended.

#include "libs/zqh_common/src/async/runtime.h"
#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/error.h"
#include "proto/rendezvous.pb.h"

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace vantor::lan {

struct PeerChannelState;

// One listener's end of the peer channel of a scan. Dropping it tells the scan that this
// listener is done.
class PeerSender {
 public:
  explicit PeerSender(std::shared_ptr<PeerChannelState> state);
  ~PeerSender();
  PeerSender(PeerSender&& other) noexcept = default;
  PeerSender(const PeerSender&) = delete;
  PeerSender& operator=(const PeerSender&) = delete;
  PeerSender& operator=(PeerSender&&) = delete;

  // False when the receiving end is gone (the peer is dropped).
  [[nodiscard]] bool send(zqh_common::config::DiscoveryPeer peer) const;

 private:
  std::shared_ptr<PeerChannelState> state_;
};

// The receiving end: unbounded, fed from any thread, read by one task.
class PeerChannel {
 public:
  explicit PeerChannel(zqh_common::Executor ex);
  ~PeerChannel();
  PeerChannel(const PeerChannel&) = delete;
  PeerChannel& operator=(const PeerChannel&) = delete;

  PeerSender sender();
  // The next peer; nothing once every sender is gone and everything sent has been taken.
  zqh_common::Task<std::optional<zqh_common::config::DiscoveryPeer>> recv();

 private:
  zqh_common::Notify ready_;
  std::shared_ptr<PeerChannelState> state_;
};

// The pong a datagram from the LAN holds; nothing when it holds none, or one whose peer id is not
// valid (`invalid_id` is set then).
std::optional<zqh::PeerDiscovery> read_pong(std::span<const uint8_t> datagram, bool& invalid_id);

// Reads pongs from `socket` (a bound UDP socket, owned from now on) for 3 s of the process clock
// from its start, however much arrives meanwhile. Each valid pong that is not this machine's own
// goes to `sender` as an online peer with one IP-to-MAC pair; of answers under an id, user name
// and source address not reported before, only the first 1024 go (a warning tells of the rest), so that
// one sender on the LAN cannot grow the scan's list at will. Blocks the calling thread.
void lan_receive_responses(PeerSender sender, int socket);

// One scan: stores the list (and calls `push_load_lan_peers`) at the first answer, then at most
// every 300 ms while answers arrive, and once at the end. Fails with "Found no bindable ipv4
// addresses" when no socket could be set up; nothing is stored then.
zqh_common::Task<zqh_common::Result<void>> lan_discover(std::function<void()> push_load_lan_peers);

// Removes every entry of `id` from the stored list, also from the copy of each scan that is
// running, so that the scan does not store it back (an answer after the removal adds it again).
void remove_discovered(const std::string& id);

}  // namespace vantor::lan
