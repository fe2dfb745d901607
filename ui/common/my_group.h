// The accessible-devices tab: the left panel's rows (device groups, then users, both narrowed by
// the panel's search), how a row is named and selected, the group list's peer filter, and the
// view itself, a reactive column over the group model. The search text and the selection live in
// the model, so they survive switching tabs. GUI thread.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "ui/common/account_tab_view.h"
#include "ui/common/peer_match.h"
#include "ui/models/native_model/observable.h"

class QLineEdit;
class QVBoxLayout;

namespace vantor::ui {

class DeviceGroupModel;
class WindowContext;
struct UserPayload;
struct DeviceGroupPayload;

// One row of the left panel.
struct GroupRow {
  bool deviceGroup = false;
  QString key;    // the group's name or the user's login name
  QString shown;  // what the row reads
  bool me = false;
  bool selected = false;
  bool operator==(const GroupRow&) const = default;
};
// The device groups, then the users, that the search keeps, in the model's order. A user whose
// display-or-login name is shared with another shown user and whose display name is not blank
// reads "display (@login)". `me` is the signed-in user's login name.
std::vector<GroupRow> groupRows(const std::vector<DeviceGroupPayload>& groups, const std::vector<UserPayload>& users,
                                const QString& search, const QString& selected, bool selectedIsGroup,
                                const QString& me);
// A row tap: switches the kind to the row's, then clears the selection when it already names the
// row's key (names only), else selects the key.
void tapGroupRow(DeviceGroupModel& model, const GroupRow& row);
// The search field's change: stores the text and clears the selection (the kind stays).
void searchGroupRows(DeviceGroupModel& model, const QString& text);
// The group list's filter over the model's search text and selection, read at each call.
// `model` must outlive the filter.
PeerFilter myGroupFilter(const DeviceGroupModel& model);
// The avatar letter: the first user-perceived character of `shown`, upper-cased.
QString avatarLetter(const QString& shown);

// The accessible-devices tab. `peers` is the group's card list, built by the caller.
class MyGroupView : public AccountTabView {
  Q_OBJECT
 public:
  using Hooks = AccountTabHooks;
  MyGroupView(WindowContext& window, DeviceGroupModel& model, QWidget* peers, Hooks hooks, QWidget* parent = nullptr);
  ~MyGroupView() override;

  // The search field's text, one per window, so that typed text survives a rebuild.
  static QString& searchText(WindowContext& window);
  void rebuild() override;
  // Refreshes the embedded list's filter (the selection or search changed).
  std::function<void()> onFilterChanged;

 private:
  DeviceGroupModel& model_;
  Hooks hooks_;
};

}  // namespace vantor::ui
