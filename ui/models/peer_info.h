// What a session knows of its peer: the peer's displays (`Display`), the shown ones, the
// resolutions of the shown display and the platform facts, with the pure rules over them: a
// display from its event, the rectangle of a list of displays, the display scales and the
// resolution order. The session object (`FfiModel`) applies the events and tells the listeners.
#pragma once

#include <QList>
#include <QRectF>
#include <QString>
#include <QVariantMap>

#include <optional>

#include "ui/models/native_model/observable.h"

namespace vantor::ui {

struct Display {
  double x = 0.0;
  double y = 0.0;
  int width = 1080;
  int height = 720;
  bool cursorEmbedded = false;  // the peer draws the cursor into the video
  int originalWidth = -1;       // -1 unknown; 0 and 0 a virtual display
  int originalHeight = -1;
  double scale = 1.0;

  // Position, size and the embedded cursor; the original size and the scale do not count.
  bool operator==(const Display& other) const {
    return x == other.x && y == other.y && width == other.width && height == other.height &&
           cursorEmbedded == other.cursorEmbedded;
  }
  bool isOriginalResolution() const;
};

struct Resolution {
  int width = 0;
  int height = 0;
  bool operator==(const Resolution&) const = default;
  QString toString() const;  // "Resolution(1920,1080)"
};

struct Features {
  bool privacyMode = false;
};

// Its observables keep their listeners: it is reset, never copied.
struct PeerInfo {
  QString version;
  QString username;
  QString hostname;
  QString platform;  // "Windows", "Linux", "Mac OS", "Android", ...
  bool sasEnabled = false;
  bool isSupportMultiUiSession = false;
  int currentDisplay = 0;   // -1: all displays
  int primaryDisplay = -1;  // the current display of the first peer information
  QList<Display> displays;
  Features features;
  QList<Resolution> resolutions;  // largest first
  QVariantMap platformAdditions;
  Observable<int> displaysCount{0};  // the length of `displays`
  Observable<bool> isSet{false};      // peer information was applied; the pages wait for it

  // Back to an empty peer; the listeners of the observables stay and hear the change.
  void reset();
  void setDisplays(QList<Display> list);

  // All displays for -1, none for an index outside the list.
  QList<Display> getCurDisplays() const;
  // At least 1.0; 1.0 outside the list.
  double scaleOfDisplay(int index) const;
  // The first display when all or an unknown one is shown.
  std::optional<Display> tryGetDisplay() const;
  // Only a display within the list: -1 gives none.
  std::optional<Display> tryGetDisplayIfNotAllDisplay(std::optional<int> display = std::nullopt) const;
  std::optional<QRectF> getDisplayRect(std::optional<int> display = std::nullopt) const;
  bool cursorEmbedded() const;

  bool isWayland() const;
  bool isInstalled() const;
  int amyuniVirtualDisplayCount() const;
  bool isAmyuniIdd() const;
  QList<int> LumeoVirtualDisplays() const;
  bool isLumeoIdd() const;
};

// Whether the user can ask the peer for elevated access, and whether its portable service runs.
struct ElevationModel {
  bool running = false;
  bool canElevate = false;
  // A Windows peer without the secure attention sequence can elevate; the service starts stopped.
  void onPeerInfo(const PeerInfo& pi);
};

// A display of the "displays" list of peer information.
Display evtToDisplay(const QVariantMap& event);
// The "displays" JSON text as displays; anything but a list of objects gives none.
QList<Display> displaysFromJson(const QString& text);
// A display of a "switch_display" event, whose fields are all text; `scale` is kept.
Display displayFromSwitchEvent(const QVariantMap& event, double scale);

// The rectangle around `displays` in the peer's coordinates; a Linux peer's always scaled.
std::optional<QRectF> getDisplaysRect(const QList<Display>& displays, bool scaled, const QString& platform);
// Of the shown displays, unscaled.
std::optional<QRectF> displaysRect(const PeerInfo& pi);
// Of all displays, scaled.
std::optional<QRectF> globalDisplaysRect(const PeerInfo& pi);

// The valid pairs of a "resolutions" text, widest first (then tallest); none, logged, for text
// that is not such a list.
std::optional<QList<Resolution>> parseResolutions(const QString& text);
void sortResolutions(QList<Resolution>& resolutions);

// A JSON object's text as a map; none, logged after `failure`, for text that is not one.
std::optional<QVariantMap> decodeJsonObject(const QString& text, const QString& failure);

}  // namespace vantor::ui
