#pragma once
// The small preview the overlay shows for each screenshot: at most 480 pixels wide
// (nearest neighbour), as a PNG data URL.
#include <QString>

#include "screenshot/rgba_image.h"

namespace korvel {

inline constexpr std::uint32_t kPreviewWidth = 480;

Rgba8Image previewImage(const Rgba8Image& image);
// "data:image/png;base64,…", or the empty string when encoding fails.
QString previewDataUrl(const Rgba8Image& image);

}  // namespace korvel
