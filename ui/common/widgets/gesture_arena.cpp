#include "ui/common/widgets/gesture_arena.h"

#include <QLineF>

#include <algorithm>

namespace vantor::ui {
namespace {

double distance(QPointF a, QPointF b) { return QLineF(a, b).length(); }

}  // namespace

void ArenaEntry::resolve(GestureDisposition disposition) const {
  if (arena_) arena_->resolve(pointer_, member_, disposition);
}

ArenaEntry GestureArena::add(int pointer, GestureArenaMember* member) {
  arenas_[pointer].members.push_back(member);
  return ArenaEntry(this, pointer, member);
}

void GestureArena::close(int pointer) {
  auto found = arenas_.find(pointer);
  if (found == arenas_.end()) return;
  found->second.open = false;
  tryResolve(pointer);
}

void GestureArena::sweep(int pointer) {
  auto found = arenas_.find(pointer);
  if (found == arenas_.end()) return;
  if (found->second.held) {
    found->second.pendingSweep = true;
    return;
  }
  const std::vector<GestureArenaMember*> members = found->second.members;
  arenas_.erase(found);
  if (members.empty()) return;
  members.front()->acceptGesture(pointer);
  for (size_t i = 1; i < members.size(); ++i) members[i]->rejectGesture(pointer);
}

void GestureArena::hold(int pointer) {
  auto found = arenas_.find(pointer);
  if (found != arenas_.end()) found->second.held = true;
}

void GestureArena::release(int pointer) {
  auto found = arenas_.find(pointer);
  if (found == arenas_.end()) return;
  found->second.held = false;
  if (found->second.pendingSweep) sweep(pointer);
}

void GestureArena::resolve(int pointer, GestureArenaMember* member, GestureDisposition disposition) {
  auto found = arenas_.find(pointer);
  if (found == arenas_.end()) return;
  Arena& arena = found->second;
  if (disposition == GestureDisposition::rejected) {
    auto at = std::find(arena.members.begin(), arena.members.end(), member);
    if (at == arena.members.end()) return;
    arena.members.erase(at);
    if (arena.eagerWinner == member) arena.eagerWinner = nullptr;
    member->rejectGesture(pointer);
    if (!arena.open) tryResolve(pointer);
  } else if (arena.open) {
    if (!arena.eagerWinner) arena.eagerWinner = member;
  } else {
    resolveInFavorOf(pointer, member);
  }
}

void GestureArena::tryResolve(int pointer) {
  auto found = arenas_.find(pointer);
  if (found == arenas_.end()) return;
  Arena& arena = found->second;
  if (arena.members.empty()) {
    arenas_.erase(found);
  } else if (arena.members.size() == 1) {
    GestureArenaMember* winner = arena.members.front();
    arenas_.erase(found);
    winner->acceptGesture(pointer);
  } else if (arena.eagerWinner) {
    resolveInFavorOf(pointer, arena.eagerWinner);
  }
}

void GestureArena::resolveInFavorOf(int pointer, GestureArenaMember* member) {
  auto found = arenas_.find(pointer);
  if (found == arenas_.end()) return;
  const std::vector<GestureArenaMember*> members = found->second.members;
  arenas_.erase(found);
  for (GestureArenaMember* other : members) {
    if (other != member) other->rejectGesture(pointer);
  }
  member->acceptGesture(pointer);
}

void PointerRouter::addRoute(int pointer, const void* owner, Route route) {
  routes_[pointer].emplace_back(owner, std::make_shared<Route>(std::move(route)));
}

void PointerRouter::removeRoute(int pointer, const void* owner) {
  auto found = routes_.find(pointer);
  if (found == routes_.end()) return;
  std::erase_if(found->second, [owner](const auto& route) { return route.first == owner; });
  if (found->second.empty()) routes_.erase(found);
}

void PointerRouter::route(const PointerEvent& event) {
  auto found = routes_.find(event.pointer);
  if (found == routes_.end()) return;
  const auto routes = found->second;
  for (const auto& [owner, route] : routes) {
    auto now = routes_.find(event.pointer);
    if (now == routes_.end()) return;
    const bool present = std::any_of(now->second.begin(), now->second.end(),
                                     [&route](const auto& held) { return held.second == route; });
    if (present) (*route)(event);
  }
}

TapTracker::TapTracker(GestureBinding& binding, const PointerEvent& down, ArenaEntry entry)
    : pointer(down.pointer),
      entry(entry),
      initialPosition(down.position),
      initialButtons(down.buttons),
      binding_(binding),
      minTime_(binding.clock.startTimer(kDoubleTapMinTime, false, [] {})) {}

TapTracker::~TapTracker() { stopTrackingPointer(); }

void TapTracker::startTrackingPointer(PointerRouter::Route route) {
  if (tracking_) return;
  tracking_ = true;
  binding_.router.addRoute(pointer, this, std::move(route));
}

void TapTracker::stopTrackingPointer() {
  if (!tracking_) return;
  tracking_ = false;
  binding_.router.removeRoute(pointer, this);
}

bool TapTracker::isWithinGlobalTolerance(const PointerEvent& event, double tolerance) const {
  return distance(event.position, initialPosition) <= tolerance;
}

bool GestureRecognizer::isPointerAllowed(const PointerEvent&) const { return true; }

std::shared_ptr<TapTracker> TapTrackingRecognizer::track(const PointerEvent& down) {
  auto tracker = std::make_shared<TapTracker>(binding_, down, binding_.arena.add(down.pointer, this));
  trackers_[down.pointer] = tracker;
  tracker->startTrackingPointer([this](const PointerEvent& event) {
    if (std::shared_ptr<TapTracker> tracked = trackerOf(event.pointer)) handleTrackedEvent(tracked, event);
  });
  return tracker;
}

std::shared_ptr<TapTracker> TapTrackingRecognizer::trackerOf(int pointer) const {
  auto found = trackers_.find(pointer);
  return found != trackers_.end() ? found->second : nullptr;
}

OneSequenceGestureRecognizer::~OneSequenceGestureRecognizer() {
  for (int pointer : tracked_) binding_.router.removeRoute(pointer, this);
}

void OneSequenceGestureRecognizer::dispose() {
  resolve(GestureDisposition::rejected);
  for (int pointer : tracked_) binding_.router.removeRoute(pointer, this);
  tracked_.clear();
}

void OneSequenceGestureRecognizer::startTrackingPointer(int pointer) {
  binding_.router.addRoute(pointer, this, [this](const PointerEvent& event) { handleEvent(event); });
  tracked_.insert(pointer);
  entries_[pointer] = binding_.arena.add(pointer, this);
}

void OneSequenceGestureRecognizer::stopTrackingPointer(int pointer) {
  if (!tracked_.erase(pointer)) return;
  binding_.router.removeRoute(pointer, this);
  if (tracked_.empty()) didStopTrackingLastPointer(pointer);
}

void OneSequenceGestureRecognizer::stopTrackingIfPointerNoLongerDown(const PointerEvent& event) {
  if (event.phase == PointerPhase::up || event.phase == PointerPhase::cancel) stopTrackingPointer(event.pointer);
}

void OneSequenceGestureRecognizer::resolve(GestureDisposition disposition) {
  const std::map<int, ArenaEntry> entries = std::exchange(entries_, {});
  for (const auto& [pointer, entry] : entries) entry.resolve(disposition);
}

void OneSequenceGestureRecognizer::resolvePointer(int pointer, GestureDisposition disposition) {
  auto found = entries_.find(pointer);
  if (found == entries_.end()) return;
  const ArenaEntry entry = found->second;
  entries_.erase(found);
  entry.resolve(disposition);
}

PrimaryPointerGestureRecognizer::PrimaryPointerGestureRecognizer(GestureBinding& binding,
                                                                 std::optional<Millis> deadline,
                                                                 std::optional<double> postAcceptSlop)
    : OneSequenceGestureRecognizer(binding), deadline_(deadline), postAcceptSlop_(postAcceptSlop) {}

void PrimaryPointerGestureRecognizer::addAllowedPointer(const PointerEvent& down) {
  startTrackingPointer(down.pointer);
  if (state_ != State::ready) return;
  state_ = State::possible;
  primaryPointer_ = down.pointer;
  initialPosition_ = down.position;
  gestureAccepted_ = false;
  if (deadline_) timer_ = binding_.clock.startTimer(*deadline_, false, [this] { didExceedDeadline(); });
}

void PrimaryPointerGestureRecognizer::handleEvent(const PointerEvent& event) {
  if (state_ == State::possible && event.pointer == primaryPointer_) {
    const double moved = distance(event.position, initialPosition_);
    const bool pastSlop = gestureAccepted_ ? postAcceptSlop_ && moved > *postAcceptSlop_ : moved > kTouchSlop;
    if (event.phase == PointerPhase::move && pastSlop) {
      resolve(GestureDisposition::rejected);
      stopTrackingPointer(*primaryPointer_);
    } else {
      handlePrimaryPointer(event);
    }
  }
  stopTrackingIfPointerNoLongerDown(event);
}

void PrimaryPointerGestureRecognizer::acceptGesture(int pointer) {
  if (pointer != primaryPointer_) return;
  timer_.stop();
  gestureAccepted_ = true;
}

void PrimaryPointerGestureRecognizer::rejectGesture(int pointer) {
  if (pointer != primaryPointer_ || state_ != State::possible) return;
  timer_.stop();
  state_ = State::defunct;
}

void PrimaryPointerGestureRecognizer::didStopTrackingLastPointer(int) {
  timer_.stop();
  state_ = State::ready;
}

TapGestureRecognizer::TapGestureRecognizer(GestureBinding& binding)
    : PrimaryPointerGestureRecognizer(binding, kPressTimeout, kTouchSlop) {}

bool TapGestureRecognizer::isPointerAllowed(const PointerEvent& down) const {
  return down.buttons == 1 && (onTapDown || onTapUp || onTap);
}

void TapGestureRecognizer::addAllowedPointer(const PointerEvent& down) {
  if (state() == State::ready) {
    if (down_ && up_) reset();
    down_ = down;
  }
  PrimaryPointerGestureRecognizer::addAllowedPointer(down);
}

void TapGestureRecognizer::handlePrimaryPointer(const PointerEvent& event) {
  if (event.phase == PointerPhase::up) {
    up_ = event;
    checkUp();
  } else if (event.phase == PointerPhase::cancel) {
    resolve(GestureDisposition::rejected);
    reset();
  }
}

void TapGestureRecognizer::acceptGesture(int pointer) {
  PrimaryPointerGestureRecognizer::acceptGesture(pointer);
  if (pointer != primaryPointer_) return;
  checkDown();
  wonArena_ = true;
  checkUp();
}

void TapGestureRecognizer::rejectGesture(int pointer) {
  PrimaryPointerGestureRecognizer::rejectGesture(pointer);
  if (pointer == primaryPointer_) reset();
}

void TapGestureRecognizer::checkDown() {
  if (sentTapDown_ || !down_) return;
  sentTapDown_ = true;
  if (onTapDown) onTapDown({down_->position, down_->localPosition, down_->kind});
}

void TapGestureRecognizer::checkUp() {
  if (!wonArena_ || !up_) return;
  const PointerEvent up = *up_;
  const std::optional<PointerKind> kind = down_ ? std::optional(down_->kind) : std::nullopt;
  reset();
  if (onTapUp) onTapUp({up.position, up.localPosition, kind});
  if (onTap) onTap();
}

void TapGestureRecognizer::reset() {
  sentTapDown_ = false;
  wonArena_ = false;
  down_.reset();
  up_.reset();
}

bool DoubleTapGestureRecognizer::isPointerAllowed(const PointerEvent& down) const {
  if (!firstTap_ && down.buttons != 1) return false;
  return (onDoubleTapDown || onDoubleTap) && GestureRecognizer::isPointerAllowed(down);
}

void DoubleTapGestureRecognizer::addAllowedPointer(const PointerEvent& down) {
  if (firstTap_) {
    if (!firstTap_->isWithinGlobalTolerance(down, kDoubleTapSlop)) return;
    if (!firstTap_->hasElapsedMinTime() || !firstTap_->hasSameButton(down)) {
      reset();
    } else if (onDoubleTapDown) {
      onDoubleTapDown({down.position, down.localPosition, down.kind});
    }
  }
  trackTap(down);
}

void DoubleTapGestureRecognizer::trackTap(const PointerEvent& down) {
  doubleTapTimer_.stop();
  track(down);
}

void DoubleTapGestureRecognizer::handleTrackedEvent(const std::shared_ptr<TapTracker>& tracker,
                                                    const PointerEvent& event) {
  if (event.phase == PointerPhase::up) {
    if (!firstTap_) {
      registerFirstTap(tracker);
    } else {
      registerSecondTap(tracker);
    }
  } else if (event.phase == PointerPhase::move) {
    if (!tracker->isWithinGlobalTolerance(event, kTouchSlop)) reject(tracker);
  } else if (event.phase == PointerPhase::cancel) {
    reject(tracker);
  }
}

void DoubleTapGestureRecognizer::rejectGesture(int pointer) {
  std::shared_ptr<TapTracker> tracker = trackerOf(pointer);
  if (!tracker && firstTap_ && firstTap_->pointer == pointer) tracker = firstTap_;
  if (tracker) reject(tracker);
}

void DoubleTapGestureRecognizer::reject(std::shared_ptr<TapTracker> tracker) {
  trackers_.erase(tracker->pointer);
  tracker->entry.resolve(GestureDisposition::rejected);
  tracker->stopTrackingPointer();
  if (firstTap_ && (tracker == firstTap_ || trackers_.empty())) reset();
}

void DoubleTapGestureRecognizer::reset() {
  doubleTapTimer_.stop();
  if (std::shared_ptr<TapTracker> first = std::exchange(firstTap_, nullptr)) {
    reject(first);
    binding_.arena.release(first->pointer);
  }
  clearTrackers();
}

void DoubleTapGestureRecognizer::registerFirstTap(std::shared_ptr<TapTracker> tracker) {
  doubleTapTimer_ = binding_.clock.startTimer(kDoubleTapTimeout, false, [this] { reset(); });
  binding_.arena.hold(tracker->pointer);
  tracker->stopTrackingPointer();
  trackers_.erase(tracker->pointer);
  clearTrackers();
  firstTap_ = tracker;
}

void DoubleTapGestureRecognizer::registerSecondTap(std::shared_ptr<TapTracker> tracker) {
  firstTap_->entry.resolve(GestureDisposition::accepted);
  tracker->entry.resolve(GestureDisposition::accepted);
  tracker->stopTrackingPointer();
  trackers_.erase(tracker->pointer);
  if (onDoubleTap) onDoubleTap();
  reset();
}

void DoubleTapGestureRecognizer::clearTrackers() {
  forEachTracker([this](const std::shared_ptr<TapTracker>& tracker) { reject(tracker); });
}

LongPressGestureRecognizer::LongPressGestureRecognizer(GestureBinding& binding, Millis duration)
    : PrimaryPointerGestureRecognizer(binding, duration, std::nullopt) {}

bool LongPressGestureRecognizer::isPointerAllowed(const PointerEvent& down) const {
  return down.buttons == 1 && (onLongPressDown || onLongPress || onLongPressMoveUpdate || onLongPressUp);
}

void LongPressGestureRecognizer::handlePrimaryPointer(const PointerEvent& event) {
  switch (event.phase) {
    case PointerPhase::down:
      longPressAccepted_ = false;
      if (onLongPressDown) onLongPressDown({event.position, event.localPosition, event.kind});
      break;
    case PointerPhase::move:
      if (longPressAccepted_ && onLongPressMoveUpdate) onLongPressMoveUpdate({event.position, event.localPosition});
      break;
    case PointerPhase::up:
      if (longPressAccepted_) {
        longPressAccepted_ = false;
        if (onLongPressUp) onLongPressUp();
      } else {
        resolve(GestureDisposition::rejected);
      }
      break;
    case PointerPhase::cancel:
      longPressAccepted_ = false;
      resolve(GestureDisposition::rejected);
      break;
  }
}

void LongPressGestureRecognizer::didExceedDeadline() {
  resolve(GestureDisposition::accepted);
  longPressAccepted_ = true;
  if (primaryPointer_) PrimaryPointerGestureRecognizer::acceptGesture(*primaryPointer_);
  if (onLongPress) onLongPress();
}

void LongPressGestureRecognizer::rejectGesture(int pointer) {
  PrimaryPointerGestureRecognizer::rejectGesture(pointer);
  if (pointer == primaryPointer_) longPressAccepted_ = false;
}

void ScaleGestureRecognizer::addAllowedPointer(const PointerEvent& down) {
  startTrackingPointer(down.pointer);
  positions_[down.pointer] = down.position;
  localPositions_[down.pointer] = down.localPosition;
  if (state_ == State::ready) {
    state_ = State::possible;
    span_ = initialSpan_ = 0;
  }
}

void ScaleGestureRecognizer::handleEvent(const PointerEvent& event) {
  bool changed = true;
  bool shouldStart = false;
  switch (event.phase) {
    case PointerPhase::move:
      if (event.timestamp > lastMoveAt_ && positions_.size() == 1)
        velocity_ = (event.position - positions_[event.pointer]) * 1000.0 / double((event.timestamp - lastMoveAt_).count());
      lastMoveAt_ = event.timestamp;
      positions_[event.pointer] = event.position;
      localPositions_[event.pointer] = event.localPosition;
      changed = false;
      shouldStart = true;
      break;
    case PointerPhase::down:
      positions_[event.pointer] = event.position;
      localPositions_[event.pointer] = event.localPosition;
      break;
    case PointerPhase::up:
    case PointerPhase::cancel:
      positions_.erase(event.pointer);
      localPositions_.erase(event.pointer);
      break;
  }
  update();
  if (changed) reconfigure();
  advance(shouldStart);
  stopTrackingIfPointerNoLongerDown(event);
}

void ScaleGestureRecognizer::update() {
  previousFocal_ = focal_;
  QPointF sum, localSum;
  for (const auto& [pointer, at] : positions_) sum += at;
  for (const auto& [pointer, at] : localPositions_) localSum += at;
  const double count = double(positions_.size());
  focal_ = count > 0 ? sum / count : QPointF();
  localFocal_ = count > 0 ? localSum / count : QPointF();
  double spread = 0;
  for (const auto& [pointer, at] : positions_) spread += distance(focal_, at);
  span_ = count > 0 ? spread / count : 0;
}

// A finger that comes or goes ends a started gesture; the next one measures from here.
void ScaleGestureRecognizer::reconfigure() {
  initialFocal_ = focal_;
  previousFocal_ = focal_;
  initialSpan_ = span_;
  if (state_ == State::started) {
    if (onEnd) onEnd({velocity_, int(positions_.size())});
    state_ = State::accepted;
  }
  velocity_ = {};
}

void ScaleGestureRecognizer::advance(bool shouldStartIfAccepted) {
  if (state_ == State::ready) state_ = State::possible;
  if (state_ == State::possible) {
    if (std::abs(span_ - initialSpan_) > kTouchSlop || distance(focal_, initialFocal_) > kTouchSlop)
      resolve(GestureDisposition::accepted);
  } else if (state_ == State::accepted && shouldStartIfAccepted) {
    state_ = State::started;
    dispatchStart();
  }
  if (state_ == State::started && onUpdate && shouldStartIfAccepted) {
    const double scale = initialSpan_ > 0 ? span_ / initialSpan_ : 1.0;
    onUpdate({focal_, localFocal_, focal_ - previousFocal_, scale, int(positions_.size())});
  }
}

void ScaleGestureRecognizer::dispatchStart() {
  if (onStart) onStart({focal_, localFocal_, int(positions_.size())});
}

void ScaleGestureRecognizer::acceptGesture(int) {
  if (state_ != State::possible) return;
  state_ = State::started;
  dispatchStart();
}

void ScaleGestureRecognizer::rejectGesture(int pointer) {
  positions_.erase(pointer);
  localPositions_.erase(pointer);
  stopTrackingPointer(pointer);
}

void ScaleGestureRecognizer::didStopTrackingLastPointer(int) {
  if (state_ == State::possible) resolve(GestureDisposition::rejected);
  state_ = State::ready;
}

GestureDetector::~GestureDetector() {
  for (const std::unique_ptr<GestureRecognizer>& recognizer : recognizers_) recognizer->dispose();
}

void GestureDetector::dispatch(const PointerEvent& event) {
  if (event.phase == PointerPhase::down) {
    for (const std::unique_ptr<GestureRecognizer>& recognizer : recognizers_) recognizer->addPointer(event);
  }
  binding_.router.route(event);
  if (event.phase == PointerPhase::down) {
    binding_.arena.close(event.pointer);
  } else if (event.phase == PointerPhase::up || event.phase == PointerPhase::cancel) {
    binding_.arena.sweep(event.pointer);
  }
}

}  // namespace vantor::ui
