// What the UI keeps per top-level window: its id, kind, start arguments and its one bridge
// object. The context owns the window's reply ports; closing it (or destroying it) closes them,
// so later posts to them answer false. Lives on the GUI thread.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>

#include "ui/generated_bridge/bridge.h"

namespace vantor::ui {

enum class AppType { kMain, kCm, kRemote, kFileTransfer, kViewCamera, kPortForward, kTerminal };
// "main", "cm", "remote", "file transfer", "view camera", "port forward", "terminal".
QString appTypeName(AppType type);

class WindowContext : public QObject {
 public:
  WindowContext(int64_t id, AppType kind, QVariantMap arguments,
                bridge::SymbolLookup lookup = bridge::processSymbols());
  ~WindowContext() override;

  int64_t id() const { return id_; }
  AppType kind() const { return kind_; }
  const QVariantMap& arguments() const { return arguments_; }
  const bridge::SymbolLookup& lookup() const { return lookup_; }

  // Creates the window's bridge object and hands the core the post routine; a second call fails
  // and leaves the first bridge working.
  bridge::BridgeResult<bridge::Bridge*> createBridge();
  // Null until createBridge succeeded.
  bridge::Bridge* bridge() const { return bridge_.get(); }

  void close();
  bool closed() const { return closed_; }

 private:
  int64_t id_;
  AppType kind_;
  QVariantMap arguments_;
  bridge::SymbolLookup lookup_;
  std::unique_ptr<bridge::Bridge> bridge_;
  bool closed_ = false;
};

}  // namespace vantor::ui
