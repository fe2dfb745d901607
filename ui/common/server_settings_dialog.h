// The ID/relay server dialog: the ID, relay and API servers and the key, checked and stored
// together, and their configuration text exported to and imported from the clipboard. GUI thread.
#pragma once

#include <QPushButton>

#include <qcoro/qcorotask.h>

#include <functional>
#include <utility>

#include "ui/common/server_config.h"

namespace vantor::ui {

class WindowContext;
class UserModel;

// Reads the stored servers and opens the dialog with them; `rebuild` runs once they were stored.
// `user` is the account to sign out when the API server changes (none: nobody to sign out).
QCoro::Task<> showServerSettings(WindowContext& window, UserModel* user, std::function<void()> rebuild = {});
QCoro::Task<> showServerSettingsWithValue(WindowContext& window, UserModel* user, ServerConfig config,
                                          std::function<void()> rebuild = {});
// "Import server config" and "Export Server Config" over the form's fields. `showErrors` runs
// once an import's checks and storing ended; until then it keeps what it holds, so what owns the
// settings and the form should be held by it.
std::pair<QPushButton*, QPushButton*> serverConfigImportExportButtons(WindowContext& window, ServerSettings& settings,
                                                                      ServerConfigForm* form,
                                                                      std::function<void()> showErrors);

}  // namespace vantor::ui
