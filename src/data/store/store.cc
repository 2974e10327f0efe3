/*
 * Decides where a table lives. databaseUri looks for a PostgreSQL connection URI first in an
 * environment variable, then in the first line of database.txt in the table directory. openStore
 * opens the server table when a URI is found, and the SQLite file in the directory otherwise. A
 * URI taken from the file is parsed with libpq and refused when it carries a non-empty password.
 */
#include "data/store/store.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <fstream>

#include "data/store/postgres_store.h"
#include "data/store/sqlite_store.h"

namespace dz::data::store {
namespace {

// Strips spaces, tabs, carriage returns and newlines from both ends, so "  x \r\n" becomes "x" and
// an all-blank text becomes empty.
std::string trimmed(std::string text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.back())) text.pop_back();
  std::size_t start = 0;
  while (start < text.size() && blank(text[start])) ++start;
  return text.substr(start);
}

}  // namespace

std::optional<std::string> databaseUri(const std::filesystem::path& directory) {
  // The variable wins over the file. A variable holding only blanks falls through to database.txt,
  // and its own value is returned without the password check below.
  if (const char* value = std::getenv("DIREZAVUZEDIDOZ_DATABASE"); value != nullptr) {
    if (std::string uri = trimmed(value); !uri.empty()) return uri;
  }
  const std::filesystem::path file = directory / "database.txt";
  std::error_code ec;
  // An error while checking, such as a folder that cannot be searched, counts as no file, so the
  // SQLite files are used.
  if (!std::filesystem::exists(file, ec)) return std::nullopt;
  std::ifstream in(file);
  std::string line;
  if (!in) throw TableError("The database file " + file.string() + " cannot be read.");
  std::getline(in, line);  // an empty file names no server
  std::string uri = trimmed(line);
  if (uri.empty()) return std::nullopt;
  // The file is read by anyone who can read the folder: a password has no place in it.
  char* error = nullptr;
  // PQconninfoParse returns null on a malformed string and may set `error`, which must be freed
  // with PQfreemem.
  PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
  if (options == nullptr) {
    std::string why = error != nullptr ? trimmed(error) : "not a connection URI";
    PQfreemem(error);
    throw TableError("The database file " + file.string() + " holds no usable connection URI: " + why);
  }
  bool password = false;
  for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (std::string_view(o->keyword) == "password" && o->val != nullptr && *o->val != '\0') password = true;
  }
  PQconninfoFree(options);
  if (password) {
    throw TableError("The database file " + file.string() +
                     " holds a password. Write the URI without it and keep the password in ~/.pgpass or "
                     "PGPASSWORD.");
  }
  return uri;
}

std::unique_ptr<Store> openStore(const std::filesystem::path& directory, const std::string& tableName,
                                 std::span<const FieldDef> fields) {
  if (auto uri = databaseUri(directory)) {
    // The server table drops the extension, so "resumetotal.db" becomes "resumetotal".
    return openPostgresStore(*uri, std::filesystem::path(tableName).stem().string(), fields);
  }
  return openSqliteStore(directory / tableName, fields);
}

}  // namespace dz::data::store
