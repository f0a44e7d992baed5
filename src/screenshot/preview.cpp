#include "screenshot/preview.h"

#include "screenshot/downscale.h"
#include "screenshot/png_encoder.h"

namespace korvel {

Rgba8Image previewImage(const Rgba8Image& image) {
  if (image.width <= kPreviewWidth) return image;
  const std::uint32_t height = roundedSide(double(image.height) * kPreviewWidth / double(image.width));
  return resizeNearest(image, kPreviewWidth, height);
}

QString previewDataUrl(const Rgba8Image& image) {
  // Small captures are their own preview; no copy needed to encode them.
  auto png = image.width <= kPreviewWidth ? encodePngFast(image) : encodePngFast(previewImage(image));
  if (!png) return QString();
  return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png->toBase64());
}

}  // namespace korvel
