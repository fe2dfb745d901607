// Turns a frame of raw pixels into an image the views can paint: the frames the core lends are 4
// bytes a pixel in B,G,R,A order, rows `stride` bytes apart, and stay the core's. GUI thread.
#pragma once

#include <QImage>

#include <cstdint>
#include <optional>
#include <span>

namespace vantor::ui {

// A copy of `width` x `height` B,G,R,A pixels as a `QImage::Format_RGB32` image (the alpha bytes
// are not read as alpha); nothing of `pixels` is read after the call. `stride` 0 means packed rows.
// Nullopt, logged, when the description does not fit the buffer or the copy cannot be made.
std::optional<QImage> decodeImageFromPixels(std::span<const uint8_t> pixels, int width, int height,
                                            qsizetype stride = 0);

}  // namespace vantor::ui
