#pragma once

// The application's windows in this process. Window 0 is the main window, adopted when the
// entry makes it; every other window is made here by `createWindow`: the next id, a context
// and a frameless top-level widget, handed with the launch arguments ["multi_window", id,
// argument] to the entry that builds its page. Windows are hidden, not destroyed, when they
// close. Calls between windows are queued to the target's event loop turn, never run inside the
// caller. Each window's events (close, focus, state, move, resize) reach its listeners; "moved"
// and "resized" follow 300 ms after the last move or resize. GUI thread only.

#include "ui_multi_window/desktop_multi_window.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>

namespace vantor::ui {

class WindowEventWatcher;

// What the multi-window host keeps per window: its id, launch arguments, widget and its side of
// the cross-window channel. The window's bridge holder and ports live beside it.
class MultiWindowContext : public QObject {
  Q_OBJECT
 public:
  MultiWindowContext(MultiWindowHost& host, int64_t id, QStringList arguments, QWidget* window);
  ~MultiWindowContext() override;

  MultiWindowHost& host() const { return host_; }
  int64_t id() const { return id_; }
  const QStringList& arguments() const { return arguments_; }
  QWidget* window() const { return window_; }
  DesktopMultiWindow& channel() { return channel_; }

  bool preventClose() const { return prevent_close_; }
  void setPreventClose(bool on) { prevent_close_ = on; }

 private:
  MultiWindowHost& host_;
  int64_t id_;
  QStringList arguments_;
  QPointer<QWidget> window_;
  DesktopMultiWindow channel_;
  std::unique_ptr<WindowEventWatcher> watcher_;
  bool prevent_close_ = false;
};

// Builds the page of a new window (the application's entry; tests give their own).
using WindowEntry = std::function<void(MultiWindowContext&)>;

class MultiWindowHost {
 public:
  explicit MultiWindowHost(WindowEntry entry) : entry_(std::move(entry)) {}
  ~MultiWindowHost();
  MultiWindowHost(const MultiWindowHost&) = delete;
  MultiWindowHost& operator=(const MultiWindowHost&) = delete;

  // Makes `window` (owned by the caller) window 0 with the main window's launch arguments.
  MultiWindowContext& adoptMainWindow(QWidget* window, QStringList arguments);
  // The id of a new window whose page the entry has built; nothing when there is no entry.
  std::optional<int64_t> createWindow(const QString& argument);
  // Every window id, 0 among them, as the host answers "getAllSubWindowIds".
  QVariant windowIds() const;
  MultiWindowContext* context(int64_t id) const;

  QCoro::Task<CallResult> invokeMethod(int64_t from, int64_t target, QString method, QVariant arguments);

 private:
  struct Window {
    std::unique_ptr<QWidget> owned;  // sub-windows only
    std::unique_ptr<MultiWindowContext> context;
  };

  WindowEntry entry_;
  int64_t next_id_ = 1;
  std::map<int64_t, Window> windows_;
  // Expires with the host: a call still waiting for its turn then ends without touching it.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace vantor::ui
