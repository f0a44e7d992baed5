#pragma once
// A single-pass deflate for filtered PNG rows, writing a zlib stream (RFC 1950/1951).
// Rows are appended as they are filtered; every block's worth of input is parsed greedily
// (runs at distance 1 and 4, the row above, and one hash candidate), then written as a
// dynamic-Huffman block fitted to that block, or as stored data when that is smaller.
// The input is kept whole so the stored fallback of the caller is a plain copy.
// Buffers are reused between streams; one instance per thread.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "screenshot/rgba_image.h"

namespace korvel::deflate {

class FastDeflate {
 public:
  FastDeflate();

  // Starts a new stream. rowBytes (filter byte included) lets the parser try the row above.
  void begin(std::size_t rowBytes, std::size_t expectedInput);
  // Space for the next n input bytes; write them, then call commit(n).
  std::uint8_t* reserve(std::size_t n);
  void commit(std::size_t n);
  // Ends the stream (final block and Adler-32 trailer).
  void finish();

  const std::uint8_t* stream() const { return out_.data(); }
  std::size_t streamSize() const { return outPos_; }
  const std::uint8_t* input() const { return in_.data(); }
  std::size_t inputSize() const { return inSize_; }

  // Length of the same input as a zlib stream of stored blocks.
  static std::size_t storedStreamSize(std::size_t inputBytes);
  // Writes input as a zlib stream of stored blocks; returns its length (== storedStreamSize).
  static std::size_t writeStored(const std::uint8_t* input, std::size_t n, std::uint8_t* out);

  static constexpr std::size_t kBlockInput = 256 * 1024;

 private:
  struct Sequence {
    std::uint32_t literals;  // literal bytes before the match
    std::uint16_t length;    // 0: no match (end of block)
    std::uint16_t distance;
  };

  void compressBlock(std::size_t end, bool final);
  void parse(std::size_t start, std::size_t end);
  void writeBlock(std::size_t start, std::size_t end, bool final);
  void writeStoredBlock(std::size_t start, std::size_t end, bool final);
  void ensureOut(std::size_t extra);

  PixelBuffer in_;
  std::size_t inSize_ = 0;
  std::size_t done_ = 0;  // input already compressed
  std::size_t rowBytes_ = 0;
  std::vector<std::uint32_t> table_;
  std::vector<Sequence> seqs_;
  PixelBuffer out_;
  std::size_t outPos_ = 0;
  std::uint64_t bits_ = 0;
  unsigned bitCount_ = 0;
  std::uint32_t litFreq_[288];
  std::uint32_t distFreq_[32];
};

}  // namespace korvel::deflate
