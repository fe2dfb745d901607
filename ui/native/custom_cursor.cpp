#include "ui/native/custom_cursor.h"

#include <QDebug>

#include "ui/models/cursor_model.h"
#include "ui_custom_cursor/custom_cursor.h"

namespace vantor::ui {

namespace {
UiCustomMemoryImageCursor shownCursor(const CursorModel& model) { return {model.shownKey()}; }
}  // namespace

UiCustomMemoryImageCursor buildCursorOfCache(CursorModel& model, const std::shared_ptr<CursorData>& data,
                                             double scale) {
  if (!data) return shownCursor(model);
  const QString key = model.nativeKey(*data, scale);
  if (!model.registeredKeys().count(key)) {
    if (!data->pngData) {
      model.restorePixels(data->id);
      return shownCursor(model);
    }
    qInfo().noquote() << "Register custom cursor with key " + key + " (" + QString::number(data->hotX) + "," +
                             QString::number(data->hotY) + ")";
    if (CursorManager* cursors = model.cursors()) {
      std::optional<QString> registered =
          cursors->registerCursor({key, *data->pngData, data->hotX, data->hotY, data->scaledWidth, data->scaledHeight});
      if (!registered) qWarning().noquote() << "Failed to register custom cursor " + key;
    }
    model.addKey(key);
    model.registered(data);
  }
  model.shown(*data, key);
  return {key};
}

}  // namespace vantor::ui
