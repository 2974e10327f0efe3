#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace dz::evaluation::byte_search {

// Both searches look at eight bytes at a time: with k the byte pattern, (w - k) & ~w & 0x80..80
// flags the bytes of w below k, and its lowest flag is always the first such byte (a borrow only
// reaches the bytes after it).
inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

/// The index of the first byte below `limit` (at most 0x80) in `s` at or after `from`; `s.size()`
/// when there is none.
inline std::size_t findBelow(std::string_view s, std::size_t from, unsigned char limit) {
  std::size_t i = from;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      const std::uint64_t below = (word - kOnes * limit) & ~word & kHighs;
      if (below != 0) return i + static_cast<std::size_t>(std::countr_zero(below) / 8);
    }
  }
  while (i < s.size() && static_cast<unsigned char>(s[i]) >= limit) ++i;
  return i;
}

/// The index of the first byte `c` in `s` at or after `from`; `s.size()` when there is none.
inline std::size_t findByte(std::string_view s, std::size_t from, char c) {
  std::size_t i = from;
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint64_t pattern = kOnes * static_cast<unsigned char>(c);
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      word ^= pattern;  // the bytes equal to c become zero
      const std::uint64_t zero = (word - kOnes) & ~word & kHighs;
      if (zero != 0) return i + static_cast<std::size_t>(std::countr_zero(zero) / 8);
    }
  }
  while (i < s.size() && s[i] != c) ++i;
  return i;
}

/// The index of the end of the line that starts at `from`: the first CR or LF, or `s.size()`.
inline std::size_t findLineEnd(std::string_view s, std::size_t from) {
  for (std::size_t i = from;; ++i) {
    i = findBelow(s, i, '\r' + 1);  // LF and CR are among the bytes up to CR
    if (i == s.size() || s[i] == '\r' || s[i] == '\n') return i;
  }
}

}  // namespace dz::evaluation::byte_search
