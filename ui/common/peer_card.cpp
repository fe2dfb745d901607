#include "ui/common/peer_card.h"

#include <QAbstractItemView>
#include <QPainter>
#include <QPainterPath>

#include "ui/common/formatter/id_formatter.h"
#include "ui/common/name_colors.h"
#include "ui/common/text_format.h"
#include "ui/common/tag_painter.h"
#include "ui/models/peer_tab_model.h"

namespace vantor::ui {

namespace {

constexpr QRgb kAccent = 0xFF0071FF;
constexpr int kMaxTagDots = 25;

void drawOnlineDot(QPainter& p, QPointF centre, bool online) {
  p.setPen(Qt::NoPen);
  p.setBrush(online ? QColor(Qt::green) : QColor(245, 133, 59));
  p.drawEllipse(centre, 3, 3);
}

void drawMoreOrCheck(QPainter& p, const QRect& box, bool selecting, bool selected, bool anchor, const QColor& text) {
  if (selecting) {
    const QRect check = QRect(0, 0, 16, 16).translated(box.center() - QPoint(8, 8));
    p.setPen(QPen(selected ? QColor(kAccent) : text, 1.5));
    p.setBrush(selected ? QColor(kAccent) : Qt::transparent);
    p.drawRoundedRect(check, 3, 3);
    if (selected) {
      p.setPen(QPen(Qt::white, 2));
      p.drawPolyline(QPolygonF({QPointF(check.left() + 4, check.center().y()),
                                QPointF(check.left() + 7, check.bottom() - 4),
                                QPointF(check.right() - 3, check.top() + 4)}));
    }
    if (anchor) {
      p.setPen(QPen(QColor(kAccent), 1));
      p.setBrush(Qt::NoBrush);
      p.drawRect(check.adjusted(-3, -3, 3, 3));
    }
    return;
  }
  QColor dots = text;
  dots.setAlphaF(0.5);
  p.setPen(Qt::NoPen);
  p.setBrush(dots);
  for (int i = -1; i <= 1; ++i) p.drawEllipse(QPointF(box.center().x(), box.center().y() + i * 5), 1.6, 1.6);
}

}  // namespace

QString peerHostLine(const Peer& peer, bool hideUsername) {
  if (hideUsername) return peer.hostname;
  QString line = peer.username;
  if (!peer.username.isEmpty() && !peer.hostname.isEmpty()) line += "@";
  return line + peer.hostname;
}

QString peerCardTooltip(const Peer& peer, const QString& tagsWord) {
  return peer.tags.isEmpty() ? QString() : plainToolTip(tagsWord + ": " + peer.tags.join(", "));
}

std::vector<QColor> peerTagColors(const Peer& peer, const std::function<QColor(const QString&)>& tagColor) {
  std::vector<QColor> colors;
  if (!tagColor) return colors;
  for (int i = 0; i < peer.tags.size() && i < kMaxTagDots; ++i) colors.push_back(tagColor(peer.tags[i]));
  return colors;
}

PeerCardDelegate::PeerCardDelegate(PeerTabModel& tabs, std::function<const Peer*(int)> peerAt, QObject* parent)
    : QStyledItemDelegate(parent), tabs_(tabs), peerAt_(std::move(peerAt)) {}

QSize PeerCardDelegate::cardSize(PeerUiType type, int viewportWidth) {
  switch (type) {
    case PeerUiType::grid: return {220, 140};
    case PeerUiType::tile: return {220, 42};
    case PeerUiType::list: return {std::max(120, viewportWidth - 12), 45};
  }
  return {220, 140};
}

QRect PeerCardDelegate::moreButtonRect(const QRect& rect) const {
  if (look_.type == PeerUiType::grid) return QRect(rect.right() - 30, rect.bottom() - 34, 28, 28);
  return QRect(rect.right() - 30, rect.center().y() - 14, 28, 28);
}

QSize PeerCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
  return cardSize(look_.type, view ? view->viewport()->width() : 640);
}

void PeerCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const Peer* peer = peerAt_(index.row());
  if (!peer) return;
  QPainter& p = *painter;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QColor background = look_.dark ? QColor(0x24, 0x24, 0x28) : QColor(0xFF, 0xFF, 0xFF);
  const QColor text = look_.dark ? QColor(0xEE, 0xEE, 0xEE) : QColor(0x20, 0x20, 0x20);
  const QColor peerColor = str2color(peer->id + peer->platform, 127);
  const bool hovered = option.state & QStyle::State_MouseOver;
  const bool grid = look_.type == PeerUiType::grid;
  const QRect card = option.rect.adjusted(1, 1, -1, -1);
  const int radius = grid ? 16 : 5;
  const QString title = peer->alias.isEmpty() ? formatID(peer->id) : peer->alias;
  const QString host = peerHostLine(*peer, look_.hideUsername);
  const bool note = look_.showNote && !peer->note.isEmpty();
  const bool selecting = tabs_.multiSelectionMode();
  const bool selected = selecting && tabs_.isPeerSelected(peer->id);
  const bool anchor = selecting && tabs_.isShiftDown() && tabs_.lastSelectedId() == peer->id;

  QPainterPath clip;
  clip.addRoundedRect(card, radius, radius);
  p.setClipPath(clip);
  p.fillRect(card, background);
  QFont font = p.font();
  if (grid) {
    const QRect upper(card.left(), card.top(), card.width(), card.height() - 40);
    p.fillRect(upper, peerColor);
    font.setPixelSize(22);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(upper.adjusted(0, 0, 0, -30), Qt::AlignCenter, peer->platform.left(1).toUpper());
    font.setBold(false);
    font.setPixelSize(12);
    p.setFont(font);
    QColor hostColor(255, 255, 255, 178);
    p.setPen(hostColor);
    p.drawText(QRect(upper.left() + 8, upper.bottom() - 36, upper.width() - 16, 16), Qt::AlignCenter,
               p.fontMetrics().elidedText(host, Qt::ElideRight, upper.width() - 16));
    if (note) {
      font.setPixelSize(10);
      p.setFont(font);
      p.setPen(QColor(255, 255, 255, 97));
      p.drawText(QRect(upper.left() + 8, upper.bottom() - 18, upper.width() - 16, 14), Qt::AlignCenter,
                 p.fontMetrics().elidedText(peer->note, Qt::ElideRight, upper.width() - 16));
    }
    const QRect bar(card.left(), upper.bottom(), card.width(), 40);
    drawOnlineDot(p, QPointF(bar.left() + 14, bar.center().y()), peer->online);
    font.setPixelSize(14);
    p.setFont(font);
    p.setPen(text);
    p.drawText(QRect(bar.left() + 24, bar.top(), bar.width() - 60, bar.height()), Qt::AlignVCenter | Qt::AlignLeft,
               p.fontMetrics().elidedText(title, Qt::ElideRight, bar.width() - 60));
    p.save();
    p.translate(card.right() - 6, card.top() + 6);
    TagPainter(peerTagColors(*peer, look_.tagColor), 4).paint(p);
    p.restore();
  } else {
    const QRect square(card.left(), card.top(), 42, card.height());
    p.fillRect(square, peerColor);
    font.setPixelSize(16);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(square, Qt::AlignCenter, peer->platform.left(1).toUpper());
    font.setBold(false);
    const int left = square.right() + 8;
    const int width = card.right() - left - 36;
    drawOnlineDot(p, QPointF(left + 3, card.top() + 13), peer->online);
    font.setPixelSize(14);
    p.setFont(font);
    p.setPen(text);
    p.drawText(QRect(left + 10, card.top() + 3, width - 10, 20), Qt::AlignVCenter | Qt::AlignLeft,
               p.fontMetrics().elidedText(title, Qt::ElideRight, width - 10));
    font.setPixelSize(11);
    p.setFont(font);
    QColor hostColor = text;
    hostColor.setAlphaF(0.6);
    p.setPen(hostColor);
    QString second = host;
    if (note) second += (look_.type == PeerUiType::list ? "      " : "  ") + peer->note;
    p.drawText(QRect(left, card.top() + 22, width, 16), Qt::AlignVCenter | Qt::AlignLeft,
               p.fontMetrics().elidedText(second, Qt::ElideRight, width));
    p.save();
    p.translate(card.right() - 4, card.top() + 3);
    TagPainter(peerTagColors(*peer, look_.tagColor), 3).paint(p);
    p.restore();
  }
  drawMoreOrCheck(p, moreButtonRect(option.rect), selecting, selected, anchor, grid ? text : text);
  p.setClipping(false);
  p.setPen(QPen(hovered ? QColor(kAccent) : QColor(Qt::transparent), 2));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(card, radius, radius);
  p.restore();
}

}  // namespace vantor::ui
