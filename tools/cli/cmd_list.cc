// needs: dz_data OpenSSL::Crypto
#include <openssl/evp.h>

#include <cstdio>
#include <string>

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
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// A JSON string of a text in the system code page.
std::string jsonString(const std::string& text) {
  auto utf8 = data::toUtf8(text, data::systemCodePage());
  if (!utf8) utf8 = data::toUtf8(text, data::CodePage::Windows1252);  // keep every byte visible
  std::string out = "\"";
  for (const char c : *utf8) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (b < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", b);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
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
