#include "src/ui_session_interface/ui_session_sink.h"

#include "libs/zqh_common/src/config/local_config.h"
#include "libs/zqh_common/src/lib/common.h"
#include "src/client/ui_events.h"
#include "src/ui_session_interface/global_events.h"

namespace vantor::ui_session_interface {

namespace {
bool texture_render_option() { return zqh_common::config::LocalConfig::get_option("use-texture-render") == "Y"; }
}  // namespace

ui_ffi::Value to_port_value(const EventToUI& event) {
  using ui_ffi::Value;
  using ui_ffi::ValueList;
  return std::visit(
      [](const auto& e) -> Value {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, event_to_ui::Event>) {
          return ValueList{Value(int32_t{0}), Value(e.text)};
        } else if constexpr (std::is_same_v<T, event_to_ui::Rgba>) {
          return ValueList{Value(int32_t{1}), Value(e.display)};
        } else if constexpr (std::is_same_v<T, event_to_ui::Texture>) {
          return ValueList{Value(int32_t{2}), Value(e.display), Value(e.gpu_texture)};
        } else {
          return ValueList{Value(int32_t{3}), Value(e.id),     Value(e.hotx),  Value(e.hoty),
                           Value(e.width),   Value(e.height), Value(e.pixels)};
        }
      },
      event);
}

std::string make_event_text(const std::string& name, const nlohmann::json& fields, bool as_strings) {
  nlohmann::json object = nlohmann::json::object();
  if (fields.is_object()) {
    for (auto& [k, v] : fields.items()) object[k] = as_strings && !v.is_string() ? nlohmann::json(v.dump()) : v;
  }
  object["name"] = name;
  try {
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception&) {
    return {};
  }
}

UiSessionSink::UiSessionSink() : use_texture_render_(texture_render_option()) {}

void UiSessionSink::post_all(const ui_ffi::Value& value, std::optional<SessionId> target,
                             const std::vector<SessionId>& excluded) {
  std::shared_lock lock(views_mutex_);
  for (const auto& [id, view] : views_) {
    if (!view.stream) continue;
    if (target ? id != *target : std::find(excluded.begin(), excluded.end(), id) != excluded.end()) continue;
    view.stream->add(value);
  }
}

void UiSessionSink::push_event(const std::string& name, const nlohmann::json& fields) {
  push_event_to(std::optional<SessionId>(), name, fields);
}

void UiSessionSink::push_event_to(const std::string& view, const std::string& name, const nlohmann::json& fields) {
  push_event_to(SessionId::parse(view), name, fields);
}

void UiSessionSink::push_event_to(std::optional<SessionId> target, const std::string& name,
                                  const nlohmann::json& fields) {
  post_all(to_port_value(event_to_ui::Event{make_event_text(name, fields, true)}), target, {});
}

void UiSessionSink::sync_peer_hash_password(const std::string& peer_id, const std::string& hash) {
  const nlohmann::json event = {{"name", "sync_peer_hash_password_to_personal_ab"}, {"id", peer_id}, {"hash", hash}};
  push_global_event("main", event.dump());
}

void UiSessionSink::handle_terminal_response(const zqh::TerminalResponse& response) {
  if (auto fields = client::terminal_response_fields(response)) push_event_json("terminal_response", *fields, std::nullopt);
}

void UiSessionSink::push_event_json(const std::string& name, const nlohmann::json& fields,
                                    std::optional<SessionId> target, const std::vector<SessionId>& excluded) {
  post_all(to_port_value(event_to_ui::Event{make_event_text(name, fields, false)}), target, excluded);
}

void UiSessionSink::msgbox(const std::string& type, const std::string& title, const std::string& text,
                           const std::string& link, bool retry) {
  if (type == "custom-error-trusted-device") {
    push_event_json("toast", {{"type", "error"}, {"text", text}, {"dur_msec", 10000}}, std::nullopt);
    return;
  }
  push_event("msgbox",
             {{"type", type}, {"title", title}, {"text", text}, {"link", link}, {"hasRetry", retry ? "true" : ""}});
}

void UiSessionSink::follow_current_display(int32_t display) {
  if (view_count() > 1) return;
  push_event("follow_current_display", {{"display_idx", std::to_string(display)}});
}

void UiSessionSink::set_cursor_data(const client::DecodedCursor& cursor) {
  const auto value = to_port_value(event_to_ui::Cursor{std::to_string(cursor.id), cursor.hotx, cursor.hoty, cursor.width,
                                                       cursor.height,
                                                       std::vector<uint8_t>(cursor.colors.begin(), cursor.colors.end())});
  post_all(value, std::nullopt, {});
}

void UiSessionSink::set_peer_info(const zqh::PeerInfo& info) {
  auto fields = client::peer_info_fields(info);
  {
    std::unique_lock lock(peer_mutex_);
    peer_info_ = info;
  }
  const bool multi = zqh_common::get_version_number(info.version()) >= zqh_common::get_version_number("1.2.4");
  write_views([&](ViewMap& views) {
    for (auto& [id, view] : views) view.renderer->set_multi_display(multi);
  });
  push_event("peer_info", fields);
}

void UiSessionSink::sync_peer_info(const google::protobuf::RepeatedPtrField<zqh::DisplayInfo>& displays) {
  {
    std::unique_lock lock(peer_mutex_);
    if (!peer_info_) peer_info_.emplace();
    *peer_info_->mutable_displays() = displays;
  }
  push_event("sync_peer_info", {{"displays", client::make_displays_json(displays)}});
}

std::optional<zqh::PeerInfo> UiSessionSink::peer_info() const {
  std::shared_lock lock(peer_mutex_);
  return peer_info_;
}

size_t UiSessionSink::view_count() const {
  return read_views([](const ViewMap& v) { return v.size(); });
}

bool UiSessionSink::has_view(const SessionId& id) const {
  return read_views([&](const ViewMap& v) { return v.count(id) != 0; });
}

void UiSessionSink::on_rgba(int32_t display_index, grabix::RgbImage& image) {
  const auto display = static_cast<uint64_t>(display_index);
  const bool texture = use_texture_render_.load();
  const DecodedFrame frame{image.data.data(), image.data.size(), image.width, image.height, image.align};
  {
    std::shared_lock lock(views_mutex_);
    for (const auto& [id, view] : views_) {
      if (!texture && view.displays.size() < 2) continue;
      if (view.renderer->on_rgba(display, frame) && view.stream) {
        view.stream->add(to_port_value(event_to_ui::Texture{display, false}));
      }
    }
  }
  if (texture) return;
  {
    std::lock_guard lock(buffers_mutex_);
    auto& b = buffers_[display];
    if (b.valid) return;  // the UI still draws the previous picture: this one is dropped
    if (!b.current) b.current = std::make_shared<Slot>();
    if (!b.current->loans.empty()) {
      // Another view still reads it: keep it aside until that view gives it back.
      b.retired.push_back(std::move(b.current));
      b.current = std::make_shared<Slot>();
    }
    std::swap(b.current->pixels, image.data);
    b.valid = true;
  }
  if (post_rgba_notice(display)) return;
  // No view was told of this picture, so none gives it back: the slot stays free for the next one.
  std::lock_guard lock(buffers_mutex_);
  if (auto it = buffers_.find(display); it != buffers_.end()) it->second.valid = false;
}

bool UiSessionSink::post_rgba_notice(uint64_t display) {
  const auto value = to_port_value(event_to_ui::Rgba{display});
  std::shared_lock lock(views_mutex_);
  const bool single = views_.size() == 1;
  bool told = false;
  for (const auto& [id, view] : views_) {
    if (!view.stream) continue;
    const bool shows = single ? view.displays.size() <= 1
                              : view.displays.size() == 1 && static_cast<uint64_t>(view.displays[0]) == display;
    if (shows) told = view.stream->add(value) || told;
  }
  return told;
}

const uint8_t* UiSessionSink::get_rgba(const SessionId& view, uint64_t display) {
  std::lock_guard lock(buffers_mutex_);
  auto it = buffers_.find(display);
  if (it == buffers_.end() || !it->second.valid || !it->second.current) return nullptr;
  auto& b = it->second;
  // Another view's return may have let a picture of another size in since this view asked the
  // length: it would read past the pixels.
  auto told = b.told_sizes.find(view);
  if (told != b.told_sizes.end() && told->second != b.current->pixels.size()) return nullptr;
  // A new borrow ends the view's older loans of this display.
  b.retired.remove_if([&](const std::shared_ptr<Slot>& s) {
    s->loans.erase(view);
    return s->loans.empty();
  });
  b.current->loans.insert(view);
  return b.current->pixels.data();
}

size_t UiSessionSink::get_rgba_size(uint64_t display, std::optional<SessionId> view) {
  std::lock_guard lock(buffers_mutex_);
  auto it = buffers_.find(display);
  if (it == buffers_.end() || !it->second.current) return 0;
  const size_t size = it->second.current->pixels.size();
  if (view) it->second.told_sizes[*view] = size;
  return size;
}

void UiSessionSink::next_rgba(uint64_t display, std::optional<SessionId> view) {
  std::lock_guard lock(buffers_mutex_);
  auto it = buffers_.find(display);
  if (it == buffers_.end()) return;
  auto& b = it->second;
  b.valid = false;
  if (!view) return;
  end_loan(b, *view);
  if (!b.current && b.retired.empty()) buffers_.erase(it);
}

void UiSessionSink::end_loans(const SessionId& view) {
  std::lock_guard lock(buffers_mutex_);
  for (auto it = buffers_.begin(); it != buffers_.end();) {
    end_loan(it->second, view);
    it = !it->second.current && it->second.retired.empty() ? buffers_.erase(it) : std::next(it);
  }
}

void UiSessionSink::end_loan(RgbaBuffer& b, const SessionId& view) {
  b.told_sizes.erase(view);
  if (b.current) b.current->loans.erase(view);
  b.retired.remove_if([&](const std::shared_ptr<Slot>& s) {
    s->loans.erase(view);
    return s->loans.empty();
  });
}

void UiSessionSink::update_use_texture_render() {
  use_texture_render_.store(texture_render_option());
  std::lock_guard lock(buffers_mutex_);
  for (auto it = buffers_.begin(); it != buffers_.end();) {
    auto& b = it->second;
    if (b.current && !b.current->loans.empty()) b.retired.push_back(std::move(b.current));
    b.current.reset();
    b.valid = false;
    it = b.retired.empty() ? buffers_.erase(it) : std::next(it);
  }
}

size_t UiSessionSink::buffer_count(uint64_t display) const {
  std::lock_guard lock(buffers_mutex_);
  auto it = buffers_.find(display);
  if (it == buffers_.end()) return 0;
  return (it->second.current ? 1 : 0) + it->second.retired.size();
}

}  // namespace vantor::ui_session_interface
