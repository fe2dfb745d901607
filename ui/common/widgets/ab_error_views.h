// The two failure views of the address-book and group tabs: a banner for a failed load or save
// that follows its error text and loading flag, and the network-error view that stands in for a
// tab while the signed-in user's data cannot be fetched. GUI thread.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

#include "ui/models/native_model/observable.h"

namespace vantor::ui {

class UserModel;
class WindowContext;

// Shown only while `loading` is off and `error` is not empty (otherwise hidden, taking no
// space): the translated text, selectable with itself as tooltip, and a close cross that runs
// `close`. Both observables must outlive the banner.
QWidget* buildErrorBanner(WindowContext& window, std::function<void()> close, Observable<QString>& error,
                          Observable<bool>& loading, QWidget* parent = nullptr);

// Centred: the "network_error_tip" line (absent when the server itself refused), a "Retry" button
// that refreshes the user, and the user's error text in red. `user` must outlive the view.
QWidget* netWorkErrorView(WindowContext& window, UserModel& user, QWidget* parent = nullptr);

}  // namespace vantor::ui
