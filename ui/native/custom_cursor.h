// The native mouse cursor of the image area for a peer's cursor shape: the shape's PNG at the
// needed scale is registered with the custom-cursor plugin once per key and named afterwards, so
// a rebuild at a registered key does no image work. GUI thread.
#pragma once

#include <QString>

#include <memory>
#include <optional>

namespace vantor::ui {

class CursorModel;
struct CursorData;

// The cursor the image area shows: the native shape registered under `key`, or, without a key,
// the cursor of the area below.
struct UiCustomMemoryImageCursor {
  std::optional<QString> key;
  bool operator==(const UiCustomMemoryImageCursor&) const = default;
};

// `data` at `scale` as a registered native cursor; without data, or while its pixels are being
// fetched again, the cursor last shown.
UiCustomMemoryImageCursor buildCursorOfCache(CursorModel& model, const std::shared_ptr<CursorData>& data,
                                             double scale);

}  // namespace vantor::ui
