#pragma once

// Video quality control of the controlled side: one controller shared by every connection and
// every video service. Inputs are each connection's requests and measured round trips and the
// frames each display sent; outputs are one frame rate for all displays and the quality ratio
// handed to the encoders, adapted to the network while adaptive bitrate is on.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "src/server/connection/conn_handle.h"

namespace vantor::server {

enum class QualityKind { Best, Balanced, Low, Custom };

struct Quality {
  QualityKind kind = QualityKind::Balanced;
  float custom_ratio = 0;  // Custom only

  // Best 1.5, Balanced 0.67, Low 0.5, Custom its own ratio.
  float ratio() const;
  // 2 Low, 3 Balanced, 4 Best; any other value is Custom with bits 8 to 19 / 50, in 0.2 … 40.
  static Quality from_request(int32_t value);
  bool operator==(const Quality&) const = default;
};

struct DisplayData {
  uint64_t send_counter = 0;  // frames sent since the last ratio adjustment
  bool support_changing_quality = false;
};

enum class SlowStart : uint8_t { Step0, Step1, Ended };

// One connection's record: its requests and its delay-based fps controller.
struct UserData {
  std::deque<uint32_t> recent_delays;  // at most 2, overdue answers included
  std::deque<uint32_t> delay_history;  // at most 20, for the base estimate
  std::optional<uint32_t> base_delay;
  std::optional<uint32_t> fps;
  std::optional<uint32_t> restore_fps;
  bool braked = false;
  uint32_t braked_fps = 0;
  uint64_t low_delay_count = 0;
  uint64_t increase_count = 0;
  uint64_t bad = 0;   // at most 3
  uint64_t good = 0;  // at most 3
  bool ratio_reduced = false;
  uint8_t ratio_reduced_age = 0;  // at most 2
  bool restored = false;
  uint8_t restored_age = 0;
  uint8_t timeouts = 0;
  uint8_t bad_since_cut = 0;  // at most 3
  SlowStart slow_start = SlowStart::Step0;
  std::optional<uint32_t> auto_adjust_fps;
  std::optional<uint32_t> custom_fps;
  std::optional<std::pair<int64_t, Quality>> quality;  // (ms since the epoch, quality)
  std::optional<std::chrono::steady_clock::time_point> opened;
  bool record = false;

  // The most fps this connection asked for, 1 … 120.
  uint32_t max_fps() const;
  // Whole-number average of the recent delays above the base; 150 without samples.
  uint32_t average_excess() const;
};

class VideoQoS {
 public:
  // Time comes from the process clock, "enable-abr" from the server options.
  VideoQoS();

  // Connections.
  void on_connection_open(ConnId id);
  void on_connection_close(ConnId id);
  void user_image_quality(ConnId id, int32_t value);
  void user_custom_fps(ConnId id, int64_t fps);
  void user_auto_adjust_fps(ConnId id, int64_t fps);
  void user_record(ConnId id, bool record);
  void user_network_delay(ConnId id, uint32_t delay_ms);
  void user_delay_response_elapsed(ConnId id, uint64_t elapsed_ms);

  // Video services.
  void new_display(const std::string& name);
  void remove_display(const std::string& name);
  void set_support_changing_quality(const std::string& name, bool support);
  void update_display_data(const std::string& name, uint64_t frames);
  // The frame interval: 1/fps for fps in 1 … 120, else 1/30 s.
  std::chrono::duration<double> spf() const;
  Quality latest_quality() const;
  bool any_user_recording() const;
  // Whether every display's encoder can change quality in place.
  bool all_displays_support_changing_quality() const;

  // State read and written by the video services (under the controller's mutex).
  uint32_t fps = 30;
  float ratio = 0.67f;
  uint32_t bitrate = 0;  // kbit/s
  bool abr = true;

  const std::map<ConnId, UserData>& users() const { return users_; }
  const std::map<std::string, DisplayData>& displays() const { return displays_; }

 private:
  void reset();
  void refresh_fps();
  void adjust_ratio(bool increase);
  float abr_floor() const;
  bool can_reduce() const;
  bool adjust_due() const;  // three whole seconds since the last adjustment

  std::chrono::steady_clock::time_point last_adjust_;
  std::map<ConnId, UserData> users_;
  std::map<std::string, DisplayData> displays_;
};

// The process-wide controller, created on first use; `f` runs under its mutex.
template <class F>
decltype(auto) with_video_qos(F&& f);

namespace qos_detail {
std::mutex& mutex();
VideoQoS& instance();
}  // namespace qos_detail

template <class F>
decltype(auto) with_video_qos(F&& f) {
  std::lock_guard lock(qos_detail::mutex());
  return std::forward<F>(f)(qos_detail::instance());
}

}  // namespace vantor::server
