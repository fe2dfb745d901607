#include "ui/models/native_model/window_context.h"

namespace vantor::ui {

QString appTypeName(AppType type) {
  switch (type) {
    case AppType::kMain: return "main";
    case AppType::kCm: return "cm";
    case AppType::kRemote: return "remote";
    case AppType::kFileTransfer: return "file transfer";
    case AppType::kViewCamera: return "view camera";
    case AppType::kPortForward: return "port forward";
    case AppType::kTerminal: return "terminal";
  }
  return {};
}

WindowContext::WindowContext(int64_t id, AppType kind, QVariantMap arguments, bridge::SymbolLookup lookup,
                             UiClock* clock)
    : id_(id),
      kind_(kind),
      arguments_(std::move(arguments)),
      lookup_(std::move(lookup)),
      clock_(clock ? clock : &UiClock::system()),
      frames_(*clock_) {}

WindowContext::~WindowContext() { close(); }

bridge::BridgeResult<bridge::Bridge*> WindowContext::createBridge() {
  if (bridge_) {
    return bridge::BridgeError{"SINGLETON", "the bridge must be a singleton (vantor::ui::bridge::Bridge)", {}};
  }
  auto created = std::make_unique<bridge::Bridge>(this, bridge::PortRegistry::process(), lookup_);
  bridge::BridgeResult<bridge::Unit> setUp = created->setUp();
  if (!setUp) return setUp.error();
  bridge_ = std::move(created);
  return bridge_.get();
}

std::optional<WindowController> WindowContext::controller(int64_t id) const {
  if (!windowHost_) return std::nullopt;
  return WindowController::fromWindowId(*windowHost_, id);
}

void WindowContext::close() {
  if (closed_) return;
  closed_ = true;
  if (bridge_) bridge_->close();
  bridge::PortRegistry::process().closeAll(this);
}

}  // namespace vantor::ui
