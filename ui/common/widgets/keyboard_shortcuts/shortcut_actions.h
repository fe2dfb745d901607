// The session actions a shortcut can be bound to, grouped as the settings page lists them: each
// group a heading of entries and one level of subgroups. Labels are translation keys. Pure.
#pragma once

#include <QString>

#include <variant>
#include <vector>

#include "ui/common/widgets/keyboard_shortcuts/shortcut_utils.h"

namespace vantor::ui {

struct KeyboardShortcutActionEntry {
  QString actionId;
  QString label;
};

struct KeyboardShortcutActionSubgroup {
  QString label;
  std::vector<KeyboardShortcutActionEntry> entries;
};

using KeyboardShortcutActionGroupChild = std::variant<KeyboardShortcutActionSubgroup, KeyboardShortcutActionEntry>;

struct KeyboardShortcutActionGroup {
  QString label;
  std::vector<KeyboardShortcutActionGroupChild> children;
};

// Every action, in the order the page shows them.
const std::vector<KeyboardShortcutActionGroup>& kKeyboardShortcutActionGroups();

// The entries of `groups` in table order, a subgroup's in its place.
std::vector<KeyboardShortcutActionEntry> allActionEntries(const std::vector<KeyboardShortcutActionGroup>& groups);

// The table without the actions this platform does not offer; emptied subgroups and groups go.
std::vector<KeyboardShortcutActionGroup> filterKeyboardShortcutActionGroupsForPlatform(
    const ShortcutPlatformCapabilities& capabilities);

}  // namespace vantor::ui
