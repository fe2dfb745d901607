#pragma once

// The simulating half of the input hook: posts physical key, button, move and wheel events named
// in the hook's own key values through XTest, either on the calling thread's X connection
// (`simulate_event_hid`) or through a `SessionInjector` that keeps one of its own. Any thread; failures are
// counted per report site and logged at most every 5 seconds.

#include "libs/keytap/src/event.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace keytap {

// Written into every event `simulate_event_hid` posts (0 until the server sets it).
std::atomic<std::int64_t>& simulated_event_tag();

struct SimulateError {
  std::string message = "Could not simulate event";
};

std::optional<SimulateError> simulate_event_hid(const ListenerEventKind& kind);

enum class EventSourceState : std::uint8_t { Private, CombinedSessionState, HIDSystemState };
enum class TapLocation : std::uint8_t { HID, Session, AnnotatedSession };

class SessionInjector {
 public:
  // Nothing (with a report) when the display cannot be opened.
  static std::unique_ptr<SessionInjector> create(EventSourceState state, TapLocation location);
  ~SessionInjector();
  SessionInjector(const SessionInjector&) = delete;
  SessionInjector& operator=(const SessionInjector&) = delete;

  struct Impl;

 private:
  explicit SessionInjector(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend std::optional<SimulateError> post_simulated_event(SessionInjector&, const ListenerEventKind&);
};

std::optional<SimulateError> post_simulated_event(SessionInjector& injector, const ListenerEventKind& kind);

}  // namespace keytap
