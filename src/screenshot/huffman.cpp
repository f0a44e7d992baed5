#include "screenshot/huffman.h"

#include <algorithm>
#include <cstring>

namespace korvel::deflate {

namespace {

// Moffat and Katajainen's in-place minimum-redundancy code: a[] holds frequencies in
// ascending order and receives code lengths (longest first).
void minimumRedundancy(std::uint32_t* a, int n) {
  if (n == 0) return;
  if (n == 1) {
    a[0] = 1;
    return;
  }
  a[0] += a[1];
  int root = 0, leaf = 2;
  for (int next = 1; next < n - 1; ++next) {
    if (leaf >= n || a[root] < a[leaf]) {
      a[next] = a[root];
      a[root++] = std::uint32_t(next);
    } else {
      a[next] = a[leaf++];
    }
    if (leaf >= n || (root < next && a[root] < a[leaf])) {
      a[next] += a[root];
      a[root++] = std::uint32_t(next);
    } else {
      a[next] += a[leaf++];
    }
  }
  a[n - 2] = 0;
  for (int next = n - 3; next >= 0; --next) a[next] = a[a[next]] + 1;
  int avail = 1, used = 0, depth = 0, root2 = n - 2, next = n - 1;
  while (avail > 0) {
    while (root2 >= 0 && int(a[root2]) == depth) {
      ++used;
      --root2;
    }
    while (avail > used) {
      a[next--] = std::uint32_t(depth);
      --avail;
    }
    avail = 2 * used;
    ++depth;
    used = 0;
  }
}

struct ReversedBytes {
  std::uint8_t bits[256];
  constexpr ReversedBytes() : bits() {
    for (unsigned v = 0; v < 256; ++v) {
      unsigned r = 0;
      for (unsigned b = 0; b < 8; ++b) r |= ((v >> b) & 1u) << (7 - b);
      bits[v] = std::uint8_t(r);
    }
  }
};
constexpr ReversedBytes kReversedBytes;

}  // namespace

void buildLengths(const std::uint32_t* freq, int n, int maxBits, std::uint8_t* lengths) {
  std::memset(lengths, 0, std::size_t(n));
  // Frequency and symbol in one key: sorted by frequency, ties by symbol.
  std::uint64_t syms[320];
  int count = 0;
  for (int s = 0; s < n; ++s) {
    if (freq[s]) syms[count++] = std::uint64_t(freq[s]) << 16 | std::uint64_t(s);
  }
  // A complete code needs two symbols; borrow unused ones.
  for (int s = 0; count < 2 && s < n; ++s) {
    if (!freq[s]) syms[count++] = std::uint64_t(1) << 16 | std::uint64_t(s);
  }
  std::sort(syms, syms + count);
  std::uint32_t work[320];
  for (int i = 0; i < count; ++i) work[i] = std::uint32_t(syms[i] >> 16);
  minimumRedundancy(work, count);

  // Limit the depth: fold everything deeper into maxBits, then repair the Kraft sum by
  // lengthening the deepest shorter codes.
  int perLength[33] = {};
  for (int i = 0; i < count; ++i) ++perLength[std::min<std::uint32_t>(work[i], 32)];
  for (int l = maxBits + 1; l <= 32; ++l) {
    perLength[maxBits] += perLength[l];
    perLength[l] = 0;
  }
  std::uint32_t total = 0;
  for (int l = maxBits; l > 0; --l) total += std::uint32_t(perLength[l]) << (maxBits - l);
  while (total > (1u << maxBits)) {
    --perLength[maxBits];
    for (int l = maxBits - 1; l > 0; --l) {
      if (perLength[l]) {
        --perLength[l];
        perLength[l + 1] += 2;
        break;
      }
    }
    --total;
  }
  // Least frequent symbols take the longest codes.
  int i = 0;
  for (int l = maxBits; l > 0; --l) {
    for (int k = perLength[l]; k > 0; --k) lengths[syms[i++] & 0xFFFFu] = std::uint8_t(l);
  }
}

void buildCodes(const std::uint8_t* lengths, int n, std::uint16_t* codes) {
  int perLength[16] = {};
  for (int s = 0; s < n; ++s) ++perLength[lengths[s]];
  perLength[0] = 0;
  int next[16] = {};
  int code = 0;
  for (int l = 1; l < 16; ++l) {
    code = (code + perLength[l - 1]) << 1;
    next[l] = code;
  }
  for (int s = 0; s < n; ++s) {
    const int len = lengths[s];
    if (!len) {
      codes[s] = 0;
      continue;
    }
    // Deflate sends codes from their last bit: the code reversed in its len bits.
    const unsigned c = unsigned(next[len]++);
    const unsigned reversed16 = unsigned(kReversedBytes.bits[c & 0xFF]) << 8 | kReversedBytes.bits[(c >> 8) & 0xFF];
    codes[s] = std::uint16_t(reversed16 >> (16 - len));
  }
}

}  // namespace korvel::deflate
