// The dialogs of the Security tab's access rows: the IP and ID whitelists (checked entry by entry,
// stored joined with ",") and the unlock PIN. Each returns once it is shown; `refresh` runs
// after a stored change. GUI thread.
#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace vantor::ui {

class WindowContext;

// An IPv4 or IPv6 address with an optional prefix length ("/0" refused), in a form the service
// can read.
bool isWhitelistIp(const QString& entry);
// Any text without control characters (below 32, or 127 to 159).
bool isWhitelistId(const QString& entry);
// The entries of typed text, split at white space, commas and semicolons.
QStringList whitelistEntries(const QString& text, bool dropEmpty);

QCoro::Task<> changeWhiteList(WindowContext& window, std::function<void()> refresh = {});
QCoro::Task<> changeIdWhiteList(WindowContext& window, std::function<void()> refresh = {});
void changeUnlockPinDialog(WindowContext& window, const QString& pin, std::function<void()> refresh = {});

}  // namespace vantor::ui
