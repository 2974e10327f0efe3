#pragma once

// The CV tables that the import benchmarks take in, for SQLite and for a server alike.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "import/fixture/cv_table_writer.h"
#include "support/temp_dir.h"

namespace dz::bench {

/// `files` CV tables of about 200 KB each (a photo and two references as blobs), written once into
/// a folder of their own; every call must ask for the same number.
inline const std::filesystem::path& cvTemplateDir(int files) {
  namespace fx = import::fixture;
  static testing::TempDir dir;
  static const bool written = [files] {
    for (int i = 0; i < files; ++i) {
      fx::CvRow row = fx::sampleCvRow(i);
      row["Photo"] = fx::pictureFieldBytes(fx::sampleBmp(140, 140, i));
      row["Ref1"] = fx::pictureFieldBytes(fx::sampleBmp(150, 150, i + 1));
      row["Ref2"] = fx::pictureFieldBytes(fx::sampleBmp(150, 150, i + 2));
      for (int r = 3; r <= 10; ++r) row["Ref" + std::to_string(r)].clear();
      fx::writeCvTable(dir.path() / ("cv" + std::to_string(i) + ".db"), {row});
    }
    return true;
  }();
  (void)written;
  return dir.path();
}

/// Copies the tables of cvTemplateDir(files) into `to` (made when missing); returns their bytes.
inline std::uintmax_t copyCvTemplates(int files, const std::filesystem::path& to) {
  std::filesystem::create_directories(to);
  std::uintmax_t bytes = 0;
  for (const auto& e : std::filesystem::directory_iterator(cvTemplateDir(files))) {
    std::filesystem::copy_file(e.path(), to / e.path().filename());
    bytes += e.file_size();
  }
  return bytes;
}

/// The table files (*.db) in `dir`.
inline std::vector<std::filesystem::path> tableFiles(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> tables;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() == ".db") tables.push_back(e.path());
  }
  return tables;
}

/// The whole content of the file `p`.
inline std::string readAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace dz::bench
