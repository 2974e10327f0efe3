/*
 * Reads one blob from a Paradox blob file, given the 10-byte pointer at the end of a table's blob
 * field. readParadoxBlob splits the pointer's place into a 4096-aligned block offset and a slot
 * byte. It then reads either a single-blob block (slot 0xFF) or one slot of a sub-allocated block.
 * Every offset and length is checked against the file size and the block's own records before use,
 * and any mismatch throws ParadoxError through Failure.
 */
#include "import/paradox_blob.h"

#include <array>

#include "import/paradox_error.h"

namespace dz::import {
namespace {

constexpr std::uint64_t kBlockBytes = 4096;
constexpr std::uint64_t kSingleBlobHeader = 9;
constexpr std::uint32_t kSlotCount = 64;
constexpr std::uint64_t kFirstSlotData = 0x150;
constexpr unsigned char kSingleBlobBlock = 2;
constexpr unsigned char kSubAllocatedBlock = 3;

// Little-endian unsigned value of `count` bytes (at most 4) from `at`, built from the highest byte
// down; e.g. bytes 34 12 give 0x1234.
std::uint32_t le(std::span<const char> bytes, std::size_t at, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = count; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Upper-case hex with a 0x prefix and no padding; the do loop gives "0x0" for zero.
std::string hex(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return "0x" + text;
}

class Failure {
 public:
  Failure(const ByteSource& file, std::string_view field) : file_(file), field_(field) {}
  [[noreturn]] void operator()(const std::string& what) const {
    throw ParadoxError(file_.name() + ": field '" + std::string(field_) + "' " + what);
  }

 private:
  const ByteSource& file_;
  std::string_view field_;
};

std::string blockType(unsigned char type) { return std::to_string(static_cast<unsigned>(type)); }

}  // namespace

ParadoxBlobPointer ParadoxBlobPointer::decode(std::span<const char> bytes) {
  return ParadoxBlobPointer{le(bytes, 0, 4), le(bytes, 4, 4), static_cast<std::uint16_t>(le(bytes, 8, 2))};
}

std::string readParadoxBlob(const ByteSource& blobFile, const ParadoxBlobPointer& pointer,
                            std::string_view field) {
  const Failure fail(blobFile, field);
  // E.g. place 0x00002003 gives block offset 0x2000 and slot 3.
  const std::uint64_t block = pointer.place & ~std::uint32_t{0xFF};
  const std::uint32_t slot = pointer.place & 0xFF;
  const std::uint64_t fileSize = blobFile.size();
  if (block == 0 || block % kBlockBytes != 0)
    fail("points to offset " + hex(block) + ", which is not a blob block");
  // This also guarantees that fileSize - block below cannot wrap around.
  if (block >= fileSize) fail("points outside the file (offset " + hex(block) + ")");

  if (slot == 0xFF) {
    const std::uint64_t total = kSingleBlobHeader + pointer.length;
    if (total > fileSize - block) fail("runs past the end of the file (block at " + hex(block) + ")");
    std::array<char, kSingleBlobHeader> head{};
    std::string bytes(pointer.length, '\0');
    blobFile.readAt(block, head, bytes);
    const auto type = static_cast<unsigned char>(head[0]);
    if (type != kSingleBlobBlock) {
      fail("points to a block of type " + blockType(type) + " at " + hex(block) + ", not a single blob");
    }
    const std::uint32_t stored = le(head, 3, 4);
    if (stored != pointer.length) {
      fail("expects " + std::to_string(pointer.length) + " bytes, but its block holds " +
           std::to_string(stored));
    }
    // Bytes 1..2 of the head count the 4096-byte blocks the blob spans; e.g. a 5000-byte blob
    // (5009 with its head) needs at least 2.
    if (total > le(head, 1, 2) * kBlockBytes) fail("is longer than its block at " + hex(block));
    return bytes;
  }

  if (kBlockBytes > fileSize - block) fail("runs past the end of the file (block at " + hex(block) + ")");
  std::string page(kBlockBytes, '\0');
  blobFile.readAt(block, page);
  const auto type = static_cast<unsigned char>(page[0]);
  if (type != kSubAllocatedBlock) {
    fail("points to a block of type " + blockType(type) + " at " + hex(block) +
         ", not a sub-allocated block");
  }
  if (slot >= kSlotCount) fail("points to slot " + std::to_string(slot) + " of a block with 64 slots");
  // Each slot's 5-byte entry starts at byte 12: byte 0 is the data start in 16-byte paragraphs,
  // byte 1 the paragraph count, byte 4 the bytes used in the last paragraph.
  const std::size_t entry = 12 + 5 * static_cast<std::size_t>(slot);
  const std::uint64_t start = std::uint64_t{static_cast<unsigned char>(page[entry])} * 16;
  const unsigned paragraphs = static_cast<unsigned char>(page[entry + 1]);
  const unsigned last = static_cast<unsigned char>(page[entry + 4]);
  if (last == 0) fail("points to the deleted slot " + std::to_string(slot));
  if (paragraphs == 0 || last > 16)
    fail("points to slot " + std::to_string(slot) + ", whose length is broken");
  // E.g. 3 paragraphs with 7 bytes in the last give 2 * 16 + 7 = 39 bytes; paragraphs is known
  // non-zero here, so paragraphs - 1 does not wrap.
  const std::uint64_t length = std::uint64_t{paragraphs - 1} * 16 + last;
  if (length != pointer.length) {
    fail("expects " + std::to_string(pointer.length) + " bytes, but its slot holds " +
         std::to_string(length));
  }
  // Slot data may not begin before kFirstSlotData, past the slot table's end at byte 332, nor
  // extend past the block, so substr stays in range.
  if (start < kFirstSlotData || start + length > kBlockBytes) {
    fail("points to slot " + std::to_string(slot) + ", whose data lies outside its block");
  }
  return page.substr(start, length);
}

}  // namespace dz::import
