// Which server the tables of a folder are kept on. The store library defines this function as
// well; this weak copy lets the candidate search link on its own and gives way to that one.
#include <cstdlib>
#include <fstream>

#include "data/store/store.h"

namespace dz::data::store {

[[gnu::weak]] std::optional<std::string> databaseUri(const std::filesystem::path& directory) {
  const auto trimmed = [](std::string text) -> std::optional<std::string> {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.back())) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && blank(text[start])) ++start;
    text.erase(0, start);
    if (text.empty()) return std::nullopt;
    return text;
  };
  if (const char* value = std::getenv("DIREZAVUZEDIDOZ_DATABASE"); value != nullptr && *value != '\0') {
    return trimmed(value);
  }
  std::ifstream file(directory / "database.txt");
  std::string line;
  if (!file || !std::getline(file, line)) return std::nullopt;
  return trimmed(line);
}

}  // namespace dz::data::store
