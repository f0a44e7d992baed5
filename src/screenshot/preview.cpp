#include "screenshot/preview.h"

#include <mutex>

#include "screenshot/downscale.h"
#include "screenshot/png_encoder.h"

namespace korvel {

namespace {

std::uint32_t previewHeight(const Rgba8Image& image) {
  return roundedSide(double(image.height) * kPreviewWidth / double(image.width));
}

QString dataUrl(const Result<QByteArray>& png) {
  if (!png) return QString();
  return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png->toBase64());
}

}  // namespace

Rgba8Image previewImage(const Rgba8Image& image) {
  if (image.width <= kPreviewWidth) return image;
  return resizeNearest(image, kPreviewWidth, previewHeight(image));
}

QString previewDataUrl(const Rgba8Image& image) {
  // Small captures are their own preview; no copy needed to encode them.
  // Runs only: the search would double the time for a picture a few kilobytes smaller.
  if (image.width <= kPreviewWidth) return dataUrl(encodePngRunsOnly(image));
  // One preview buffer for all calls: fresh pages would cost more than making the preview.
  static std::mutex mutex;
  static Rgba8Image preview;
  std::lock_guard lock(mutex);
  resizeNearestInto(image, kPreviewWidth, previewHeight(image), preview);
  return dataUrl(encodePngRunsOnly(preview));
}

}  // namespace korvel
