// The print command end to end: the PDF it writes, read back with poppler's pdfinfo and pdftoppm.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "data/field_lists.h"
#include "data/paths.h"
#include "data/picture.h"
#include "data/table.h"
#include "support/solid_bmp.h"
#include "support/temp_dir.h"
#include "tools/cli_run.h"

namespace dz {
namespace {

using testing::CliRun;
using testing::runCli;
using testing::runShell;

class CliPrint : public ::testing::Test {
 protected:
  CliPrint() {
    data::AppPaths paths{dir_.path() / "home"};
    paths.createOnFirstStart();
    data::Table table(data::candidateFields());
    table.setLocation(paths.base, std::string(data::kCandidateTableName));
    table.open();
    const auto add = [&](const std::map<std::string, std::string>& fields) {
      table.insert();
      for (const auto& [name, value] : fields) table.fieldByName(name).setAsString(value);
      table.post();
    };
    std::string summary;
    for (int i = 1; i <= 70; ++i) summary += "Line " + std::to_string(i) + "\r\n";  // two pages
    add({{"Lastname", "First"}});
    add({{"Lastname", "Second"},
         {"Summary", summary},
         {"Photo", data::picture::encode(testing::solidBmp(32, 42, 255, 0, 0))},
         {"Ref2", testing::solidBmp(18, 25, 0, 0, 255)},
         {"Ref7", data::picture::encode(testing::solidBmp(18, 25, 0, 255, 0))}});
  }

  std::filesystem::path home() const { return dir_.path() / "home"; }
  std::string pdf(const char* name) const { return (dir_.path() / name).string(); }

  testing::TempDir dir_;
};

// A binary PPM ("P6 W H 255\n" then RGB bytes) read into memory.
struct Image {
  int width = 0, height = 0;
  std::string rgb;
  unsigned char at(int x, int y, int channel) const {
    return static_cast<unsigned char>(rgb[static_cast<std::size_t>((y * width + x) * 3 + channel)]);
  }
  bool isColour(int x, int y, int r, int g, int b) const {
    return std::abs(at(x, y, 0) - r) < 40 && std::abs(at(x, y, 1) - g) < 40 && std::abs(at(x, y, 2) - b) < 40;
  }
};

Image readPpm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int max = 0;
  Image image;
  in >> magic >> image.width >> image.height >> max;
  in.get();
  image.rgb.assign(std::istreambuf_iterator<char>(in), {});
  if (magic != "P6" || image.rgb.size() != static_cast<std::size_t>(image.width * image.height * 3))
    return {};
  return image;
}

TEST_F(CliPrint, WritesTheLayoutToPdf) {
  const CliRun cv = runCli(home(), "print 2 --pdf '" + pdf("cv.pdf") + "'");
  ASSERT_EQ(cv.exitCode, 0) << cv.output;
  EXPECT_EQ(testing::pdfPages(pdf("cv.pdf")), 2) << "70 summary lines take two pages";

  const CliRun refs = runCli(home(), "print 2 --references --pdf '" + pdf("refs.pdf") + "'");
  ASSERT_EQ(refs.exitCode, 0) << refs.output;
  EXPECT_EQ(testing::pdfPages(pdf("refs.pdf")), 4) << "and one page for each of Ref2 and Ref7";

  // At 25.4 dpi one pixel is one millimetre: the photo fills x 150..182, y 20..62 of page 1.
  ASSERT_EQ(runShell("pdftoppm -r 25.4 -f 1 -l 1 -singlefile '" + pdf("refs.pdf") + "' '" + pdf("p1") + "'")
                .exitCode,
            0);
  const Image page = readPpm(pdf("p1") + ".ppm");
  ASSERT_EQ(page.width, 210);
  for (int y = 21; y <= 61; y += 4) {
    for (int x = 151; x <= 181; x += 3) EXPECT_TRUE(page.isColour(x, y, 255, 0, 0)) << x << "," << y;
  }
  for (const auto& [x, y] : {std::pair{147, 40}, {185, 40}, {166, 17}, {166, 65}}) {
    EXPECT_TRUE(page.isColour(x, y, 255, 255, 255)) << "outside the photo " << x << "," << y;
  }
  // Page 3 holds Ref2 (blue) in 20..200 x 20..270 mm, page 4 Ref7 (green).
  ASSERT_EQ(runShell("pdftoppm -r 25.4 -f 3 -l 4 '" + pdf("refs.pdf") + "' '" + pdf("ref") + "'").exitCode,
            0);
  const Image ref2 = readPpm(pdf("ref") + "-3.ppm"), ref7 = readPpm(pdf("ref") + "-4.ppm");
  ASSERT_EQ(ref2.width, 210);
  ASSERT_EQ(ref7.width, 210);
  EXPECT_TRUE(ref2.isColour(110, 145, 0, 0, 255));
  EXPECT_TRUE(ref7.isColour(110, 145, 0, 255, 0));
  EXPECT_TRUE(ref2.isColour(21, 21, 0, 0, 255) && ref2.isColour(198, 268, 0, 0, 255));
  EXPECT_TRUE(ref2.isColour(17, 145, 255, 255, 255) && ref2.isColour(110, 273, 255, 255, 255));
}

TEST_F(CliPrint, RefusesRowsAndArgumentsThatDoNotExist) {
  const CliRun missing = runCli(home(), "print 3 --pdf '" + pdf("x.pdf") + "'");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.output.find("no candidate in row 3"), std::string::npos) << missing.output;
  EXPECT_EQ(runCli(home(), "print 0 --pdf '" + pdf("x.pdf") + "'").exitCode, 1);
  EXPECT_FALSE(std::filesystem::exists(pdf("x.pdf")));
  for (const char* args :
       {"print", "print 1", "print x --pdf a.pdf", "print 1 --pdf", "print 1 --pdf a --bogus"}) {
    EXPECT_EQ(runCli(home(), args).exitCode, 2) << args;
  }
  const CliRun unwritable = runCli(home(), "print 1 --pdf '" + pdf("no/such/dir/x.pdf") + "'");
  EXPECT_EQ(unwritable.exitCode, 1);
  EXPECT_NE(unwritable.output.find("Druckauftrag"), std::string::npos) << unwritable.output;
}

}  // namespace
}  // namespace dz
