#include "src/server/connection/session_services.h"

#include "src/clipboard/sync.h"
#include "src/clipboard_file/clipboard_file.h"

#include "libs/zqh_common/src/rate_limiter.h"
#include "src/client/audio_playback/audio_thread.h"
#include "src/server/connection/log.h"
#include "src/server/input_service/cursor_services.h"
#include "src/platform/linux/console_owner.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <systemd/sd-bus.h>

#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace vantor::server {

namespace asio = boost::asio;

namespace {

VoiceCallSender start_voice_call_playback() {
  auto playback = std::make_shared<client::AudioDecoderThread>();
  return [playback](VoiceCallItem item) {
    if (auto* format = std::get_if<zqh::AudioFormat>(&item)) {
      playback->send(client::decoder_message::AudioFormat{std::move(*format)});
    } else {
      playback->send(client::decoder_message::AudioFrame{std::move(std::get<zqh::AudioFrame>(item))});
    }
    return true;
  };
}

struct FreeC {
  void operator()(void* p) const { std::free(p); }
};
using CText = std::unique_ptr<char, FreeC>;

// The session's LockedHint from the login manager; false when it cannot be read.
bool session_locked(const char* session) {
  sd_bus* raw = nullptr;
  if (sd_bus_open_system(&raw) < 0) return false;
  std::unique_ptr<sd_bus, decltype(&sd_bus_unref)> bus(raw, sd_bus_unref);
  char* path_raw = nullptr;
  if (sd_bus_path_encode("/org/freedesktop/login1/session", session, &path_raw) < 0) return false;
  CText path(path_raw);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int locked = 0;
  const int r = sd_bus_get_property_trivial(bus.get(), "org.freedesktop.login1", path.get(),
                                            "org.freedesktop.login1.Session", "LockedHint", &error, 'b', &locked);
  sd_bus_error_free(&error);
  return r >= 0 && locked;
}

// The logon screen is the greeter (or a root session) being the active session of the first
// seat; a locked active session is the lock screen. No seat (a headless server): neither.
bool logind_at_logon_or_lock_screen() {
  const auto session = platform::active_seat0_session();
  if (!session) return false;
  if (session->uid == 0) return true;
  if (session->session_class == "greeter" || session->session_class == "lock-screen") return true;
  return session_locked(session->id.c_str());
}

zqh_common::Task<bool> run_check(std::function<bool()> check) { co_return check(); }

SessionServices defaults() {
  SessionServices s;
  s.update_clipboard = [](std::vector<zqh::Clipboard> entries, ClipboardSide side) {
    clipboard::update_clipboard(std::move(entries), side);
  };
  s.try_empty_clipboard_files = [](ClipboardSide side, int32_t conn_id) {
    clipboard::try_empty_clipboard_files(side, conn_id);
  };
  s.stop_file_clipboard = [](int32_t conn_id) { clipboard_file::stop_file_clipboard(conn_id); };
  s.new_voice_call_playback = start_voice_call_playback;
  s.lookup_cursor_data = [](uint64_t id) -> std::optional<zqh::CursorData> {
    if (auto cached = input_service::get_cached_cursor_message(id)) return (*cached)->cursor_data();
    return std::nullopt;
  };
  s.at_logon_or_lock_screen = logind_at_logon_or_lock_screen;
  return s;
}

}  // namespace

SessionServices& session_services() {
  static SessionServices services = defaults();
  return services;
}

zqh_common::Task<bool> check_logon_or_lock_screen() {
  static asio::thread_pool pool(1);
  static zqh_common::RateLimiter failure_log(std::chrono::seconds(60));
  auto check = session_services().at_logon_or_lock_screen;
  if (!check) co_return false;
  std::string failure;
  try {
    co_return co_await asio::co_spawn(pool.get_executor(), run_check(std::move(check)), asio::use_awaitable);
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (auto count = failure_log.check()) {
    conn_log()->error(zqh_common::RateLimiter::with_count("Failed to check the logon screen: " + failure, *count));
  }
  co_return false;
}

}  // namespace vantor::server
