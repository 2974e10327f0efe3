/*
 * Keeps each candidate's history and keep-until date as keys of side tables in the candidate file,
 * every key starting with the row id as 20 zero-padded digits. History keys have the form "<row
 * id> <sequence 6> <time> <event> <detail>" and are parsed by fixed offsets. recordEvent numbers a
 * new entry one past the last key sideKeys returns for the row. The forget functions remove a
 * row's keys here and in the import and letter side tables, so that a later row with the same id
 * starts clean. completeHistory repairs the table by dropping entries of vanished rows and giving
 * untracked rows a first entry.
 */
#include "privacy/history.h"

#include <algorithm>
#include <optional>
#include <cstdio>
#include <map>
#include <set>

namespace dz::privacy {

namespace {

// Each write that adds entries also adds this version key, marking which layout the side tables
// use.
constexpr std::string_view kSchemaTable = "privacy_schema";
constexpr std::string_view kSchemaVersion = "1";

// One table serves both directions; eventName falls back to "arrived" for an event not listed
// here.
constexpr std::pair<Event, std::string_view> kEventNames[] = {
    {Event::Arrived, "arrived"},           {Event::LetterWritten, "letter-written"},
    {Event::LetterSent, "letter-sent"},    {Event::StatusDeleted, "status-deleted"},
    {Event::KeptUntil, "kept-until"},      {Event::Exported, "exported"},
};

std::optional<Event> eventOfName(std::string_view name) {
  for (const auto& [event, text] : kEventNames) {
    if (text == name) return event;
  }
  return std::nullopt;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// "<row id 20> <sequence 6> <time> <event> <detail>"
constexpr std::size_t kSequenceAt = 21, kTimeAt = 28, kEventAt = 49;

// Offsets: row id at 0 to 19, sequence at 21 to 26, a 20-character time at 28 to 47, event from
// 49. A key shorter than 49 bytes is rejected before any substr. The event ends at the first blank
// after it; everything after that blank is the detail, blanks included, and no blank means an
// empty detail.
std::optional<HistoryEntry> parseEntry(std::string_view key) {
  if (key.size() < kEventAt) return std::nullopt;
  const std::optional<Time> time = parseTime(key.substr(kTimeAt, 20));
  if (!time) return std::nullopt;
  const std::string_view rest = key.substr(kEventAt);
  const std::size_t blank = rest.find(' ');
  const std::optional<Event> event = eventOfName(rest.substr(0, blank));
  if (!event) return std::nullopt;
  return HistoryEntry{*time, *event, blank == std::string_view::npos ? std::string() : std::string(rest.substr(blank + 1))};
}

// Only the first 20 characters are read, and all of them must be digits, matching what rowKey
// writes.
std::optional<std::int64_t> rowOfKey(std::string_view key) {
  if (key.size() < 20) return std::nullopt;
  std::int64_t row = 0;
  for (char c : key.substr(0, 20)) {
    if (c < '0' || c > '9') return std::nullopt;
    row = row * 10 + (c - '0');
  }
  return row;
}

void markSchema(data::Table& candidates) { candidates.addSideKey(kSchemaTable, kSchemaVersion); }

}  // namespace

std::string_view eventName(Event event) {
  for (const auto& [e, text] : kEventNames) {
    if (e == event) return text;
  }
  return "arrived";
}

// Zero-padding to 20 digits gives every row's prefix the same length: 42 becomes
// "00000000000000000042".
std::string rowKey(std::int64_t rowId) {
  char text[24];
  std::snprintf(text, sizeof text, "%020lld", static_cast<long long>(rowId));
  return text;
}

// The prefix ends in a blank, so only keys of exactly this row match; keys keep the order sideKeys
// returns them in.
std::vector<std::string> historyKeysOf(const data::Table& candidates, std::int64_t rowId) {
  const std::string prefix = rowKey(rowId) + " ";
  std::vector<std::string> keys;
  for (std::string& key : candidates.sideKeys(kHistoryTable)) {
    if (startsWith(key, prefix)) keys.push_back(std::move(key));
  }
  return keys;
}

namespace {
// The sequence is written as six zero-padded digits; an empty detail is left out together with its
// blank, which parseEntry reads back as an empty detail.
void addEntry(data::Table& candidates, std::int64_t rowId, int sequence, Event event, std::string_view detail,
              const Clock& clock) {
  char number[24];
  std::snprintf(number, sizeof number, "%06d", sequence);
  std::string key = rowKey(rowId) + " " + number + " " + formatTime(clock.now()) + " " + std::string(eventName(event));
  if (!detail.empty()) key += " " + std::string(detail);
  candidates.addSideKey(kHistoryTable, key);
}
}  // namespace

void recordEvent(data::Table& candidates, std::int64_t rowId, Event event, std::string_view detail,
                 const Clock& clock) {
  const std::vector<std::string> keys = historyKeysOf(candidates, rowId);
  int sequence = 1;
  // The next number is the last key's sequence plus one: a last sequence of 000007 gives 8; a row
  // without entries starts at 1.
  if (!keys.empty()) sequence = std::atoi(keys.back().substr(kSequenceAt, 6).c_str()) + 1;
  markSchema(candidates);
  addEntry(candidates, rowId, sequence, event, detail, clock);
}

void recordArrival(data::Table& candidates, std::int64_t rowId, std::string_view how, std::string_view fileName,
                   std::string_view contentKey, const Clock& clock) {
  // Whatever an earlier row of the same id left (the import's record of this arrival stays).
  forgetHistory(candidates, rowId);
  // Detail example: "mail; <table file name>; <content key>".
  recordEvent(candidates, rowId, Event::Arrived,
              std::string(how) + "; " + std::string(fileName) + "; " + std::string(contentKey), clock);
}

// Keys whose row id or entry does not parse are skipped; each row's entries keep sideKeys order.
std::map<std::int64_t, std::vector<HistoryEntry>> allHistories(const data::Table& candidates) {
  std::map<std::int64_t, std::vector<HistoryEntry>> all;
  for (const std::string& key : candidates.sideKeys(kHistoryTable)) {
    const std::optional<std::int64_t> row = rowOfKey(key);
    if (!row) continue;
    if (auto entry = parseEntry(key)) all[*row].push_back(std::move(*entry));
  }
  return all;
}

std::map<std::int64_t, data::Date> allKeptUntil(const data::Table& candidates) {
  std::map<std::int64_t, data::Date> all;
  for (const std::string& key : candidates.sideKeys(kKeptUntilTable)) {
    const std::optional<std::int64_t> row = rowOfKey(key);
    // The date starts after the 20-digit id and its blank; if a row has several keys, the last one
    // parsed wins.
    if (!row || key.size() < 21) continue;
    if (auto date = data::parseDate(std::string_view(key).substr(21))) all[*row] = *date;
  }
  return all;
}

std::vector<HistoryEntry> historyOf(const data::Table& candidates, std::int64_t rowId) {
  std::vector<HistoryEntry> entries;
  for (const std::string& key : historyKeysOf(candidates, rowId)) {
    if (auto entry = parseEntry(key)) entries.push_back(std::move(*entry));
  }
  return entries;
}

// A key whose row id does not parse, or names a row no longer in the table, is an orphan in either
// table. Only a history key marks a live row as tracked; a keep-until date alone does not. Keys
// are gathered before the transaction, and nothing is opened when there is nothing to do.
void completeHistory(data::Table& candidates, const Clock& clock) {
  const std::vector<std::int64_t> rows = candidates.rowIds();
  const std::set<std::int64_t> live(rows.begin(), rows.end());
  std::set<std::int64_t> tracked;
  std::vector<std::pair<std::string_view, std::string>> orphans;
  const std::vector<std::string> history = candidates.sideKeys(kHistoryTable);
  const std::vector<std::string> kept = candidates.sideKeys(kKeptUntilTable);
  for (const auto* keys : {&history, &kept}) {
    // The table name follows from which of the two vectors the loop is walking.
    const std::string_view table = keys == &history ? kHistoryTable : kKeptUntilTable;
    for (const std::string& key : *keys) {
      const std::optional<std::int64_t> row = rowOfKey(key);
      if (row && live.contains(*row)) {
        if (keys == &history) tracked.insert(*row);
      } else {
        orphans.emplace_back(table, key);
      }
    }
  }
  std::vector<std::int64_t> untracked;
  for (std::int64_t row : rows) {
    if (!tracked.contains(row)) untracked.push_back(row);
  }
  if (untracked.empty() && orphans.empty()) return;
  // Removals and additions share one transaction, so a failure leaves both side tables as they
  // were.
  candidates.runAtomically([&] {
    for (const auto& [table, key] : orphans) candidates.removeSideKey(table, key);
    if (!untracked.empty()) markSchema(candidates);
    // These candidates have no entry yet: each gets the first.
    for (std::int64_t row : untracked) {
      addEntry(candidates, row, 1, Event::Arrived, "before history; real time unknown", clock);
    }
  });
}

namespace {

// Side tables of other rooms whose entries name a candidate's row id.
constexpr std::string_view kImportRecords = "imported_content";    // "<content key> <row id>"
constexpr std::string_view kLettersInFlight = "letters_in_flight";  // "<row id> <Message-ID>"

// Whether the import record `key` names a row (an erased one names none), and which.
std::optional<std::int64_t> rowOfImportRecord(std::string_view key) {
  // The row id follows the last blank because the content key before it may contain blanks; no
  // blank, a trailing blank or a non-digit gives no row.
  const std::size_t blank = key.rfind(' ');
  if (blank == std::string_view::npos || blank + 1 == key.size()) return std::nullopt;
  std::int64_t row = 0;
  for (const char c : key.substr(blank + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    row = row * 10 + (c - '0');
  }
  return row;
}

// The row id precedes the first blank; a blank at position 0 means an empty id and gives no row.
std::optional<std::int64_t> rowOfLetterInFlight(std::string_view key) {
  const std::size_t blank = key.find(' ');
  if (blank == 0 || blank == std::string_view::npos) return std::nullopt;
  std::int64_t row = 0;
  for (const char c : key.substr(0, blank)) {
    if (c < '0' || c > '9') return std::nullopt;
    row = row * 10 + (c - '0');
  }
  return row;
}

}  // namespace

// Import records that do not parse to a row are left in place.
void forgetCandidate(data::Table& candidates, std::int64_t rowId) {
  forgetHistory(candidates, rowId);
  for (const std::string& key : candidates.sideKeys(kImportRecords)) {
    if (rowOfImportRecord(key) == rowId) candidates.removeSideKey(kImportRecords, key);
  }
}

// Opens no transaction of its own; the caller's runAtomically covers these removals.
void forgetHistory(data::Table& candidates, std::int64_t rowId) {
  for (const std::string& key : historyKeysOf(candidates, rowId)) candidates.removeSideKey(kHistoryTable, key);
  const std::string prefix = rowKey(rowId) + " ";
  for (const std::string& key : candidates.sideKeys(kKeptUntilTable)) {
    if (startsWith(key, prefix)) candidates.removeSideKey(kKeptUntilTable, key);
  }
  for (const std::string& key : candidates.sideKeys(kLettersInFlight)) {
    if (rowOfLetterInFlight(key) == rowId) candidates.removeSideKey(kLettersInFlight, key);
  }
}

// Three tables are emptied entirely; import records go only when they name a row, so records in
// the erased form stay.
void forgetAllCandidates(data::Table& candidates) {
  candidates.runAtomically([&] {
    for (const std::string_view table : {kHistoryTable, kKeptUntilTable, kLettersInFlight}) {
      for (const std::string& key : candidates.sideKeys(table)) candidates.removeSideKey(table, key);
    }
    for (const std::string& key : candidates.sideKeys(kImportRecords)) {
      if (rowOfImportRecord(key)) candidates.removeSideKey(kImportRecords, key);
    }
  });
}

// Returns the parse of the first key with the row's prefix; a date that does not parse gives
// nullopt.
std::optional<data::Date> keptUntil(const data::Table& candidates, std::int64_t rowId) {
  const std::string prefix = rowKey(rowId) + " ";
  for (const std::string& key : candidates.sideKeys(kKeptUntilTable)) {
    if (startsWith(key, prefix)) return data::parseDate(std::string_view(key).substr(prefix.size()));
  }
  return std::nullopt;
}

// Earlier dates of the row are removed before the new one is added, and the entry is recorded in
// the same transaction, as recordEvent requires.
void keepUntil(data::Table& candidates, std::int64_t rowId, const data::Date& until, const Clock& clock) {
  const std::string prefix = rowKey(rowId) + " ";
  const std::string date = data::formatDate(until);
  candidates.runAtomically([&] {
    for (const std::string& key : candidates.sideKeys(kKeptUntilTable)) {
      if (startsWith(key, prefix)) candidates.removeSideKey(kKeptUntilTable, key);
    }
    markSchema(candidates);
    candidates.addSideKey(kKeptUntilTable, prefix + date);
    recordEvent(candidates, rowId, Event::KeptUntil, date, clock);
  });
}

}  // namespace dz::privacy
