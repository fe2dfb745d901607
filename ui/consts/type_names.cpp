#include "ui/consts/type_names.h"

namespace vantor::ui {

QString desktopTypeName(DesktopType type) {
  switch (type) {
    case DesktopType::kMain: return "DesktopType.main";
    case DesktopType::kCm: return "DesktopType.cm";
    case DesktopType::kRemote: return "DesktopType.remote";
    case DesktopType::kFileTransfer: return "DesktopType.fileTransfer";
    case DesktopType::kViewCamera: return "DesktopType.viewCamera";
    case DesktopType::kPortForward: return "DesktopType.portForward";
    case DesktopType::kTerminal: return "DesktopType.terminal";
  }
  return {};
}

QString connTypeName(ConnType type) {
  switch (type) {
    case ConnType::kDefaultConn: return "ConnType.defaultConn";
    case ConnType::kFileTransfer: return "ConnType.fileTransfer";
    case ConnType::kPortForward: return "ConnType.portForward";
    case ConnType::kRdp: return "ConnType.rdp";
    case ConnType::kViewCamera: return "ConnType.viewCamera";
    case ConnType::kTerminal: return "ConnType.terminal";
  }
  return {};
}

}  // namespace vantor::ui
