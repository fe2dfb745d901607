// Bindings as text: the modifiers' words in the canonical order ("Ctrl" for "primary", "Super"
// for "ctrl", "Alt", "Shift"), then the key's text, joined with "+" (Ctrl+Shift+1). The
// recording dialog and every row and menu entry that shows a combination use these. GUI thread.
#pragma once

#include <QSet>
#include <QString>

#include <optional>

namespace vantor::ui {

class WindowContext;

// What a combination must include one of.
inline constexpr char kShortcutModifierPrefix[] = "Ctrl / Super / Alt / Shift";

QString shortcutKeyDisplay(const QString& keyName);
// Joined with "+"; empty when both are.
QString formatShortcutCombo(const QSet<QString>& mods, const std::optional<QString>& keyName);

class ShortcutDisplay {
 public:
  // The first stored binding of the action as text; nothing without one, for unreadable option
  // text, and (with `requireEnabled`) while shortcuts are off or passed through. The option's
  // decode is kept per window until its text changes.
  static std::optional<QString> formatFor(WindowContext& window, const QString& actionId,
                                          bool requireEnabled = true);
};

}  // namespace vantor::ui
