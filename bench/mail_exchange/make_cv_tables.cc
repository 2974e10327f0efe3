// Writes COUNT incoming CV table pairs CV0001.DB/.MB ... into FOLDER, each about 200 KB (a photo
// and two references), for the receive benchmark.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "import/fixture/cv_table_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_cv_tables FOLDER COUNT\n");
    return 2;
  }
  namespace fx = dz::import::fixture;
  const std::filesystem::path folder = argv[1];
  const int count = std::atoi(argv[2]);
  for (int i = 1; i <= count; ++i) {
    fx::CvRow row = fx::sampleCvRow(i);
    row["Photo"] = fx::pictureFieldBytes(fx::sampleBmp(160, 200, static_cast<unsigned>(i)));
    row["Ref1"] = fx::pictureFieldBytes(fx::sampleBmp(120, 100, static_cast<unsigned>(i) + 1000));
    row["Ref2"] = fx::pictureFieldBytes(fx::sampleBmp(120, 100, static_cast<unsigned>(i) + 2000));
    char name[32];
    std::snprintf(name, sizeof name, "CV%04d.DB", i);
    fx::writeCvTable(folder / name, {row});
  }
  return 0;
}
