#pragma once

// A connection's displays: which display it watches, which displays it captures, switching
// between them, refreshing their video, changing a display's resolution on the peer's request,
// and the copy of the display list last announced to the peer (for following the local cursor
// and scaling cursor positions on high-density displays).

#include "libs/zqh_common/src/error.h"
#include "proto/message.pb.h"
#include "src/server/connection/conn_handle.h"
#include "src/server/server.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantor::server {

// What the display steps need of this machine. The server role installs the one backed by the
// X server and the video services (`install_process_display_host`); tests install a fake.
// Until one is installed the machine shows no display.
class DisplayHost {
 public:
  virtual ~DisplayHost() = default;
  // The displays as a login answer announces them (read afresh; the cache follows).
  virtual std::vector<zqh::DisplayInfo> display_infos() = 0;
  // The index of the first primary display, if the machine marks one.
  virtual std::optional<size_t> primary_display() { return std::nullopt; }
  // The sizes a display can be switched to, largest first.
  virtual std::vector<zqh::Resolution> display_resolutions(const std::string& name) = 0;
  // The display service's cached list; its length is the number of displays.
  virtual std::vector<zqh::DisplayInfo> cached_displays() = 0;
  // The displays read afresh with their names, scale factors and pixel sizes.
  virtual zqh_common::Result<std::vector<zqh::DisplayInfo>> list_displays() = 0;
  // This platform has no camera capture.
  virtual size_t camera_count() { return 0; }
  // The SwitchDisplay notice of a display from the cached list; nothing for cameras or an
  // index past the list.
  virtual std::optional<zqh::Message> switch_display_message(size_t index, bool camera) = 0;
  // A new video service for the display or camera; the caller files it.
  virtual std::shared_ptr<Service> create_video_service(bool camera, size_t index) = 0;
};

std::shared_ptr<DisplayHost> display_host();
void set_display_host(std::shared_ptr<DisplayHost> host);

// Files the video service "monitor"/"camera" + index when the server has none of that name.
void ensure_video_service(Server& server, bool camera, size_t index);

// What the display steps read of their connection when a message arrives.
struct DisplayPeer {
  const ConnHandle* handle = nullptr;
  bool camera = false;         // a camera session
  bool video_session = false;  // a screen or camera session
  int64_t version = 0;         // the peer's version number
  bool keyboard = false;       // the keyboard permission
  bool follow_remote_window = false;
};

class DisplaySwitch {
 public:
  DisplaySwitch(ConnId id, std::weak_ptr<SharedServer> server) : id_(id), server_(std::move(server)) {}

  size_t current() const { return current_; }
  bool captures_several() const { return multiple_; }
  const std::vector<zqh::DisplayInfo>& display_list() const { return displays_; }

  // The misc requests handled here: switch_display, capture_displays, change_resolution,
  // change_display_resolution, refresh_video, refresh_video_display and message_query.
  static bool handles(const zqh::Misc& misc);
  // Serves one of them; the answers go to the peer in order.
  std::vector<zqh::Message> on_misc(const zqh::Misc& misc, const DisplayPeer& peer);

  // Asks the video service of one display (all without one) for a full refresh.
  void refresh_video(std::optional<size_t> display, bool camera);
  // Moves the connection's video to `index`; false (logged) for an index past the sources.
  bool switch_display_to(int64_t index, const DisplayPeer& peer);
  // The peer's SwitchDisplay: switch, optionally resize, and the notice to answer with.
  std::optional<zqh::Message> handle_switch_display(const zqh::SwitchDisplay& request, const DisplayPeer& peer);
  void capture_displays(const zqh::CaptureDisplays& request, const DisplayPeer& peer);
  // Resizes one display (the current one without an index), recording its original size first.
  void change_display_resolution(std::optional<int64_t> display, const zqh::Resolution& size, bool keyboard);

  // The login answer's displays: the list, the current display and its resolutions. The
  // connection keeps the list.
  void fill_peer_info(zqh::PeerInfo& info);
  // Replaces the connection's copy of the display list (a peer_info with displays went out).
  void set_display_list(const google::protobuf::RepeatedPtrField<zqh::DisplayInfo>& displays);
  // The notice that the local cursor moved onto another display than the peer watches.
  std::optional<zqh::Message> follow_current_display(int32_t x, int32_t y) const;
  // A cursor position on a high-density current display, in the display's pixels; nothing
  // when it goes out unchanged.
  std::optional<zqh::Message> scaled_cursor_position(const zqh::CursorPosition& position) const;

 private:
  ConnId id_;
  std::weak_ptr<SharedServer> server_;
  size_t current_ = 0;
  bool multiple_ = false;
  std::vector<zqh::DisplayInfo> displays_;
};

}  // namespace vantor::server
