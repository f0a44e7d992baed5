#pragma once
// Runs of zero bytes in filtered rows, which FastDeflate codes as copies at distance 1.
#include <cstddef>
#include <cstdint>

namespace korvel::deflate {

// The longest copy deflate codes.
inline constexpr std::size_t kMaxMatch = 258;

// First position in [p, end) where FastDeflate::kMinZeroRun zero bytes start, or end.
std::size_t findZeroRun(const std::uint8_t* base, std::size_t p, std::size_t end);
// First nonzero byte in [p, end), or end.
std::size_t zeroRunEnd(const std::uint8_t* base, std::size_t p, std::size_t end);

}  // namespace korvel::deflate
