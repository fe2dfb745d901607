#pragma once

// Native cursors made from the peer's cursor images. The session's cursor model
// (ui/models/cursor_model.h) scales a shape and hands the PNG of the scaled image to
// `CursorManager::registerCursor` under a key of its own. The plugin keeps
// one `QCursor` with its hot spot per key and shows it on the view it serves. GUI thread.

#include <QByteArray>
#include <QCursor>
#include <QHash>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>

#include <optional>

namespace vantor::ui {

// The plugin's record of one cursor.
struct CursorRecord {
  QString name;       // the cursor key
  QByteArray buffer;  // the image, PNG
  double hotX = 0, hotY = 0;
  int width = 0, height = 0;

  // Exactly "name", "buffer", "hotX", "hotY", "width" and "height".
  QVariantMap toJson() const;
};

// The plugin: keeps the cursors and sets them on its view.
class CustomCursorPlugin {
 public:
  // The widget whose cursor `setCustomCursor` sets.
  void setTarget(QWidget* view) { target_ = view; }

  // The key of the new cursor; nothing when the record is not a decodable image.
  std::optional<QString> createCustomCursor(const QVariantMap& record);
  void setCustomCursor(const QString& name);
  void deleteCustomCursor(const QString& name);
  std::optional<QCursor> cursor(const QString& name) const;

 private:
  QHash<QString, QCursor> cursors_;
  QPointer<QWidget> target_;
};

class CursorManager {
 public:
  explicit CursorManager(CustomCursorPlugin& plugin) : plugin_(plugin) {}

  // The key of the registered cursor; nothing (an error) when the plugin answers nothing.
  std::optional<QString> registerCursor(const CursorRecord& data) { return plugin_.createCustomCursor(data.toJson()); }
  void setSystemCursor(const QString& key) { plugin_.setCustomCursor(key); }
  void deleteCursor(const QString& key) { plugin_.deleteCustomCursor(key); }

 private:
  CustomCursorPlugin& plugin_;
};

}  // namespace vantor::ui
