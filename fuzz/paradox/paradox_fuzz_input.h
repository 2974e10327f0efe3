#pragma once

// The code path shared by the Paradox fuzz targets and the must-not-crash regression test.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "data/codepage.h"
#include "import/paradox_error.h"
#include "import/paradox_source.h"
#include "import/paradox_table.h"

namespace dz::import::fuzzing {

// Opens the table held in `db` (with the blob file `mb` when given) and reads every field of it,
// converting each value from the table's code page as the import does (into UTF-8, which must come
// out valid, and into Windows-1252).
// Rejections by the reader are the expected outcome for most inputs and are swallowed; anything else escapes.
// The bytes move into the sources: the table opens its blob file once and keeps it.
inline void readWholeTable(std::string db, std::optional<std::string> mb) {
  try {
    const auto source = memorySource("FUZZ.DB", std::move(db));
    const ParadoxTable table = ParadoxTable::open(*source, [&mb]() -> std::unique_ptr<ByteSource> {
      if (!mb) return nullptr;
      return memorySource("FUZZ.MB", std::move(*std::exchange(mb, std::nullopt)));
    });
    (void)table.codePage();
    (void)table.hasRows();
    for (const auto& name : table.fieldNames()) {
      try {
        const std::string value = table.text(name);
        const std::string utf8 = data::convertLossy(value, table.codePage(), data::CodePage::Utf8);
        if (!data::toUtf8(utf8, data::CodePage::Utf8)) std::abort();
        (void)data::convertLossy(value, table.codePage(), data::CodePage::Windows1252);
      } catch (const ParadoxError&) {
        // A broken value rejects the field; the other fields may still be read.
      }
    }
  } catch (const ParadoxError&) {
  }
}

// Splits one input into a table and a blob file: a 32-bit little-endian length of the table bytes, the table
// bytes, then the blob file's bytes. A length beyond the input takes all that is left.
inline std::pair<std::string, std::string> splitTableAndBlobFile(std::string_view data) {
  if (data.size() < 4) return {std::string(data), std::string()};
  std::uint32_t length = 0;
  for (int i = 3; i >= 0; --i)
    length = (length << 8) | static_cast<unsigned char>(data[static_cast<std::size_t>(i)]);
  data.remove_prefix(4);
  const std::size_t dbSize = std::min<std::size_t>(length, data.size());
  return {std::string(data.substr(0, dbSize)), std::string(data.substr(dbSize))};
}

}  // namespace dz::import::fuzzing
