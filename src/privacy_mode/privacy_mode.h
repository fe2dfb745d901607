#pragma once

// The process-wide privacy-mode service as connections see it: whether an implementation
// exists, who owns privacy mode, and turning it on and off for a connection. The platform
// implementation plugs in behind `Backend`; without one this machine reports none.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace vantor::privacy_mode {

// The key of this machine's one implementation, as peers and the UI name it, and the
// translation key of its description.
inline constexpr const char* kDefaultImplKey = "privacy_mode_impl_macos";
inline constexpr const char* kDefaultImplTipKey = "privacy_mode_impl_macos_tip";

struct TurnResult {
  enum Kind { Done, Failed, NoImplementation } kind = NoImplementation;
  bool on = false;    // for Done after a turn-on: whether it is on now
  std::string error;  // for Failed
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual bool is_supported() const = 0;
  virtual bool is_in_privacy_mode() const = 0;
  virtual std::optional<std::string> current_impl_key() const = 0;
  virtual bool is_current_impl(const std::string& key) const = 0;
  virtual std::optional<int32_t> owner() const = 0;
  virtual TurnResult turn_on(const std::string& key, int32_t conn_id) = 0;
  virtual TurnResult turn_off(int32_t conn_id) = 0;
  // The connection ended: privacy mode it owns is turned off, and it owns it no more also when
  // turning off failed, since nobody is left to try again.
  virtual void owner_ended(int32_t conn_id) = 0;
  // Asks every other authorised remote-desktop connection to close.
  virtual void close_connections(int32_t except_conn_id) = 0;
};

void set_backend(std::shared_ptr<Backend> backend);
// The installed backend, or one that supports nothing.
std::shared_ptr<Backend> backend();

// Turns privacy mode off when `conn_id` owns it, before that connection's end locks the screen;
// a failure is only logged.
void privacy_mode_off_before_lock(int32_t conn_id);

}  // namespace vantor::privacy_mode
