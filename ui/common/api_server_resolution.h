// The API server address that the typed API and ID servers of the server settings give, as the
// core derives it (the same rule it applies to the configured servers). GUI thread.
#pragma once

#include <QString>

#include "ui/common/options.h"

namespace vantor::ui {

// The address, or an error "Failed to resolve API server: " followed by the core's error. A
// failure of the bridge itself comes back unchanged.
BridgeResult<QString> resolveApiServer(WindowContext& window, const QString& api, const QString& custom);

}  // namespace vantor::ui
