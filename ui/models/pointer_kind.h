// The kind of device behind a pointer event, as the image's mouse and touch input tell them apart.
#pragma once

namespace vantor::ui {

enum class PointerKind { touch, mouse, stylus, invertedStylus, trackpad, unknown };

}  // namespace vantor::ui
