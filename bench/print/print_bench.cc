// Prints a CV with a two-page summary (100 lines) and ten reference pictures of 2 MB each (24-bit
// BMPs of noise, which compress badly) to a PDF file, from the candidate table as the tool does:
// open the tables, bind the pictures, lay out and draw. Counters: the PDF's size, and the process's
// peak resident memory in MB with the part the print added to what the set-up had already used.
//
//   print_bench [benchmark flags]
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <QGuiApplication>
#include <filesystem>
#include <string>

#include "data/paths.h"
#include "data/picture.h"
#include "data/workspace.h"
#include "import/fixture/cv_table_writer.h"
#include "print/candidate_pictures.h"
#include "print/qt/painter_surface.h"
#include "support/temp_dir.h"

namespace {

namespace fx = dz::import::fixture;

double peakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kB on Linux
}

// A base directory with one candidate, written once.
const dz::data::AppPaths& home() {
  static dz::testing::TempDir dir;
  static dz::data::AppPaths paths = [] {
    dz::data::AppPaths p{dir.path() / "home"};
    p.createOnFirstStart();
    dz::data::Table table(dz::data::candidateFields());
    table.setLocation(p.base, dz::data::kCandidateTableName);
    table.open();
    table.insert();
    std::string summary;
    for (int i = 1; i <= 100; ++i) summary += "Line " + std::to_string(i) + " of the candidate's summary\r\n";
    table.fieldByName("Summary").setAsString(summary);
    table.fieldByName("Photo").setAsString(dz::data::picture::encode(fx::sampleBmp(240, 320, 99)));
    for (int k = 1; k <= 10; ++k) {
      // 816 x 816 x 3 bytes: 2 MB each.
      table.fieldByName("Ref" + std::to_string(k))
          .setAsString(dz::data::picture::encode(fx::sampleBmp(816, 816, k)));
    }
    table.post();
    table.close();
    return p;
  }();
  return paths;
}

void BM_PrintCvWithReferencesToPdf(benchmark::State& state) {
  const dz::data::AppPaths& paths = home();
  const std::string pdf = (paths.base / "cv.pdf").string();
  const double before = peakRssMb();
  for (auto _ : state) {
    dz::data::Workspace workspace(paths);
    workspace.openTables();
    dz::print::CandidatePictures pictures(workspace.candidates);
    workspace.candidates.first();
    dz::print::printCvToPdf(pictures.content(workspace.summary), pdf, true);
  }
  state.counters["pdf_MB"] = static_cast<double>(std::filesystem::file_size(pdf)) / (1024.0 * 1024.0);
  state.counters["peak_rss_MB"] = peakRssMb();
  state.counters["print_added_MB"] = peakRssMb() - before;
}
BENCHMARK(BM_PrintCvWithReferencesToPdf)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  home();  // the set-up's memory is not the print's
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
