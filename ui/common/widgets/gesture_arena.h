// The gesture arena of the remote image and the toolkit recognizers that compete in it. Raw
// pointer events (touch points, and mouse or trackpad presses only so that handlers can tell
// them apart) enter a `GestureDetector`; on a down every recognizer may take the pointer and
// join that pointer's arena, then the event and all later ones of the pointer are routed to the
// recognizers that track it. An arena is decided when all members but one withdraw, when one
// claims it, or by a sweep at the pointer's release (the first member wins), unless a member
// holds it until it releases it again. Timers run on the window's `UiClock`. GUI thread; a
// detector owns its recognizers and its arena.
#pragma once

#include <QPointF>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "ui/models/native_model/ui_clock.h"
#include "ui/models/pointer_kind.h"

namespace vantor::ui {

enum class PointerPhase { down, move, up, cancel };

// Movement a tap or a press tolerates before it counts as a drag, in logical pixels.
inline constexpr double kTouchSlop = 18;
// The longest pause between the taps of a double tap, and the farthest their presses lie apart.
inline constexpr Millis kDoubleTapTimeout{300};
inline constexpr double kDoubleTapSlop = 100;
// Before this the second press of a double tap is taken for a bounce of the first.
inline constexpr Millis kDoubleTapMinTime{40};
inline constexpr Millis kLongPressTimeout{500};
// A tap reports its down once it waited this long without losing its pointer.
inline constexpr Millis kPressTimeout{100};

struct PointerEvent {
  PointerPhase phase = PointerPhase::down;
  int pointer = 0;
  PointerKind kind = PointerKind::touch;
  QPointF position;       // global
  QPointF localPosition;  // in the detector
  QPointF delta;          // since the pointer's previous event
  int buttons = 1;        // of the down; primary is 1
  Millis timestamp{0};
};

struct TapDownDetails {
  QPointF globalPosition;
  QPointF localPosition;
  std::optional<PointerKind> kind;
};
using TapUpDetails = TapDownDetails;
struct DragStartDetails {
  QPointF globalPosition;
  QPointF localPosition;
  std::optional<PointerKind> kind;
};
struct DragUpdateDetails {
  QPointF globalPosition;
  QPointF delta;
  QPointF localPosition;
};
struct DragEndDetails {
  QPointF velocity;  // logical pixels per second
};
struct LongPressDownDetails {
  QPointF globalPosition;
  QPointF localPosition;
  std::optional<PointerKind> kind;
};
struct LongPressMoveUpdateDetails {
  QPointF globalPosition;
  QPointF localPosition;
};
struct ScaleStartDetails {
  QPointF focalPoint;
  QPointF localFocalPoint;
  int pointerCount = 0;
};
struct ScaleUpdateDetails {
  QPointF focalPoint;
  QPointF localFocalPoint;
  QPointF focalPointDelta;
  double scale = 1.0;
  int pointerCount = 0;
};
struct ScaleEndDetails {
  QPointF velocity;
  int pointerCount = 0;
};

enum class GestureDisposition { accepted, rejected };

class GestureArenaMember {
 public:
  virtual ~GestureArenaMember() = default;
  virtual void acceptGesture(int pointer) = 0;
  virtual void rejectGesture(int pointer) = 0;
};

class GestureArena;

// A member's place in one pointer's arena; resolving it after the arena was decided does nothing.
class ArenaEntry {
 public:
  ArenaEntry() = default;
  ArenaEntry(GestureArena* arena, int pointer, GestureArenaMember* member)
      : arena_(arena), pointer_(pointer), member_(member) {}
  void resolve(GestureDisposition disposition) const;

 private:
  GestureArena* arena_ = nullptr;
  int pointer_ = 0;
  GestureArenaMember* member_ = nullptr;
};

class GestureArena {
 public:
  ArenaEntry add(int pointer, GestureArenaMember* member);
  // No more members; decides when one member is left or one claimed it already.
  void close(int pointer);
  // Decides for the first member unless the arena is held.
  void sweep(int pointer);
  void hold(int pointer);
  // Ends a hold, running the sweep that waited for it.
  void release(int pointer);
  void resolve(int pointer, GestureArenaMember* member, GestureDisposition disposition);
  bool has(int pointer) const { return arenas_.count(pointer) != 0; }

 private:
  struct Arena {
    std::vector<GestureArenaMember*> members;
    bool open = true;
    bool held = false;
    bool pendingSweep = false;
    GestureArenaMember* eagerWinner = nullptr;
  };
  void tryResolve(int pointer);
  void resolveInFavorOf(int pointer, GestureArenaMember* member);

  std::map<int, Arena> arenas_;
};

// Where a pointer's events go; a route removed while an event is routed misses that event.
class PointerRouter {
 public:
  using Route = std::function<void(const PointerEvent&)>;
  void addRoute(int pointer, const void* owner, Route route);
  void removeRoute(int pointer, const void* owner);
  void route(const PointerEvent& event);

 private:
  std::map<int, std::vector<std::pair<const void*, std::shared_ptr<Route>>>> routes_;
};

struct GestureBinding {
  explicit GestureBinding(UiClock& clock) : clock(clock) {}
  UiClock& clock;
  GestureArena arena;
  PointerRouter router;
};

// The pointer-down that a tap tracker saw, with its route into the recognizer.
class TapTracker {
 public:
  TapTracker(GestureBinding& binding, const PointerEvent& down, ArenaEntry entry);
  ~TapTracker();
  TapTracker(const TapTracker&) = delete;
  TapTracker& operator=(const TapTracker&) = delete;

  void startTrackingPointer(PointerRouter::Route route);
  void stopTrackingPointer();
  bool isWithinGlobalTolerance(const PointerEvent& event, double tolerance) const;
  bool hasElapsedMinTime() const { return !minTime_.active(); }
  bool hasSameButton(const PointerEvent& event) const { return event.buttons == initialButtons; }

  const int pointer;
  const ArenaEntry entry;
  const QPointF initialPosition;
  const int initialButtons;

 private:
  GestureBinding& binding_;
  UiTimer minTime_;
  bool tracking_ = false;
};

class GestureRecognizer : public GestureArenaMember {
 public:
  explicit GestureRecognizer(GestureBinding& binding) : binding_(binding) {}
  void addPointer(const PointerEvent& down) {
    if (isPointerAllowed(down)) addAllowedPointer(down);
  }
  virtual bool isPointerAllowed(const PointerEvent& down) const;
  virtual void addAllowedPointer(const PointerEvent& down) = 0;
  void acceptGesture(int) override {}
  void rejectGesture(int) override {}
  virtual void dispose() {}

 protected:
  GestureBinding& binding_;
};

// A recognizer that keeps a tap tracker for each pointer it took.
class TapTrackingRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;

 protected:
  virtual void handleTrackedEvent(const std::shared_ptr<TapTracker>& tracker, const PointerEvent& event) = 0;
  // Joins the pointer's arena and routes its events to `handleTrackedEvent`.
  std::shared_ptr<TapTracker> track(const PointerEvent& down);
  std::shared_ptr<TapTracker> trackerOf(int pointer) const;
  // Over a copy, so `visit` may drop trackers.
  template <class Visit>
  void forEachTracker(Visit visit) const {
    const std::map<int, std::shared_ptr<TapTracker>> trackers = trackers_;
    for (const auto& entry : trackers) visit(entry.second);
  }

  std::map<int, std::shared_ptr<TapTracker>> trackers_;
};

// A recognizer that follows its pointers from their downs to their ups as one sequence.
class OneSequenceGestureRecognizer : public GestureRecognizer {
 public:
  using GestureRecognizer::GestureRecognizer;
  ~OneSequenceGestureRecognizer() override;
  void dispose() override;

 protected:
  virtual void handleEvent(const PointerEvent& event) = 0;
  virtual void didStopTrackingLastPointer(int pointer) = 0;
  void startTrackingPointer(int pointer);
  void stopTrackingPointer(int pointer);
  void stopTrackingIfPointerNoLongerDown(const PointerEvent& event);
  // Every arena entry of the sequence.
  void resolve(GestureDisposition disposition);
  void resolvePointer(int pointer, GestureDisposition disposition);

 private:
  std::map<int, ArenaEntry> entries_;
  std::set<int> tracked_;
};

// One primary pointer, a deadline, and how far the pointer may move before and after winning.
class PrimaryPointerGestureRecognizer : public OneSequenceGestureRecognizer {
 public:
  enum class State { ready, possible, defunct };
  PrimaryPointerGestureRecognizer(GestureBinding& binding, std::optional<Millis> deadline,
                                  std::optional<double> postAcceptSlop);
  void addAllowedPointer(const PointerEvent& down) override;
  void acceptGesture(int pointer) override;
  void rejectGesture(int pointer) override;
  State state() const { return state_; }

 protected:
  virtual void handlePrimaryPointer(const PointerEvent& event) = 0;
  virtual void didExceedDeadline() {}
  void handleEvent(const PointerEvent& event) override;
  void didStopTrackingLastPointer(int pointer) override;
  std::optional<int> primaryPointer_;
  bool gestureAccepted_ = false;

 private:
  std::optional<Millis> deadline_;
  std::optional<double> postAcceptSlop_;
  State state_ = State::ready;
  QPointF initialPosition_;
  UiTimer timer_;
};

class TapGestureRecognizer : public PrimaryPointerGestureRecognizer {
 public:
  explicit TapGestureRecognizer(GestureBinding& binding);
  bool isPointerAllowed(const PointerEvent& down) const override;
  void addAllowedPointer(const PointerEvent& down) override;
  void acceptGesture(int pointer) override;
  void rejectGesture(int pointer) override;

  std::function<void(const TapDownDetails&)> onTapDown;
  std::function<void(const TapUpDetails&)> onTapUp;
  std::function<void()> onTap;

 protected:
  void handlePrimaryPointer(const PointerEvent& event) override;
  void didExceedDeadline() override { checkDown(); }

 private:
  void checkDown();
  void checkUp();
  void reset();

  std::optional<PointerEvent> down_, up_;
  bool sentTapDown_ = false;
  bool wonArena_ = false;
};

class DoubleTapGestureRecognizer : public TapTrackingRecognizer {
 public:
  using TapTrackingRecognizer::TapTrackingRecognizer;
  ~DoubleTapGestureRecognizer() override { reset(); }
  bool isPointerAllowed(const PointerEvent& down) const override;
  void addAllowedPointer(const PointerEvent& down) override;
  void rejectGesture(int pointer) override;
  void dispose() override { reset(); }

  std::function<void(const TapDownDetails&)> onDoubleTapDown;
  std::function<void()> onDoubleTap;

 private:
  void trackTap(const PointerEvent& down);
  void handleTrackedEvent(const std::shared_ptr<TapTracker>& tracker, const PointerEvent& event) override;
  void registerFirstTap(std::shared_ptr<TapTracker> tracker);
  void registerSecondTap(std::shared_ptr<TapTracker> tracker);
  void reject(std::shared_ptr<TapTracker> tracker);
  void reset();
  void clearTrackers();

  std::shared_ptr<TapTracker> firstTap_;
  UiTimer doubleTapTimer_;
};

class LongPressGestureRecognizer : public PrimaryPointerGestureRecognizer {
 public:
  explicit LongPressGestureRecognizer(GestureBinding& binding, Millis duration = kLongPressTimeout);
  bool isPointerAllowed(const PointerEvent& down) const override;
  void acceptGesture(int) override {}
  void rejectGesture(int pointer) override;

  std::function<void(const LongPressDownDetails&)> onLongPressDown;
  std::function<void()> onLongPress;
  std::function<void(const LongPressMoveUpdateDetails&)> onLongPressMoveUpdate;
  std::function<void()> onLongPressUp;

 protected:
  void handlePrimaryPointer(const PointerEvent& event) override;
  void didExceedDeadline() override;

 private:
  bool longPressAccepted_ = false;
};

// Any number of pointers: their focal point, and their spread against the spread at the last
// change of the pointer set. Starts once the focal point or the spread moved past the slop.
class ScaleGestureRecognizer : public OneSequenceGestureRecognizer {
 public:
  using OneSequenceGestureRecognizer::OneSequenceGestureRecognizer;
  void addAllowedPointer(const PointerEvent& down) override;
  void acceptGesture(int pointer) override;
  void rejectGesture(int pointer) override;

  std::function<void(const ScaleStartDetails&)> onStart;
  std::function<void(const ScaleUpdateDetails&)> onUpdate;
  std::function<void(const ScaleEndDetails&)> onEnd;

 protected:
  void handleEvent(const PointerEvent& event) override;
  void didStopTrackingLastPointer(int pointer) override;

 private:
  enum class State { ready, possible, accepted, started };
  void update();
  void reconfigure();
  void advance(bool shouldStartIfAccepted);
  void dispatchStart();

  State state_ = State::ready;
  std::map<int, QPointF> positions_, localPositions_;
  QPointF focal_, localFocal_, previousFocal_, initialFocal_;
  double span_ = 0, initialSpan_ = 0;
  QPointF velocity_;
  Millis lastMoveAt_{0};
};

// Feeds pointer events into the recognizers it owns, in their order of installation.
class GestureDetector {
 public:
  explicit GestureDetector(UiClock& clock) : binding_(clock) {}
  ~GestureDetector();
  GestureBinding& binding() { return binding_; }
  template <class Recognizer>
  Recognizer& install() {
    auto made = std::make_unique<Recognizer>(binding_);
    Recognizer& out = *made;
    recognizers_.push_back(std::move(made));
    return out;
  }
  void dispatch(const PointerEvent& event);

 private:
  GestureBinding binding_;
  std::vector<std::unique_ptr<GestureRecognizer>> recognizers_;
};

}  // namespace vantor::ui
