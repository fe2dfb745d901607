#include "ui/common/autocomplete.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <QtGlobal>

#include <map>

#include "ui/common/formatter/id_formatter.h"
#include "ui/common/name_colors.h"
#include "ui/common/peer_card.h"
#include "ui/common/tag_painter.h"
#include "ui/common/widgets/images.h"
#include "ui/generated_bridge/bridge.h"
#include "ui/models/ab_model.h"
#include "ui/models/group_model.h"
#include "ui/models/native_model/window_context.h"
#include "ui/models/platform_model/platform_ffi.h"

namespace vantor::ui {
namespace {

constexpr const char* kOwner = "AllPeersLoader";

QSet<QString> splitPeerIds(const QVariant& value) {
  if (value.typeId() != QMetaType::QString) return {};
  const QStringList parts = value.toString().split(',', Qt::SkipEmptyParts);
  return QSet<QString>(parts.begin(), parts.end());
}

}  // namespace

std::vector<Peer> mergeAutocompletePeers(const std::vector<const std::vector<Peer>*>& sources) {
  std::vector<Peer> merged;
  std::map<QString, size_t> at;
  for (const std::vector<Peer>* source : sources) {
    if (!source) continue;
    for (const Peer& peer : *source) {
      if (peer.id.isEmpty()) continue;
      auto found = at.find(peer.id);
      if (found == at.end()) {
        at.emplace(peer.id, merged.size());
        merged.push_back(Peer::copy(peer));
      } else if (peer.online) {
        merged[found->second].online = true;
      }
    }
  }
  return merged;
}

QStringList autocompleteOnlineQueryIds(const std::vector<Peer>& peers) {
  QStringList ids;
  QSet<QString> seen;
  for (const Peer& peer : peers) {
    if (ids.size() >= AllPeersLoader::kMaxQueryIds) break;
    if (peer.id.isEmpty() || seen.contains(peer.id)) continue;
    seen.insert(peer.id);
    ids.push_back(peer.id);
  }
  return ids;
}

bool updateAutocompletePeerOnlineStates(std::vector<Peer>& peers, const QSet<QString>& online,
                                        const QSet<QString>& offline) {
  bool changed = false;
  for (Peer& peer : peers) {
    if (online.contains(peer.id)) {
      if (!peer.online) {
        peer.online = true;
        changed = true;
      }
    } else if (offline.contains(peer.id) && peer.online) {
      peer.online = false;
      changed = true;
    }
  }
  return changed;
}

AllPeersLoader::AllPeersLoader(WindowContext& window, Sources sources) : window_(window), sources_(sources) {
  queryFunction = [&window](QStringList ids) -> QCoro::Task<QString> {
    bridge::Bridge* core = window.bridge();
    if (!core) co_return QStringLiteral("no core");
    QCoro::Task<BridgeResult<bridge::Unit>> asking = core->queryOnlines(ids);
    BridgeResult<bridge::Unit> answer = co_await asking;
    co_return answer ? QString() : answer.error().message;
  };
}

AllPeersLoader::~AllPeersLoader() {
  clear();
  *alive_ = false;
}

void AllPeersLoader::init(std::function<void()> setState) {
  setState_ = std::move(setState);
  disposed = false;
  if (subscribed_) return;
  subscribed_ = true;
  for (Peers* list : {sources_.recent, sources_.lan}) {
    if (list) connections_.push_back(QObject::connect(list, &Peers::changed, [this] { mergeAllPeers(); }));
  }
  if (sources_.addressBook) sources_.addressBook->addPeerUpdateListener([this] { mergeAllPeers(); });
  if (sources_.groups) sources_.groups->peerListeners[kOwner] = [this] { mergeAllPeers(); };
  if (sources_.platform) {
    sources_.platform->registerEventHandler(
        "callback_query_onlines", kOwner,
        [this](QVariantMap event) -> QCoro::Task<> {
          updateOnlineState(event);
          co_return;
        },
        true);
  }
}

void AllPeersLoader::clear() {
  if (subscribed_) {
    subscribed_ = false;
    for (const QMetaObject::Connection& connection : connections_) QObject::disconnect(connection);
    connections_.clear();
    if (sources_.addressBook) sources_.addressBook->removePeerUpdateListener();
    if (sources_.groups) sources_.groups->peerListeners.erase(kOwner);
    if (sources_.platform) sources_.platform->unregisterEventHandler("callback_query_onlines", kOwner);
  }
  queryTimer_.stop();
  lastQueryPeers.clear();
  setState_ = nullptr;
  disposed = true;
}

void AllPeersLoader::getAllPeers() {
  if (loaded || loading) return;
  loading = true;
  if (bridge::Bridge* core = window_.bridge()) {
    if (sources_.recent && sources_.recent->peers().empty()) {
      QCoro::Task<BridgeResult<bridge::Unit>> asking = core->mainLoadRecentPeers();
    }
    if (sources_.lan && sources_.lan->peers().empty()) {
      QCoro::Task<BridgeResult<bridge::Unit>> asking = core->mainLoadLanPeers();
    }
  }
  mergeAllPeers();
}

void AllPeersLoader::mergeAllPeers() {
  if (disposed) return;
  std::vector<Peer> books = sources_.addressBook ? sources_.addressBook->allPeers() : std::vector<Peer>{};
  const std::vector<Peer>* groups = sources_.groups ? &sources_.groups->peers.value() : nullptr;
  const std::vector<Peer>* lan = sources_.lan ? &sources_.lan->peers() : nullptr;
  const std::vector<Peer>* recent = sources_.recent ? &sources_.recent->peers() : nullptr;
  mergedPeers = mergeAutocompletePeers({&books, groups, lan, recent});
  updateAutocompletePeerOnlineStates(mergedPeers, lastOnlineIds, lastOfflineIds);
  scheduleSetState([this] {
    loading = false;
    loaded = true;
  });
}

void AllPeersLoader::scheduleSetState(const std::function<void()>& change) {
  if (disposed) return;
  change();
  if (setState_) setState_();
}

void AllPeersLoader::queryOnlines(const std::vector<Peer>& peers) {
  if (disposed) return;
  lastQueryPeers = peers;
  const QStringList list = autocompleteOnlineQueryIds(lastQueryPeers);
  QSet<QString> ids(list.begin(), list.end());
  queryTimer_.stop();
  if (ids.isEmpty()) return;
  const Millis now = window_.clock().now();
  const bool stale = !lastQueryTime || now - *lastQueryTime >= kRepeatAfter;
  if (ids == lastQueriedIds && !stale) return;
  std::weak_ptr<bool> alive = alive_;
  queryTimer_ = window_.clock().startTimer(kQueryDelay, false, [this, alive, list, ids] {
    if (alive.expired() || disposed) return;
    QCoro::Task<> sending = sendQuery(list, ids);
  });
}

QCoro::Task<> AllPeersLoader::sendQuery(QStringList list, QSet<QString> ids) {
  std::weak_ptr<bool> alive = alive_;
  QCoro::Task<QString> asking = queryFunction(list);
  const QString error = co_await asking;
  if (alive.expired()) co_return;
  if (!error.isEmpty()) {
    qDebug().noquote() << "query autocomplete online state failed: " + error;
    co_return;
  }
  if (disposed) co_return;
  lastQueriedIds = ids;
  lastQueryTime = window_.clock().now();
}

void AllPeersLoader::updateOnlineState(const QVariantMap& event) {
  if (disposed) return;
  lastOnlineIds = splitPeerIds(event.value("onlines"));
  lastOfflineIds = splitPeerIds(event.value("offlines"));
  const bool merged = updateAutocompletePeerOnlineStates(mergedPeers, lastOnlineIds, lastOfflineIds);
  const bool offered = updateAutocompletePeerOnlineStates(lastQueryPeers, lastOnlineIds, lastOfflineIds);
  if (merged || offered) scheduleSetState([] {});
}

AutocompletePeerTile::AutocompletePeerTile(Peer peer, std::function<void()> onSelect,
                                           std::function<qint64(const QString&)> tagColor, const QString& tagsWord,
                                           QWidget* parent)
    : QWidget(parent), peer_(std::move(peer)), onSelect_(std::move(onSelect)), tagColor_(std::move(tagColor)) {
  setObjectName("autocompletePeer." + peer_.id);
  setFixedHeight(kHeight + 5);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setToolTip(peerCardTooltip(peer_, tagsWord));
  setAccessibleName(peer_.alias.isEmpty() ? formatID(peer_.id) : peer_.alias + " (" + peer_.id + ")");
  QWidget* image = getPlatformImage(peer_.platform, 30, this);
  image->setGeometry(5 + 6, 6, 30, 30);
  image->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void AutocompletePeerTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF row(5, 0, width() - 10, kHeight);
  // Left block in the peer's colour, rounded on the left only (a square right half covers the
  // right corners of the rounded rectangle).
  const QColor tint = str2color(peer_.id + peer_.platform, 127);
  QPainterPath left;
  left.addRoundedRect(QRectF(row.left(), row.top(), 42, kHeight), 5, 5);
  QPainterPath leftSquare;
  leftSquare.addRect(QRectF(row.left() + 21, row.top(), 21, kHeight));
  p.fillPath(left.united(leftSquare), tint);
  // Right block in the scheme's background, rounded on the right.
  const QRectF body(row.left() + 42, row.top(), row.width() - 42, kHeight);
  QPainterPath right;
  right.addRoundedRect(body, 5, 5);
  QPainterPath rightSquare;
  rightSquare.addRect(QRectF(body.left(), body.top(), 10, kHeight));
  // The card colours of the peer lists, by the window's brightness.
  const bool dark = window()->palette().color(QPalette::Window).lightness() < 128;
  p.fillPath(right.united(rightSquare), dark ? QColor(0x24, 0x24, 0x28) : QColor(0xFF, 0xFF, 0xFF));

  const QColor text = dark ? QColor(0xEE, 0xEE, 0xEE) : QColor(0x20, 0x20, 0x20);
  QColor grey = text;
  grey.setAlphaF(0.6);
  double x = body.left() + 10;
  const double textRight = body.right() - 10;
  // First line: online dot, title, "(ID)" after an alias.
  p.setPen(Qt::NoPen);
  p.setBrush(peer_.online ? QColor(Qt::green) : QColor(245, 133, 59));
  p.drawEllipse(QRectF(x, 8, 8, 8));
  x += 8 + 8;
  QFont title = font();
  title.setPixelSize(13);
  p.setFont(title);
  p.setPen(text);
  const QString name = peer_.alias.isEmpty() ? formatID(peer_.id) : peer_.alias;
  const QFontMetrics titleMetrics(title);
  const int titleWidth = std::min(titleMetrics.horizontalAdvance(name), int(textRight - x));
  p.drawText(QRectF(x, 2, titleWidth, 20), Qt::AlignVCenter | Qt::AlignLeft,
             titleMetrics.elidedText(name, Qt::ElideRight, titleWidth));
  x += titleWidth;
  QFont small = font();
  small.setPixelSize(11);
  const QFontMetrics smallMetrics(small);
  p.setFont(small);
  p.setPen(grey);
  if (!peer_.alias.isEmpty() && textRight - x > 10) {
    const int room = int(textRight - x - 10);
    p.drawText(QRectF(x + 5, 2, room, 20), Qt::AlignVCenter | Qt::AlignLeft,
               smallMetrics.elidedText("(" + peer_.id + ")", Qt::ElideRight, room));
  }
  // Second line: user@host.
  const QString host = peerHostLine(peer_, false);
  const double second = body.left() + 10;
  p.drawText(QRectF(second, 22, textRight - second, 18), Qt::AlignVCenter | Qt::AlignLeft,
             smallMetrics.elidedText(host, Qt::ElideRight, int(textRight - second)));
  // Tag dots at the top right.
  if (!peer_.tags.isEmpty() && tagColor_) {
    const std::vector<QColor> colors = peerTagColors(
        peer_, [this](const QString& tag) { return QColor::fromRgba(QRgb(quint32(tagColor_(tag)))); });
    p.save();
    p.translate(row.right() - 10, 5);
    TagPainter(colors, 3).paint(p);
    p.restore();
  }
}

void AutocompletePeerTile::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onSelect_) onSelect_();
}

}  // namespace vantor::ui
