#include "screenshot/preview.h"

#include <cstring>
#include <mutex>

#include "screenshot/downscale.h"
#include "screenshot/png_encoder.h"

namespace korvel {

namespace {

std::uint32_t previewHeight(std::uint32_t width, std::uint32_t height) {
  return roundedSide(double(height) * kPreviewWidth / double(width));
}

// Every 12-bit value as its two base64 digits, in UTF-16: a triple of bytes is two lookups.
struct Base64Pairs {
  std::uint32_t pair[4096];
  Base64Pairs() {
    constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::uint32_t v = 0; v < 4096; ++v) {
      pair[v] = std::uint32_t(std::uint8_t(digits[v >> 6])) | std::uint32_t(std::uint8_t(digits[v & 63])) << 16;
    }
  }
};

// The URL is written straight into the string's UTF-16 (no base64 byte array, no Latin-1
// conversion, no concatenation); url keeps its buffer when no one else holds it.
void writeDataUrl(const QByteArray& png, QString& url) {
  static const Base64Pairs table;
  static constexpr char16_t kPrefix[] = u"data:image/png;base64,";
  constexpr qsizetype prefix = sizeof kPrefix / sizeof kPrefix[0] - 1;
  const auto* in = reinterpret_cast<const std::uint8_t*>(png.constData());
  const std::size_t n = std::size_t(png.size());
  if (!url.isDetached()) url = QString();
  url.resize(prefix + qsizetype((n + 2) / 3 * 4));
  char16_t* out = reinterpret_cast<char16_t*>(url.data());
  std::memcpy(out, kPrefix, prefix * sizeof(char16_t));
  out += prefix;
  std::size_t i = 0;
  for (; i + 3 <= n; i += 3, out += 4) {
    const std::uint32_t v = std::uint32_t(in[i]) << 16 | std::uint32_t(in[i + 1]) << 8 | in[i + 2];
    const std::uint32_t a = table.pair[v >> 12], b = table.pair[v & 0xFFF];
    std::memcpy(out, &a, 4);
    std::memcpy(out + 2, &b, 4);
  }
  if (i < n) {
    const std::uint32_t v = std::uint32_t(in[i]) << 16 | (i + 1 < n ? std::uint32_t(in[i + 1]) << 8 : 0);
    const std::uint32_t a = table.pair[v >> 12], b = table.pair[v & 0xFFF];
    std::memcpy(out, &a, 4);
    out[2] = i + 1 < n ? char16_t(b) : u'=';
    out[3] = u'=';
  }
}

// One preview buffer and one URL buffer for all calls: fresh pages would cost more than
// making the preview.
struct Shared {
  std::mutex mutex;
  Rgba8Image preview;
  QString url;
};

Shared& sharedBuffers() {
  static Shared shared;
  return shared;
}

QString dataUrl(const Result<QByteArray>& png) {
  if (!png) return QString();
  QString url;
  writeDataUrl(*png, url);
  return url;
}

}  // namespace

Rgba8Image previewImage(const Rgba8Image& image) {
  if (image.width <= kPreviewWidth) return image;
  return resizeNearest(image, kPreviewWidth, previewHeight(image.width, image.height));
}

void PreviewRows::take(std::uint32_t y, const std::uint8_t* row, std::uint32_t width, std::uint32_t height) {
  if (width != width_ || height != height_ || y == 0) {
    width_ = width;
    height_ = height;
    taken_ = 0;
    if (width <= kPreviewWidth) return;
    const std::uint32_t h = previewHeight(width, height);
    preview_.width = kPreviewWidth;
    preview_.height = h;
    preview_.pixels.resize(std::size_t(kPreviewWidth) * h * 4);
    column_ = nearestColumns(width, kPreviewWidth);
    previewRow_.assign(height, -1);
    for (std::uint32_t py = 0; py < h; ++py) previewRow_[nearestSource(py, height, h)] = std::int32_t(py);
  }
  if (width <= kPreviewWidth || y >= height || previewRow_[y] < 0) return;
  copyColumns(row, column_, preview_.pixels.data() + std::size_t(previewRow_[y]) * kPreviewWidth * 4);
  ++taken_;
}

bool PreviewRows::complete(std::uint32_t width, std::uint32_t height) const {
  return width == width_ && height == height_ && width > kPreviewWidth && taken_ == preview_.height;
}

QString previewDataUrl(const Rgba8Image& image, const PreviewRows& rows) {
  if (!rows.complete(image.width, image.height)) return previewDataUrl(image);
  Shared& shared = sharedBuffers();
  std::lock_guard lock(shared.mutex);
  const Result<QByteArray> png = encodePngRunsOnly(rows.image());
  if (!png) return QString();
  writeDataUrl(*png, shared.url);
  return shared.url;
}

QString previewDataUrl(const Rgba8Image& image) {
  // Small captures are their own preview; no copy needed to encode them.
  // Runs only: the search would double the time for a picture a few kilobytes smaller.
  if (image.width <= kPreviewWidth) return dataUrl(encodePngRunsOnly(image));
  Shared& shared = sharedBuffers();
  std::lock_guard lock(shared.mutex);
  resizeNearestInto(image, kPreviewWidth, previewHeight(image.width, image.height), shared.preview);
  const Result<QByteArray> png = encodePngRunsOnly(shared.preview);
  if (!png) return QString();
  writeDataUrl(*png, shared.url);
  return shared.url;
}

}  // namespace korvel
