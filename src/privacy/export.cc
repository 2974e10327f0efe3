/*
 * Builds the JSON export of one candidate and the JSON array of its history, escaping strings by
 * hand. exportJson reads every stored field by position and finds the candidate's 1-based row by
 * walking the row ids. It then writes the fields (pictures as base64 with SHA-256 and length,
 * other values converted to UTF-8), the history plus an `exported` entry, and the retention state.
 * exportCandidate writes that JSON to a temporary file, commits the `exported` entry in a
 * transaction and only then renames the file into place, removing the temporary file on each
 * failure.
 */
#include "privacy/export.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "data/codepage.h"
#include "privacy/digest.h"
#include "privacy/history.h"

namespace dz::privacy {

namespace {

// Stored text is in the system code page; jsonString expects UTF-8, so every non-picture value
// passes through here first.
std::string utf8(std::string_view text) { return data::toUtf8Lossy(text, data::systemCodePage()); }

std::string entryJson(const HistoryEntry& entry) {
  return "{\"time\": " + jsonString(formatTime(entry.time)) + ", \"event\": " + jsonString(eventName(entry.event)) +
         ", \"detail\": " + jsonString(utf8(entry.detail)) + "}";
}

// `indent` is the indentation of the closing bracket; each entry gets two more spaces and all but
// the last end with a comma; an empty list stays "[]" on one line.
std::string arrayJson(const std::vector<HistoryEntry>& entries, std::string_view indent) {
  if (entries.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out += std::string(indent) + "  " + entryJson(entries[i]) + (i + 1 < entries.size() ? ",\n" : "\n");
  }
  return out + std::string(indent) + "]";
}

}  // namespace

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // The byte is compared as unsigned because `char` may be signed, where a UTF-8 byte would be
    // negative and would wrongly fall below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string historyJson(const data::Table& candidates, std::int64_t rowId) {
  return arrayJson(historyOf(candidates, rowId), "");
}

std::string exportJson(const data::Table& candidates, std::int64_t rowId, const RetentionPolicy& policy,
                       const Clock& clock, std::string_view fileName) {
  const std::span<const data::FieldDef> fields = candidates.fields();
  std::vector<int> positions(fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) positions[i] = static_cast<int>(i);
  // Positions 0 to n-1 make values[i] the stored value of fields[i].
  const std::vector<std::string> values = candidates.storedValues(rowId, positions);

  // 1-based position of the candidate in rowIds order: with ids {4, 9, 12} and rowId 9, row ends
  // as 2; an id not in the list leaves row equal to the number of rows.
  int row = 0;
  for (std::int64_t id : candidates.rowIds()) {
    ++row;
    if (id == rowId) break;
  }

  std::string out = "{\n  \"format\": \"direzavuzedidoz-candidate-export\",\n  \"version\": 1,\n";
  out += "  \"exported\": " + jsonString(formatTime(clock.now())) + ",\n";
  out += "  \"row\": " + std::to_string(row) + ",\n  \"fields\": {\n";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    out += "    " + jsonString(fields[i].name) + ": ";
    if (fields[i].kind == data::FieldKind::Picture) {
      if (values[i].empty()) {
        out += "null";
      } else {
        out += "{\"base64\": " + jsonString(base64Of(values[i])) + ", \"sha256\": " + jsonString(sha256Of(values[i])) +
               ", \"length\": " + std::to_string(values[i].size()) + "}";
      }
    } else {
      out += jsonString(utf8(values[i]));
    }
    out += i + 1 < fields.size() ? ",\n" : "\n";
  }
  out += "  },\n";

  std::vector<HistoryEntry> history = historyOf(candidates, rowId);
  // The entry is added to the output only; exportCandidate records it in the table afterwards, so
  // the file already lists the export that produced it.
  history.push_back({clock.now(), Event::Exported, std::string(fileName)});
  out += "  \"history\": " + arrayJson(history, "  ") + ",\n";

  const RetentionState state = retentionOf(candidates, rowId, policy, dateOf(clock.now()));
  out += "  \"retention\": {\n";
  out += "    \"months_after_refusal\": " + std::to_string(policy.monthsAfterRefusal) + ",\n";
  out += "    \"months_inactive\": " + std::to_string(policy.monthsInactive) + ",\n";
  // null when the candidate has no keep-until date.
  out += "    \"kept_until\": " + (state.keptUntil ? jsonString(data::formatDate(*state.keptUntil)) : "null") + ",\n";
  out += "    \"due_since\": " + jsonString(data::formatDate(state.dueSince)) + ",\n";
  out += "    \"reason\": " + jsonString(state.reason) + ",\n";
  out += std::string("    \"due\": ") + (state.due ? "true" : "false") + "\n  }\n}\n";
  return out;
}

void exportCandidate(data::Table& candidates, std::int64_t rowId, const std::filesystem::path& file,
                     const RetentionPolicy& policy, const Clock& clock) {
  const std::string name = file.filename().string();
  const std::string json = exportJson(candidates, rowId, policy, clock, name);
  // The temporary file sits beside the target so the final rename stays within one folder.
  const std::filesystem::path temporary = file.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << json;
    // Flushing before the check makes a write error show in the stream state.
    out.flush();
    if (!out) {
      std::error_code ec;
      std::filesystem::remove(temporary, ec);
      throw std::runtime_error(file.string() + " cannot be written");
    }
  }
  // The entry is committed only after the file's content is fully written; if the transaction
  // throws, the temporary file is removed and the error rethrown.
  try {
    candidates.runAtomically([&] { recordEvent(candidates, rowId, Event::Exported, name, clock); });
  } catch (...) {
    std::error_code ec;
    std::filesystem::remove(temporary, ec);
    throw;
  }
  std::error_code ec;
  // The rename replaces an existing file at `file`; if it fails, the temporary file is removed and
  // the error names the file with the system's message.
  std::filesystem::rename(temporary, file, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    throw std::runtime_error(file.string() + " cannot be written: " + ec.message());
  }
}

}  // namespace dz::privacy
