#include "ui/desktop/pages/file_transfer_job_list.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <unordered_set>

#include "ui/common/shell_helpers.h"
#include "ui/common/text_format.h"
#include "ui/common/widgets/images.h"
#include "ui/models/job_controller.h"

namespace vantor::ui {
namespace {

constexpr int kMargin = 6;
constexpr int kButton = 24;
constexpr double kRadius = 15;

}  // namespace

std::vector<JobRowView> jobRowsOf(JobTable& table, const TranslateFn& translate) {
  std::vector<JobRowView> rows;
  for (JobProgress& job : table.rows()) {
    JobRowView row;
    row.id = job.id;
    row.kind = job.type != JobType::transfer ? JobRowView::Kind::kDelete
               : job.isRemote               ? JobRowView::Kind::kToLocal
                                            : JobRowView::Kind::kToPeer;
    row.name = job.jobName;
    row.status = job.getStatus(translate);
    row.showProgress = job.type == JobType::transfer && job.state == JobState::inProgress;
    row.fraction = job.totalSize < 1 ? 0 : static_cast<double>(job.finishedSize) / static_cast<double>(job.totalSize);
    row.progressLabel = job.percentText();
    if (job.reported) row.progressLabel += " " + readableFileSize(job.speed) + "/s";
    row.paused = job.state == JobState::paused;
    rows.push_back(std::move(row));
  }
  return rows;
}

int JobListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant JobListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const JobRowView& row = rows_.at(index.row());
  switch (role) {
    case Qt::DisplayRole: return row.name;
    case Qt::ToolTipRole: return plainToolTip(row.name);
    case Qt::AccessibleTextRole: return row.name + ", " + row.status;
    case kRowRole: return QVariant::fromValue(index.row());
    default: return {};
  }
}

void JobListModel::setRows(std::vector<JobRowView> rows) {
  // Progress comes many times a second, and jobs are added at the end or deleted meanwhile: the
  // rows change in place, so that the view keeps its scroll position and current row, which a
  // reset would put back at the top.
  std::unordered_set<int64_t> ids;
  for (const JobRowView& row : rows) ids.insert(row.id);
  for (size_t i = rows_.size(); i-- > 0;) {
    if (!ids.contains(rows_[i].id)) removeAt(i);
  }
  const bool kept = rows_.size() <= rows.size() &&
                    std::equal(rows_.begin(), rows_.end(), rows.begin(),
                               [](const JobRowView& a, const JobRowView& b) { return a.id == b.id; });
  if (!kept) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    return;
  }
  const size_t known = rows_.size();
  if (known < rows.size()) {
    beginInsertRows({}, static_cast<int>(known), static_cast<int>(rows.size()) - 1);
    rows_.insert(rows_.end(), rows.begin() + static_cast<std::ptrdiff_t>(known), rows.end());
    endInsertRows();
  }
  std::move(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(known), rows_.begin());
  if (known > 0) emit dataChanged(index(0), index(static_cast<int>(known) - 1));
}

void JobListModel::removeJob(int64_t id) {
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (rows_[i].id != id) continue;
    removeAt(i);
    return;
  }
}

void JobListModel::removeAt(size_t i) {
  beginRemoveRows({}, static_cast<int>(i), static_cast<int>(i));
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
  endRemoveRows();
}

JobRowDelegate::JobRowDelegate(QString resumeText, QString deleteText, QObject* parent)
    : QStyledItemDelegate(parent), resumeText_(std::move(resumeText)), deleteText_(std::move(deleteText)) {}

QRect JobRowDelegate::deleteRect(const QRect& rect) {
  const QRect card = rect.adjusted(kMargin, kMargin / 2, -kMargin, -kMargin / 2);
  return {card.right() - kButton - 8, card.center().y() - kButton / 2, kButton, kButton};
}

QRect JobRowDelegate::resumeRect(const QRect& rect) { return deleteRect(rect).translated(-kButton - 4, 0); }

QSize JobRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return {option.rect.width(), kCardHeight};
}

void JobRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const auto* model = static_cast<const JobListModel*>(index.model());
  const JobRowView& row = model->rows().at(index.row());
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QPalette& palette = option.palette;
  const QRect card = option.rect.adjusted(kMargin, kMargin / 2, -kMargin, -kMargin / 2);
  QPainterPath shape;
  shape.addRoundedRect(card, kRadius, kRadius);
  painter->fillPath(shape, palette.color(QPalette::Base));
  if (option.state & QStyle::State_HasFocus) {
    painter->setPen(QPen(palette.color(QPalette::Highlight), 1));
    painter->drawPath(shape);
  }

  // The direction, or a bin for deletes.
  const QRect icon(card.left() + 10, card.center().y() - 12, 24, 24);
  if (row.kind == JobRowView::Kind::kDelete) {
    painter->drawPixmap(icon, svgPixmap(":/assets/trash.svg", icon.size()));
  } else {
    QPixmap arrow = svgPixmap(":/assets/arrow_forward.svg", icon.size());
    if (row.kind == JobRowView::Kind::kToLocal) arrow = arrow.transformed(QTransform().scale(-1, 1));
    painter->drawPixmap(icon, arrow);
  }

  const int textLeft = icon.right() + 10;
  const int textRight = (row.paused ? resumeRect(option.rect) : deleteRect(option.rect)).left() - 8;
  const int width = std::max(textRight - textLeft, 10);
  QFont nameFont = option.font;
  painter->setFont(nameFont);
  painter->setPen(palette.color(QPalette::Text));
  const QFontMetrics metrics(nameFont);
  // Shortened at its start so that the end of the path stays visible.
  painter->drawText(QRect(textLeft, card.top() + 8, width, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    metrics.elidedText(row.name, Qt::ElideLeft, width));
  QFont small = option.font;
  small.setPointSizeF(small.pointSizeF() * 0.85);
  painter->setFont(small);
  painter->setPen(QColor(Qt::gray));
  const int statusTop = card.top() + 10 + metrics.height();
  painter->drawText(QRect(textLeft, statusTop, width, QFontMetrics(small).height()), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(small).elidedText(row.status, Qt::ElideRight, width));
  if (row.showProgress) {
    const QRect bar(textLeft, statusTop + QFontMetrics(small).height() + 4, width, 16);
    QPainterPath track;
    track.addRoundedRect(bar, kRadius, kRadius);
    painter->fillPath(track, palette.color(QPalette::Midlight));
    const double fraction = std::clamp(row.fraction, 0.0, 1.0);
    const QRect filled(bar.left(), bar.top(), static_cast<int>(bar.width() * fraction), bar.height());
    painter->save();
    painter->setClipPath(track);
    painter->fillRect(filled, palette.color(QPalette::Highlight));
    painter->restore();
    // The label is drawn white over the filled part.
    painter->setPen(palette.color(QPalette::Text));
    painter->drawText(bar, Qt::AlignCenter, row.progressLabel);
    painter->save();
    painter->setClipRect(filled);
    painter->setPen(Qt::white);
    painter->drawText(bar, Qt::AlignCenter, row.progressLabel);
    painter->restore();
  }

  if (row.paused) painter->drawPixmap(resumeRect(option.rect), svgPixmap(":/assets/refresh.svg", {kButton, kButton}));
  painter->drawPixmap(deleteRect(option.rect), svgPixmap(":/assets/close.svg", {kButton, kButton}));
  painter->restore();
}

bool JobRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) {
  if (event->type() != QEvent::MouseButtonRelease) return QStyledItemDelegate::editorEvent(event, model, option, index);
  auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return false;
  const auto* jobs = static_cast<const JobListModel*>(model);
  if (index.row() >= static_cast<int>(jobs->rows().size())) return false;
  const JobRowView row = jobs->rows().at(index.row());
  const QPoint at = mouse->position().toPoint();
  if (deleteRect(option.rect).contains(at)) {
    if (onDelete) onDelete(row.id);
    return true;
  }
  if (row.paused && resumeRect(option.rect).contains(at)) {
    if (onResume) onResume(row.id);
    return true;
  }
  return false;
}

bool JobRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                               const QModelIndex& index) {
  const auto* jobs = static_cast<const JobListModel*>(index.model());
  if (!jobs || index.row() >= static_cast<int>(jobs->rows().size())) return false;
  const JobRowView& row = jobs->rows().at(index.row());
  QString tip = row.name + "\n" + row.status;
  if (deleteRect(option.rect).contains(event->pos())) tip = deleteText_;
  if (row.paused && resumeRect(option.rect).contains(event->pos())) tip = resumeText_;
  QToolTip::showText(event->globalPos(), plainToolTip(tip), view);
  return true;
}

FileTransferJobList::FileTransferJobList(WindowContext& window, QWidget* parent)
    : QWidget(parent), stack_(new QStackedWidget(this)), empty_(new QWidget), list_(new QListView) {
  setObjectName("job_list");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(stack_);

  empty_->setObjectName("job_list_empty");
  auto* column = new QVBoxLayout(empty_);
  column->addStretch();
  auto* picture = new QLabel(empty_);
  picture->setPixmap(svgPixmap(":/assets/transfer.svg", {40, 40}));
  picture->setAlignment(Qt::AlignCenter);
  column->addWidget(picture);
  auto* text = new QLabel(translated(window, "No transfers in progress"), empty_);
  text->setObjectName("job_list_empty_text");
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  QFont larger = text->font();
  larger.setPointSizeF(larger.pointSizeF() * 1.2);
  text->setFont(larger);
  column->addWidget(text);
  column->addStretch();
  stack_->addWidget(empty_);

  list_->setObjectName("job_list_view");
  list_->setAccessibleName(translated(window, "Transfers"));
  list_->setModel(&model_);
  list_->setUniformItemSizes(true);
  list_->setMouseTracking(true);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setFocusPolicy(Qt::StrongFocus);
  delegate_ = new JobRowDelegate(translated(window, "Resume"), translated(window, "Delete"), list_);
  delegate_->onDelete = [this](int64_t id) { deleteJob(id); };
  delegate_->onResume = [this](int64_t id) { resumeJob(id); };
  list_->setItemDelegate(delegate_);
  list_->installEventFilter(this);
  stack_->addWidget(list_);
  stack_->setCurrentWidget(empty_);
  setFocusProxy(list_);
}

void FileTransferJobList::setRows(std::vector<JobRowView> rows) {
  const int current = list_->currentIndex().row();
  model_.setRows(std::move(rows));
  const int count = model_.rowCount();
  stack_->setCurrentWidget(count == 0 ? empty_ : static_cast<QWidget*>(list_));
  if (count > 0 && current >= 0) list_->setCurrentIndex(model_.index(std::min(current, count - 1)));
}

bool FileTransferJobList::showsEmptyState() const { return stack_->currentWidget() == empty_; }

void FileTransferJobList::deleteJob(int64_t id) {
  model_.removeJob(id);
  if (model_.rowCount() == 0) stack_->setCurrentWidget(empty_);
  if (onDelete) onDelete(id);
}

void FileTransferJobList::resumeJob(int64_t id) {
  if (onResume) onResume(id);
}

bool FileTransferJobList::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    const int row = list_->currentIndex().row();
    if (row >= 0 && row < model_.rowCount()) {
      const JobRowView job = model_.rows().at(row);
      if (key->key() == Qt::Key_Delete) {
        deleteJob(job.id);
        return true;
      }
      if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && job.paused) {
        resumeJob(job.id);
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace vantor::ui
