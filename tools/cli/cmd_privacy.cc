// needs: dz_privacy dz_exchange
// direzavuzedidoz-cli history / retention / keep / erase / export: the applicants' data of the
// candidate table (docs/privacy.md). N is the 1-based row in the candidate list's order.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli_text.h"
#include "command.h"
#include "data/workspace.h"
#include "exchange/account_file.h"
#include "privacy/erasure.h"
#include "privacy/export.h"
#include "privacy/history.h"
#include "privacy/retention.h"

namespace dz::cli {
namespace {

// The row id of row N, or none (after a message) when N is not a row of the list.
std::optional<std::int64_t> rowOf(const data::Table& candidates, const std::string& text) {
  // N is 1-based. With three rows, "3" gives rows[2], while "0", "4", "2x" or an empty text print
  // the message and give none. On overflow strtol clamps its result, which also falls outside the
  // range.
  char* end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 10);
  const std::vector<std::int64_t> rows = candidates.rowIds();
  if (text.empty() || *end != '\0' || n < 1 || static_cast<std::size_t>(n) > rows.size()) {
    std::fprintf(stderr, "there is no candidate in row %s (the list has %zu)\n", text.c_str(), rows.size());
    return std::nullopt;
  }
  return rows[static_cast<std::size_t>(n - 1)];
}

// Accepts only a whole number from 1 to 1200. Any other text gives none, which in retention's
// option loop leads to the usage message.
std::optional<int> monthsOf(const std::string& text) {
  char* end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || n < 1 || n > 1200) return std::nullopt;
  return static_cast<int>(n);
}

// Whether the mail account leaves received applications on the server.
bool mailsStayOnServer(const data::AppPaths& paths) {
  // Any failure to load the account file counts as not staying, so the note is left out. Otherwise
  // the mails stay only when a POP3 host is set and deletion after reception is turned off.
  mail::AccountSettings settings;
  try {
    mail::AccountFile::inDataDirectory(paths.dataDir()).load(settings);
  } catch (const std::exception&) {
    return false;
  }
  return !settings.pop3Host.empty() && !settings.deleteAfterReception;
}

int history(std::span<const std::string> args) {
  if (args.empty() || args.size() > 2 || (args.size() == 2 && args[1] != "--json")) {
    std::fputs("usage: direzavuzedidoz-cli history N [--json]\n", stderr);
    return 2;
  }
  data::Workspace workspace(data::AppPaths::fromEnvironment());
  workspace.openTables();
  // completeHistory runs on the whole table before the row is looked up, here as in keep and
  // export; erase does not call it.
  privacy::completeHistory(workspace.candidates);
  const auto row = rowOf(workspace.candidates, args[0]);
  if (!row) return 1;
  // With --json the whole history goes out as one JSON text. Otherwise there is one line per
  // entry, with its time, its event name padded to 14 columns and its detail.
  if (args.size() == 2) {
    std::printf("%s\n", privacy::historyJson(workspace.candidates, *row).c_str());
    return 0;
  }
  for (const auto& entry : privacy::historyOf(workspace.candidates, *row)) {
    std::printf("%s  %-14s  %s\n", privacy::formatTime(entry.time).c_str(),
                std::string(privacy::eventName(entry.event)).c_str(), shownText(entry.detail).c_str());
  }
  return 0;
}

int retention(std::span<const std::string> args) {
  const data::AppPaths paths = data::AppPaths::fromEnvironment();
  bool json = false, eraseDue = false;
  std::optional<int> afterRefusal, inactive;
  // Options may come in any order and may be combined. A months option whose value monthsOf
  // rejects resets that optional to none and ends in the usage message.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--json") {
      json = true;
    } else if (args[i] == "--erase-due") {
      eraseDue = true;
    } else if (args[i] == "--months-after-refusal" && i + 1 < args.size() && (afterRefusal = monthsOf(args[i + 1]))) {
      ++i;
    } else if (args[i] == "--months-inactive" && i + 1 < args.size() && (inactive = monthsOf(args[i + 1]))) {
      ++i;
    } else {
      std::fputs("usage: direzavuzedidoz-cli retention [--json] | --erase-due | "
                 "--months-after-refusal M --months-inactive M (M from 1 to 1200)\n",
                 stderr);
      return 2;
    }
  }
  // Setting months wins over every other option. For example, --months-inactive 24 alone loads the
  // saved policy, changes only monthsInactive, saves it and returns without listing or erasing.
  if (afterRefusal || inactive) {
    privacy::RetentionPolicy policy = privacy::loadPolicy(paths.base);
    if (afterRefusal) policy.monthsAfterRefusal = *afterRefusal;
    if (inactive) policy.monthsInactive = *inactive;
    privacy::savePolicy(paths.base, policy);
    std::printf("retention: %d months after a refusal, %d months without activity\n", policy.monthsAfterRefusal,
                policy.monthsInactive);
    return 0;
  }
  data::Workspace workspace(paths);
  workspace.openTables();
  // The due entries are computed from the saved policy and the system clock.
  const auto due = privacy::dueList(workspace.candidates, privacy::loadPolicy(paths.base), privacy::systemClock());
  // --erase-due wins over --json. It erases every due row with the retention reason and prints
  // only the count that eraseCandidates returns.
  if (eraseDue) {
    std::vector<std::int64_t> rows;
    for (const auto& d : due) rows.push_back(d.rowId);
    const int erased = privacy::eraseCandidates(workspace.candidates, rows, privacy::ErasureReason::Retention,
                                                paths.dataDir());
    std::printf("%d\n", erased);
    return 0;
  }
  if (json) {
    std::string out = "[";
    // No due rows give "[]". Otherwise each object follows "[" or a comma on its own indented
    // line, and "\n]" closes the list.
    for (std::size_t i = 0; i < due.size(); ++i) {
      out += (i == 0 ? "\n  " : ",\n  ");
      out += "{\"row\": " + std::to_string(due[i].row) + ", \"Lastname\": " + jsonString(due[i].lastname) +
             ", \"reason\": " + privacy::jsonString(due[i].reason) + ", \"due_since\": \"" +
             data::formatDate(due[i].dueSince) + "\"}";
    }
    out += due.empty() ? "]" : "\n]";
    std::printf("%s\n", out.c_str());
    return 0;
  }
  for (const auto& d : due) {
    std::printf("%d  %s  %s  (due since %s)\n", d.row, shownText(d.lastname).c_str(), d.reason.c_str(),
                data::formatDate(d.dueSince).c_str());
  }
  std::printf("%zu candidate(s) due for erasure\n", due.size());
  // The note about mails left on the server appears only when some candidate is due.
  if (!due.empty() && mailsStayOnServer(paths)) std::printf("%s\n", std::string(privacy::kMailsOnServerNote).c_str());
  return 0;
}

int keep(std::span<const std::string> args) {
  std::optional<data::Date> until;
  // The date is parsed before the tables are opened, so a wrong argument count or an unparsable
  // date exits with 2 without touching them.
  if (args.size() == 3 && args[1] == "--until") until = data::parseDate(args[2]);
  if (!until) {
    std::fputs("usage: direzavuzedidoz-cli keep N --until YYYY-MM-DD\n", stderr);
    return 2;
  }
  data::Workspace workspace(data::AppPaths::fromEnvironment());
  workspace.openTables();
  privacy::completeHistory(workspace.candidates);
  const auto row = rowOf(workspace.candidates, args[0]);
  if (!row) return 1;
  privacy::keepUntil(workspace.candidates, *row, *until);
  std::printf("kept until %s\n", data::formatDate(*until).c_str());
  return 0;
}

int erase(std::span<const std::string> args) {
  if (args.size() != 1) {
    std::fputs("usage: direzavuzedidoz-cli erase N\n", stderr);
    return 2;
  }
  const data::AppPaths paths = data::AppPaths::fromEnvironment();
  data::Workspace workspace(paths);
  workspace.openTables();
  const auto row = rowOf(workspace.candidates, args[0]);
  if (!row) return 1;
  // eraseCandidates takes the single row as an array and is given the request reason instead of
  // retention.
  const std::int64_t rows[] = {*row};
  const int erased = privacy::eraseCandidates(workspace.candidates, rows, privacy::ErasureReason::Request,
                                              paths.dataDir());
  std::printf("%d\n", erased);
  return 0;
}

int exportCommand(std::span<const std::string> args) {
  // Exactly three arguments are accepted, with --json in the middle. The third names the file that
  // exportCandidate writes, and the saved retention policy is passed along with it.
  if (args.size() != 3 || args[1] != "--json") {
    std::fputs("usage: direzavuzedidoz-cli export N --json FILE\n", stderr);
    return 2;
  }
  const data::AppPaths paths = data::AppPaths::fromEnvironment();
  data::Workspace workspace(paths);
  workspace.openTables();
  privacy::completeHistory(workspace.candidates);
  const auto row = rowOf(workspace.candidates, args[0]);
  if (!row) return 1;
  privacy::exportCandidate(workspace.candidates, *row, args[2], privacy::loadPolicy(paths.base));
  return 0;
}

// There is one Registration per subcommand, each pairing its name, its usage text and its handler.
const Registration kHistory{{"history", "history N [--json]", history}};
const Registration kRetention{
    {"retention", "retention [--json] | --erase-due | --months-after-refusal M --months-inactive M", retention}};
const Registration kKeep{{"keep", "keep N --until YYYY-MM-DD", keep}};
const Registration kErase{{"erase", "erase N", erase}};
const Registration kExport{{"export", "export N --json FILE", exportCommand}};

}  // namespace
}  // namespace dz::cli
