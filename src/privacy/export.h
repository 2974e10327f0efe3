#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "data/table.h"
#include "privacy/clock.h"
#include "privacy/retention.h"

namespace dz::privacy {

/// The candidate `rowId` as the JSON object of docs/privacy.md ("Export"), with the history as it
/// is plus an `exported` entry at the clock's time naming `fileName`. Throws data::TableError.
std::string exportJson(const data::Table& candidates, std::int64_t rowId, const RetentionPolicy& policy,
                       const Clock& clock, std::string_view fileName);

/// Writes the export of the candidate `rowId` to `file` (a temporary file beside it renamed into
/// place once the `exported` entry is committed) and records that entry. Throws data::TableError
/// when the table fails, std::runtime_error naming the file when it cannot be written; on failure
/// no file and no entry are left.
void exportCandidate(data::Table& candidates, std::int64_t rowId, const std::filesystem::path& file,
                     const RetentionPolicy& policy, const Clock& clock = systemClock());

/// `text` as a JSON string (quoted), `text` being UTF-8.
std::string jsonString(std::string_view text);

/// The history of the candidate as a JSON array (`history N --json`).
std::string historyJson(const data::Table& candidates, std::int64_t rowId);

}  // namespace dz::privacy
