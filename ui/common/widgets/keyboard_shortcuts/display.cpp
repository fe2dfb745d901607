#include "ui/common/widgets/keyboard_shortcuts/display.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include "ui/common/widgets/keyboard_shortcuts/shortcut_utils.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/shortcut_model.h"

namespace vantor::ui {
namespace {

struct DecodedShortcutOption {
  std::optional<QString> text;
  std::optional<QJsonObject> object;
};

QString modifierDisplay(const QString& mod) {
  if (mod == "primary") return "Ctrl";
  if (mod == "ctrl") return "Super";
  if (mod == "alt") return "Alt";
  return "Shift";
}

}  // namespace

QString shortcutKeyDisplay(const QString& keyName) {
  static const QHash<QString, QString> kTexts = {
      {"delete", "Del"},   {"backspace", "Backspace"}, {"enter", "Enter"},  {"tab", "Tab"},
      {"space", "Space"},  {"arrow_left", "Left"},     {"arrow_right", "Right"}, {"arrow_up", "Up"},
      {"arrow_down", "Down"}, {"home", "Home"},        {"end", "End"},      {"page_up", "PgUp"},
      {"page_down", "PgDn"},  {"insert", "Ins"},
  };
  if (auto text = kTexts.constFind(keyName); text != kTexts.constEnd()) return *text;
  if (keyName.startsWith("digit")) return keyName.mid(5);
  return keyName.toUpper();
}

QString formatShortcutCombo(const QSet<QString>& mods, const std::optional<QString>& keyName) {
  QStringList parts;
  for (const QString& mod : canonicalShortcutModsForSave(mods)) parts << modifierDisplay(mod);
  if (keyName) parts << shortcutKeyDisplay(*keyName);
  return parts.join('+');
}

std::optional<QString> ShortcutDisplay::formatFor(WindowContext& window, const QString& actionId,
                                                  bool requireEnabled) {
  const QString text = shortcutOptionText(window);
  if (text.isEmpty()) return std::nullopt;
  std::shared_ptr<DecodedShortcutOption> decoded =
      window.registry().findOrPut<DecodedShortcutOption>([] { return std::make_shared<DecodedShortcutOption>(); });
  if (decoded->text != text) {
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    decoded->object = document.isObject() ? std::optional(document.object()) : std::nullopt;
    decoded->text = text;
  }
  if (!decoded->object) return std::nullopt;
  const QJsonObject& stored = *decoded->object;
  if (requireEnabled && (stored.value("enabled") != QJsonValue(true) || stored.value("pass_through") == QJsonValue(true)))
    return std::nullopt;
  for (const QJsonObject& binding : shortcutBindingMapsFrom(stored.value("bindings"))) {
    if (binding.value("action").toString() == actionId) {
      return formatShortcutCombo(shortcutModSetFrom(binding.value("mods")), binding.value("key").toString());
    }
  }
  return std::nullopt;
}

}  // namespace vantor::ui
