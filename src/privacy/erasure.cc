/*
 * Erases candidates together with the side records that belong to them. keysOwnedBy gathers each
 * row's history, kept-until and in-flight keys, along with the import content records to mark.
 * eraseCandidates filters the requested ids to live, distinct rows. Inside one runAtomically call
 * it removes each row and its keys, rewrites content records as erased and appends one audit
 * record. Afterwards it purges the search index, truncates the journal and deletes data-directory
 * files whose size and SHA-256 match the erased content. erasureAudit reads the audit records
 * back.
 */
#include "privacy/erasure.h"

#include "data/candidate_search.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>

#include "privacy/digest.h"
#include "privacy/history.h"

namespace dz::privacy {

namespace {

// The import's content record: "<content key> <row id>", and "<content key> erased" once the
// candidate was erased. The content key is "<size>:<sha256>:<size>:<sha256>" (or "-" for a missing
// blob file's pair of values).
constexpr std::string_view kContentTable = "imported_content";
// Replaces the row id, so the content key stays on record after its candidate is gone.
constexpr std::string_view kErased = "erased";
// The send run's record of a letter handed to the server: "<row id> <Message-ID>".
constexpr std::string_view kLettersInFlight = "letters_in_flight";

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Everything before the last space: "K 17" gives "K". A record without a space comes back whole.
std::string contentKeyOf(std::string_view record) { return std::string(record.substr(0, record.rfind(' '))); }

// The (size, sha256) pairs of a content key.
std::vector<std::pair<std::uint64_t, std::string>> digestsOf(std::string_view contentKey) {
  std::vector<std::pair<std::uint64_t, std::string>> digests;
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  for (;;) {
    const std::size_t colon = contentKey.find(':', from);
    parts.push_back(contentKey.substr(from, colon == std::string_view::npos ? std::string_view::npos : colon - from));
    if (colon == std::string_view::npos) break;
    from = colon + 1;
  }
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    try {
      digests.emplace_back(std::stoull(std::string(parts[i])), std::string(parts[i + 1]));
    } catch (const std::exception&) {
    }
  }
  return digests;
}

void deleteMatchingFiles(const std::filesystem::path& dataDir,
                         const std::vector<std::pair<std::uint64_t, std::string>>& digests) {
  // Without digests there is nothing to match, so the directory is not scanned.
  if (digests.empty()) return;
  std::error_code ec;
  // An error opening the directory sets `ec` and the loop runs zero times.
  for (const auto& entry : std::filesystem::directory_iterator(dataDir, ec)) {
    std::error_code sizeError;
    if (!entry.is_regular_file(sizeError)) continue;
    const std::uint64_t size = entry.file_size(sizeError);
    if (sizeError) continue;
    // The size is compared first, so only files of a matching size are hashed.
    const bool sizeMatches =
        std::any_of(digests.begin(), digests.end(), [&](const auto& d) { return d.first == size; });
    if (!sizeMatches) continue;
    std::string sha;
    try {
      sha = sha256OfFile(entry.path());
    } catch (const std::exception&) {
      continue;
    }
    // Size and digest must match the same pair. Errors from the removal are ignored.
    if (std::find(digests.begin(), digests.end(), std::make_pair(size, sha)) != digests.end()) {
      std::filesystem::remove(entry.path(), ec);
    }
  }
}

}  // namespace

CandidateKeys keysOwnedBy(const data::Table& candidates, std::int64_t rowId) {
  CandidateKeys keys;
  for (std::string& key : historyKeysOf(candidates, rowId)) keys.removed.emplace_back(kHistoryTable, std::move(key));
  const std::string prefix = rowKey(rowId) + " ";
  for (std::string& key : candidates.sideKeys(kKeptUntilTable)) {
    if (startsWith(key, prefix)) keys.removed.emplace_back(kKeptUntilTable, std::move(key));
  }
  // The trailing space keeps id 12 from matching records of id 123.
  const std::string flightPrefix = std::to_string(rowId) + " ";
  for (std::string& key : candidates.sideKeys(kLettersInFlight)) {
    if (startsWith(key, flightPrefix)) keys.removed.emplace_back(kLettersInFlight, std::move(key));
  }
  // The arrival names the content the candidate came from. A record of other content under the
  // same row id belongs to an earlier candidate deleted by hand (row ids are reused): it is left
  // as it is, so that a deleted CV can still be imported again on purpose.
  std::optional<std::string> arrivedFrom;
  for (const HistoryEntry& entry : historyOf(candidates, rowId)) {
    if (entry.event != Event::Arrived) continue;
    // Takes the text after the last "; " only when the detail holds at least two such separators.
    // When there are several Arrived entries, the last one wins.
    const std::size_t last = entry.detail.rfind("; ");
    const std::size_t first = entry.detail.find("; ");
    if (last != std::string::npos && last != first) arrivedFrom = entry.detail.substr(last + 2);
  }
  // The leading space in " 17" keeps "K 117" from matching. The size check requires a key part
  // before it, and "K erased" records never match.
  const std::string suffix = " " + std::to_string(rowId);
  for (std::string& key : candidates.sideKeys(kContentTable)) {
    if (key.size() <= suffix.size() || !key.ends_with(suffix)) continue;
    // Without an arrival detail, every record of this row id is taken.
    if (arrivedFrom && contentKeyOf(key) != *arrivedFrom) continue;
    keys.contentRecords.push_back(std::move(key));
  }
  return keys;
}

// Key layout: sequence at 0..9, time at 11..30, count and reason from 32 on. Keys too short, with
// an unparsable time or without a blank after the count are skipped.
std::vector<AuditEntry> erasureAudit(const data::Table& candidates) {
  // "<sequence 10> <time> <count> <reason>"
  std::vector<AuditEntry> entries;
  for (const std::string& key : candidates.sideKeys(kAuditTable)) {
    if (key.size() < 33) continue;
    const std::optional<Time> time = parseTime(std::string_view(key).substr(11, 20));
    if (!time) continue;
    const std::string rest = key.substr(32);
    const std::size_t blank = rest.find(' ');
    if (blank == std::string::npos) continue;
    entries.push_back({*time, std::atoi(rest.substr(0, blank).c_str()), rest.substr(blank + 1)});
  }
  return entries;
}

// Keeps only ids of live rows, once each, in the order given.
int eraseCandidates(data::Table& candidates, std::span<const std::int64_t> rowIds, ErasureReason reason,
                    const std::filesystem::path& dataDir, const Clock& clock) {
  const std::vector<std::int64_t> rows = candidates.rowIds();
  const std::set<std::int64_t> live(rows.begin(), rows.end());
  std::vector<std::int64_t> erased;
  for (std::int64_t rowId : rowIds) {
    if (live.contains(rowId) && std::find(erased.begin(), erased.end(), rowId) == erased.end()) {
      erased.push_back(rowId);
    }
  }
  // Nothing to erase: no audit record is written.
  if (erased.empty()) return 0;

  std::vector<std::pair<std::uint64_t, std::string>> digests;
  candidates.runAtomically([&] {
    for (std::int64_t rowId : erased) {
      // The keys are collected before the row is removed, since keysOwnedBy reads the row's
      // history.
      const CandidateKeys keys = keysOwnedBy(candidates, rowId);
      candidates.moveTo(rowId);
      candidates.remove();
      for (const auto& [table, key] : keys.removed) candidates.removeSideKey(table, key);
      for (const std::string& record : keys.contentRecords) {
        const std::string content = contentKeyOf(record);
        candidates.removeSideKey(kContentTable, record);
        candidates.addSideKey(kContentTable, content + " " + std::string(kErased));
        // Digests are collected so that files are deleted only after the records are gone.
        for (auto& digest : digestsOf(content)) digests.push_back(std::move(digest));
      }
    }
    const std::vector<std::string> audit = candidates.sideKeys(kAuditTable);
    // The next sequence is one more than the number in the first ten characters of the last audit
    // key returned, or 1 when there is none.
    const long long sequence = audit.empty() ? 1 : std::atoll(audit.back().substr(0, 10).c_str()) + 1;
    char number[32];
    // Zero-padded to ten digits, e.g. "0000000001", matching the offsets erasureAudit reads.
    std::snprintf(number, sizeof number, "%010lld", sequence);
    candidates.addSideKey(kAuditTable, std::string(number) + " " + formatTime(clock.now()) + " " +
                                           std::to_string(erased.size()) + " " +
                                           (reason == ErasureReason::Retention ? "retention" : "request"));
  });
  // Runs only after runAtomically has returned; if it throws, neither the purge nor the file
  // deletion happens.
  data::CandidateSearch(candidates.filePath()).purgeDeleted();
  candidates.truncateJournal();
  deleteMatchingFiles(dataDir, digests);
  return static_cast<int>(erased.size());
}

}  // namespace dz::privacy
