#pragma once
// Independent checks of our PNG output: libpng decodes it, zlib inflates the image data,
// and the chunk list is read back with its CRCs.
#include <png.h>
#include <zlib.h>

#include <QByteArray>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel::test {

struct DecodedPng {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
};

inline std::optional<DecodedPng> decodeWithLibpng(const QByteArray& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.constData(), std::size_t(bytes.size()))) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  DecodedPng out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

struct Chunk {
  std::string type;
  QByteArray data;
  bool crcOk = false;
};

inline std::uint32_t bigEndian(const char* p) {
  return std::uint32_t(std::uint8_t(p[0])) << 24 | std::uint32_t(std::uint8_t(p[1])) << 16 |
         std::uint32_t(std::uint8_t(p[2])) << 8 | std::uint8_t(p[3]);
}

// Chunks after the signature; empty when the signature or a length is wrong.
inline std::vector<Chunk> readChunks(const QByteArray& png) {
  static const char kSig[8] = {char(0x89), 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<Chunk> chunks;
  if (png.size() < 8 || std::memcmp(png.constData(), kSig, 8) != 0) return chunks;
  qsizetype pos = 8;
  while (pos + 12 <= png.size()) {
    const std::uint32_t len = bigEndian(png.constData() + pos);
    if (pos + 12 + qsizetype(len) > png.size()) return {};
    Chunk c;
    c.type.assign(png.constData() + pos + 4, 4);
    c.data = png.mid(pos + 8, len);
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(png.constData() + pos + 4), len + 4);
    c.crcOk = crc == bigEndian(png.constData() + pos + 8 + len);
    chunks.push_back(c);
    pos += 12 + len;
  }
  return pos == png.size() ? chunks : std::vector<Chunk>{};
}

// The zlib stream of all IDAT chunks, inflated with zlib (nullopt when it is not valid).
inline std::optional<std::vector<std::uint8_t>> inflateImageData(const QByteArray& png, std::size_t expected) {
  QByteArray stream;
  for (const Chunk& c : readChunks(png)) {
    if (c.type == "IDAT") stream += c.data;
  }
  std::vector<std::uint8_t> out(expected + 1);
  uLongf outLen = uLongf(out.size());
  if (uncompress(out.data(), &outLen, reinterpret_cast<const Bytef*>(stream.constData()), uLong(stream.size())) != Z_OK) {
    return std::nullopt;
  }
  out.resize(outLen);
  return out;
}

// Filter type byte of each row.
inline std::vector<int> filterTypes(const QByteArray& png, std::uint32_t width, std::uint32_t height) {
  const std::size_t row = std::size_t(width) * 4 + 1;
  auto data = inflateImageData(png, row * height);
  std::vector<int> types;
  if (!data || data->size() != row * height) return types;
  for (std::uint32_t y = 0; y < height; ++y) types.push_back((*data)[y * row]);
  return types;
}

}  // namespace korvel::test
