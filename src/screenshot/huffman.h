#pragma once
// Length-limited canonical Huffman codes for deflate (RFC 1951 section 3.2.2), with the
// code bits reversed for LSB-first output.
#include <cstdint>

namespace korvel::deflate {

// Fills lengths[0..n) with code lengths of at most maxBits for the given frequencies
// (zero frequency → length 0). Fewer than two used symbols get partners so the code is
// complete, as strict decoders require.
void buildLengths(const std::uint32_t* freq, int n, int maxBits, std::uint8_t* lengths);

// Canonical codes from lengths, bit-reversed for writing LSB first.
void buildCodes(const std::uint8_t* lengths, int n, std::uint16_t* codes);

}  // namespace korvel::deflate
