// Keeping the display awake while outgoing sessions show. Each window's `WakelockManager`
// holds the keys of its pages; the process's one `DisplayKeepAwake` holds a single
// org.freedesktop.ScreenSaver inhibit while any window wants the display awake, or, with no
// such service on the session bus, suspends the X server's screen saver. GUI thread.
#pragma once

#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace vantor::platform {
class ScreenSaverSuspension;
}

namespace vantor::ui {

// The system facility; tests give their own.
class KeepAwakeBackend {
 public:
  virtual ~KeepAwakeBackend() = default;
  virtual void keepAwake(bool on) = 0;
};

// The session bus's ScreenSaver service, else the X server's screen-saver suspension.
class ScreenSaverKeepAwake : public KeepAwakeBackend {
 public:
  explicit ScreenSaverKeepAwake(QString application);
  ~ScreenSaverKeepAwake() override;
  void keepAwake(bool on) override;

 private:
  QString application_;
  std::optional<uint32_t> cookie_;
  std::unique_ptr<platform::ScreenSaverSuspension> suspension_;
};

// Counts the windows that want the display awake; the backend is on while any does.
class DisplayKeepAwake {
 public:
  explicit DisplayKeepAwake(KeepAwakeBackend& backend) : backend_(backend) {}
  void acquire();
  void release();

 private:
  KeepAwakeBackend& backend_;
  int holders_ = 0;
};

class WakelockManager {
 public:
  // `enabledByOption`: the local option "keep-awake-during-outgoing-sessions" read as a boolean
  // (on while empty).
  WakelockManager(DisplayKeepAwake& display, std::function<bool()> enabledByOption)
      : display_(display), enabledByOption_(std::move(enabledByOption)) {}
  ~WakelockManager();
  WakelockManager(const WakelockManager&) = delete;
  WakelockManager& operator=(const WakelockManager&) = delete;

  void enable(const QString& key);
  // Always releases, whatever the option says now.
  void disable(const QString& key);

 private:
  DisplayKeepAwake& display_;
  std::function<bool()> enabledByOption_;
  QSet<QString> enabledKeys_;
  bool on_ = false;
};

}  // namespace vantor::ui
