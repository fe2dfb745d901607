#pragma once

// The session's sink as the user interface sees it: the views of one session (one per session
// id, each with its event stream, displays and texture renderer), the lent frame buffers and the
// peer's stored description. The session loop, the decoder threads, the API workers and the UI
// thread all call it.
//
// Frame lending: the decoder thread stores a display's picture by exchanging vectors with its
// buffer and tells the views; the UI borrows the pixels (`get_rgba`) without a lock and gives
// them back with `next_rgba`, which frees the slot for the next picture. A vector is handed back
// to the decoder for reuse only when no view holds it on loan any more: a loan of one view
// survives another view's `next_rgba` and a switch of the rendering path, so lent pixels are
// never written or freed while lent. Memory: one buffer per display plus the loans.
//
// Lock order: the registry's lock, then the view map, then a renderer's texture records; the
// buffer map and the stored description are never held while the view map is taken.

#include "proto/message.pb.h"
#include "src/client/session.h"
#include "src/ui_session_interface/event_to_ui.h"
#include "src/ui_session_interface/session_id.h"
#include "src/ui_session_interface/video_renderer.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <vector>

namespace vantor::ui_session_interface {

struct SessionView {
  std::optional<ui_ffi::PortSink> stream;
  std::vector<int32_t> displays;
  std::shared_ptr<VideoRenderer> renderer = std::make_shared<VideoRenderer>();
};
using ViewMap = std::map<SessionId, SessionView>;

class UiSessionSink : public client::SessionEventSink {
 public:
  UiSessionSink();

  // Posting: field values become JSON strings ("name" is set last); a view without a stream is
  // skipped and a refused post dropped.
  void push_event(const std::string& name, const nlohmann::json& fields) override;
  // `view` is a session id text; one that is not a UUID reaches every view.
  void push_event_to(const std::string& view, const std::string& name, const nlohmann::json& fields) override;
  void push_event_to(std::optional<SessionId> target, const std::string& name, const nlohmann::json& fields);
  // Values taken as given; with a target only that view, else every view not excluded.
  void push_event_json(const std::string& name, const nlohmann::json& fields, std::optional<SessionId> target,
                       const std::vector<SessionId>& excluded = {});

  void msgbox(const std::string& type, const std::string& title, const std::string& text, const std::string& link,
              bool retry) override;
  void on_rgba(int32_t display, grabix::RgbImage& image) override;
  void set_cursor_data(const client::DecodedCursor& cursor) override;
  void set_peer_info(const zqh::PeerInfo& info) override;
  // "sync_peer_hash_password_to_personal_ab" on the "main" window's event stream.
  void sync_peer_hash_password(const std::string& peer_id, const std::string& hash) override;
  // To every view, numbers and booleans kept.
  void handle_terminal_response(const zqh::TerminalResponse& response) override;
  // "follow_current_display", only while the session has at most one view.
  void follow_current_display(int32_t display) override;
  // Replaces the stored description's displays, then "sync_peer_info".
  void sync_peer_info(const google::protobuf::RepeatedPtrField<zqh::DisplayInfo>& displays) override;

  // Views.
  template <class F>
  decltype(auto) read_views(F&& f) const {
    std::shared_lock lock(views_mutex_);
    return std::forward<F>(f)(static_cast<const ViewMap&>(views_));
  }
  template <class F>
  decltype(auto) write_views(F&& f) {
    std::unique_lock lock(views_mutex_);
    return std::forward<F>(f)(views_);
  }
  size_t view_count() const override;
  bool has_view(const SessionId& id) const;

  // Lent frames. `view` is the borrower; null when nothing valid is stored, or when the view was
  // told another length than the stored picture's (it would wrap the pixels with that length).
  const uint8_t* get_rgba(const SessionId& view, uint64_t display);
  // The length of the display's pixels; with a view, remembered as what that view was told.
  size_t get_rgba_size(uint64_t display, std::optional<SessionId> view = std::nullopt);
  // Frees the slot of `display` for the next picture and ends the view's loan (none: only the
  // slot is freed).
  void next_rgba(uint64_t display, std::optional<SessionId> view = std::nullopt);
  // Ends every loan of a view that was closed: it gives nothing back any more.
  void end_loans(const SessionId& view);
  // Re-reads "use-texture-render" and drops the buffers (vectors on loan live until returned).
  void update_use_texture_render();
  bool use_texture_render() const { return use_texture_render_.load(); }
  // Vectors alive for `display`, current and lent (tests and benchmarks).
  size_t buffer_count(uint64_t display) const;

  std::optional<zqh::PeerInfo> peer_info() const;

 private:
  struct Slot {
    std::vector<uint8_t> pixels;
    std::set<SessionId> loans;
  };
  struct RgbaBuffer {
    std::shared_ptr<Slot> current;
    bool valid = false;
    std::list<std::shared_ptr<Slot>> retired;  // replaced while still lent
    std::map<SessionId, size_t> told_sizes;     // the length each view was last told
  };
  void post_all(const ui_ffi::Value& value, std::optional<SessionId> target, const std::vector<SessionId>& excluded);
  // Whether a view was told.
  bool post_rgba_notice(uint64_t display);
  // Under the buffer map's lock.
  static void end_loan(RgbaBuffer& buffer, const SessionId& view);

  mutable std::shared_mutex views_mutex_;
  ViewMap views_;
  mutable std::mutex buffers_mutex_;
  std::map<uint64_t, RgbaBuffer> buffers_;
  mutable std::shared_mutex peer_mutex_;
  std::optional<zqh::PeerInfo> peer_info_;
  std::atomic<bool> use_texture_render_{false};
};

// Compact JSON of `fields` plus "name"; field values become strings when `as_strings`.
std::string make_event_text(const std::string& name, const nlohmann::json& fields, bool as_strings);

}  // namespace vantor::ui_session_interface
