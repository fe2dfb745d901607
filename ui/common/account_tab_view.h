// What the address-book and device-group tabs share: a column that a change of the observed
// values rebuilds (on the next turn of the event loop), the peers' card list that each rebuild
// keeps and places again, and the two views that stand in for the tab while no user is signed in
// or the user's data cannot be fetched. GUI thread.
#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

#include "ui/models/native_model/observable.h"

class QVBoxLayout;

namespace vantor::ui {

class WindowContext;

struct AccountTabHooks {
  std::function<QString()> userName;
  std::function<QString()> networkError;
  std::function<void()> login;
  std::function<void()> retry;
};

class AccountTabView : public QWidget {
 public:
  // Rebuilds from the models' values (called by every observed change; callable by a test).
  virtual void rebuild() = 0;

 protected:
  // `peers`: the card list, taken in as a child; none leaves a stretch in its place.
  AccountTabView(WindowContext& window, QWidget* peers, QWidget* parent);

  // A change of any of `values` rebuilds; the listeners end with `into`.
  template <class... T>
  void rebuildOnChange(std::vector<Subscription>& into, Observable<T>&... values) {
    (into.push_back(values.listen([this](const T&) { QTimer::singleShot(0, this, [this] { rebuild(); }); })), ...);
  }
  // Empties the column but for the card list.
  void clear();
  // With `userName` empty, the centred "Login" button; else, while `hooks.networkError` has a
  // text, the "network_error_tip" line, that text (selectable with `selectableError`) and
  // "Retry". False when neither applies and the column stays empty. The views are named
  // `namePrefix` + "Login" and + "NetworkError".
  bool addAccountNotice(const QString& userName, const AccountTabHooks& hooks, const QString& namePrefix,
                        bool selectableError);
  // The tab's body: `side` (when given) on the left of the card list.
  void addBody(QWidget* side);

  WindowContext& window_;
  QWidget* peers_;
  QVBoxLayout* column_ = nullptr;
  std::vector<Subscription> subs_;
};

}  // namespace vantor::ui
