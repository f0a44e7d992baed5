#pragma once
// The small preview the overlay shows for each screenshot: at most 480 pixels wide
// (nearest neighbour), as a PNG data URL.
#include <QString>
#include <cstdint>
#include <vector>

#include "screenshot/rgba_image.h"

namespace korvel {

inline constexpr std::uint32_t kPreviewWidth = 480;

Rgba8Image previewImage(const Rgba8Image& image);
// "data:image/png;base64,…", or the empty string when encoding fails.
QString previewDataUrl(const Rgba8Image& image);

// The preview's pixels picked from a large image's rows as they are made (halveBgraToRgba's
// rowDone), while each row is in cache: read back afterwards, a 5 MB image's rows come from
// memory. The same pixels as previewImage.
class PreviewRows {
 public:
  void take(std::uint32_t y, const std::uint8_t* row, std::uint32_t width, std::uint32_t height);
  // Whether every preview row of a width x height image was taken since the last reset.
  bool complete(std::uint32_t width, std::uint32_t height) const;
  const Rgba8Image& image() const { return preview_; }
  void reset() { width_ = height_ = taken_ = 0; }

 private:
  std::uint32_t width_ = 0, height_ = 0, taken_ = 0;
  std::vector<std::uint32_t> column_;
  std::vector<std::int32_t> previewRow_;  // per image row: the preview row it gives, or -1
  Rgba8Image preview_;
};

// The same URL as previewDataUrl(image), from rows when they are complete for image.
QString previewDataUrl(const Rgba8Image& image, const PreviewRows& rows);

}  // namespace korvel
