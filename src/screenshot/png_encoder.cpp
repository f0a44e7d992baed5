/*
 * Turns RGBA pixels into a complete PNG file held in memory. The public functions all end in one
 * encode(), which checks the dimensions, writes the signature and IHDR, and then goes over the
 * rows twice: once over a sample to set up the Huffman table, once over all of them to filter each
 * into the deflater. The finished stream, or a stored one when that is smaller, is cut into IDAT
 * chunks. Working memory comes from a process-wide pool and is held by one encoding at a time,
 * while the forced strategy belongs to the calling thread.
 */
#include "screenshot/png_encoder.h"

#include <libdeflate.h>

#include <cstring>
#include <memory>

#include "screenshot/fast_deflate.h"
#include "screenshot/png_filter.h"
#include "screenshot/reuse_pool.h"

namespace korvel {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// PNG chunk lengths stop at 2^31 - 1, so a longer stream has to be split over several IDAT chunks.
constexpr std::size_t kMaxChunk = 0x7FFFFFFF;
// One row in this many builds the Huffman table.
constexpr std::uint32_t kSampleStep = 32;

void putBigEndian(QByteArray& out, std::uint32_t v) {
  const char bytes[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  out.append(bytes, 4);
}

// The CRC covers the type and the data but not the length. n must fit 32 bits, which encode()
// ensures by cutting at kMaxChunk.
void appendChunk(QByteArray& out, const char type[4], const std::uint8_t* data, std::size_t n) {
  putBigEndian(out, std::uint32_t(n));
  std::uint32_t crc = libdeflate_crc32(0, type, 4);
  out.append(type, 4);
  // IEND comes with null data, and libdeflate_crc32 answers a null buffer with its initial value,
  // which would lose the CRC of the type.
  if (n) {
    out.append(reinterpret_cast<const char*>(data), qsizetype(n));
    crc = libdeflate_crc32(crc, data, n);
  }
  putBigEndian(out, crc);
}

// Reused between calls (on any thread: pool threads come and go): first-touch page faults
// on fresh buffers cost more than the encoding itself.
struct Scratch {
  deflate::FastDeflate deflater;
  std::vector<std::uint8_t> prev, scratch, stored;
  // The file's bytes, shared with the caller: once the caller has let go of the last one,
  // the next file is written into the same pages.
  QByteArray png;
};

ReusePool<std::unique_ptr<Scratch>>& scratchPool() {
  static ReusePool<std::unique_ptr<Scratch>> pool;
  return pool;
}

// The rows with filter None as a zlib stream of stored blocks (storedStreamSize long): what
// incompressible images fall back to.
std::size_t writeStoredRows(const std::uint8_t* pixels, std::size_t rowBytes, std::uint32_t height, std::uint8_t* out) {
  const std::size_t stride = rowBytes + 1;
  const std::size_t n = stride * height;
  std::size_t pos = 0;
  out[pos++] = 0x78;
  out[pos++] = 0x01;
  std::uint32_t adler = 1;
  std::size_t offset = 0;
  // A stored block holds at most 65535 bytes, so n = 70000 gives blocks of 65535 and 4465, and
  // only the second sets BFINAL.
  do {
    const std::size_t len = std::min<std::size_t>(65535, n - offset);
    out[pos++] = offset + len == n ? 1 : 0;  // BFINAL, BTYPE 00, then padding to the byte
    out[pos++] = std::uint8_t(len);
    out[pos++] = std::uint8_t(len >> 8);
    out[pos++] = std::uint8_t(~len);
    out[pos++] = std::uint8_t(~len >> 8);
    std::uint8_t* block = out + pos;
    // Blocks may end in the middle of a row, so each piece stops at the end of the block or the
    // row, whichever comes first. With rowBytes 8 (stride 9), offset 12 is x = 3 in row 1 and
    // copies from pixels + 8 + 3 - 1 = 10; the -1 allows for the filter byte at x = 0.
    for (std::size_t end = offset + len; offset < end;) {
      const std::size_t x = offset % stride;
      const std::size_t piece = x == 0 ? 1 : std::min(end - offset, stride - x);
      if (x == 0) {
        out[pos] = 0;
      } else {
        std::memcpy(out + pos, pixels + offset / stride * rowBytes + x - 1, piece);
      }
      pos += piece;
      offset += piece;
    }
    // Adler-32 is taken over the uncompressed bytes, so it starts at block, past the five header
    // bytes.
    adler = libdeflate_adler32(adler, block, len);
  } while (offset < n);
  // The checksum is big-endian, unlike the block lengths above.
  for (int i = 3; i >= 0; --i) out[pos++] = std::uint8_t(adler >> (8 * i));
  return pos;
}

thread_local deflate::FastDeflate::Strategy forcedStrategy = deflate::FastDeflate::Strategy::kAuto;

}  // namespace

void setEncoderStrategy(deflate::FastDeflate::Strategy strategy) { forcedStrategy = strategy; }

void releaseEncoderScratch() { scratchPool().clear(); }

namespace {

Result<QByteArray> encode(const std::uint8_t* pixels, std::size_t length, std::uint32_t width, std::uint32_t height,
                          deflate::FastDeflate::Strategy strategy);

}  // namespace

Result<QByteArray> encodePngFast(const Rgba8Image& image) {
  return encodePngFast(image.pixels.data(), image.pixels.size(), image.width, image.height);
}

Result<QByteArray> encodePngFast(const std::uint8_t* pixels, std::size_t length, std::uint32_t width,
                                 std::uint32_t height) {
  return encode(pixels, length, width, height, deflate::FastDeflate::Strategy::kAuto);
}

Result<QByteArray> encodePngRunsOnly(const Rgba8Image& image) {
  return encode(image.pixels.data(), image.pixels.size(), image.width, image.height,
                deflate::FastDeflate::Strategy::kRuns);
}

namespace {

Result<QByteArray> encode(const std::uint8_t* pixels, std::size_t length, std::uint32_t width, std::uint32_t height,
                          deflate::FastDeflate::Strategy strategy) {
  const std::uint64_t expected = std::uint64_t(width) * height * 4;
  if (length != expected) {
    return fail(QStringLiteral("Invalid buffer length: expected %1 got %2 for %3x%4 image")
                    .arg(expected)
                    .arg(length)
                    .arg(width)
                    .arg(height));
  }
  // A zero-sized image with an empty buffer passes the length check, so it has to be caught here.
  if (width == 0 || height == 0) return fail(QStringLiteral("Invalid image dimensions: width and height must be non-zero"));
  if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) {
    return fail(QStringLiteral("Invalid image dimensions: %1x%2 exceeds the PNG limit").arg(width).arg(height));
  }

  std::unique_ptr<Scratch> held = scratchPool().take();
  if (!held) held = std::make_unique<Scratch>();
  Scratch& s = *held;
  // If the caller still holds the last file, its bytes are shared: drop our reference and start a
  // new buffer, leaving the caller's alone.
  if (!s.png.isDetached()) s.png = QByteArray();
  QByteArray& out = s.png;
  out.resize(0);  // keeps the capacity
  out.append(reinterpret_cast<const char*>(kSignature), 8);
  std::uint8_t ihdr[13];
  for (int i = 0; i < 4; ++i) {
    ihdr[i] = std::uint8_t(width >> (24 - 8 * i));
    ihdr[4 + i] = std::uint8_t(height >> (24 - 8 * i));
  }
  ihdr[8] = 8;   // bit depth
  ihdr[9] = 6;   // truecolour with alpha
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering
  ihdr[12] = 0;  // no interlace
  appendChunk(out, "IHDR", ihdr, sizeof ihdr);

  // A strategy forced on this thread also overrides the kRuns of encodePngRunsOnly.
  s.deflater.setStrategy(forcedStrategy != deflate::FastDeflate::Strategy::kAuto ? forcedStrategy : strategy);
  const std::size_t rowBytes = std::size_t(width) * 4;
  const std::size_t filtered = (rowBytes + 1) * height;
  s.prev.assign(rowBytes, 0);  // the first row filters against zeros
  // The first 3 * rowBytes take the Sub, Average and Paeth candidates, the last rowBytes + 1 the
  // sampled row with its filter byte. The buffer only grows.
  if (s.scratch.size() < 4 * rowBytes + 1) s.scratch.resize(4 * rowBytes + 1);
  s.deflater.begin(rowBytes + 1, filtered);

  // The Huffman table comes from a sample of rows, filtered by the plain rule; the rows are
  // then filtered by what they would cost with it.
  std::uint32_t freq[286] = {};
  // Up to 32 rows, every row is sampled; 100 rows give rows 0, 32, 64 and 96.
  const std::uint32_t step = height > kSampleStep ? kSampleStep : 1;
  for (std::uint32_t y = 0; y < height; y += step) {
    const std::uint8_t* cur = pixels + std::size_t(y) * rowBytes;
    // The neighbour is the row directly above in the image, not the previous sampled one.
    const std::uint8_t* above = y ? cur - rowBytes : s.prev.data();
    std::uint8_t* row = s.scratch.data() + 3 * rowBytes;
    row[0] = png::filterRow(cur, above, rowBytes, row + 1, s.scratch.data());
    deflate::FastDeflate::countRunSymbols(row, rowBytes + 1, freq);
  }
  s.deflater.setSampledFrequencies(freq);
  const std::uint8_t* bits = s.deflater.sampledLiteralBits();

  const std::uint8_t* prev = s.prev.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* cur = pixels + std::size_t(y) * rowBytes;
    // The row is filtered straight into the deflater's own buffer, then committed at the same
    // length.
    std::uint8_t* row = s.deflater.reserve(rowBytes + 1);
    row[0] = png::filterRowByCost(cur, prev, rowBytes, row + 1, s.scratch.data(), bits);
    s.deflater.commit(rowBytes + 1);
    // PNG filters predict from unfiltered bytes, so pointing at the caller's pixels is enough.
    prev = cur;
  }
  s.deflater.finish();

  const std::uint8_t* stream = s.deflater.stream();
  std::size_t streamSize = s.deflater.streamSize();
  const std::size_t storedSize = deflate::FastDeflate::storedStreamSize(filtered);
  if (streamSize > storedSize) {
    if (s.stored.size() < storedSize) s.stored.resize(storedSize);
    streamSize = writeStoredRows(pixels, rowBytes, height, s.stored.data());
    stream = s.stored.data();
  }

  // Each chunk adds 12 bytes (length, type, CRC), and the last 12 are for IEND.
  out.reserve(qsizetype(out.size() + streamSize + (streamSize / kMaxChunk + 1) * 12 + 12));
  for (std::size_t offset = 0; offset < streamSize; offset += kMaxChunk) {
    appendChunk(out, "IDAT", stream + offset, std::min(kMaxChunk, streamSize - offset));
  }
  appendChunk(out, "IEND", nullptr, 0);
  // Take the shared copy before giving the Scratch back: out lies inside it, and another thread
  // may pick it up at once.
  QByteArray png = out;
  scratchPool().give(std::move(held));
  return png;
}

}  // namespace

}  // namespace korvel
