/*
 * Parses the header of a Paradox table file, locates its first record and answers field lookups
 * against that one record. open checks file type, version, protection and every size and count in
 * the header, and builds the field list with each field's offset and width. It then walks the data
 * block chain to the first block with records and copies that record. text finds a field by name
 * and either converts its fixed-width bytes or reads a blob from the record itself or from the
 * blob file, which blobText opens on first need and keeps.
 */
#include "import/paradox_table.h"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "import/paradox_blob.h"

namespace dz::import {
namespace {

// Fixed header lengths before the field descriptors: 0x58 bytes in version 3 tables, 0x78 from
// version 4 on.
constexpr std::size_t kFixedHeaderV3 = 0x58;
constexpr std::size_t kFixedHeaderV4 = 0x78;
constexpr std::size_t kBlockHeader = 6;
constexpr std::uint32_t kOpenTableMark = 0xFF00FF00;

std::uint32_t le(std::string_view bytes, std::size_t at, std::size_t count) {
  std::uint32_t value = 0;
  for (std::size_t i = count; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Only A-Z are folded; every other byte, non-ASCII letters included, must match exactly.
bool sameAsciiNoCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// Rejections of the table file, all naming it first.
class Reject {
 public:
  explicit Reject(const std::string& name) : name_(name) {}
  [[noreturn]] void operator()(const std::string& what) const { throw ParadoxError(name_ + ": " + what); }

 private:
  const std::string& name_;
};

// Lists the table's directory and lets blobFileName pick the blob file; a directory that cannot be
// opened gives no names and so no blob file (nullptr). Opening the picked file can still throw
// ParadoxError.
std::unique_ptr<ByteSource> openBlobFileBeside(const std::filesystem::path& dbFile) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dbFile.parent_path(), ec)) {
    names.push_back(entry.path().filename().string());
  }
  const std::string blob = blobFileName(dbFile.filename().string(), names);
  if (blob.empty()) return nullptr;
  return openFileSource(dbFile.parent_path() / blob);
}

}  // namespace

std::string blobFileName(std::string_view dbName, std::span<const std::string> names) {
  const auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return out;
  };
  // The last three characters are dropped as the ".db" suffix; a name shorter than that gives an
  // empty stem, so only ".mb" itself would match.
  const std::string_view stem = dbName.size() >= 3 ? dbName.substr(0, dbName.size() - 3) : std::string_view{};
  const std::string wanted = lower(stem) + ".mb";
  std::string found;
  for (const auto& name : names) {
    if (name.size() != wanted.size() || lower(name) != wanted) continue;
    // E.g. for "Meier.DB" among "MEIER.MB" and "Meier.mb", both match "meier.mb" and "Meier.mb" is
    // returned because it keeps the stem; without it, "MEIER.MB" wins as the smaller by byte
    // order. Among several that keep the stem, the first in `names` is taken.
    if (std::string_view(name).substr(0, stem.size()) == stem) return name;  // the stem as written wins
    if (found.empty() || name < found) found = name;
  }
  return found;
}

ParadoxTable::ParadoxTable(ParadoxTable&&) noexcept = default;
ParadoxTable& ParadoxTable::operator=(ParadoxTable&&) noexcept = default;
ParadoxTable::~ParadoxTable() = default;

ParadoxTable ParadoxTable::open(const std::filesystem::path& dbFile) {
  const auto source = openFileSource(dbFile);
  // The lambda copies the path, so the blob file can still be opened after this call returns.
  return open(*source, [dbFile] { return openBlobFileBeside(dbFile); });
}

ParadoxTable ParadoxTable::open(const ByteSource& source, BlobFileOpener blobFile) {
  ParadoxTable table;
  table.name_ = source.name();
  table.openBlobFile_ = std::move(blobFile);
  const Reject reject(table.name_);
  const std::uint64_t fileSize = source.size();

  if (fileSize < kFixedHeaderV3)
    reject("is not a table file (" + std::to_string(fileSize) + " bytes, too short)");
  // Reads up to 0x78 bytes; a shorter file (but at least 0x58 bytes) passes only if it turns out
  // to be version 3, checked once the version is known.
  std::string fixed(std::min<std::uint64_t>(fileSize, kFixedHeaderV4), '\0');
  source.readAt(0, fixed);

  const unsigned fileType = le(fixed, 0x04, 1);
  // File type byte: 0 and 2 are tables; 1 and 3 to 8 are rejected as index files; any other value
  // is unknown.
  if (fileType == 1 || (fileType >= 3 && fileType <= 8)) reject("an index file, not a table");
  if (fileType != 0 && fileType != 2)
    reject("is not a table file (unknown file type " + std::to_string(fileType) + ")");
  const unsigned version = le(fixed, 0x39, 1);
  if (version < 3 || version > 0x0C) reject("unknown file version " + std::to_string(version));
  table.version_ = static_cast<int>(version);
  const std::size_t descriptors = version >= 4 ? kFixedHeaderV4 : kFixedHeaderV3;
  if (fixed.size() < descriptors)
    reject("is not a table file (" + std::to_string(fileSize) + " bytes, too short)");

  const std::uint32_t protection = le(fixed, 0x25, 4);
  // From version 4, the word at 0x25 must be 0 or kOpenTableMark and the word at 0x5C must be
  // zero; version 3 has only the word at 0x25, which must be 0. Offsets past 0x58 are read only
  // for version 4+, where fixed is known to hold 0x78 bytes.
  const bool protectedTable =
      version >= 4 ? (protection != 0 && protection != kOpenTableMark) || le(fixed, 0x5C, 4) != 0
                   : protection != 0;
  if (protectedTable) reject("the table is password-protected");
  table.codePage_ = version >= 4 ? static_cast<int>(le(fixed, 0x6A, 2)) : 0;

  const std::size_t recordSize = le(fixed, 0x00, 2);
  const std::size_t headerSize = le(fixed, 0x02, 2);
  const unsigned blockKiB = le(fixed, 0x05, 1);
  const unsigned fileBlocks = le(fixed, 0x0C, 2);
  const unsigned firstBlock = le(fixed, 0x0E, 2);
  const std::size_t fieldCount = le(fixed, 0x21, 2);
  if (blockKiB < 1 || blockKiB > 32) reject("invalid block size of " + std::to_string(blockKiB) + " KiB");
  const std::size_t blockSize = std::size_t{blockKiB} * 1024;
  if (headerSize > fileSize) {
    reject("header size " + std::to_string(headerSize) + " runs past the end of the file");
  }
  if (fieldCount == 0) reject("the table has no fields");

  const std::size_t tableNameBytes = version >= 0x0C ? 261 : 79;
  // After the fixed header come 2 bytes (type, size) per field, 4 bytes, 4 bytes per field, then
  // the table name; the NUL-terminated field names follow. E.g. version 4 with 3 fields: 0x78 + 6
  // + 4 + 12 + 79 = 221.
  const std::size_t namesStart = descriptors + 2 * fieldCount + 4 + 4 * fieldCount + tableNameBytes;
  if (namesStart > headerSize) reject("the field list runs past the end of the header");
  std::string header(headerSize, '\0');
  source.readAt(0, header);

  std::size_t offset = 0;
  std::size_t namePos = namesStart;
  table.fields_.reserve(fieldCount);
  for (std::size_t i = 0; i < fieldCount; ++i) {
    const auto type = static_cast<std::uint8_t>(header[descriptors + 2 * i]);
    const auto size = static_cast<std::uint8_t>(header[descriptors + 2 * i + 1]);
    const auto width = paradoxFieldWidth(type, size);
    if (!width) {
      reject("field " + std::to_string(i + 1) + " has the unknown type " + std::to_string(type) +
             " or the invalid size " + std::to_string(size));
    }
    const std::size_t end = header.find('\0', namePos);
    if (end == std::string::npos) reject("the field names run past the end of the header");
    table.fields_.push_back(ParadoxField{header.substr(namePos, end - namePos),
                                         static_cast<ParadoxFieldType>(type), offset, *width});
    table.fieldNames_.push_back(table.fields_.back().name);
    offset += *width;
    namePos = end + 1;
  }
  // Fields lie back to back, so their widths must sum to the record size; this also keeps every
  // field's offset + width inside a record.
  if (offset != recordSize) {
    reject("the field sizes add up to " + std::to_string(offset) + " bytes, but the record size is " +
           std::to_string(recordSize));
  }
  if (recordSize + kBlockHeader > blockSize) {
    reject("the record size " + std::to_string(recordSize) + " does not fit in a block of " +
           std::to_string(blockSize) + " bytes");
  }

  // Walk the block chain to the first record. Each block is visited at most once, so the walk ends.
  if (firstBlock == 0) return table;
  if (firstBlock > fileBlocks) {
    reject("the first block " + std::to_string(firstBlock) + " is beyond the block count " +
           std::to_string(fileBlocks));
  }
  std::vector<bool> visited(fileBlocks + 1, false);
  for (unsigned block = firstBlock; block != 0;) {
    if (block > fileBlocks) {
      reject("the block chain points to block " + std::to_string(block) + ", beyond the block count " +
             std::to_string(fileBlocks));
    }
    if (visited[block]) reject("the block chain loops back to block " + std::to_string(block));
    visited[block] = true;
    // Block n starts right after the header, n - 1 block sizes in; e.g. with header 2048 and block
    // size 2048, block 3 starts at 6144. start > fileSize is tested first, so fileSize - start
    // cannot wrap.
    const std::uint64_t start = headerSize + std::uint64_t{block - 1} * blockSize;
    if (start > fileSize || blockSize > fileSize - start) {
      reject("block " + std::to_string(block) + " points outside the file");
    }
    std::array<char, kBlockHeader> blockHeader{};
    source.readAt(start, blockHeader);
    const std::string_view head(blockHeader.data(), blockHeader.size());
    // In a block header, bytes 0..1 link to the next block and bytes 4..5 hold the signed offset
    // of the last record; a negative offset is taken as a block without records, and the chain is
    // followed.
    const auto lastRecord = static_cast<std::int16_t>(le(head, 4, 2));
    if (lastRecord >= 0) {
      const auto last = static_cast<std::size_t>(lastRecord);
      // E.g. with record size 100 and offset 200 there are three records, accepted only if 300 <=
      // blockSize - 6. Only the first record is copied.
      if (last % recordSize != 0 || last + recordSize > blockSize - kBlockHeader) {
        reject("block " + std::to_string(block) + " has the invalid record offset " + std::to_string(last));
      }
      table.firstRecord_.assign(recordSize, '\0');
      source.readAt(start + kBlockHeader, table.firstRecord_);
      table.hasRows_ = true;
      break;
    }
    block = le(head, 0, 2);
  }
  return table;
}

const ParadoxField* ParadoxTable::find(std::string_view name) const {
  for (const auto& field : fields_) {
    if (sameAsciiNoCase(field.name, name)) return &field;
  }
  return nullptr;
}

bool ParadoxTable::hasField(std::string_view name) const { return find(name) != nullptr; }

std::string ParadoxTable::text(std::string_view name) const {
  const ParadoxField* field = find(name);
  if (field == nullptr) throw ParadoxFieldNotFound(name_ + ": field '" + std::string(name) + "' not found");
  if (!hasRows_) return {};
  const std::string_view bytes = std::string_view(firstRecord_).substr(field->offset, field->width);
  if (isBlobType(field->type)) return blobText(*field, bytes);
  return paradoxValueText(name_, *field, bytes);
}

std::string ParadoxTable::blobText(const ParadoxField& field, std::string_view bytes) const {
  const Reject reject(name_);
  // The last 10 bytes of a blob field are the pointer; the bytes before them (the leader) can hold
  // the blob itself.
  const std::size_t leader = field.width - 10;
  const auto pointer = ParadoxBlobPointer::decode(bytes.substr(leader));
  if (pointer.length == 0) return {};
  if (pointer.length > kMaxParadoxBlobBytes) {
    reject("field '" + field.name + "' has a blob of " + std::to_string(pointer.length) +
           " bytes, more than the limit of " + std::to_string(kMaxParadoxBlobBytes));
  }
  // Place 0 means the whole blob sits in the leader, so it must fit there.
  if (pointer.place == 0) {
    if (pointer.length > leader) {
      reject("field '" + field.name + "' has a blob of " + std::to_string(pointer.length) +
             " bytes but no place in the blob file");
    }
    return std::string(bytes.substr(0, pointer.length));
  }
  // The opener runs for the first blob that needs the blob file, and the source is kept in the
  // mutable blobFile_ for later calls. When it returns nullptr, nothing is kept and the next such
  // call tries again.
  if (!blobFile_) {
    if (openBlobFile_) blobFile_ = openBlobFile_();
    if (!blobFile_) reject("field '" + field.name + "' lies in the blob file, which is missing");
  }
  return readParadoxBlob(*blobFile_, pointer, field.name);
}

}  // namespace dz::import
