#include "src/server/connection/display_switch.h"

#include "libs/zqh_common/src/lib/common.h"
#include "src/platform/linux/display_modes.h"
#include "src/server/connection/log.h"
#include "src/server/display_service/changed_resolutions.h"

#include <cmath>
#include <mutex>
#include <string>

namespace vantor::server {

namespace {

// Peers from this version on keep the displays they watched when they switch, and manage the
// captured set with capture_displays.
const int64_t kKeepsCapturedSetVersion = zqh_common::get_version_number("1.2.4");

// The machine before a display host is installed: no display at all.
class NoDisplays final : public DisplayHost {
 public:
  std::vector<zqh::DisplayInfo> display_infos() override { return {}; }
  std::vector<zqh::Resolution> display_resolutions(const std::string&) override { return {}; }
  std::vector<zqh::DisplayInfo> cached_displays() override { return {}; }
  zqh_common::Result<std::vector<zqh::DisplayInfo>> list_displays() override {
    return std::vector<zqh::DisplayInfo>{};
  }
  std::optional<zqh::Message> switch_display_message(size_t, bool) override { return std::nullopt; }
  std::shared_ptr<Service> create_video_service(bool, size_t) override { return nullptr; }
};

std::mutex g_host_mutex;
std::shared_ptr<DisplayHost> g_host;

const char* source_kind(bool camera) { return camera ? "Camera" : "Monitor"; }

std::string video_service_name(bool camera, size_t index) {
  return (camera ? "camera" : "monitor") + std::to_string(index);
}

size_t source_count(DisplayHost& host, bool camera) {
  return camera ? host.camera_count() : host.cached_displays().size();
}

}  // namespace

std::shared_ptr<DisplayHost> display_host() {
  std::lock_guard lock(g_host_mutex);
  if (!g_host) g_host = std::make_shared<NoDisplays>();
  return g_host;
}

void set_display_host(std::shared_ptr<DisplayHost> host) {
  std::lock_guard lock(g_host_mutex);
  g_host = std::move(host);
}

void ensure_video_service(Server& server, bool camera, size_t index) {
  if (server.services.count(video_service_name(camera, index))) return;
  if (auto service = display_host()->create_video_service(camera, index)) server.add_service(std::move(service));
}

bool DisplaySwitch::handles(const zqh::Misc& misc) {
  switch (misc.union_case()) {
    case zqh::Misc::kSwitchDisplay:
    case zqh::Misc::kCaptureDisplays:
    case zqh::Misc::kChangeResolution:
    case zqh::Misc::kChangeDisplayResolution:
    case zqh::Misc::kRefreshVideo:
    case zqh::Misc::kRefreshVideoDisplay:
    case zqh::Misc::kMessageQuery:
      return true;
    default:
      return false;
  }
}

std::vector<zqh::Message> DisplaySwitch::on_misc(const zqh::Misc& misc, const DisplayPeer& peer) {
  std::vector<zqh::Message> answers;
  switch (misc.union_case()) {
    case zqh::Misc::kSwitchDisplay:
      if (auto notice = handle_switch_display(misc.switch_display(), peer)) answers.push_back(std::move(*notice));
      break;
    case zqh::Misc::kCaptureDisplays:
      capture_displays(misc.capture_displays(), peer);
      break;
    case zqh::Misc::kChangeResolution:
      if (!peer.camera) change_display_resolution(std::nullopt, misc.change_resolution(), peer.keyboard);
      break;
    case zqh::Misc::kChangeDisplayResolution:
      if (!peer.camera) {
        change_display_resolution(misc.change_display_resolution().display(),
                                  misc.change_display_resolution().resolution(), peer.keyboard);
      }
      break;
    case zqh::Misc::kRefreshVideo:
      if (peer.video_session && misc.refresh_video()) refresh_video(std::nullopt, peer.camera);
      break;
    case zqh::Misc::kRefreshVideoDisplay:
      if (peer.video_session && misc.refresh_video_display() >= 0) {
        refresh_video(static_cast<size_t>(misc.refresh_video_display()), peer.camera);
      }
      break;
    case zqh::Misc::kMessageQuery:
      if (const int32_t display = misc.message_query().switch_display(); display >= 0) {
        if (auto notice = display_host()->switch_display_message(static_cast<size_t>(display), peer.camera)) {
          answers.push_back(std::move(*notice));
        }
      }
      break;
    default:
      break;
  }
  return answers;
}

void DisplaySwitch::refresh_video(std::optional<size_t> display, bool camera) {
  auto server = server_.lock();
  if (!server) return;
  std::optional<std::pair<bool, size_t>> target;
  if (display) target.emplace(camera, *display);
  server->write([&](Server& s) { s.set_video_service_opt(target, "refresh", "1"); });
}

bool DisplaySwitch::switch_display_to(int64_t index, const DisplayPeer& peer) {
  const size_t count = peer.camera ? 0 : display_host()->cached_displays().size();
  if (index < 0 || static_cast<size_t>(index) >= count) {
    conn_log()->warn("Ignore switch to invalid {} index {}, available source count: {}", source_kind(peer.camera),
                     index, count);
    return false;
  }
  auto server = server_.lock();
  if (!server || !peer.handle) return false;
  const auto target = static_cast<size_t>(index);
  server->write([&](Server& s) {
    ensure_video_service(s, false, target);
    if (peer.version < kKeepsCapturedSetVersion) s.subscribe(video_service_name(false, current_), *peer.handle, false);
    s.subscribe(video_service_name(false, target), *peer.handle, true);
  });
  current_ = target;
  return true;
}

std::optional<zqh::Message> DisplaySwitch::handle_switch_display(const zqh::SwitchDisplay& request,
                                                                 const DisplayPeer& peer) {
  if (request.display() >= 0 && static_cast<size_t>(request.display()) == current_) return std::nullopt;
  if (!switch_display_to(request.display(), peer)) return std::nullopt;
  if (!peer.camera && request.width() != 0 && request.height() != 0) {
    zqh::Resolution size;
    size.set_width(request.width());
    size.set_height(request.height());
    change_display_resolution(static_cast<int64_t>(current_), size, peer.keyboard);
  }
  return display_host()->switch_display_message(current_, peer.camera);
}

void DisplaySwitch::capture_displays(const zqh::CaptureDisplays& request, const DisplayPeer& peer) {
  const size_t count = source_count(*display_host(), peer.camera);
  size_t dropped = 0;
  // Each source is kept once, in the order first named: a peer repeating an index millions of
  // times would otherwise hold the server's write lock, which every connection waits for, once
  // per repeat.
  auto keep = [&](const google::protobuf::RepeatedField<int32_t>& indexes) {
    std::vector<int> kept;
    std::vector<bool> seen(count, false);
    for (int32_t i : indexes) {
      if (i < 0 || static_cast<size_t>(i) >= count) {
        ++dropped;
      } else if (!seen[static_cast<size_t>(i)]) {
        seen[static_cast<size_t>(i)] = true;
        kept.push_back(i);
      }
    }
    return kept;
  };
  const auto add = keep(request.add()), sub = keep(request.sub()), set = keep(request.set());
  if (dropped > 0) {
    conn_log()->warn("Ignore {} invalid {} indices, available source count: {}", dropped, source_kind(peer.camera),
                     count);
  }
  auto server = server_.lock();
  if (!server || !peer.handle) return;
  server->write([&](Server& s) {
    for (const auto* list : {&add, &set}) {
      for (int i : *list) ensure_video_service(s, peer.camera, static_cast<size_t>(i));
    }
    // An empty set says nothing (a request with only `add` or `sub` carries one).
    if (!set.empty()) s.capture_displays(*peer.handle, peer.camera, set, true, true);
    if (!add.empty()) s.capture_displays(*peer.handle, peer.camera, add, true, false);
    for (int i : sub) s.subscribe(video_service_name(peer.camera, static_cast<size_t>(i)), *peer.handle, false);
    multiple_ = s.count_video_subscriptions(id_) > 1;
    if (peer.follow_remote_window) s.subscribe("window_focus", *peer.handle, !multiple_);
  });
}

void DisplaySwitch::change_display_resolution(std::optional<int64_t> display, const zqh::Resolution& size,
                                              bool keyboard) {
  if (!keyboard) return;
  auto displays = display_host()->list_displays();
  if (!displays) return;
  const int64_t index = display.value_or(static_cast<int64_t>(current_));
  if (index < 0 || static_cast<size_t>(index) >= displays->size()) return;
  const auto& d = (*displays)[static_cast<size_t>(index)];
  const double scale = d.scale() > 0 ? d.scale() : 1.0;
  record_changed_resolution(d.name(), static_cast<int32_t>(std::lround(d.width() / scale)),
                            static_cast<int32_t>(std::lround(d.height() / scale)), size.width(), size.height());
  auto changed = platform::display_modes()->change_resolution(d.name(), size.width(), size.height());
  if (!changed) {
    conn_log()->error("Failed to change resolution '{}' to ({},{}): {}", d.name(), size.width(), size.height(),
                      changed.error().message);
  }
}

void DisplaySwitch::fill_peer_info(zqh::PeerInfo& info) {
  auto host = display_host();
  auto displays = host->display_infos();
  size_t current = host->primary_display().value_or(0);
  if (current >= displays.size()) current = 0;
  for (const auto& d : displays) *info.add_displays() = d;
  info.set_current_display(static_cast<int32_t>(current));
  if (current < displays.size()) {
    for (const auto& r : host->display_resolutions(displays[current].name())) {
      *info.mutable_resolutions()->add_resolutions() = r;
    }
  }
  displays_ = std::move(displays);
  current_ = current;
}

void DisplaySwitch::set_display_list(const google::protobuf::RepeatedPtrField<zqh::DisplayInfo>& displays) {
  displays_.assign(displays.begin(), displays.end());
}

std::optional<zqh::Message> DisplaySwitch::follow_current_display(int32_t x, int32_t y) const {
  if (multiple_) return std::nullopt;
  const auto cached = display_host()->cached_displays();
  for (size_t i = 0; i < cached.size(); ++i) {
    const auto& d = cached[i];
    const double scale = d.scale();
    if (x >= d.x() && y >= d.y() && scale * (x - d.x()) < d.width() && scale * (y - d.y()) < d.height()) {
      if (i == current_) return std::nullopt;
      zqh::Message notice;
      notice.mutable_misc()->set_follow_current_display(static_cast<int32_t>(i));
      return notice;
    }
  }
  return std::nullopt;
}

std::optional<zqh::Message> DisplaySwitch::scaled_cursor_position(const zqh::CursorPosition& position) const {
  if (current_ >= displays_.size()) return std::nullopt;
  const auto& d = displays_[current_];
  const double s = d.scale();
  if (!(s > 1.0)) return std::nullopt;
  const int32_t x = position.x(), y = position.y();
  if (x < d.x() || y < d.y() || s * (x - d.x()) >= d.width() || s * (y - d.y()) >= d.height()) return std::nullopt;
  zqh::Message scaled;
  auto* p = scaled.mutable_cursor_position();
  *p = position;
  p->set_x(d.x() + static_cast<int32_t>(s * (x - d.x())));
  p->set_y(d.y() + static_cast<int32_t>(s * (y - d.y())));
  return scaled;
}

}  // namespace vantor::server
