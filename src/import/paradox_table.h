#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "import/paradox_error.h"
#include "import/paradox_source.h"
#include "import/paradox_value.h"

namespace dz::import {

// The name of the blob file of the table file `dbName` (its name ends in ".db" in any letter case) among
// `names`, the entries of its directory: the name equal to the table's name less ".db" plus ".mb", letter case
// aside; among several, the one that keeps the table's stem as written, else the first by byte order. "" when
// there is none.
std::string blobFileName(std::string_view dbName, std::span<const std::string> names);

// A read-only view of the first row of a Paradox table file (`.db`) and, where its blob fields point, of the
// blob file (`.mb`) beside it. Every file is treated as hostile: each size, count, offset and block number is
// checked before use, and any fault rejects the table with a ParadoxError whose message names the file and
// the fault.
//
// Opening reads the header and the first non-empty data block; nothing else of the table file. A blob is read
// on demand by text(), with one positioned read in the blob file. Byte layouts: docs/paradox-format.md.
//
// Not thread-safe (text() keeps the blob file open between calls). Move-only.
class ParadoxTable {
 public:
  // Opens the blob file when a blob field first needs it; returns nullptr when there is none.
  using BlobFileOpener = std::function<std::unique_ptr<ByteSource>()>;

  // Opens the table file `dbFile`. Its blob file is the file of the same directory that blobFileName() picks;
  // it is opened only when a blob value is read from it.
  // Throws ParadoxError when the file cannot be opened or is not a sound, open (not password-protected)
  // table; an index file is rejected too.
  static ParadoxTable open(const std::filesystem::path& dbFile);

  // The same over byte sources; `table` is read during this call only, `blobFile` is kept.
  static ParadoxTable open(const ByteSource& table, BlobFileOpener blobFile);

  ParadoxTable(ParadoxTable&&) noexcept;
  ParadoxTable& operator=(ParadoxTable&&) noexcept;
  ~ParadoxTable();

  // The table file's name as used in messages, e.g. "MEIER.DB".
  const std::string& name() const { return name_; }
  // The field names in the table's order.
  const std::vector<std::string>& fieldNames() const { return fieldNames_; }
  // The fields with their types and places in the record, in the table's order.
  const std::vector<ParadoxField>& fields() const { return fields_; }
  // Whether the table has a field of this name (ASCII letters compared without regard to case).
  bool hasField(std::string_view name) const;
  // Whether the table has at least one row.
  bool hasRows() const { return hasRows_; }
  // The code page of the alpha fields as the header records it (e.g. 1252), 0 for tables too old to record
  // one.
  int codePage() const { return codePage_; }
  // The file version byte (3 .. 12).
  int version() const { return version_; }

  // The first row's value of `field` (found as by hasField) as text: see paradoxValueText() for the
  // fixed-width kinds; memo, formatted memo, binary, OLE and graphic fields give their bytes exactly as
  // stored (graphic fields with their 8-byte picture header). Every field gives "" when the table has no
  // rows. Throws ParadoxFieldNotFound "<table>: field '<field>' not found" for a field the table lacks, and
  // ParadoxError for a value that cannot be read (a blob pointer into a missing or broken blob file, a blob
  // over 64 MiB, ...).
  std::string text(std::string_view field) const;

 private:
  ParadoxTable() = default;
  const ParadoxField* find(std::string_view name) const;
  std::string blobText(const ParadoxField& field, std::string_view bytes) const;

  std::string name_;
  std::vector<ParadoxField> fields_;
  std::vector<std::string> fieldNames_;
  int codePage_ = 0;
  int version_ = 0;
  bool hasRows_ = false;
  std::string firstRecord_;
  BlobFileOpener openBlobFile_;
  mutable std::unique_ptr<ByteSource> blobFile_;
};

}  // namespace dz::import
