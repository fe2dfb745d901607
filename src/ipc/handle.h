#pragma once

// The request handler of the main channel ("" of the "--server" process) and of "_service"
// (whose serve loop hands it only `SyncConfig`): `handle` answers one message on the
// connection it came from and returns to the serve loop, which reads the next. A request gets
// exactly one reply; tells and forms this side does not act on get none. It is the only place
// where another process reads or changes this process's configuration.
//
// Runs on the server's single-thread runtime; several connections' handlers interleave at
// their waits. Work that takes file locks (password, salt, synchronised configuration, grants,
// options) runs on a small blocking pool and is awaited. A reply that cannot be written is
// logged at debug level and dropped.
//
// Options and synchronised configuration writes restart what depends on them through
// `OptionChangeWatch`; other modules add their own reactions with `on_option_change`.

#include "src/ipc/connection.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vantor::ipc {

Task<void> handle(IpcConnection& conn, Data data);

// What a process-ending or process-wide request does, replaceable in tests.
struct ProcessHooks {
  // Starts a new instance of the application, detached; a failure is ignored.
  std::function<void()> relaunch;
  // Ends the application's own tasks before the exit.
  std::function<void()> terminate_app;
  // Ends the process with `status`; a test hook returns and the handler returns too.
  std::function<void(int status)> exit;
  // Hands the privacy-mode implementation chosen in the options to the privacy-mode service.
  std::function<void(const std::string& key)> set_privacy_impl_key;
};
ProcessHooks& process_hooks();

// A snapshot of the options whose change restarts network or audio services, taken before an
// options or configuration write; `release` compares and restarts what changed.
class OptionChangeWatch {
 public:
  OptionChangeWatch();
  void release();

  // Called with "audio-input" or "voice-call-input" when that option changed, after the
  // handler's own restart of the audio service. Registered once at start, before the server
  // runs; called on the server's thread.
  static void on_option_change(std::function<void(const std::string& key)> reaction);

 private:
  std::string stop_service_;
  std::vector<std::string> rendezvous_servers_;
  std::string audio_input_;
  std::string voice_call_input_;
  std::string allow_websocket_;
  std::string disable_udp_;
  std::string allow_insecure_tls_fallback_;
  std::string api_server_;
};

}  // namespace vantor::ipc
