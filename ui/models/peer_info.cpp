#include "ui/models/peer_info.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace vantor::ui {

namespace {

double atLeastOne(double scale) { return std::max(scale, 1.0); }

// An integer's text, as the peer sends every field of "switch_display".
std::optional<int> intOf(const QVariant& value) {
  bool ok = false;
  const int parsed = value.toString().trimmed().toInt(&ok);
  return ok ? std::optional<int>(parsed) : std::nullopt;
}

std::optional<double> realOf(const QVariant& value) {
  bool ok = false;
  const double parsed = value.toString().trimmed().toDouble(&ok);
  return ok ? std::optional<double>(parsed) : std::nullopt;
}

}  // namespace

bool Display::isOriginalResolution() const {
  const double s = atLeastOne(scale);
  return width == std::lround(originalWidth * s) && height == std::lround(originalHeight * s);
}

QString Resolution::toString() const {
  return "Resolution(" + QString::number(width) + "," + QString::number(height) + ")";
}

void PeerInfo::reset() {
  version.clear();
  username.clear();
  hostname.clear();
  platform.clear();
  sasEnabled = false;
  isSupportMultiUiSession = false;
  currentDisplay = 0;
  primaryDisplay = -1;
  features = {};
  resolutions.clear();
  platformAdditions.clear();
  setDisplays({});
  isSet.set(false);
}

void PeerInfo::setDisplays(QList<Display> list) {
  displays = std::move(list);
  displaysCount.set(static_cast<int>(displays.size()));
}

QList<Display> PeerInfo::getCurDisplays() const {
  if (currentDisplay == -1) return displays;
  if (currentDisplay < 0 || currentDisplay >= displays.size()) return {};
  return {displays[currentDisplay]};
}

double PeerInfo::scaleOfDisplay(int index) const {
  if (index < 0 || index >= displays.size()) return 1.0;
  return atLeastOne(displays[index].scale);
}

std::optional<Display> PeerInfo::tryGetDisplay() const {
  if (displays.isEmpty()) return std::nullopt;
  if (currentDisplay < 0 || currentDisplay >= displays.size()) return displays.first();
  return displays[currentDisplay];
}

std::optional<Display> PeerInfo::tryGetDisplayIfNotAllDisplay(std::optional<int> display) const {
  if (displays.isEmpty()) return std::nullopt;
  const int index = display.value_or(currentDisplay);
  if (index < 0 || index >= displays.size()) return std::nullopt;
  return displays[index];
}

std::optional<QRectF> PeerInfo::getDisplayRect(std::optional<int> display) const {
  const std::optional<Display> d = tryGetDisplayIfNotAllDisplay(display);
  if (!d) return std::nullopt;
  return QRectF(QPointF(d->x, d->y), QPointF(d->x + d->width, d->y + d->height));
}

bool PeerInfo::cursorEmbedded() const {
  const std::optional<Display> d = tryGetDisplay();
  return d && d->cursorEmbedded;
}

bool PeerInfo::isWayland() const { return platformAdditions.value("is_wayland").toBool(); }

bool PeerInfo::isInstalled() const {
  return platform != "Windows" || platformAdditions.value("is_installed").toBool();
}

int PeerInfo::amyuniVirtualDisplayCount() const { return platformAdditions.value("amyuni_virtual_displays").toInt(); }

bool PeerInfo::isAmyuniIdd() const { return platformAdditions.value("idd_impl").toString() == "amyuni_idd"; }

QList<int> PeerInfo::LumeoVirtualDisplays() const {
  QList<int> out;
  for (const QVariant& index : platformAdditions.value("lumeo_virtual_displays").toList()) out.push_back(index.toInt());
  return out;
}

bool PeerInfo::isLumeoIdd() const { return platformAdditions.value("idd_impl").toString() == "lumeo_idd"; }

void ElevationModel::onPeerInfo(const PeerInfo& pi) {
  canElevate = pi.platform == "Windows" && !pi.sasEnabled;
  running = false;
}

Display evtToDisplay(const QVariantMap& event) {
  Display d;
  if (event.contains("x")) d.x = event.value("x").toDouble();
  if (event.contains("y")) d.y = event.value("y").toDouble();
  if (event.contains("width")) d.width = event.value("width").toInt();
  if (event.contains("height")) d.height = event.value("height").toInt();
  d.cursorEmbedded = event.value("cursor_embedded").toDouble() == 1.0;
  d.originalWidth = event.value("original_width", -1).toInt();
  d.originalHeight = event.value("original_height", -1).toInt();
  if (event.contains("scaled_width")) {
    const QString value = event.value("scaled_width").toString();
    const std::optional<int> scaledWidth = intOf(value);
    if (scaledWidth && *scaledWidth > 0 && d.width > 0) {
      d.scale = atLeastOne(static_cast<double>(d.width) / *scaledWidth);
    } else {
      qDebug().noquote() << "Invalid scaled_width (" + value + ") or width (" + QString::number(d.width) +
                                "), using default scale 1.0";
    }
  }
  return d;
}

QList<Display> displaysFromJson(const QString& text) {
  QList<Display> out;
  for (const QJsonValue& item : QJsonDocument::fromJson(text.toUtf8()).array()) {
    out.push_back(evtToDisplay(item.toObject().toVariantMap()));
  }
  return out;
}

Display displayFromSwitchEvent(const QVariantMap& event, double scale) {
  Display d;
  d.x = realOf(event.value("x")).value_or(d.x);
  d.y = realOf(event.value("y")).value_or(d.y);
  d.width = intOf(event.value("width")).value_or(d.width);
  d.height = intOf(event.value("height")).value_or(d.height);
  d.cursorEmbedded = intOf(event.value("cursor_embedded")) == 1;
  d.originalWidth = intOf(event.value("original_width")).value_or(-1);
  d.originalHeight = intOf(event.value("original_height")).value_or(-1);
  d.scale = scale;
  return d;
}

std::optional<QRectF> getDisplaysRect(const QList<Display>& displays, bool scaled, const QString& platform) {
  if (displays.isEmpty()) return std::nullopt;
  if (platform == "Linux") scaled = true;
  auto extent = [scaled](const Display& d) {
    if (!scaled) return QSizeF(d.width, d.height);
    const double s = atLeastOne(d.scale);
    return QSizeF(std::trunc(d.width / s), std::trunc(d.height / s));
  };
  const QSizeF first = extent(displays.first());
  double left = displays.first().x;
  double top = displays.first().y;
  double right = left + first.width();
  double bottom = top + first.height();
  for (qsizetype i = 1; i < displays.size(); ++i) {
    const Display& d = displays[i];
    const QSizeF size = extent(d);
    left = std::min(left, d.x);
    top = std::min(top, d.y);
    right = std::max(right, d.x + size.width());
    bottom = std::max(bottom, d.y + size.height());
  }
  return QRectF(QPointF(left, top), QPointF(right, bottom));
}

std::optional<QRectF> displaysRect(const PeerInfo& pi) { return getDisplaysRect(pi.getCurDisplays(), false, pi.platform); }

std::optional<QRectF> globalDisplaysRect(const PeerInfo& pi) { return getDisplaysRect(pi.displays, true, pi.platform); }

void sortResolutions(QList<Resolution>& resolutions) {
  std::stable_sort(resolutions.begin(), resolutions.end(), [](const Resolution& a, const Resolution& b) {
    return a.width != b.width ? a.width > b.width : a.height > b.height;
  });
}

std::optional<QList<Resolution>> parseResolutions(const QString& text) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  QString failure;
  QJsonValue list;
  if (error.error != QJsonParseError::NoError) {
    failure = error.errorString();
  } else {
    list = document.isObject() ? document.object().value("resolutions") : QJsonValue(document.array());
    if (!list.isArray()) failure = "not a list";
  }
  if (!failure.isEmpty()) {
    qDebug().noquote() << "Failed to parse resolutions:" + failure;
    return std::nullopt;
  }
  auto positiveInt = [](const QJsonValue& value) {
    const double number = value.toDouble(0);
    return value.isDouble() && number > 0 && number == std::floor(number) && number <= INT32_MAX;
  };
  QList<Resolution> out;
  for (const QJsonValue& item : list.toArray()) {
    const QJsonValue width = item.toObject().value("width");
    const QJsonValue height = item.toObject().value("height");
    if (positiveInt(width) && positiveInt(height)) out.push_back({width.toInt(), height.toInt()});
  }
  sortResolutions(out);
  return out;
}

std::optional<QVariantMap> decodeJsonObject(const QString& text, const QString& failure) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    qDebug().noquote() << failure +
                              (error.error != QJsonParseError::NoError ? error.errorString() : "not an object");
    return std::nullopt;
  }
  return document.object().toVariantMap();
}

}  // namespace vantor::ui
