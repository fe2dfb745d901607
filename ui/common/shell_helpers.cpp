#include "ui/common/shell_helpers.h"

#include <QLocale>
#include <QStringList>

#include <limits>

#include "ui/models/state_model.h"

namespace vantor::ui {
namespace {

struct AppNameCache {
  QString name;
};

}  // namespace

BridgeResult<QString> translate(WindowContext& window, const QString& text) {
  if (text.startsWith("Failed to") && text.contains(": ")) {
    QStringList pieces;
    for (const QString& piece : text.split(": ")) {
      BridgeResult<QString> translated = translate(window, piece);
      if (!translated) return translated.error();
      pieces.push_back(translated.value());
    }
    return pieces.join(": ");
  }
  BridgeResult<bridge::Bridge*> bind = bindOf(window);
  if (!bind) return bind.error();
  return bind.value()->translate(text, QLocale::system().name());
}

QString translated(WindowContext& window, const QString& text) {
  BridgeResult<QString> translation = translate(window, text);
  return translation && !translation.value().isEmpty() ? translation.value() : text;
}

BridgeResult<int64_t> versionCmp(WindowContext& window, const QString& a, const QString& b) {
  BridgeResult<bridge::Bridge*> bind = bindOf(window);
  if (!bind) return bind.error();
  BridgeResult<int64_t> first = bind.value()->versionToNumber(a);
  if (!first) return first.error();
  BridgeResult<int64_t> second = bind.value()->versionToNumber(b);
  if (!second) return second.error();
  // A peer's version is any text, so its number may lie too far from the other for the difference.
  int64_t difference = 0;
  if (__builtin_sub_overflow(first.value(), second.value(), &difference)) {
    return first.value() < second.value() ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return difference;
}

bool isInputSourceUi(WindowContext& window) {
  std::shared_ptr<StateGlobal> state = window.registry().find<StateGlobal>();
  return state && state->getInputSource() == "Input source 2";
}

BridgeResult<QString> appName(WindowContext& window) {
  std::shared_ptr<AppNameCache> cache =
      window.registry().findOrPut<AppNameCache>([] { return std::make_shared<AppNameCache>(); });
  if (!cache->name.isEmpty()) return cache->name;
  BridgeResult<bridge::Bridge*> bind = bindOf(window);
  if (!bind) return bind.error();
  BridgeResult<QString> name = bind.value()->mainGetAppNameSync();
  if (!name) return name.error();
  cache->name = name.value();
  return name.value();
}

}  // namespace vantor::ui
