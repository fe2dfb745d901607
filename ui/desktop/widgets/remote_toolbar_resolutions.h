// The size-related pieces of the display menu: `ScreenAdjustor` fits the session window to the
// remote display at its current scale, within the work area of the window's screen; the
// resolutions submenu changes the resolution of the peer's current display (and fits the window
// once the peer took it); the custom scale row of the menu. GUI thread.
#pragma once

#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include "ui/models/native_model/ui_clock.h"

class QAction;
class QMenu;
class QWidget;

namespace vantor::ui {

class FFI;
struct Resolution;

struct AdjustorScreen {
  QRectF frame;
  QRectF visibleFrame;  // the work area
  double scaleFactor = 1.0;
};

class ScreenAdjustor {
 public:
  // What the adjustor asks of the window system; the defaults work on the session's window.
  struct Hooks {
    std::function<std::optional<AdjustorScreen>()> currentScreen;
    std::function<std::optional<QRectF>()> getFrame;
    std::function<bool(const QRectF&)> setFrame;
    std::function<std::optional<bool>()> isMaximized;
    // The runner's full-screen work area ("getMacOSWorkAreaSize"): its answer, or none on failure.
    std::function<std::optional<QVariant>()> workAreaSize;
    // The logical size of the window's view; none when the window shows none.
    std::function<std::optional<QSizeF>()> viewSize;
  };

  ScreenAdjustor(std::shared_ptr<FFI> ffi, std::function<void()> exitFullscreen, Hooks hooks = {});
  ~ScreenAdjustor();

  // Adds "Adjust Window" and a divider to `menu` before `anchor` (at the end when null), once
  // `isWindowCanBeAdjusted` said yes; nothing otherwise.
  void adjustWindow(QMenu& menu, QAction* anchor);
  QCoro::Task<bool> isWindowCanBeAdjusted();
  // Leaves full screen (waiting 700 ms when it was on) and sets the fitted frame.
  void doAdjustWindow();

  std::optional<QRectF> _getAdjustedWindowFrame(QSizeF viewSize, bool forMenu);
  std::optional<QRectF> _getEffectiveScreenFrame(bool forMenu, const AdjustorScreen& screen);
  void updateScreen();
  std::optional<AdjustorScreen> screen() const { return screen_; }
  std::optional<bool> isWindowMaximized();
  bool isFullscreen() const;

 private:
  void finishAdjust();

  std::weak_ptr<FFI> ffi_;
  std::function<void()> exitFullscreen_;
  Hooks hooks_;
  std::optional<AdjustorScreen> screen_;
  UiTimer wait_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The "Resolution" submenu's state: the chosen entry, the local screen's resolution and the
// typed custom width and height, kept while the display menu lives.
class ResolutionsMenu {
 public:
  ResolutionsMenu(QString peerId, std::shared_ptr<FFI> ffi, std::shared_ptr<ScreenAdjustor> adjustor);
  ~ResolutionsMenu();

  // Adds the submenu to `menu` before `anchor` (at the end when null); false when hidden.
  bool build(QMenu& menu, QAction* anchor = nullptr);

  QString groupValue() const { return groupValue_; }
  std::optional<QSize> localResolution() const { return localResolution_; }
  void setLocalResolution(std::optional<QSize> size) { localResolution_ = size; }
  QString& customWidth() { return customWidth_; }
  QString& customHeight() { return customHeight_; }

  void _getLocalResolution();
  void _setGroupValue();
  void _onChanged(const QString& value);
  void _changeResolution(int width, int height);
  std::optional<QSize> _getBestFitResolution() const;
  bool _isRemoteResolutionFitLocal() const;
  std::optional<QRectF> scaledRect() const;

 private:
  QString peerId_;
  std::weak_ptr<FFI> ffi_;
  std::shared_ptr<ScreenAdjustor> adjustor_;
  QString groupValue_;
  std::optional<QSize> localResolution_;
  bool customMade_ = false;
  QString customWidth_;
  QString customHeight_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Runs `add`, which appends entries to `menu`, and moves what it appended before `anchor` (they
// stay at the end when `anchor` is null).
void addBefore(QMenu& menu, QAction* anchor, const std::function<void()>& add);

// The custom scale row of the display menu followed by a divider.
void addCustomScaleMenuControls(QMenu& menu, QAction* anchor, std::shared_ptr<FFI> ffi,
                                std::function<void(int)> onChanged = {});

}  // namespace vantor::ui
