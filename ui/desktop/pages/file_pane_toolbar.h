// The toolbar above a file pane's entry list: the side's platform and name; Back, Parent
// directory, the location area (a breadcrumb row, an editable path or the search field) with
// Search or Clear, and Refresh; Home, Create Folder, Delete, More and the transfer button
// ("Send" on the local pane, "Receive" on the peer's, facing each other where the panes meet).
// Every operation goes to the pane's controller; the toolbar follows its listing, options and
// selection through `refresh`. Icon-only buttons carry their translated tooltip as accessible
// name. GUI thread.
#pragma once

#include <QLineEdit>
#include <QScrollArea>
#include <QToolButton>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>
#include <vector>

class QHBoxLayout;
class QLabel;
class QMenu;
class QStackedWidget;

namespace vantor::ui {

class FileManagerView;

// One breadcrumb per segment of the path: its text and the path it opens.
struct BreadCrumbItem {
  QString label;
  QString path;
  bool operator==(const BreadCrumbItem&) const = default;
};
// The crumbs of `path` by the side's rules; a Windows side at "/" has the single "This PC".
std::vector<BreadCrumbItem> getPathBreadCrumbItems(const QString& path, bool isWindows, const QString& thisPc);
// What the create-folder dialog does with `name`: nothing (empty), an error text, or the path
// to create.
struct CreateFolderAnswer {
  bool ignored = false;
  QString error;
  QString path;
};
CreateFolderAnswer createFolderAnswer(const QString& directory, const QString& name, bool isWindows,
                                      const QString& invalidText, const QString& noFolderText);

class FilePaneToolbar : public QWidget {
 public:
  explicit FilePaneToolbar(FileManagerView& view, QWidget* parent = nullptr);

  // Follows the listing, the options, the selection and the location status.
  void refresh();
  // 200 ms after a directory change the crumbs scroll to their end.
  void breadCrumbScrollToEnd();

  QToolButton* button(const QString& name) const;
  QLineEdit* locationField() const { return field_; }
  QScrollArea* breadCrumbs() const { return crumbsArea_; }
  std::vector<QToolButton*> crumbButtons() const;
  // The More menu, built from the state of this moment.
  QMenu* moreMenu();
  // The breadcrumb drop-down: the root, then the drives of a Windows side.
  QCoro::Task<> openDropDown();
  // Opens the create-folder dialog.
  void showCreateFolderDialog();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QToolButton* iconButton(const QString& name, const QString& tooltipKey, const QString& icon,
                          std::function<void()> action);
  void setLocationStatus(int status);
  // Asks the core for the side's platform and shows its picture.
  QCoro::Task<> showPlatform();
  void rebuildCrumbs();
  QString tr(const QString& key) const;

  FileManagerView& view_;
  QWidget* platformBox_ = nullptr;
  QStackedWidget* location_ = nullptr;
  QScrollArea* crumbsArea_ = nullptr;
  QWidget* crumbs_ = nullptr;
  QHBoxLayout* crumbsRow_ = nullptr;
  QWidget* crumbsPage_ = nullptr;
  QWidget* fieldPage_ = nullptr;
  QLabel* fieldIcon_ = nullptr;
  QLineEdit* field_ = nullptr;
  // The status and text the location field was last filled from; none while the crumbs show.
  std::optional<std::pair<int, QString>> fieldSource_;
  QString crumbsPath_;
  bool crumbsWindows_ = false;
  std::vector<QToolButton*> buttons_;
};

}  // namespace vantor::ui
