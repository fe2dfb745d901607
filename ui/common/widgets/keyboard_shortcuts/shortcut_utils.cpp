#include "ui/common/widgets/keyboard_shortcuts/shortcut_utils.h"

#include <QJsonArray>

namespace vantor::ui {

const QStringList& shortcutModifierNames() {
  static const QStringList kNames = {"primary", "ctrl", "alt", "shift"};
  return kNames;
}

QStringList canonicalShortcutModsForSave(const QSet<QString>& mods) {
  QStringList result;
  for (const QString& name : shortcutModifierNames()) {
    if (mods.contains(name)) result.append(name);
  }
  return result;
}

QSet<QString> shortcutModSetFrom(const QJsonValue& value) {
  QSet<QString> mods;
  if (!value.isArray()) return mods;
  for (const QJsonValue& member : value.toArray()) {
    if (member.isString()) mods.insert(member.toString());
  }
  return mods;
}

QList<QJsonObject> shortcutBindingMapsFrom(const QJsonValue& value) {
  QList<QJsonObject> bindings;
  if (!value.isArray()) return bindings;
  for (const QJsonValue& element : value.toArray()) {
    if (!element.isObject()) continue;
    const QJsonObject binding = element.toObject();
    if (!binding.value("action").isString() || !binding.value("key").isString() || !binding.value("mods").isArray())
      continue;
    bool modsKnown = true;
    for (const QJsonValue& mod : binding.value("mods").toArray()) {
      modsKnown = modsKnown && mod.isString() && shortcutModifierNames().contains(mod.toString());
    }
    if (modsKnown && !binding.isEmpty()) bindings.append(binding);
  }
  return bindings;
}

bool isShortcutActionOffered(const QString& actionId, const ShortcutPlatformCapabilities& capabilities) {
  return !capabilities.excludedActionIds.contains(actionId) && actionId != "toggle_recording" &&
         actionId != "reset_canvas";
}

QList<QJsonObject> filterDefaultBindingsForPlatform(const QJsonValue& defaults,
                                                    const ShortcutPlatformCapabilities& capabilities) {
  QList<QJsonObject> kept;
  for (const QJsonObject& binding : shortcutBindingMapsFrom(defaults)) {
    const QString action = binding.value("action").toString();
    if (isShortcutActionOffered(action, capabilities) && action != "send_ctrl_alt_del") kept.append(binding);
  }
  return kept;
}

QJsonArray shortcutBindingsArray(const QList<QJsonObject>& bindings) {
  QJsonArray array;
  for (const QJsonObject& binding : bindings) array.append(binding);
  return array;
}

std::optional<QString> physicalKeyName(uint32_t usage) {
  if ((usage >> 16) != 7) return std::nullopt;
  const uint32_t id = usage & 0xFFFF;
  if (id >= 0x04 && id <= 0x1D) return QString(QChar('a' + static_cast<int>(id - 0x04)));
  if (id >= 0x1E && id <= 0x26) return "digit" + QString::number(id - 0x1E + 1);
  if (id >= 0x3A && id <= 0x45) return "f" + QString::number(id - 0x3A + 1);
  switch (id) {
    case 0x27: return "digit0";
    case 0x28:
    case 0x58: return "enter";
    case 0x2A: return "backspace";
    case 0x2B: return "tab";
    case 0x2C: return "space";
    case 0x49: return "insert";
    case 0x4A: return "home";
    case 0x4B: return "page_up";
    case 0x4C: return "delete";
    case 0x4D: return "end";
    case 0x4E: return "page_down";
    case 0x4F: return "arrow_right";
    case 0x50: return "arrow_left";
    case 0x51: return "arrow_down";
    case 0x52: return "arrow_up";
    default: return std::nullopt;
  }
}

}  // namespace vantor::ui
