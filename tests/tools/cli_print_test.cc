// The print command end to end: the PDF it writes, read back with poppler's pdfinfo and pdftoppm.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <span>
#include <string>

#include "data/codepage.h"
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

// Each test gets a fresh base directory holding two candidates: row 1 has only a last name, and
// row 2 has a two-page summary, a photo and two reference pictures.
class CliPrint : public ::testing::Test {
 protected:
  CliPrint() {
    // The base directory lives inside the temporary directory, so home() and pdf() both point into
    // the tree that TempDir removes.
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
    // Seventy CRLF-ended lines are more than one page holds, which is where the two-page count in
    // WritesTheLayoutToPdf comes from.
    for (int i = 1; i <= 70; ++i) summary += "Line " + std::to_string(i) + "\r\n";  // two pages
    add({{"Lastname", "First"}});
    // The photo is 32 by 42 pixels, which matches the 32 mm by 42 mm box (x 150..182, y 20..62)
    // checked on page 1. Ref2 is stored as raw BMP bytes, while Photo and Ref7 pass through
    // picture::encode first, so both stored forms have to print.
    add({{"Lastname", "Second"},
         {"Summary", summary},
         {"Photo", data::picture::encode(testing::solidBmp(32, 42, 255, 0, 0))},
         {"Ref2", testing::solidBmp(18, 25, 0, 0, 255)},
         {"Ref7", data::picture::encode(testing::solidBmp(18, 25, 0, 255, 0))}});
  }

  std::filesystem::path home() const { return dir_.path() / "home"; }
  std::string pdf(const char* name) const { return (dir_.path() / name).string(); }

  // Members are built before the constructor body runs, so dir_ already exists when the
  // constructor writes the tables under home().
  testing::TempDir dir_;
};

// A binary PPM ("P6 W H 255\n" then RGB bytes) read into memory.
struct Image {
  int width = 0, height = 0;
  std::string rgb;
  // Pixels are stored row by row, three bytes each; on a 210-pixel-wide page, pixel (1, 0) channel
  // 2 is byte (0 * 210 + 1) * 3 + 2 = 5.
  unsigned char at(int x, int y, int channel) const {
    return static_cast<unsigned char>(rgb[static_cast<std::size_t>((y * width + x) * 3 + channel)]);
  }
  bool isColour(int x, int y, int r, int g, int b) const {
    // Each channel may be off by up to 39 from the wanted value, which allows for anti-aliasing
    // and colour conversion in the renderer.
    return std::abs(at(x, y, 0) - r) < 40 && std::abs(at(x, y, 1) - g) < 40 && std::abs(at(x, y, 2) - b) < 40;
  }
};

Image readPpm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int max = 0;
  Image image;
  in >> magic >> image.width >> image.height >> max;
  // This skips the single whitespace byte that follows the maximum value in a P6 header, so the
  // first RGB byte is not lost.
  in.get();
  image.rgb.assign(std::istreambuf_iterator<char>(in), {});
  // A wrong magic or a short pixel buffer gives a default Image of width 0, so the width
  // assertions that follow fail instead of at() reading out of range.
  if (magic != "P6" || image.rgb.size() != static_cast<std::size_t>(image.width * image.height * 3))
    return {};
  return image;
}

TEST_F(CliPrint, WritesTheLayoutToPdf) {
  // Row 2 is the candidate with the long summary, and without --references only the CV pages are
  // written.
  const CliRun cv = runCli(home(), "print 2 --pdf '" + pdf("cv.pdf") + "'");
  ASSERT_EQ(cv.exitCode, 0) << cv.output;
  EXPECT_EQ(testing::pdfPages(pdf("cv.pdf")), 2) << "70 summary lines take two pages";

  const CliRun refs = runCli(home(), "print 2 --references --pdf '" + pdf("refs.pdf") + "'");
  ASSERT_EQ(refs.exitCode, 0) << refs.output;
  // The four pages are the two CV pages plus one page for each reference picture.
  EXPECT_EQ(testing::pdfPages(pdf("refs.pdf")), 4) << "and one page for each of Ref2 and Ref7";

  // At 25.4 dpi one pixel is one millimetre: the photo fills x 150..182, y 20..62 of page 1.
  ASSERT_EQ(runShell("pdftoppm -r 25.4 -f 1 -l 1 -singlefile '" + pdf("refs.pdf") + "' '" + pdf("p1") + "'")
                .exitCode,
            0);
  const Image page = readPpm(pdf("p1") + ".ppm");
  // A width of 210 pixels at 25.4 dpi is the 210 mm width of an A4 page.
  ASSERT_EQ(page.width, 210);
  // The sample points stay one millimetre inside the photo's edges, so pixels softened by
  // rendering on the border do not fail the test.
  for (int y = 21; y <= 61; y += 4) {
    for (int x = 151; x <= 181; x += 3) EXPECT_TRUE(page.isColour(x, y, 255, 0, 0)) << x << "," << y;
  }
  // These four points lie just left of, right of, above and below the photo box, each within a few
  // millimetres.
  for (const auto& [x, y] : {std::pair{147, 40}, {185, 40}, {166, 17}, {166, 65}}) {
    EXPECT_TRUE(page.isColour(x, y, 255, 255, 255)) << "outside the photo " << x << "," << y;
  }
  // Page 3 holds Ref2 (blue) in 20..200 x 20..270 mm, page 4 Ref7 (green).
  ASSERT_EQ(runShell("pdftoppm -r 25.4 -f 3 -l 4 '" + pdf("refs.pdf") + "' '" + pdf("ref") + "'").exitCode,
            0);
  // Without -singlefile, pdftoppm appends the page number to the output prefix, which gives
  // "ref-3.ppm" and "ref-4.ppm".
  const Image ref2 = readPpm(pdf("ref") + "-3.ppm"), ref7 = readPpm(pdf("ref") + "-4.ppm");
  ASSERT_EQ(ref2.width, 210);
  ASSERT_EQ(ref7.width, 210);
  EXPECT_TRUE(ref2.isColour(110, 145, 0, 0, 255));
  EXPECT_TRUE(ref7.isColour(110, 145, 0, 255, 0));
  // These points sit near the top-left and bottom-right corners of the 20..200 x 20..270 mm box,
  // and the next line checks points just outside it.
  EXPECT_TRUE(ref2.isColour(21, 21, 0, 0, 255) && ref2.isColour(198, 268, 0, 0, 255));
  EXPECT_TRUE(ref2.isColour(17, 145, 255, 255, 255) && ref2.isColour(110, 273, 255, 255, 255));
}

// Under UTF-8 the PDF holds every character of the summary, names of every script and an emoji
// included; under Windows-1252 the same texts were stored with "?" for what it lacks.
TEST_F(CliPrint, PdfTextHoldsNamesOfEveryScript) {
  const std::string names[] = {"Wa\xC5\x82\xC4\x99sa", "Y\xC4\xB1lmaz", "Nguy\xE1\xBB\x85n",
                               "\xD0\x82\xD0\xBE\xD1\x80\xD1\x92\xD0\xB5\xD0\xB2\xD0\xB8\xD1\x9B",
                               "\xCE\xA0\xCE\xB1\xCF\x80\xCE\xB1\xCE\xB4\xCF\x8C\xCF\x80\xCE\xBF\xCF\x85\xCE\xBB\xCE\xBF\xCF\x82",
                               "\xE5\xB1\xB1\xE7\x94\xB0", "\xF0\x9F\x98\x80"};
  std::string summary;
  for (const std::string& name : names) summary += "Dear " + name + "\r\n";
  // The fixture already holds rows 1 and 2. The two code-page passes add rows 3 and 4, and the two
  // ink runs below add rows 5 and 6.
  int row = 3;  // each code page adds and prints a row of its own
  for (const auto cp : {data::CodePage::Utf8, data::CodePage::Windows1252}) {
    const bool utf8 = cp == data::CodePage::Utf8;
    SCOPED_TRACE(utf8 ? "UTF-8" : "1252");
    // The override applies only while this process writes the row. It is cleared again before the
    // tool runs, so the tool takes its code page from DIREZAVUZEDIDOZ_CODEPAGE alone.
    data::setSystemCodePageOverride(cp);
    {
      data::Table table(data::candidateFields());
      table.setLocation(home(), std::string(data::kCandidateTableName));
      table.open();
      table.insert();
      table.fieldByName("Lastname").setAsString("Third");
      table.fieldByName("Summary").setAsString(data::fromUtf8Lossy(summary, cp));
      table.post();
    }
    data::setSystemCodePageOverride(std::nullopt);
    const std::string file = pdf(utf8 ? "utf8.pdf" : "cp1252.pdf");
    const CliRun run = runShell(std::string("DIREZAVUZEDIDOZ_CODEPAGE=") + (utf8 ? "utf-8 " : "1252 ") +
                                testing::cliCommand(home()) + " print " + std::to_string(row) + " --pdf '" + file + "'");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const CliRun text = runShell("pdftotext -enc UTF-8 '" + file + "' -");
    ASSERT_EQ(text.exitCode, 0) << text.output;
    // The PDF maps drawn glyphs back to text for the Basic Multilingual Plane only; the emoji (the
    // last name) is checked in the picture below.
    for (const std::string& name : std::span(names).first(std::size(names) - 1)) {
      SCOPED_TRACE(name);
      // Comparing with utf8 makes one line check both ways: every name must be found under UTF-8,
      // and none of them may be found under Windows-1252.
      EXPECT_EQ(text.output.find("Dear " + name) != std::string::npos, utf8) << text.output;
    }
    if (!utf8) {
      EXPECT_NE(text.output.find("Dear Wa??sa"), std::string::npos) << text.output;
    }
    ++row;
  }
  // The emoji is drawn: the page has more ink than the same page without it.
  const auto ink = [&](const std::string& text, const char* name) {
    data::setSystemCodePageOverride(data::CodePage::Utf8);
    {
      data::Table table(data::candidateFields());
      table.setLocation(home(), std::string(data::kCandidateTableName));
      table.open();
      table.insert();
      table.fieldByName("Summary").setAsString(text);
      table.post();
    }
    data::setSystemCodePageOverride(std::nullopt);
    const std::string file = pdf(name);
    EXPECT_EQ(runShell("DIREZAVUZEDIDOZ_CODEPAGE=utf-8 " + testing::cliCommand(home()) + " print " +
                       std::to_string(row++) + " --pdf '" + file + ".pdf'")
                  .exitCode,
              0);
    EXPECT_EQ(runShell("pdftoppm -r 100 -f 1 -l 1 -singlefile '" + file + ".pdf' '" + file + "'").exitCode, 0);
    const Image page = readPpm(file + ".ppm");
    int dark = 0;
    for (int y = 0; y < page.height; ++y)
      for (int x = 0; x < page.width; ++x) dark += page.at(x, y, 0) < 128 ? 1 : 0;
    return dark;
  };
  // Two rows that differ only by the emoji must differ in ink; if the emoji were drawn as nothing,
  // the two counts would be equal.
  EXPECT_GT(ink("Dear \xF0\x9F\x98\x80\r\n", "emoji"), ink("Dear\r\n", "none"));
}

TEST_F(CliPrint, RefusesRowsAndArgumentsThatDoNotExist) {
  // Only rows 1 and 2 exist, so row 3 is refused with status 1.
  const CliRun missing = runCli(home(), "print 3 --pdf '" + pdf("x.pdf") + "'");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.output.find("no candidate in row 3"), std::string::npos) << missing.output;
  EXPECT_EQ(runCli(home(), "print 0 --pdf '" + pdf("x.pdf") + "'").exitCode, 1);
  // Neither refused run may leave a partial PDF behind.
  EXPECT_FALSE(std::filesystem::exists(pdf("x.pdf")));
  for (const char* args :
       {"print", "print 1", "print x --pdf a.pdf", "print 1 --pdf", "print 1 --pdf a --bogus"}) {
    EXPECT_EQ(runCli(home(), args).exitCode, 2) << args;
  }
  // A directory that does not exist makes the print job fail with status 1, and the error text
  // must say so.
  const CliRun unwritable = runCli(home(), "print 1 --pdf '" + pdf("no/such/dir/x.pdf") + "'");
  EXPECT_EQ(unwritable.exitCode, 1);
  EXPECT_NE(unwritable.output.find("Druckauftrag"), std::string::npos) << unwritable.output;
}

}  // namespace
}  // namespace dz
