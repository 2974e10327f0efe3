#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "import/paradox_source.h"
#include "import/paradox_table.h"

namespace dz::import::testing {

// A fresh directory under the test temp directory, removed at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    path_ = std::filesystem::path(::testing::TempDir()) / ("dz_paradox_" + std::to_string(random()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Opens a table held in memory; `mb` empty means: no blob file.
inline ParadoxTable openInMemory(const std::string& db, const std::string& mb,
                                 const std::string& name = "T.DB") {
  const auto source = memorySource(name, db);
  return ParadoxTable::open(*source, [mb]() -> std::unique_ptr<ByteSource> {
    if (mb.empty()) return nullptr;
    return memorySource("T.MB", mb);
  });
}

}  // namespace dz::import::testing
