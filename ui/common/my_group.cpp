#include "ui/common/my_group.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <map>

#include "ui/common/name_colors.h"
#include "ui/common/shell_helpers.h"
#include "ui/common/widgets/builders.h"
#include "ui/common/widgets/ab_error_views.h"
#include "ui/common/zqhs/account.h"
#include "ui/common/zqhs/device_group_payloads.h"
#include "ui/models/group_model.h"
#include "ui/models/native_model/window_context.h"

namespace vantor::ui {

std::vector<GroupRow> groupRows(const std::vector<DeviceGroupPayload>& groups, const std::vector<UserPayload>& users,
                                const QString& search, const QString& selected, bool selectedIsGroup,
                                const QString& me) {
  const QString needle = search.toLower();
  std::vector<const UserPayload*> shownUsers;
  for (const UserPayload& user : users) {
    if (needle.isEmpty() || user.name.toLower().contains(needle) ||
        user.displayNameOrName().toLower().contains(needle)) {
      shownUsers.push_back(&user);
    }
  }
  std::map<QString, int> counts;
  for (const UserPayload* user : shownUsers) ++counts[user->displayNameOrName()];

  std::vector<GroupRow> rows;
  for (const DeviceGroupPayload& group : groups) {
    if (!needle.isEmpty() && !group.name.toLower().contains(needle)) continue;
    rows.push_back({true, group.name, group.name, false, selectedIsGroup && selected == group.name});
  }
  for (const UserPayload* user : shownUsers) {
    QString shown = user->displayNameOrName();
    if (counts[shown] > 1 && !user->displayName.trimmed().isEmpty()) {
      shown = user->displayName + " (@" + user->name + ")";
    }
    rows.push_back({false, user->name, shown, user->name == me, !selectedIsGroup && selected == user->name});
  }
  return rows;
}

void tapGroupRow(DeviceGroupModel& model, const GroupRow& row) {
  model.isSelectedDeviceGroup.set(row.deviceGroup);
  model.selectedAccessibleItemName.set(model.selectedAccessibleItemName.value() == row.key ? QString() : row.key);
}

void searchGroupRows(DeviceGroupModel& model, const QString& text) {
  model.searchAccessibleItemNameText.set(text);
  model.selectedAccessibleItemName.set({});
}

PeerFilter myGroupFilter(const DeviceGroupModel& model) {
  return [&model](const Peer& peer) {
    const QString search = model.searchAccessibleItemNameText.value().toLower();
    if (!search.isEmpty()) {
      bool pass = false;
      for (const UserPayload& user : model.users.value()) {
        if (user.name == peer.loginName &&
            (user.name.toLower().contains(search) || user.displayNameOrName().toLower().contains(search))) {
          pass = true;
          break;
        }
      }
      if (!pass && peer.deviceGroupName.toLower().contains(search)) {
        for (const DeviceGroupPayload& group : model.deviceGroups.value()) {
          if (group.name == peer.deviceGroupName) {
            pass = true;
            break;
          }
        }
      }
      if (!pass) return false;
    }
    const QString& selected = model.selectedAccessibleItemName.value();
    if (!selected.isEmpty()) {
      return selected == (model.isSelectedDeviceGroup.value() ? peer.deviceGroupName : peer.loginName);
    }
    return true;
  };
}

QString avatarLetter(const QString& shown) {
  if (shown.isEmpty()) return {};
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, shown);
  const int end = finder.toNextBoundary();
  return shown.left(end > 0 ? end : 1).toUpper();
}

QString& MyGroupView::searchText(WindowContext& window) {
  static std::map<WindowContext*, QString> texts;
  return texts[&window];
}

MyGroupView::MyGroupView(WindowContext& window, DeviceGroupModel& model, QWidget* peers, Hooks hooks, QWidget* parent)
    : AccountTabView(window, peers, parent), model_(model), hooks_(std::move(hooks)) {
  rebuildOnChange(subs_, model_.loading, model_.pullError, model_.deviceGroups, model_.users, model_.peers,
                  model_.selectedAccessibleItemName, model_.isSelectedDeviceGroup);
  rebuild();
}

MyGroupView::~MyGroupView() = default;

void MyGroupView::rebuild() {
  // The search field is made anew; one that had the focus gets it back, so typing goes on.
  const QLineEdit* oldSearch = findChild<QLineEdit*>("groupSearch");
  const bool searching = oldSearch && oldSearch->hasFocus();
  clear();
  if (onFilterChanged) onFilterChanged();
  auto tr = [this](const QString& key) { return translated(window_, key); };
  const QString me = hooks_.userName ? hooks_.userName() : QString();
  if (addAccountNotice(me, hooks_, "group", /*selectableError=*/false)) return;
  const bool loading = model_.loading.value();
  if (loading && model_.deviceGroups.value().empty() && model_.users.value().empty() && model_.peers.value().empty()) {
    auto* progress = new QProgressBar;
    progress->setObjectName("groupProgress");
    progress->setRange(0, 0);
    column_->addWidget(progress, 1, Qt::AlignCenter);
    return;
  }
  QWidget* banner = buildErrorBanner(window_, [this] { model_.pullError.set({}); }, model_.pullError, model_.loading);
  banner->setObjectName("groupPullError");
  column_->addWidget(banner);

  auto* side = new QWidget;
  side->setObjectName("groupSidePanel");
  side->setFixedWidth(150);
  auto* column = new QVBoxLayout(side);
  column->setContentsMargins(2, 2, 2, 2);
  auto* search = new QLineEdit;
  search->setObjectName("groupSearch");
  search->setPlaceholderText(tr("Search"));
  search->setAccessibleName(tr("Search"));
  search->setClearButtonEnabled(true);
  search->setText(model_.searchAccessibleItemNameText.value());
  auto* list = new QListWidget;
  list->setObjectName("groupList");
  list->setAccessibleName(tr("Accessible devices"));
  const std::vector<GroupRow> rows =
      groupRows(model_.deviceGroups.value(), model_.users.value(), model_.searchAccessibleItemNameText.value(),
                model_.selectedAccessibleItemName.value(), model_.isSelectedDeviceGroup.value(), me);
  for (const GroupRow& each : rows) {
    // The device-group glyph of the icon font; a user's avatar letter on the colour of the login.
    const QString mark = each.deviceGroup ? QString(QChar(58915)) : avatarLetter(each.shown);
    QString text = mark + "  " + each.shown;
    if (each.me) text += "  [" + tr("Me") + "]";
    auto* item = new QListWidgetItem(text, list);
    if (!each.deviceGroup) item->setForeground(str2color(each.key, 175));
    if (each.selected) item->setBackground(palette().highlight());
  }
  connect(list, &QListWidget::itemClicked, this, [this, list, rows](QListWidgetItem* item) {
    const int index = list->row(item);
    if (index >= 0 && index < int(rows.size())) tapGroupRow(model_, rows[size_t(index)]);
  });
  // Typing rebuilds the list at once but keeps this field (and its focus): only the list rows
  // follow the text.
  connect(search, &QLineEdit::textChanged, this, [this](const QString& text) {
    searchText(window_) = text;
    searchGroupRows(model_, text);
    QTimer::singleShot(0, this, [this] { rebuild(); });
  });
  column->addWidget(search);
  column->addWidget(list, 1);
  if (searching) QTimer::singleShot(0, search, [search] { search->setFocus(); search->end(false); });
  addBody(side);
}

}  // namespace vantor::ui
