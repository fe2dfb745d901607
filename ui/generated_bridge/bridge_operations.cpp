// The bridge methods of the operation list.
#include "ui/generated_bridge/bridge.h"

namespace vantor::ui::bridge {

#define VANTOR_BRIDGE_PARAM(i, word, name) BOOST_PP_COMMA_IF(i) const words::word& name
#define VANTOR_BRIDGE_ARG(i, word, name) , name
#define VANTOR_OP(method, op, style, decoder, args)                                              \
  style##Result<decoders::decoder> Bridge::method(VANTOR_FOR_EACH_ARG(VANTOR_BRIDGE_PARAM, args)) { \
    return call##style<decoders::decoder, decltype(&::wire_##op)>(                               \
        Call{"wire_" #op, "" VANTOR_FOR_EACH_ARG(VANTOR_ARG_NAME_TEXT, args)}                    \
            VANTOR_FOR_EACH_ARG(VANTOR_BRIDGE_ARG, args));                                       \
  }
#include "ui/generated_bridge/operations.def"

}  // namespace vantor::ui::bridge
