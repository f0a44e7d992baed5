#pragma once
// encode_png_fast: an Rgba8Image as the bytes of a PNG file (colour type 6, 8 bits, no
// interlace, no ancillary chunks), tuned for speed: a Huffman table sampled from every 32nd
// row, each row's filter chosen by its estimated size under that table, and a single fast
// deflate pass (see fast_deflate.h), with a stored-block stream when compression would not pay.
#include <QByteArray>

#include "base/result.h"
#include "screenshot/fast_deflate.h"
#include "screenshot/rgba_image.h"

namespace korvel {

Result<QByteArray> encodePngFast(const Rgba8Image& image);

// Same, for a raw buffer (the length check is part of the contract).
Result<QByteArray> encodePngFast(const std::uint8_t* pixels, std::size_t length, std::uint32_t width,
                                 std::uint32_t height);

// Without the match search: about twice as fast on text, a third larger. For previews.
Result<QByteArray> encodePngRunsOnly(const Rgba8Image& image);

// Forces one deflate strategy on this thread's later encodes (tests); kAuto by default.
void setEncoderStrategy(deflate::FastDeflate::Strategy strategy);

// Lets go of the scratch kept for the next encodings (tables and buffers of a few MiB).
void releaseEncoderScratch();

}  // namespace korvel
