// The local keyboard's layout type ("ISO" or "Not ISO"), which the controlling side states so
// that keys between the left Shift and Z and next to Enter map right on the peer. The type lives
// in the core's local configuration; the window keeps one observable copy, refreshed whenever
// the chooser or its prompt runs. `getLocalPlatformForKBLayoutType`,
// `localKBLayoutType` and `showKBLayoutTypeChooser` are declared with the toolbar's neighbours
// (toolbar_controls_neighbours.h). GUI thread.
//
// Tests find the chooser by name: "kbLayoutTypeChooser", its choices "kbChooser_ISO" and
// "kbChooser_Not ISO", in each the picture "kbImage" and the radio "kbRadio"; the button "Close".
#pragma once

#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

#include "ui/models/native_model/observable.h"

namespace vantor::ui {

class OverlayDialogManager;
class WindowContext;

// The window's layout type, made on first use from the core's stored value.
std::shared_ptr<Observable<QString>> kbLayoutTypeOf(WindowContext& window);
// The picture of a type: ":/assets/kb_layout_iso.svg", ":/assets/kb_layout_not_iso.svg", else
// ":/assets/.svg" (none).
QString kbLayoutImagePath(const QString& type);

// Where the chooser applies (see `getLocalPlatformForKBLayoutType`), reads the stored type and,
// when none is chosen yet, opens the chooser through `dialogs`, the asking session's view of the
// window's dialog manager.
void showKBLayoutTypeChooserIfNeeded(WindowContext& window, const QString& peerPlatform,
                                     OverlayDialogManager& dialogs);

// The two choices side by side. `onChanged` answers whether the type was taken; only then the
// choice is marked.
class KBLayoutTypeChooser : public QWidget {
  Q_OBJECT
 public:
  using OnChanged = std::function<QCoro::Task<bool>(QString type)>;
  KBLayoutTypeChooser(std::shared_ptr<Observable<QString>> type, OnChanged onChanged, QWidget* parent = nullptr);
  // A press on a choice's picture or radio.
  void pick(const QString& type);

 private:
  std::shared_ptr<Observable<QString>> type_;
  OnChanged onChanged_;
};

}  // namespace vantor::ui
