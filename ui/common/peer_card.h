// How one peer card is drawn in the three view types (big tiles, small tiles, list) by the
// delegate of a peer list: title (alias, else the formatted ID), host line, platform colour,
// online dot, tag dots, and at the right end the more button or, in multi-selection mode, the
// check box. Only painting and hit areas; the list view owns the gestures. GUI thread.
#pragma once

#include <QColor>
#include <QRect>
#include <QStyledItemDelegate>

#include <functional>

#include "ui/models/peer_model.h"

namespace vantor::ui {

class PeerTabModel;

// The view type of every peer list of a window, kept as "peer-card-ui-type".
enum class PeerUiType { grid = 0, tile = 1, list = 2 };

// The host line: the host only when user names are hidden; else user "@" host, each part only
// when set.
QString peerHostLine(const Peer& peer, bool hideUsername);
// The card's tooltip: "Tags: a, b" (translated head), or empty without tags.
QString peerCardTooltip(const Peer& peer, const QString& tagsWord);
// The colours of the first 25 tags.
std::vector<QColor> peerTagColors(const Peer& peer, const std::function<QColor(const QString&)>& tagColor);

struct PeerCardLook {
  PeerUiType type = PeerUiType::grid;
  bool dark = false;
  bool hideUsername = false;
  bool showNote = false;  // address book and group tabs
  // The address book's colour of a tag; absent: no tag dots.
  std::function<QColor(const QString&)> tagColor;
};

// The delegate of the peer lists. The model's rows hold the peers through `peerAt`.
class PeerCardDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  PeerCardDelegate(PeerTabModel& tabs, std::function<const Peer*(int row)> peerAt, QObject* parent = nullptr);

  void setLook(PeerCardLook look) { look_ = std::move(look); }
  const PeerCardLook& look() const { return look_; }
  // The card's box in the view type; the list rows take the viewport's width less 12.
  static QSize cardSize(PeerUiType type, int viewportWidth);
  // The more button (or check box) of a card drawn in `rect`.
  QRect moreButtonRect(const QRect& rect) const;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  PeerTabModel& tabs_;
  std::function<const Peer*(int row)> peerAt_;
  PeerCardLook look_;
};

}  // namespace vantor::ui
