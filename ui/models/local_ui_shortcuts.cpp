#include "ui/models/local_ui_shortcuts.h"

#include <QDebug>

#include <algorithm>
#include <exception>
#include <map>
#include <utility>

#include "ui/models/native_model/window_context.h"
#include "ui/native/hid_keys.h"

namespace vantor::ui {

struct LocalUiShortcutDispatcher::WindowTables {
  std::set<uint32_t> firedKeys;
  std::map<uint32_t, std::pair<LocalUiShortcutDispatcher*, QString>> keyUpActions;
};

LocalUiShortcutDispatcher::LocalUiShortcutDispatcher(WindowContext& window,
                                                     std::function<void(const QString&)> onAction)
    : tables_(window.registry().findOrPut<WindowTables>([] { return std::make_shared<WindowTables>(); })),
      onAction_(std::move(onAction)) {}

// A release action must not outlive its dispatcher.
LocalUiShortcutDispatcher::~LocalUiShortcutDispatcher() { clear(); }

bool LocalUiShortcutDispatcher::isKeyUpAction(const QString& actionId) {
  return actionId == "close_tab" || actionId == "switch_tab_next" || actionId == "switch_tab_prev" ||
         actionId == "restart_remote" || actionId == "switch_sides" || actionId == "toggle_chat" ||
         actionId == "send_clipboard_keystrokes";
}

bool LocalUiShortcutDispatcher::tryDispatch(const KeyEvent& event, const Match& match, bool viewOnly) {
  const uint32_t key = event.physicalKey;
  if (event.isUp()) {
    if (tables_->firedKeys.erase(key) == 0) return false;
    auto pending = tables_->keyUpActions.find(key);
    if (pending != tables_->keyUpActions.end()) {
      const std::pair<LocalUiShortcutDispatcher*, QString> action = pending->second;
      tables_->keyUpActions.erase(pending);
      action.first->trigger(action.second);
    }
    return true;
  }
  if (tables_->firedKeys.count(key)) return true;
  if (!event.isDown() || !match) return false;
  const std::optional<QString> action = match();
  if (!action) return false;
  tables_->firedKeys.insert(key);
  if (viewOnly) firedInViewOnly_ = true;
  if (isKeyUpAction(*action)) {
    tables_->keyUpActions[key] = {this, *action};
  } else {
    tables_->keyUpActions.erase(key);
    trigger(*action);
  }
  return true;
}

void LocalUiShortcutDispatcher::trigger(const QString& actionId) {
  try {
    onAction_(actionId);
  } catch (const std::exception& error) {
    qDebug().noquote() << "Local shortcut failed for " + actionId + ": " + error.what();
  }
}

std::vector<uint32_t> LocalUiShortcutDispatcher::takeModifiersToRestore(const KeyEvent& event,
                                                                        const std::vector<uint32_t>& pressed) {
  std::erase_if(modifiersToRestore_, [&](uint32_t key) {
    return std::find(pressed.begin(), pressed.end(), key) == pressed.end();
  });
  if (event.isUp() || isHidModifier(event.physicalKey)) return {};
  return std::exchange(modifiersToRestore_, {});
}

bool LocalUiShortcutDispatcher::resumeModifiersAfterViewOnly(uint32_t physicalKey,
                                                             const std::vector<uint32_t>& pressed) {
  if (!firedInViewOnly_) return false;
  firedInViewOnly_ = false;
  for (uint32_t key : pressed) {
    const bool known = std::find(modifiersToRestore_.begin(), modifiersToRestore_.end(), key) !=
                       modifiersToRestore_.end();
    if (isHidModifier(key) && key != physicalKey && !known) modifiersToRestore_.push_back(key);
  }
  return true;
}

void LocalUiShortcutDispatcher::clear() {
  std::erase_if(tables_->keyUpActions, [this](const auto& entry) { return entry.second.first == this; });
  modifiersToRestore_.clear();
  firedInViewOnly_ = false;
}

}  // namespace vantor::ui
