// Until the display menu's module brings the privacy-mode rule of display switching: the same
// rule, kept here so the toolbar can decide which display buttons it shows.
#include <QStringList>

#include "ui/common/shell_helpers.h"
#include "ui/desktop/widgets/remote_toolbar.h"
#include "ui/models/peer_info.h"

namespace vantor::ui {

bool allowDisplaySwitchInPrivacyMode(WindowContext& window, const PeerInfo& pi, const QString& implKey) {
  if (pi.platform == "Mac OS") return true;
  if (pi.platform != "Windows") return false;
  static const QStringList kMode1 = {"privacy_mode_impl_mag", "privacy_mode_impl_exclude_from_capture"};
  if (!kMode1.contains(implKey)) return false;
  const BridgeResult<int64_t> compared = versionCmp(window, pi.version, "1.4.8");
  return compared && compared.value() >= 0;
}

}  // namespace vantor::ui
