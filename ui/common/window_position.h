// Window frames remembered between runs: one record per window kind in the core's local UI
// options, and one per peer for remote-desktop and camera windows. Saving is debounced per UI
// engine (one write per quiet second, none for an unchanged frame); restoring checks a record
// against the screens there are now. GUI thread.
#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/common/debouncer.h"
#include "ui/generated_bridge/bridge.h"
#include "ui/models/native_model/ui_clock.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {

class DesktopMultiWindow;
class MultiWindowHost;

struct LastWindowPosition {
  std::optional<double> width;
  std::optional<double> height;
  std::optional<double> offsetWidth;   // left
  std::optional<double> offsetHeight;  // top
  std::optional<bool> isMaximized;
  std::optional<bool> isFullscreen;

  bool operator==(const LastWindowPosition&) const = default;
  // Nothing for an empty text; nothing (logged) for a text that is not such a JSON object or
  // holds a value of the wrong type. Numbers are read in any JSON form.
  static std::optional<LastWindowPosition> loadFromString(const QString& text);
  // The six keys in their order, absent values null, numbers with a fraction part.
  QString toString() const;
};

// "Main", "RemoteDesktop", "FileTransfer", "ViewCamera", "PortForward", "Terminal", "Unknown".
QString windowKindName(WindowType kind);
// The kind of one of those names; nothing for any other text.
std::optional<WindowType> windowKindFromName(const QString& name);
// "wm_", then "incoming_" or "outgoing_" for a one-way build.
QString windowFramePrefix(bridge::Bridge& bridge);

inline constexpr double kNewWindowOffset = 30;
// The size of a window that has no stored frame, and the fallback for a stored side out of bounds.
inline constexpr QSizeF kDefaultWindowSize{1280, 720};

// Where a record puts a window, on screens whose visible frames are `screens`.
struct RestorePlan {
  QSizeF size;
  std::optional<QPointF> position;  // nothing: centre the window
  bool maximized = false;
  bool fullscreen = false;
};
// `fromPeer`: the record is the peer's own (no offsets added); `windowId` and `display` move a
// kind's record of a remote or camera window so that windows opened one after another show.
RestorePlan planRestore(LastWindowPosition record, bool fromPeer, WindowType kind, std::optional<int64_t> windowId,
                        std::optional<int> display, const QList<QRectF>& screens);

class WindowPositions {
 public:
  struct Hooks {
    // The window state's full-screen flag of this engine's window.
    std::function<bool()> isFullscreen;
    // Full screen for this engine's own window (its state's setter).
    std::function<void()> enterFullscreen;
    // The visible frames of the screens, in their order.
    std::function<QList<QRectF>()> screens;
  };
  // `clock`: the engine's; saves wait a quiet second on it, and a sub-window goes full screen or
  // maximised 300 ms after its frame.
  WindowPositions(bridge::Bridge& bridge, MultiWindowHost& host, DesktopMultiWindow& channel, int64_t ownWindowId,
                  UiClock& clock, Hooks hooks);
  // Writes a save still waiting for its quiet second: the window's engine goes when the
  // application ends, and the last frame the user left must not go with it.
  ~WindowPositions();
  WindowPositions(const WindowPositions&) = delete;
  WindowPositions& operator=(const WindowPositions&) = delete;

  // Called on move, resize, maximise and close; `flush` writes now.
  QCoro::Task<> saveWindowPosition(WindowType kind, std::optional<int64_t> windowId = std::nullopt, bool flush = false);
  QCoro::Task<> restoreWindowPosition(WindowType kind, std::optional<int64_t> windowId = std::nullopt,
                                      std::optional<QString> peerId = std::nullopt,
                                      std::optional<int> display = std::nullopt);

 private:
  QCoro::Task<> store(WindowType kind, std::optional<int64_t> windowId);
  void applyFrame(int64_t windowId, const RestorePlan& plan);
  void later(std::function<void()> run);

  bridge::Bridge& bridge_;
  MultiWindowHost& host_;
  DesktopMultiWindow& channel_;
  int64_t ownWindowId_;
  UiClock& clock_;
  Debouncer debounce_;
  std::vector<UiTimer> delayed_;
  Hooks hooks_;
  std::optional<LastWindowPosition> last_;
  // Gone with this object: a store still waiting for the core's answer then ends there.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace vantor::ui
