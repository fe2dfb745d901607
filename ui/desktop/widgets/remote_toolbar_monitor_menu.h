// The toolbar's display choice: the monitor menu (a button per peer display, and one for all
// displays when the peer runs several UI sessions), the one-button display cycler of the expanded
// and of the collapsed toolbar, and the miniature of the peer's display layout they draw. The
// builders of remote_toolbar_menus.h answer null when the session shows no choice (fewer than
// two displays, or a privacy mode that does not allow switching). GUI thread.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>
#include <QString>

#include <memory>
#include <vector>

#include "ui/desktop/widgets/remote_toolbar_dock.h"

class QWidget;

namespace vantor::ui {

class FFI;
struct PeerInfo;
struct ToolbarMenuContext;

// The display cycler of both toolbars: it holds the session only, weakly.
class MonitorCycle {
 public:
  explicit MonitorCycle(std::weak_ptr<FFI> ffi) : ffi_(std::move(ffi)) {}
  int total() const;
  int current() const;
  bool inRange() const;
  // The shown display's number, or "*" for all displays.
  QString label() const;
  QString tooltip() const;
  // The next display after the shown one, all displays counting as before the first.
  void next() const;

 private:
  std::weak_ptr<FFI> ffi_;
};

// One box of the layout miniature, in the miniature's pixels.
struct MonitorMiniatureBox {
  int index = 0;
  QRectF rect;
};
struct MonitorMiniature {
  QSizeF size;  // empty without displays
  std::vector<MonitorMiniatureBox> boxes;
};
// The peer's displays drawn 32 pixels high (their content three quarters of it), each display at
// its size divided by its scale factor.
MonitorMiniature monitorMiniatureLayout(const PeerInfo& pi);
// The miniature with the display `current` filled in `highlight`.
QPixmap monitorMiniaturePixmap(const PeerInfo& pi, int current, QColor highlight);

// `buildMonitorMenu` for a toolbar docked at `edge`: on the left or right edge the buttons run
// top to bottom.
QWidget* buildMonitorMenuAt(const ToolbarMenuContext& context, ToolbarEdge edge, QWidget* parent);

}  // namespace vantor::ui
