// The vocabulary of session shortcuts: modifier names "primary" (Control here), "ctrl" (Super),
// "alt" and "shift" in their canonical order, the names of bindable keys, and the normalised
// form of stored bindings. Pure.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace vantor::ui {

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

}  // namespace vantor::ui
