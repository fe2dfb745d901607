// Decides, key event by key event, whether a combination the UI matched as a shortcut is used up
// locally instead of reaching the peer, and when its action runs: a key whose press fired has its
// repeats and its release swallowed, a few actions run on the release instead of the press, and
// modifiers still held when view-only mode ends are handed back to be pressed at the peer before
// the next key. The dispatcher matches nothing itself: the caller passes `match`. The fired keys
// and pending release actions are shared by every dispatcher of a window (a release is
// recognised whichever session receives it). One per session's input model; GUI thread.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "ui/models/key_event.h"

namespace vantor::ui {

class WindowContext;

class LocalUiShortcutDispatcher {
 public:
  using Match = std::function<std::optional<QString>()>;

  LocalUiShortcutDispatcher(WindowContext& window, std::function<void(const QString&)> onAction);
  ~LocalUiShortcutDispatcher();
  LocalUiShortcutDispatcher(const LocalUiShortcutDispatcher&) = delete;
  LocalUiShortcutDispatcher& operator=(const LocalUiShortcutDispatcher&) = delete;

  // True when the event is used up here. A repeat is neither a press nor a release.
  bool tryDispatch(const KeyEvent& event, const Match& match = nullptr, bool viewOnly = false);
  // The held modifiers to press at the peer before this key (a press of a non-modifier key only).
  std::vector<uint32_t> takeModifiersToRestore(const KeyEvent& event, const std::vector<uint32_t>& pressed);
  // True when a shortcut fired during the view-only period that has just ended.
  bool resumeModifiersAfterViewOnly(uint32_t physicalKey, const std::vector<uint32_t>& pressed);
  // Forgets this dispatcher's state and its pending release actions; fired keys stay swallowed.
  void clear();

  // The actions that run on the key's release.
  static bool isKeyUpAction(const QString& actionId);

 private:
  struct WindowTables;
  void trigger(const QString& actionId);

  std::shared_ptr<WindowTables> tables_;
  std::function<void(const QString&)> onAction_;
  std::vector<uint32_t> modifiersToRestore_;  // in insertion order
  bool firedInViewOnly_ = false;
};

}  // namespace vantor::ui
