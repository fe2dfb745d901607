// Result decoders: each turns the value of a reply or a synchronous result into the operation's
// result type. A value of another kind fails with kDecodeError, like an error reply.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "ui/generated_bridge/bridge_error.h"
#include "ui/generated_bridge/ui_value.h"

namespace vantor::ui::bridge {

struct CursorShape {
  int64_t hotx = 0;
  int64_t hoty = 0;
  int64_t width = 0;
  int64_t height = 0;
  QByteArray colors;  // R,G,B,A
};

// The value of a session's event stream: one of four variants.
struct EventToUiEvent { QString field0; };                   // JSON text
struct EventToUiRgba { int64_t field0 = 0; };               // display
struct EventToUiTexture { int64_t field0 = 0; bool field1 = false; };  // display, GPU texture
struct EventToUiCursor {
  QString id;
  int64_t hotx = 0, hoty = 0, width = 0, height = 0;
  QByteArray colors;
};
using EventToUi = std::variant<EventToUiEvent, EventToUiRgba, EventToUiTexture, EventToUiCursor>;

namespace decoders {

// One decoder per result type word of the operation list.
#define VANTOR_DECODER(Name, Type)                         \
  struct Name {                                            \
    using Value = Type;                                    \
    static BridgeResult<Value> decode(const UiValue& v);   \
  };
VANTOR_DECODER(String, QString)
VANTOR_DECODER(Bool, bool)
VANTOR_DECODER(I32, int32_t)
VANTOR_DECODER(I64, int64_t)
VANTOR_DECODER(Usize, uint64_t)
VANTOR_DECODER(F64, double)
VANTOR_DECODER(Unit, ::vantor::ui::bridge::Unit)
VANTOR_DECODER(OptString, std::optional<QString>)
VANTOR_DECODER(OptBool, std::optional<bool>)
VANTOR_DECODER(OptI32, std::optional<int32_t>)
VANTOR_DECODER(OptI32List, std::optional<QList<int32_t>>)
VANTOR_DECODER(StringList, QStringList)
VANTOR_DECODER(CursorShape, ::vantor::ui::bridge::CursorShape)
VANTOR_DECODER(OptCursorShape, std::optional<::vantor::ui::bridge::CursorShape>)
VANTOR_DECODER(EventToUi, ::vantor::ui::bridge::EventToUi)
#undef VANTOR_DECODER

}  // namespace decoders
}  // namespace vantor::ui::bridge
