#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "import/paradox_source.h"

namespace dz::import {

// The largest blob the reader hands out; a longer one rejects the table.
inline constexpr std::uint32_t kMaxParadoxBlobBytes = 64u * 1024 * 1024;

// The 10 bytes at the end of a blob field: where the blob lies in the blob file and how long it is.
struct ParadoxBlobPointer {
  std::uint32_t place = 0;  // low byte: slot index (0xFF: single-blob block); the rest: block offset
  std::uint32_t length = 0;
  std::uint16_t modification = 0;

  // Decodes the last 10 bytes of a blob field. Precondition: bytes.size() == 10.
  static ParadoxBlobPointer decode(std::span<const char> bytes);
};

// Reads the bytes of one blob from the blob file `blobFile`, exactly as stored, with one positioned read.
// `field` names the field in messages. Preconditions: pointer.place != 0,
// pointer.length <= kMaxParadoxBlobBytes.
// Throws ParadoxError "<blob file>: field '<field>' ..." when the pointer leads outside the file, to a block
// of the wrong type, to a deleted or broken slot, or to a blob whose stored length differs from the
// pointer's.
std::string readParadoxBlob(const ByteSource& blobFile, const ParadoxBlobPointer& pointer,
                            std::string_view field);

}  // namespace dz::import
