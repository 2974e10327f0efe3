// needs: dz_data OpenSSL::Crypto
#include <openssl/evp.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli_text.h"
#include "command.h"
#include "data/codepage.h"
#include "data/paths.h"
#include "data/workspace.h"

namespace dz::cli {
namespace {

// Appends the SHA-256 digest of `bytes` as hexadecimal: 32 bytes become 64 digits, with `length`
// set by EVP_Digest.
void appendSha256Hex(std::string& out, std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  appendHex(out, std::string_view(reinterpret_cast<const char*>(digest), length));
}

// Prints every row of `table` in natural order as a JSON array of objects keyed by field name.
// One scan over the rows (every field read only when printed, ASCII texts not even copied), the
// output gathered in large blocks.
void printTable(data::Table& table) {
  std::vector<int> all(static_cast<std::size_t>(table.fieldCount()));
  for (int i = 0; i < table.fieldCount(); ++i) all[static_cast<std::size_t>(i)] = i;
  // Every field index, 0 to fieldCount() - 1, is handed to readOnlyFields; readAllFields at the
  // end restores the table for later use.
  table.readOnlyFields(all);
  // Built once per table: the first key has no comma. For a field "Lastname" at index 0 it is
  // "\"Lastname\": ", and at index 1 it is ", \"Lastname\": ".
  std::vector<std::string> keys;  // "\"Name\": " per field
  for (int i = 0; i < table.fieldCount(); ++i) {
    keys.push_back((i ? ", \"" : "\"") + std::string(table.fields()[static_cast<std::size_t>(i)].name) + "\": ");
  }
  // Empty pictures are common, so their object text is built once with the hash of zero bytes.
  std::string emptySha;
  appendSha256Hex(emptySha, {});
  const std::string emptyPicture = "{\"length\": 0, \"sha256\": \"" + emptySha + "\"}";
  std::string out = "[";
  out.reserve(1 << 20);
  bool firstRow = true;
  for (table.first(); !table.eof(); table.next()) {
    out += firstRow ? "\n  {" : ",\n  {";
    firstRow = false;
    for (int i = 0; i < table.fieldCount(); ++i) {
      const auto field = table.field(i);
      const std::string_view value = field.view();
      out += keys[static_cast<std::size_t>(i)];
      // A picture is printed as its length and hash rather than its bytes; any other field goes
      // through appendJsonString, which converts non-ASCII text to UTF-8.
      if (field.def().kind == data::FieldKind::Picture) {
        if (value.empty()) {
          out += emptyPicture;
        } else {
          out += "{\"length\": " + std::to_string(value.size()) + ", \"sha256\": \"";
          appendSha256Hex(out, value);
          out += "\"}";
        }
      } else {
        appendJsonString(out, value);
      }
    }
    out += '}';
    // At 1 MiB (1 << 20 bytes) the gathered text is written and cleared, so memory stays bounded
    // however many rows there are.
    if (out.size() >= (1 << 20)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      out.clear();
    }
  }
  // A table without rows prints "[]"; otherwise the closing bracket goes on its own line.
  out += firstRow ? "]\n" : "\n]\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  table.readAllFields();
}

int runList(std::span<const std::string> args, bool candidates) {
  // Requires exactly one argument, "--json"; the usage names whichever command was typed.
  if (args.size() != 1 || args[0] != "--json") {
    std::fprintf(stderr, "usage: direzavuzedidoz-cli %s --json\n", candidates ? "candidates" : "profiles");
    return 2;
  }
  data::Workspace workspace(data::AppPaths::fromEnvironment());
  workspace.openTables();
  printTable(candidates ? workspace.candidates : workspace.profiles);
  return 0;
}

const Registration kCandidates{{"candidates", "candidates --json      print every candidate as JSON",
                                [](std::span<const std::string> a) { return runList(a, true); }}};
const Registration kProfiles{{"profiles", "profiles --json        print every evaluation profile as JSON",
                              [](std::span<const std::string> a) { return runList(a, false); }}};

}  // namespace
}  // namespace dz::cli
