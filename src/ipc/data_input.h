#pragma once

// The keyboard and mouse records of the IPC message set: what a process asks another to type,
// press or move, and the answer to a key-state query. Each is a tagged record written as
// {"t":<variant name>,"c":<content>} ("t" alone for a variant without content); the keys and
// buttons inside have the JSON forms of `keyjet`. Pure values, any thread.
//
// Reading follows the IPC envelope rules: "t" and "c" in either order, other keys skipped, the
// tag also as a one-key object {"Name":null}, the array form ["Name", content]. Readers throw
// std::invalid_argument with the reason. A repeated "t" or "c" is refused when the document was
// parsed by `zqh_common::config::parse_json_keeping_duplicates` (the IPC reader's parser).

#include "libs/keyjet/src/key.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <variant>

namespace vantor::ipc {

// The alternatives carry no default member initializers: a record's variant is default
// constructible only so (value-initialized, every field zero).

struct DataKeyboard {
  struct Sequence {
    std::string text;  // UTF-8, typed as one sequence
    friend bool operator==(const Sequence&, const Sequence&) = default;
  };
  struct KeyDown {
    keyjet::Key key;
    friend bool operator==(const KeyDown&, const KeyDown&) = default;
  };
  struct KeyUp {
    keyjet::Key key;
    friend bool operator==(const KeyUp&, const KeyUp&) = default;
  };
  struct KeyClick {
    keyjet::Key key;
    friend bool operator==(const KeyClick&, const KeyClick&) = default;
  };
  struct GetKeyState {
    keyjet::Key key;  // the key whose state is asked for
    friend bool operator==(const GetKeyState&, const GetKeyState&) = default;
  };
  std::variant<Sequence, KeyDown, KeyUp, KeyClick, GetKeyState> value;
  friend bool operator==(const DataKeyboard&, const DataKeyboard&) = default;
};

struct DataKeyboardResponse {
  struct GetKeyState {
    bool down;
    friend bool operator==(const GetKeyState&, const GetKeyState&) = default;
  };
  std::variant<GetKeyState> value;
  friend bool operator==(const DataKeyboardResponse&, const DataKeyboardResponse&) = default;
};

struct DataMouse {
  struct MoveTo {
    std::int32_t x, y;
    friend bool operator==(const MoveTo&, const MoveTo&) = default;
  };
  struct MoveRelative {
    std::int32_t dx, dy;
    friend bool operator==(const MoveRelative&, const MoveRelative&) = default;
  };
  struct Down {
    keyjet::MouseButton button;
    friend bool operator==(const Down&, const Down&) = default;
  };
  struct Up {
    keyjet::MouseButton button;
    friend bool operator==(const Up&, const Up&) = default;
  };
  struct Click {
    keyjet::MouseButton button;
    friend bool operator==(const Click&, const Click&) = default;
  };
  struct ScrollX {
    std::int32_t amount;
    friend bool operator==(const ScrollX&, const ScrollX&) = default;
  };
  struct ScrollY {
    std::int32_t amount;
    friend bool operator==(const ScrollY&, const ScrollY&) = default;
  };
  struct Refresh {
    friend bool operator==(const Refresh&, const Refresh&) = default;
  };
  std::variant<MoveTo, MoveRelative, Down, Up, Click, ScrollX, ScrollY, Refresh> value;
  friend bool operator==(const DataMouse&, const DataMouse&) = default;
};

// The ordered document kind keeps "t" before "c" when written.
void to_json(nlohmann::ordered_json& j, const DataKeyboard& data);
void to_json(nlohmann::ordered_json& j, const DataKeyboardResponse& data);
void to_json(nlohmann::ordered_json& j, const DataMouse& data);
void from_json(const nlohmann::ordered_json& j, DataKeyboard& data);
void from_json(const nlohmann::ordered_json& j, DataKeyboardResponse& data);
void from_json(const nlohmann::ordered_json& j, DataMouse& data);

}  // namespace vantor::ipc
