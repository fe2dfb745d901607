// A key event of the remote image as the session's input models take it: down, repeat or up,
// the physical key as a USB HID usage (0 when the keyboard table has none), the logical key (a
// `Qt::Key`), the typed text and the event's time stamp in milliseconds.
#pragma once

#include <QString>

#include <cstdint>

namespace vantor::ui {

enum class KeyEventKind { down, repeat, up };

struct KeyEvent {
  KeyEventKind kind = KeyEventKind::down;
  uint32_t physicalKey = 0;
  int logicalKey = 0;
  QString character;
  uint64_t timestamp = 0;

  bool isDown() const { return kind == KeyEventKind::down; }
  bool isUp() const { return kind == KeyEventKind::up; }
};

}  // namespace vantor::ui
