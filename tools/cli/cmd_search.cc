// needs: dz_data
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli_text.h"
#include "command.h"
#include "data/candidate_search.h"
#include "data/paths.h"
#include "data/workspace.h"

namespace dz::cli {
namespace {

// Rows are numbered from 1 in the list's (natural) order, as `print` takes them.
std::int64_t rowNumber(const std::vector<std::int64_t>& ids, std::int64_t rowId) {
  // ids must be sorted ascending for lower_bound; the result is the id's index plus one, e.g. ids
  // {3, 7, 9} and rowId 7 give index 1, so row 2. An id missing from the list gets the number of
  // the next larger id.
  const auto it = std::lower_bound(ids.begin(), ids.end(), rowId);
  return static_cast<std::int64_t>(it - ids.begin()) + 1;
}

std::string storedField(data::Table& table, std::int64_t rowId, int position) {
  // Asks for the one field at `position` and takes the single value that comes back.
  return table.storedValues(rowId, std::vector<int>{position})[0];
}

int runSearch(std::span<const std::string> args) {
  // `--json` may stand anywhere among the arguments; every other argument counts as a word, and
  // exactly one is required, so a search text with spaces must be quoted as one argument.
  const bool json = std::find(args.begin(), args.end(), "--json") != args.end();
  std::vector<std::string> words;
  for (const auto& a : args) {
    if (a != "--json") words.push_back(a);
  }
  if (words.size() != 1) {
    std::fprintf(stderr, "usage: direzavuzedidoz-cli search TEXT [--json]\n");
    return 2;
  }
  data::Workspace workspace(data::AppPaths::fromEnvironment());
  workspace.openTables();
  data::Table& table = workspace.candidates;
  // The command line is UTF-8; the core holds texts in the system code page.
  const std::string text = data::fromUtf8Lossy(words[0], data::systemCodePage());
  const auto hits = data::CandidateSearch(table.filePath()).find(text);
  // The table's row ids are read only when there is a hit to number.
  const std::vector<std::int64_t> ids = hits.empty() ? std::vector<std::int64_t>{} : table.rowIds();
  // No hits print "[]" on one line; otherwise each object goes on its own line, indented by two
  // spaces.
  if (json) std::printf(hits.empty() ? "[" : "[\n");
  bool firstHit = true;
  for (const auto& hit : hits) {
    const std::string name = storedField(table, hit.rowId, data::candidate::kLastname);
    // hit.field indexes the list of candidate fields to name the field the text was found in.
    const std::string field(data::candidateFields()[static_cast<std::size_t>(hit.field)].name);
    if (json) {
      // The separator is written before each object but the first, so no trailing comma appears;
      // the newline after the last object comes with the closing bracket.
      std::printf("%s  {\"row\": %lld, \"Lastname\": %s, \"field\": \"%s\", \"snippet\": %s}",
                  firstHit ? "" : ",\n", static_cast<long long>(rowNumber(ids, hit.rowId)),
                  jsonString(name).c_str(), field.c_str(), jsonString(hit.snippet).c_str());
    } else {
      // Plain output is one tab-separated line per hit: row number, last name, field name and
      // snippet.
      std::printf("%lld\t%s\t%s\t%s\n", static_cast<long long>(rowNumber(ids, hit.rowId)),
                  shownText(name).c_str(), field.c_str(), shownText(hit.snippet).c_str());
    }
    firstHit = false;
  }
  if (json) std::printf(hits.empty() ? "]\n" : "\n]\n");
  return 0;
}

int runDuplicates(std::span<const std::string> args) {
  // The command takes no arguments or exactly `--json`; anything else prints the usage and exits
  // with 2.
  const bool json = args.size() == 1 && args[0] == "--json";
  if (!args.empty() && !json) {
    std::fprintf(stderr, "usage: direzavuzedidoz-cli duplicates [--json]\n");
    return 2;
  }
  data::Workspace workspace(data::AppPaths::fromEnvironment());
  workspace.openTables();
  data::Table& table = workspace.candidates;
  const auto groups = data::CandidateSearch(table.filePath()).duplicateGroups();
  const std::vector<std::int64_t> ids = groups.empty() ? std::vector<std::int64_t>{} : table.rowIds();
  const std::vector<int> shownFields{data::candidate::kLastname, data::candidate::kEmail,
                                     data::candidate::kDatebirth};
  if (json) std::printf(groups.empty() ? "[" : "[\n");
  for (std::size_t g = 0; g < groups.size(); ++g) {
    // Each group becomes an inner JSON array; in plain output groups are separated by an empty
    // line.
    if (json) std::printf("%s  [", g ? ",\n" : "");
    if (!json && g) std::printf("\n");
    for (std::size_t k = 0; k < groups[g].size(); ++k) {
      const auto& entry = groups[g][k];
      // Values come back in the order of shownFields: last name, e-mail, date of birth.
      const auto values = table.storedValues(entry.rowId, shownFields);
      // Any reason other than Email is shown as name and date of birth.
      const char* reason = entry.reason == data::DuplicateReason::Email ? "e-mail" : "name and date of birth";
      const auto row = static_cast<long long>(rowNumber(ids, entry.rowId));
      if (json) {
        std::printf(
            "%s{\"row\": %lld, \"Lastname\": %s, \"Email\": %s, \"Datebirth\": %s, \"reason\": \"%s\"}",
            k ? ", " : "", row, jsonString(values[0]).c_str(), jsonString(values[1]).c_str(),
            jsonString(values[2]).c_str(), reason);
      } else {
        std::printf("%lld\t%s\t%s\t%s\t%s\n", row, shownText(values[0]).c_str(), shownText(values[1]).c_str(),
                    shownText(values[2]).c_str(), reason);
      }
    }
    if (json) std::printf("]");
  }
  if (json) std::printf(groups.empty() ? "]\n" : "\n]\n");
  return 0;
}

// These static registrations add both commands to the tool's list before main runs.
const Registration kSearch{
    {"search", "search TEXT [--json]   find candidates by words of their text fields, best first",
     runSearch}};
const Registration kDuplicates{
    {"duplicates", "duplicates [--json]    list groups of candidates that may be the same person",
     runDuplicates}};

}  // namespace
}  // namespace dz::cli
