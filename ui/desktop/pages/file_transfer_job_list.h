// The job list of a file transfer tab: one card per job of the session's job table, in table
// order, or the empty-state card ("No transfers in progress") while there are none. A card shows
// the direction (or a bin for deletes), the job's name shortened at its start, its status text,
// for a running transfer a progress bar labelled with the percent (and the speed once reported),
// and the Resume (paused jobs only) and Delete buttons. Delete removes the row at once and then
// runs `onDelete`; Resume runs `onResume`. With the keyboard: Delete on the current row deletes
// it, Enter resumes it when paused. GUI thread.
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QStackedWidget;

namespace vantor::ui {

class JobTable;
class WindowContext;
using TranslateFn = std::function<QString(const QString&)>;

// What a card shows of one job, read from the job table at each refresh.
struct JobRowView {
  enum class Kind { kDelete, kToPeer, kToLocal };
  int64_t id = 0;
  Kind kind = Kind::kToPeer;
  QString name;
  QString status;
  // A running transfer: the bar, filled to `fraction` (0 to 1), labelled `progressLabel`.
  bool showProgress = false;
  double fraction = 0;
  QString progressLabel;
  bool paused = false;
};

// The cards of the job table's rows, in table order.
std::vector<JobRowView> jobRowsOf(JobTable& table, const TranslateFn& translate);

class JobListModel : public QAbstractListModel {
 public:
  enum Role { kRowRole = Qt::UserRole + 1 };
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  void setRows(std::vector<JobRowView> rows);
  void removeJob(int64_t id);
  const std::vector<JobRowView>& rows() const { return rows_; }

 private:
  void removeAt(size_t i);

  std::vector<JobRowView> rows_;
};

// Paints a card and takes the clicks on its buttons.
class JobRowDelegate : public QStyledItemDelegate {
 public:
  static constexpr int kCardHeight = 78;
  JobRowDelegate(QString resumeText, QString deleteText, QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;

  // The button rectangles of a card at `rect` (Resume only while paused).
  static QRect deleteRect(const QRect& rect);
  static QRect resumeRect(const QRect& rect);

  std::function<void(int64_t id)> onResume;
  std::function<void(int64_t id)> onDelete;

 private:
  QString resumeText_;
  QString deleteText_;
};

class FileTransferJobList : public QWidget {
 public:
  explicit FileTransferJobList(WindowContext& window, QWidget* parent = nullptr);

  // The job table changed: the cards follow it.
  void setRows(std::vector<JobRowView> rows);
  bool showsEmptyState() const;
  QListView* listView() const { return list_; }
  JobListModel& model() { return model_; }
  JobRowDelegate* delegate() const { return delegate_; }

  std::function<void(int64_t id)> onResume;
  // After the row is gone from the list.
  std::function<void(int64_t id)> onDelete;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void deleteJob(int64_t id);
  void resumeJob(int64_t id);

  JobListModel model_;
  QStackedWidget* stack_;
  QWidget* empty_;
  QListView* list_;
  JobRowDelegate* delegate_;
};

}  // namespace vantor::ui
