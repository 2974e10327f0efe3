#include "print/cv_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "candidates/workspace_fixture.h"
#include "data/picture.h"
#include "print/candidate_pictures.h"
#include "support/solid_bmp.h"

namespace dz::print {
namespace {

// Records the drawing as one list of steps per page: "text X,Y TEXT" and "picture X,Y X,Y BMP",
// where BMP is the name given to the picture's bytes.
class RecordingSurface : public Surface {
 public:
  // Every expected coordinate in PagesAndPositions is recorded at this default of 1200.
  explicit RecordingSurface(int dpi = 1200) : dpi_(dpi) {}

  // Starts with one empty page, so a result of {{}} means nothing was drawn and newPage was never
  // called.
  std::vector<std::vector<std::string>> pages{{}};
  // Each setFontHeight call is kept, so a test can demand exactly one call with one value.
  std::vector<int> fontHeights;
  std::vector<std::pair<std::string, std::string>> names;  // bytes -> name

  int verticalDpi() const override { return dpi_; }
  void setFontHeight(int height) override { fontHeights.push_back(height); }
  void drawText(Point p, std::string_view text) override {
    pages.back().push_back("text " + at(p) + " " + std::string(text));
  }
  // Scans every pair, so the last match wins. Pictures whose bytes are not listed show as "?".
  void drawPicture(Rect r, std::string_view bmp) override {
    std::string name = "?";
    for (const auto& [bytes, n] : names) {
      if (bytes == bmp) name = n;
    }
    pages.back().push_back("picture " + at(r.topLeft) + " " + at(r.bottomRight) + " " + name);
  }
  void newPage() override { pages.emplace_back(); }

 private:
  static std::string at(Point p) { return std::to_string(p.x) + "," + std::to_string(p.y); }
  int dpi_;
};

// The two solid bitmaps differ in size and colour, so their bytes differ and each maps to its own
// name.
const std::string kPhoto = testing::solidBmp(2, 3, 10, 20, 30);
const std::string kRef = testing::solidBmp(3, 2, 40, 50, 60);

std::vector<std::string> numbered(int count) {
  std::vector<std::string> lines;
  for (int i = 1; i <= count; ++i) lines.push_back("line " + std::to_string(i));
  return lines;
}

// Reference numbers are 1-based: {2, 5} fills slots 1 and 4, each marked as filled with kRef.
CvContent content(std::vector<std::string> summary, bool photo, std::vector<int> references) {
  CvContent c;
  if (photo) c.photo = kPhoto;
  c.summary = std::move(summary);
  for (const int k : references) c.references[static_cast<std::size_t>(k - 1)] = {true, kRef};
  return c;
}

using Pages = std::vector<std::vector<std::string>>;

struct Case {
  const char* name;
  CvContent content;
  bool withReferences;
  // Pages expected exactly; a page given as {"...", last} holds more steps: only its last is checked
  // together with the step count in `stepsOnPage`.
  Pages pages;
  // Read only for pages whose first expected step is "...", and indexed in parallel with pages.
  std::vector<std::size_t> stepsOnPage = {};
};

const std::string kPhotoStep = "picture 1500,-200 1820,-620 photo";
// A reference picture spans from 200,-200 to 2000,-2700 on its own page.
const std::string kRefStep = "picture 200,-200 2000,-2700 ref";

TEST(CvLayout, PagesAndPositions) {
  const std::vector<Case> cases = {
      {"empty candidate table: one page, nothing drawn", content({}, false, {}), true, {{}}},
      {"photo and a short text; the line after the text is drawn empty",
       content({"Jane Doe", "Berlin"}, true, {}),
       false,
       {{kPhotoStep, "text 200,-320 Summary", "text 200,-400 Jane Doe", "text 200,-440 Berlin",
         "text 200,-480 "}}},
      {"without photo the rest prints as usual",
       content({"x"}, false, {}),
       false,
       {{"text 200,-320 Summary", "text 200,-400 x", "text 200,-440 "}}},
      {"two empty lines inside the text print as blank lines",
       content({"a", "", "", "b"}, false, {}),
       false,
       {{"text 200,-320 Summary", "text 200,-400 a", "text 200,-440 ", "text 200,-480 ", "text 200,-520 b",
         "text 200,-560 "}}},
      {"three empty lines end the summary at the first of them",
       content({"a", "", "", "", "b"}, false, {}),
       false,
       {{"text 200,-320 Summary", "text 200,-400 a", "text 200,-440 "}}},
      {"a summary starting with an empty line prints the photo only",
       content({"", "later"}, true, {}),
       false,
       {{kPhotoStep}}},
      {"... and the reference pages after it",
       content({"", "later"}, true, {3}),
       true,
       {{kPhotoStep}, {kRefStep}}},
      {"references only in Ref2 and Ref5: two reference pages",
       content({"a"}, true, {2, 5}),
       true,
       {{kPhotoStep, "text 200,-320 Summary", "text 200,-400 a", "text 200,-440 "}, {kRefStep}, {kRefStep}}},
      {"references are not printed by Print CV",
       content({"a"}, false, {1}),
       false,
       {{"text 200,-320 Summary", "text 200,-400 a", "text 200,-440 "}}},
      {"59 lines fill page 1; the empty line after them goes to page 2",
       content(numbered(59), false, {}),
       false,
       {{"...", "text 200,-2720 line 59"}, {"text 200,-200 "}},
       {60, 1}},
      {"58 lines: the empty line at -2720 leaves an empty page 2, before the references",
       content(numbered(58), false, {2, 5}),
       true,
       {{"...", "text 200,-2720 "}, {}, {kRefStep}, {kRefStep}},
       {60, 0, 1, 1}},
      {"a continuation page holds 64 lines from -200",
       content(numbered(59 + 64 + 1), false, {}),
       false,
       {{"...", "text 200,-2720 line 59"}, {"...", "text 200,-2720 line 123"}, {"...", "text 200,-240 "}},
       {60, 64, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingSurface surface;
    surface.names = {{kPhoto, "photo"}, {kRef, "ref"}};
    printCv(c.content, surface, c.withReferences);
    // An ASSERT rather than an EXPECT, so the per-page loop never indexes past the recorded pages.
    ASSERT_EQ(surface.pages.size(), c.pages.size());
    for (std::size_t p = 0; p < c.pages.size(); ++p) {
      SCOPED_TRACE("page " + std::to_string(p + 1));
      // The "..." marker switches to checking only the step count and the last step.
      if (!c.pages[p].empty() && c.pages[p].front() == "...") {
        EXPECT_EQ(surface.pages[p].size(), c.stepsOnPage[p]);
        EXPECT_EQ(surface.pages[p].back(), c.pages[p].back());
      } else {
        EXPECT_EQ(surface.pages[p], c.pages[p]);
      }
    }
  }
}

TEST(CvLayout, SummaryLinesAreCutLikeTheControlReadsThem) {
  RecordingSurface surface;
  printCv(content({std::string(5000, 'w')}, false, {}), surface, false);
  // A 5000-character line comes out cut to its first 4096 characters. Step [1] is that line, since
  // step [0] is the heading.
  EXPECT_EQ(surface.pages[0][1], "text 200,-400 " + std::string(4096, 'w'));
}

TEST(CvLayout, FontHeightFollowsThePrinterResolution) {
  // The pairs match dpi × 33 / 1200 rounded to the nearest whole number. For example, 600 gives
  // 16.5, which becomes 17, and 72 gives 1.98, which becomes 2.
  for (const auto& [dpi, height] : {std::pair{1200, 33}, {600, 17}, {300, 8}, {72, 2}}) {
    RecordingSurface surface(dpi);
    printCv(content({"a"}, false, {}), surface, false);
    EXPECT_EQ(surface.fontHeights, std::vector<int>{height}) << dpi << " dpi";
  }
}

// The content is what the bound controls show for the current row: a filled reference that does not
// decode still gets its page, with nothing drawn on it.
class CandidateContent : public testing::WorkspaceTest {};

// The CR LF in the summary splits it into two printed lines. Ref2 does not decode, so it gets an
// empty page and one error entry, while Ref4 prints. Moving to the second row, with no photo or
// references, must leave a single page.
TEST_F(CandidateContent, FollowsTheCurrentRowAndTheFieldRules) {
  CandidatePictures pictures(workspace_.candidates);
  addRow(workspace_.candidates, {{"Summary", "first\r\nsecond"},
                                 {"Photo", data::picture::encode(kPhoto)},
                                 {"Ref2", "not a picture"},
                                 {"Ref4", kRef}});
  addRow(workspace_.candidates, {{"Summary", "other"}});
  const auto rows = workspace_.candidates.rowIds();
  workspace_.candidates.moveTo(rows[0]);

  RecordingSurface surface;
  surface.names = {{kPhoto, "photo"}, {kRef, "ref"}};
  printCv(pictures.content(workspace_.summary), surface, true);
  EXPECT_EQ(surface.pages, (Pages{{kPhotoStep, "text 200,-320 Summary", "text 200,-400 first",
                                   "text 200,-440 second", "text 200,-480 "},
                                  {},
                                  {kRefStep}}));
  EXPECT_EQ(pictures.errors(), std::vector<std::string>{"Ref2: Stream-Lesefehler"});

  workspace_.candidates.moveTo(rows[1]);
  RecordingSurface second;
  printCv(pictures.content(workspace_.summary), second, true);
  EXPECT_EQ(second.pages, (Pages{{"text 200,-320 Summary", "text 200,-400 other", "text 200,-440 "}}));
}

}  // namespace
}  // namespace dz::print
