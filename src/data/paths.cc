#include "data/paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "data/field_lists.h"
#include "data/table.h"

namespace dz::data {
namespace {

// Where an interrupted first start leaves its tables: made complete here, then renamed into the base
// directory one by one.
constexpr const char* kStagingDirName = ".first-start";

bool entryExists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

// Makes what was written to `p` (a file, or the entries of a directory) durable.
void syncPath(const std::filesystem::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw std::filesystem::filesystem_error("cannot open", p,
                                            std::error_code(errno, std::generic_category()));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0)
    throw std::filesystem::filesystem_error("cannot sync", p, std::error_code(err, std::generic_category()));
}

}  // namespace

AppPaths AppPaths::fromEnvironment() {
  if (const char* home = std::getenv("DIREZAVUZEDIDOZ_HOME"); home != nullptr && *home != '\0') {
    return {std::filesystem::path(home)};
  }
  const char* userHome = std::getenv("HOME");
  return {std::filesystem::path(userHome != nullptr && *userHome != '\0' ? userHome : ".") / "direzavuzedidoz"};
}

bool AppPaths::createOnFirstStart() const {
  const std::filesystem::path staging = base / kStagingDirName;
  const std::filesystem::path tables[] = {profileTable(), candidateTable()};
  const bool present[] = {entryExists(tables[0]), entryExists(tables[1])};

  if (present[0] && present[1]) {
    if (entryExists(staging)) std::filesystem::remove_all(staging);  // left by a start stopped at its very end
    return false;
  }
  if (present[0] || present[1]) {
    // One table is there and the other is not. Only a first start that was stopped between its two
    // renames leaves the missing one complete in the staging directory; anything else may be a lost
    // file, which opening the tables reports.
    const std::filesystem::path& missing = present[0] ? tables[1] : tables[0];
    const std::filesystem::path staged = staging / missing.filename();
    if (!entryExists(staged)) return false;
    std::filesystem::rename(staged, missing);
    syncPath(base);
    std::filesystem::remove_all(staging);
    std::filesystem::create_directories(dataDir());
    return true;
  }

  // Neither table: a new or empty base directory, or one left by a first start that was stopped
  // before its first rename. Both tables are made complete and durable under the staging directory
  // before the first of them is renamed into place, so that every later start finds both, neither,
  // or one with the other still staged.
  std::filesystem::create_directories(base);
  std::filesystem::remove_all(staging);
  std::filesystem::create_directory(staging);
  Table::createFile(staging / kProfileTableName, profileFields());
  Table::createFile(staging / kCandidateTableName, candidateFields());
  for (const auto& t : tables) syncPath(staging / t.filename());
  syncPath(staging);
  std::filesystem::create_directories(dataDir());
  for (const auto& t : tables) std::filesystem::rename(staging / t.filename(), t);
  syncPath(base);
  std::filesystem::remove_all(staging);
  return true;
}

}  // namespace dz::data
