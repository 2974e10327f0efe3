// needs: dz_data OpenSSL::Crypto
#include <openssl/evp.h>

#include <cstdio>
#include <string>

#include "cli_text.h"
#include "command.h"
#include "data/codepage.h"
#include "data/paths.h"
#include "data/workspace.h"

namespace dz::cli {
namespace {

std::string sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return hexOf(std::string_view(reinterpret_cast<const char*>(digest), length));
}

// Prints every row of `table` in natural order as a JSON array of objects keyed by field name.
void printTable(data::Table& table) {
  std::printf("[");
  bool firstRow = true;
  for (table.first(); !table.eof(); table.next()) {
    std::printf(firstRow ? "\n  {" : ",\n  {");
    firstRow = false;
    for (int i = 0; i < table.fieldCount(); ++i) {
      const auto field = table.field(i);
      const std::string value = field.asString();
      std::string json;
      if (field.def().kind == data::FieldKind::Picture) {
        json = "{\"length\": " + std::to_string(value.size()) + ", \"sha256\": \"" + sha256Hex(value) + "\"}";
      } else {
        json = jsonString(value);
      }
      std::printf("%s\"%s\": %s", i ? ", " : "", std::string(field.name()).c_str(), json.c_str());
    }
    std::printf("}");
  }
  std::printf(firstRow ? "]\n" : "\n]\n");
}

int runList(std::span<const std::string> args, bool candidates) {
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
