// The vocabulary of session shortcuts: modifier names "primary" (Control here), "ctrl" (Super),
// "alt" and "shift" in their canonical order, the names of bindable keys, the normalised form of
// stored bindings and the actions this platform offers. Pure.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

#include "ui/models/key_event.h"

namespace vantor::ui {

// What the running platform leaves out beyond its fixed exclusions; nothing on this one.
struct ShortcutPlatformCapabilities {
  QSet<QString> excludedActionIds;
};
// False for excluded ids and for "toggle_recording" and "reset_canvas", which this platform
// never offers.
bool isShortcutActionOffered(const QString& actionId, const ShortcutPlatformCapabilities& capabilities);

// "primary", "ctrl", "alt", "shift".
const QStringList& shortcutModifierNames();
// Those of the four names that are in `mods`, in the canonical order.
QStringList canonicalShortcutModsForSave(const QSet<QString>& mods);
// The string members of a list; an empty set for anything else.
QSet<QString> shortcutModSetFrom(const QJsonValue& value);
// The well-formed bindings of a list, in order: objects with a text "action" and "key" and a
// "mods" list of modifier names only; everything else is dropped.
QList<QJsonObject> shortcutBindingMapsFrom(const QJsonValue& value);
// The name of a keyboard-page usage ("a", "digit1", "enter", "f5", "arrow_up", ...); nothing for
// keys that cannot be bound (Escape, punctuation, the keypad but Enter, modifiers, other pages).
std::optional<QString> physicalKeyName(uint32_t usage);
// The bindings as the JSON list that is stored.
QJsonArray shortcutBindingsArray(const QList<QJsonObject>& bindings);
inline std::optional<QString> shortcutKeyNameForEvent(const KeyEvent& event) {
  return physicalKeyName(event.physicalKey);
}

// The core's defaults as this platform seeds them: well-formed, offered, and without
// "send_ctrl_alt_del" (which the user may still bind).
QList<QJsonObject> filterDefaultBindingsForPlatform(const QJsonValue& defaults,
                                                    const ShortcutPlatformCapabilities& capabilities);
// True while the stored object has no "bindings" member at all (a null one counts as present).
inline bool shouldSeedDefaultShortcutBindings(const QJsonObject& stored) { return !stored.contains("bindings"); }

}  // namespace vantor::ui
