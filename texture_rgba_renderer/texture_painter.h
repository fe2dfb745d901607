#pragma once

// The texture half of a frame view: paints the newest frame of one registry texture scaled
// into its rectangle, and repaints once per frame the registry shows. A closed texture paints
// nothing more. GUI thread.

#include <QObject>
#include <QPointer>

#include <cstdint>

class QPainter;
class QRectF;

namespace vantor::ui {

class TextureNotifier;

class TexturePainter : public QObject {
  Q_OBJECT
 public:
  explicit TexturePainter(QObject* parent = nullptr) : QObject(parent) {}

  // Follows the texture of `key` (none with -1); false when no such texture is open.
  bool setTexture(int64_t key);
  int64_t texture() const { return key_; }
  // Draws the newest frame into `target`; false when there is none.
  bool paint(QPainter& painter, const QRectF& target) const;

 signals:
  // A new frame is ready: the view schedules its repaint.
  void changed();

 private:
  int64_t key_ = -1;
  QPointer<TextureNotifier> notifier_;
};

}  // namespace vantor::ui
