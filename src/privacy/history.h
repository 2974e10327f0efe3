#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/table.h"
#include "privacy/clock.h"

namespace dz::privacy {

/// What happened to a candidate (docs/privacy.md lists the details).
enum class Event { Arrived, LetterWritten, LetterSent, StatusDeleted, KeptUntil, Exported };

/// "arrived", "letter-written", "letter-sent", "status-deleted", "kept-until", "exported".
std::string_view eventName(Event event);

/// One entry of a candidate's history.
struct HistoryEntry {
  Time time = 0;
  Event event = Event::Arrived;
  std::string detail;  ///< bytes as recorded (file names and texts in the program's code page)
};

/// The side tables of the candidate file that hold the history and the keep-until dates.
inline constexpr std::string_view kHistoryTable = "candidate_history";
inline constexpr std::string_view kKeptUntilTable = "candidate_kept_until";

/// Adds an entry for the candidate `rowId` at the clock's time. Call it inside the runAtomically
/// that makes the change it records, so that both land or neither. Throws data::TableError when the
/// table is closed or the file cannot be written.
void recordEvent(data::Table& candidates, std::int64_t rowId, Event event, std::string_view detail,
                 const Clock& clock = systemClock());

/// The `arrived` entry of a candidate the import just added: `how` is "data folder" or "mail",
/// `fileName` the table file's name, `contentKey` the content record's key of the pair. Entries
/// left behind by an earlier candidate with the same row id are dropped first. Inside the import's
/// runAtomically. Throws data::TableError.
void recordArrival(data::Table& candidates, std::int64_t rowId, std::string_view how, std::string_view fileName,
                   std::string_view contentKey, const Clock& clock = systemClock());

/// The candidate's entries, oldest first. Throws data::TableError when the table is closed.
std::vector<HistoryEntry> historyOf(const data::Table& candidates, std::int64_t rowId);

/// The entries of every candidate by row id, each oldest first (for passes over all candidates).
std::map<std::int64_t, std::vector<HistoryEntry>> allHistories(const data::Table& candidates);
/// The keep-until dates of every candidate that has one, by row id.
std::map<std::int64_t, data::Date> allKeptUntil(const data::Table& candidates);

/// Every history entry key of the candidate (for erasure).
std::vector<std::string> historyKeysOf(const data::Table& candidates, std::int64_t rowId);

/// Makes the history whole: a candidate without entries (there before the history existed) gets
/// an `arrived` entry with the clock's time and a note that the real time is unknown; entries of
/// candidates no longer in the table are dropped. One transaction; nothing is written when nothing
/// is missing. Throws data::TableError.
void completeHistory(data::Table& candidates, const Clock& clock = systemClock());

/// Drops everything kept beside the candidate `rowId`, for an ordinary delete of its row: its
/// history, keep-until date, letter in flight and the import's record of the tables it came from
/// (so the same tables may be imported again on purpose; an erased candidate's record is no
/// longer tied to a row and stays). Call it inside the runAtomically that deletes the row: row
/// ids are used again by later rows, which must not inherit any of it. Throws data::TableError.
void forgetCandidate(data::Table& candidates, std::int64_t rowId);

/// As forgetCandidate, but the import's record stays: for a new candidate whose row id an earlier
/// one had. Throws data::TableError.
void forgetHistory(data::Table& candidates, std::int64_t rowId);

/// forgetCandidate for every row at once, for "delete all": drops every history entry, keep-until
/// date and letter in flight and every import record that names a row. One transaction.
/// Throws data::TableError.
void forgetAllCandidates(data::Table& candidates);

/// The keep-until date of the candidate, if any.
std::optional<data::Date> keptUntil(const data::Table& candidates, std::int64_t rowId);

/// Sets the candidate's keep-until date (replacing one set before) and records a `kept-until`
/// entry, in one transaction. Throws data::TableError.
void keepUntil(data::Table& candidates, std::int64_t rowId, const data::Date& until,
               const Clock& clock = systemClock());

/// "<row id, 20 digits>": the prefix of a candidate's keys in the side tables.
std::string rowKey(std::int64_t rowId);

}  // namespace dz::privacy
