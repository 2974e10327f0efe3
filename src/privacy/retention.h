#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "data/table.h"
#include "privacy/clock.h"

namespace dz::privacy {

/// How long candidates are kept (docs/privacy.md, "Retention rules").
struct RetentionPolicy {
  int monthsAfterRefusal = 6;
  int monthsInactive = 12;
  bool operator==(const RetentionPolicy&) const = default;
};

/// The policy file in the base directory.
std::filesystem::path policyFile(const std::filesystem::path& baseDir);

/// Reads `retention.txt` in `baseDir`; a missing file or line gives the default, a value that is no
/// whole number from 1 to 1200 too. Never throws for the file's content; throws std::runtime_error
/// naming the file when it exists but cannot be read.
RetentionPolicy loadPolicy(const std::filesystem::path& baseDir);

/// Writes the policy file (a new file renamed into place). Throws std::invalid_argument for a value
/// outside 1..1200, std::runtime_error naming the file when it cannot be written.
void savePolicy(const std::filesystem::path& baseDir, const RetentionPolicy& policy);

/// One candidate under the policy on a given day.
struct RetentionState {
  data::Date dueSince;                  ///< the day the candidate is (or will be) due
  std::string reason;                   ///< "refusal sent 2026-03-01", "no activity since 2025-10-01"[; kept until …]
  std::optional<data::Date> keptUntil;  ///< the consent's end, if any
  bool due = false;                     ///< today ≥ dueSince
};

/// The state of the candidate `rowId` on `today`. Throws data::TableError.
RetentionState retentionOf(const data::Table& candidates, std::int64_t rowId, const RetentionPolicy& policy,
                           const data::Date& today);

/// A candidate whose period has passed.
struct DueCandidate {
  std::int64_t rowId = 0;
  int row = 0;           ///< 1-based position in the candidate list's order
  std::string lastname;  ///< program code page
  std::string reason;
  data::Date dueSince;
};

/// Every due candidate in list order, after completing the history (completeHistory). Throws
/// data::TableError.
std::vector<DueCandidate> dueList(data::Table& candidates, const RetentionPolicy& policy, const Clock& clock);

/// The line to add to the due list when the mail account leaves applications on the server.
inline constexpr std::string_view kMailsOnServerNote =
    "The mail account keeps applications on the server: delete the mails of erased candidates there too.";

}  // namespace dz::privacy
