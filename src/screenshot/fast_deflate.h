#pragma once
// A single-pass deflate for filtered PNG rows, writing a zlib stream (RFC 1950/1951).
// Rows are appended as they are filtered; every block's worth of input is coded one of two
// ways, chosen per block:
//  - runs: literals, and runs of kMinZeroRun or more zero bytes as copies at distance 1,
//    with a Huffman table sampled from the image beforehand (no search, no histogram);
//  - matches: the same runs, and between them greedy matches at the pixels whose hash
//    candidate holds the same four bytes (found in one branch-free pass; distance 1 is
//    tried there too), with a table fitted to the block (its literal counts scaled from
//    the sample); chosen where the runs leave few literals (text), the only place it pays.
// A block is stored instead when that is smaller. Only the block being coded and the
// window before it are kept. Buffers are reused; one instance per encoding at a time.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "screenshot/rgba_image.h"

namespace korvel::deflate {

class FastDeflate {
 public:
  FastDeflate();

  enum class Strategy { kAuto, kRuns, kMatches };

  // Starts a new stream of rows of rowBytes (filter byte included).
  void begin(std::size_t rowBytes, std::size_t expectedInput);
  // The table of run-coded blocks, from counts of a sample of the input: freq[0..255]
  // literals, freq[257..285] length symbols of zero runs (every symbol gets a code, so any
  // input can be coded). Without it, run-coded blocks count their own literals.
  void setSampledFrequencies(const std::uint32_t freq[286]);
  // Code lengths of the literal bytes in the sampled table (valid after setSampledFrequencies).
  const std::uint8_t* sampledLiteralBits() const { return sampled_.litLen; }
  // Forces one coding for every block of later streams (tests); kAuto by default.
  void setStrategy(Strategy strategy) { strategy_ = strategy; }
  // Space for the next n input bytes; write them, then call commit(n).
  std::uint8_t* reserve(std::size_t n);
  void commit(std::size_t n);
  // Ends the stream (final block and Adler-32 trailer).
  void finish();

  const std::uint8_t* stream() const { return out_.data(); }
  std::size_t streamSize() const { return outPos_; }

  // Length of an input of this many bytes as a zlib stream of stored blocks.
  static std::size_t storedStreamSize(std::size_t inputBytes);

  static constexpr std::size_t kBlockInput = 768 * 1024;
  // Shorter runs would code a little smaller on gradients, but each run costs about as much
  // time as a few dozen literals.
  static constexpr std::size_t kMinZeroRun = 24;

  // Counts the symbols of run coding for bytes[0..n) into freq (literals and length symbols).
  static void countRunSymbols(const std::uint8_t* bytes, std::size_t n, std::uint32_t freq[286]);

  // One step of a parse: literal bytes, then a copy (public for the parsers' helpers).
  struct Sequence {
    std::uint32_t literals;  // literal bytes before the match
    std::uint16_t length;    // 0: no match (end of block)
    std::uint16_t distance;
  };

 private:
  // One block's Huffman codes, with the run-length coded header that describes them.
  struct Codes {
    std::uint8_t litLen[288];
    std::uint16_t litCode[288];
    std::uint8_t distLen[32];
    std::uint16_t distCode[32];
    std::uint32_t literalEntry[256];                // code | length << 16
    alignas(64) std::uint8_t literalBytes[3][256];  // code low byte, high byte, length
    std::uint8_t header[700];                       // the header after BFINAL/BTYPE, LSB first
    std::size_t headerBits = 0;
  };
  static void makeCodes(const std::uint32_t* litFreq, const std::uint32_t* distFreq, Codes& codes, int maxBits);

  void compressBlock(std::size_t end, bool final);
  void slide();
  void parse(std::size_t start, std::size_t end);
  void parseRuns(std::size_t start, std::size_t end, bool count);
  void scanRuns(std::size_t start, std::size_t end);
  void writeBlock(std::size_t start, std::size_t end, bool final, const Codes& codes);
  void writeStoredBlock(std::size_t start, std::size_t end, bool final);
  void ensureOut(std::size_t extra);

  PixelBuffer in_;         // the input from the window before the current block on
  std::size_t inSize_ = 0;  // bytes in in_
  std::size_t done_ = 0;    // bytes of in_ already compressed
  std::size_t shift_ = 0;   // stream position of in_[0]
  std::uint32_t adler_ = 1;  // Adler-32 of the input already compressed
  std::vector<std::uint16_t> table_;
  std::vector<Sequence> seqs_;
  std::vector<Sequence> runs_;
  std::vector<std::uint32_t> hitPos_, hitCand_;  // search hits of a block: position, candidate
  PixelBuffer out_;
  std::size_t outPos_ = 0;
  std::uint64_t bits_ = 0;
  unsigned bitCount_ = 0;
  std::uint32_t litFreq_[288];
  std::uint32_t distFreq_[32];
  Codes sampled_;
  bool haveSampled_ = false;
  std::uint32_t sampleLiterals_[256];  // the sample's literal counts
  std::uint64_t sampleLiteralTotal_ = 0;
  Codes fitted_;
  Strategy strategy_ = Strategy::kAuto;
  std::size_t literalBytes_ = 0;  // of the last parse
};

}  // namespace korvel::deflate
