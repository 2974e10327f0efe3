#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "data/table.h"
#include "privacy/clock.h"

namespace dz::privacy {

/// Why candidates are erased; the audit entry names it.
enum class ErasureReason { Retention, Request };

/// The side table of the erasure audit.
inline constexpr std::string_view kAuditTable = "erasure_audit";

/// One entry of the audit.
struct AuditEntry {
  Time time = 0;
  int count = 0;
  std::string reason;  ///< "retention" or "request"
};

/// The audit, oldest first. Throws data::TableError.
std::vector<AuditEntry> erasureAudit(const data::Table& candidates);

/// What a candidate owns beyond its row: every key of a side table that names it, and its content
/// record entries, which an erasure keeps in the erased form. A new side table that names
/// candidates adds its keys here, so that erasure forgets nothing.
struct CandidateKeys {
  std::vector<std::pair<std::string_view, std::string>> removed;  ///< (side table, key) to delete
  std::vector<std::string> contentRecords;  ///< `imported_content` keys "<content key> <row id>"
};
CandidateKeys keysOwnedBy(const data::Table& candidates, std::int64_t rowId);

/// Erases the candidates `rowIds` (docs/privacy.md, "Erasure"): in one transaction their rows
/// (pictures and references with them), their history and keep-until entries, their content
/// records turned into the erased form, and one audit entry with the time, the count and the
/// reason; then the write-ahead log is copied in and emptied, so that no erased byte stays in the
/// file or its log; then the files of the data folder `dataDir` whose content matches a content
/// record of an erased candidate are deleted (a file that cannot be deleted is refused by the next
/// import as erased). Returns the number erased. Row ids not in the table are skipped.
///
/// Throws data::TableError when the transaction fails (nothing is erased: every candidate stays
/// whole) or when the log cannot be emptied (the candidates are erased from the table, but their
/// bytes may still be in the log file until the next checkpoint: the erasure has not succeeded).
/// The table's current row afterwards is the one after the last erased row, as after a delete.
int eraseCandidates(data::Table& candidates, std::span<const std::int64_t> rowIds, ErasureReason reason,
                    const std::filesystem::path& dataDir, const Clock& clock = systemClock());

}  // namespace dz::privacy
