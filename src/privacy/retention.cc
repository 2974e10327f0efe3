/*
 * Stores the retention policy as two "name=value" lines in retention.txt under the base folder and
 * computes, for each candidate, from which date it is due for erasure. stateOf derives that date
 * from the status text, the history and the keep-until date. retentionOf applies it to one row.
 * dueList first completes the history, then applies it to every row in a single pass and returns
 * the due ones.
 */
#include "privacy/retention.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "candidates/letter_status.h"
#include "data/field_lists.h"
#include "privacy/history.h"

namespace dz::privacy {

namespace {

// savePolicy writes the same prefixes, so a saved file reads back unchanged.
constexpr std::string_view kRefusalLine = "months after refusal=";
constexpr std::string_view kInactiveLine = "months inactive=";
constexpr int kMaxMonths = 1200;

// Accepts one to four digits with a value from 1 to 1200: "12" gives 12, while "0", "12 " or ""
// give nullopt, which keeps the default.
std::optional<int> monthsOf(std::string_view text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > kMaxMonths) return std::nullopt;
  return value;
}

// KeptUntil and Exported are not activity, so keeping or exporting a candidate does not restart
// its inactivity period.
bool isActivity(Event event) {
  return event == Event::Arrived || event == Event::LetterWritten || event == Event::LetterSent ||
         event == Event::StatusDeleted;
}

}  // namespace

std::filesystem::path policyFile(const std::filesystem::path& baseDir) { return baseDir / "retention.txt"; }

RetentionPolicy loadPolicy(const std::filesystem::path& baseDir) {
  RetentionPolicy policy;
  const std::filesystem::path file = policyFile(baseDir);
  std::error_code ec;
  // A missing file, or one whose existence cannot be checked, yields the defaults of
  // RetentionPolicy.
  if (!std::filesystem::exists(file, ec)) return policy;
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error(file.string() + " cannot be read: " + std::strerror(errno));
  std::string line;
  while (std::getline(in, line)) {
    // Dropping a trailing CR accepts CRLF files; unknown lines are ignored, and a later valid line
    // overrides an earlier one.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string_view view(line);
    if (view.starts_with(kRefusalLine)) {
      if (auto m = monthsOf(view.substr(kRefusalLine.size()))) policy.monthsAfterRefusal = *m;
    } else if (view.starts_with(kInactiveLine)) {
      if (auto m = monthsOf(view.substr(kInactiveLine.size()))) policy.monthsInactive = *m;
    }
  }
  return policy;
}

void savePolicy(const std::filesystem::path& baseDir, const RetentionPolicy& policy) {
  // Both periods are checked before anything is written, so an invalid policy never reaches the
  // file.
  for (int months : {policy.monthsAfterRefusal, policy.monthsInactive}) {
    if (months < 1 || months > kMaxMonths) {
      throw std::invalid_argument("a retention period must be a whole number of months from 1 to 1200, not " +
                                  std::to_string(months));
    }
  }
  const std::filesystem::path file = policyFile(baseDir);
  // Writing to ".new" and renaming over the old file means a reader sees either the old or the new
  // content whole.
  const std::filesystem::path temporary = file.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << kRefusalLine << policy.monthsAfterRefusal << "\n" << kInactiveLine << policy.monthsInactive << "\n";
    out.flush();
    if (!out) throw std::runtime_error(temporary.string() + " cannot be written");
  }
  std::error_code ec;
  std::filesystem::rename(temporary, file, ec);
  if (ec) throw std::runtime_error(file.string() + " cannot be written: " + ec.message());
}

namespace {

RetentionState stateOf(std::string_view statusText, const std::vector<HistoryEntry>& history,
                       std::optional<data::Date> kept, const RetentionPolicy& policy, const data::Date& today) {
  namespace status = candidates::letter_status;

  // History is oldest first, so each variable ends as the latest matching time; refusalSent is the
  // latest `letter-sent` entry whose detail is the refusal letter.
  std::optional<Time> lastActivity, lastEntry, refusalSent;
  for (const HistoryEntry& entry : history) {
    lastEntry = entry.time;
    if (isActivity(entry.event)) lastActivity = entry.time;
    if (entry.event == Event::LetterSent && entry.detail == status::kRefusal) refusalSent = entry.time;
  }

  RetentionState state;
  if (statusText == status::kRefusalSent) {
    // Without a refusal entry the last entry's time counts, and with no history today's; with 6
    // months after refusal, the candidate is due 6 months after that date.
    const data::Date refused = dateOf(refusalSent ? *refusalSent : lastEntry.value_or(timeOf(today)));
    state.dueSince = addMonths(refused, policy.monthsAfterRefusal);
    state.reason = "refusal sent " + data::formatDate(refused);
  } else {
    const data::Date active = dateOf(lastActivity ? *lastActivity : lastEntry.value_or(timeOf(today)));
    state.dueSince = addMonths(active, policy.monthsInactive);
    state.reason = "no activity since " + data::formatDate(active);
  }
  state.keptUntil = kept;
  if (state.keptUntil) {
    // The keep-until date is inclusive: erasure is due no earlier than the day after it, and this
    // only ever moves the date later.
    const data::Date afterConsent = nextDay(*state.keptUntil);
    if (before(state.dueSince, afterConsent)) state.dueSince = afterConsent;
    state.reason += "; kept until " + data::formatDate(*state.keptUntil);
  }
  // Due from dueSince itself on, since today is then no longer before it.
  state.due = !before(today, state.dueSince);
  return state;
}

}  // namespace

RetentionState retentionOf(const data::Table& candidates, std::int64_t rowId, const RetentionPolicy& policy,
                           const data::Date& today) {
  // Only the status field is read from the row.
  const int statusPosition[] = {data::candidate::kStatus};
  return stateOf(candidates.storedValues(rowId, statusPosition).at(0), historyOf(candidates, rowId),
                 keptUntil(candidates, rowId), policy, today);
}

std::vector<DueCandidate> dueList(data::Table& candidates, const RetentionPolicy& policy, const Clock& clock) {
  // Untracked rows first get an `arrived` entry at the clock's time, so their inactivity is
  // counted from now.
  completeHistory(candidates, clock);
  const data::Date today = dateOf(clock.now());
  std::vector<DueCandidate> due;
  const int statusAndLastname[] = {data::candidate::kStatus, data::candidate::kLastname};
  const auto histories = allHistories(candidates);
  const auto kept = allKeptUntil(candidates);
  // Shared empty history for a row that has no entries in the map.
  const std::vector<HistoryEntry> none;
  // The 1-based position of each row in the order forEachStoredRow visits them, reported with each
  // due candidate.
  int row = 0;
  // One pass over the rows, not a read per row: on a database server each read is a round trip.
  candidates.forEachStoredRow(statusAndLastname, [&](std::int64_t rowId, const std::vector<std::string>& values) {
    ++row;
    const auto history = histories.find(rowId);
    const auto until = kept.find(rowId);
    // Same computation as retentionOf, fed from the maps read once above instead of per-row reads.
    RetentionState state = stateOf(values.at(0), history != histories.end() ? history->second : none,
                                   until != kept.end() ? std::optional(until->second) : std::nullopt, policy, today);
    if (!state.due) return;
    due.push_back({rowId, row, values.at(1), std::move(state.reason), state.dueSince});
  });
  return due;
}

}  // namespace dz::privacy
