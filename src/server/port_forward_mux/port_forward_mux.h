#pragma once

// The controlled side of a multiplexed port-forward tunnel: the peer opens logical channels
// over its logged-in connection, each one a TCP connection this side makes to the login's
// target; their bytes travel in `port_forward_channel` frames.

#include "libs/base/src/wire/port_forward_rules.h"
#include "libs/zqh_common/src/async/runtime.h"
#include "proto/message.pb.h"
#include "src/port_forward/channel_pump.h"
#include "src/server/connection/conn_handle.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>

namespace vantor::server {

class PortForwardTunnel {
 public:
  // Frames go to the peer straight through `stream` when it is a framed stream (until this
  // tunnel goes), otherwise, or once that fails, through `out`.
  PortForwardTunnel(zqh_common::Executor ex, ConnHandle out, base::port_forward::Target target,
                    zqh_common::Stream* stream = nullptr);
  ~PortForwardTunnel();
  PortForwardTunnel(const PortForwardTunnel&) = delete;
  PortForwardTunnel& operator=(const PortForwardTunnel&) = delete;

  // One frame from the peer; `permitted` is the current "enable-tunnel" permission.
  // Data frames give up their bytes to the channel.
  void handle_frame(zqh::PortForwardChannel& frame, bool permitted);

  size_t live_channels() const { return channels_.size(); }

 private:
  struct Entry {
    std::shared_ptr<port_forward::ChannelQueue> queue;
    std::shared_ptr<port_forward::ChannelWindows> windows;
    std::shared_ptr<std::atomic<bool>> ended;  // set by the channel's task (on its own strand) when it ends
  };
  void send_opened(int32_t id, bool success, std::string_view message, uint32_t window = 0);
  void on_open(const zqh::PortForwardOpen& open, bool permitted);
  void on_data(zqh::PortForwardData& data);

  zqh_common::Executor ex_;
  ConnHandle out_;
  std::shared_ptr<port_forward::DirectFrameWriter> direct_;
  port_forward::FrameSink sink_;
  base::port_forward::Target target_;
  std::map<int32_t, Entry> channels_;
  zqh_common::TaskScope tasks_;
};

}  // namespace vantor::server
