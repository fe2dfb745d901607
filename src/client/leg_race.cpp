#include "src/client/leg_race.h"

#include "libs/zqh_common/src/async/clock.h"
#include "libs/zqh_common/src/async/timeout.h"
#include "src/client/log.h"

namespace vantor::client {

using zqh_common::Error;
using zqh_common::Task;

namespace {

struct LegEvent {
  bool primary = false;
  std::shared_ptr<LegResult> result;
};

Task<void> run_leg(Leg leg, std::shared_ptr<zqh_common::Channel<LegEvent>> events, bool primary) {
  auto result = std::make_shared<LegResult>(co_await leg());
  events->try_send(boost::system::error_code{}, LegEvent{primary, std::move(result)});
}

// Runs every leg in `scope`, each reporting to `events`; the scope's end cancels the losers.
class LegRunner {
 public:
  LegRunner(zqh_common::Executor ex, size_t legs)
      : scope_(ex), events_(std::make_shared<zqh_common::Channel<LegEvent>>(ex, legs + 1)) {}

  void start(Leg leg, bool primary) {
    scope_.spawn(run_leg(std::move(leg), events_, primary));
  }
  Task<LegEvent> next() { co_return co_await events_->async_receive(boost::asio::use_awaitable); }

 private:
  zqh_common::TaskScope scope_;
  std::shared_ptr<zqh_common::Channel<LegEvent>> events_;
};

}  // namespace

Task<LegResult> first_success(std::vector<Leg> legs) {
  if (legs.empty()) co_return Error::other("no connection leg");
  LegRunner runner(co_await boost::asio::this_coro::executor, legs.size());
  size_t pending = legs.size();
  for (auto& leg : legs) runner.start(std::move(leg), false);
  for (;;) {
    LegEvent event = co_await runner.next();
    if (*event.result || --pending == 0) co_return std::move(*event.result);
  }
}

Task<LegResult> race_with_fallback(std::optional<Leg> primary, std::vector<Leg> fallback, uint64_t delay_ms) {
  if (!primary && fallback.empty()) co_return Error::other("no connection leg");
  LegRunner runner(co_await boost::asio::this_coro::executor, fallback.size() + 1);
  const bool had_fallback = !fallback.empty();
  bool primary_running = primary.has_value();
  size_t fallback_pending = fallback.size();
  if (primary) runner.start(std::move(*primary), true);
  for (auto& leg : fallback) runner.start(std::move(leg), false);

  std::optional<LegStream> held;
  zqh_common::Clock::TimePoint held_until{};
  std::optional<Error> primary_error, fallback_error;
  for (;;) {
    LegEvent event;
    if (held) {
      const auto now = zqh_common::clock().now();
      if (now >= held_until) co_return std::move(*held);
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(held_until - now).count();
      auto next = co_await zqh_common::timeout(static_cast<uint64_t>(left), runner.next());
      if (!next) co_return std::move(*held);
      event = std::move(*next);
    } else {
      event = co_await runner.next();
    }
    if (event.primary) {
      primary_running = false;
    } else {
      --fallback_pending;
    }
    const bool fallback_running = fallback_pending > 0;
    LegResult& result = *event.result;
    if (result) {
      if (result->direct) co_return std::move(result);
      const bool others_running = event.primary ? fallback_running : (primary_running || fallback_running);
      if (!others_running) co_return std::move(result);
      if (!held) {
        held = std::move(*result);
        held_until = zqh_common::clock().now() + std::chrono::milliseconds(delay_ms);
      }
      continue;
    }
    // A fallback leg failing is the fallback side failing only when it was its last leg.
    if (!event.primary && fallback_running) continue;
    Error error = std::move(result).error();
    const bool other_running = event.primary ? fallback_running : primary_running;
    if (other_running) {
      (event.primary ? primary_error : fallback_error) = std::move(error);
      continue;
    }
    if (held) co_return std::move(*held);
    if (event.primary && fallback_error) {
      client_log()->warn("fallback leg also failed: {}", fallback_error->message);
      co_return error;
    }
    if (!event.primary && primary_error) {
      client_log()->warn("WebRTC leg also failed: {}", primary_error->message);
      co_return error;
    }
    if (event.primary && !had_fallback) co_return Error::other("WebRTC failed: " + error.message);
    co_return error;
  }
}

}  // namespace vantor::client
