/*
 * Turns the bound controls into a CvContent and draws it through a Surface. printCv sets the font
 * and draws the photo and the summary. printSummary draws lines downward until three consecutive
 * lines are empty, opening a new page whenever a line lands below the last line position. One page
 * then follows for each filled reference.
 */
#include "print/cv_layout.h"

#include "data/text_list.h"

namespace dz::print {

CvContent contentOf(const data::MemoBinding& summary, const data::PictureBinding& photo,
                    const std::array<const data::PictureBinding*, 10>& references) {
  CvContent content;
  content.photo = photo.bitmap();
  content.summary = summary.lines();
  for (std::size_t k = 0; k < references.size(); ++k) {
    // A reference counts as filled when its field text is non-empty, even if it holds no decodable
    // picture.
    content.references[k] = {!references[k]->text().empty(), references[k]->bitmap()};
  }
  return content;
}

// Rounds 2 x dpi / 72 to the nearest integer: at 1200 dpi, (2400 + 36) / 72 = 33.
int fontHeight(int verticalDpi) { return (2 * verticalDpi + 36) / 72; }

namespace {

// Line `index` as the control reads it: cut to the longest line, empty past the end.
std::string_view lineOf(const std::vector<std::string>& lines, std::size_t index) {
  if (index >= lines.size()) return {};
  return data::text_list::cut(lines[index]);
}

void printSummary(const std::vector<std::string>& lines, Surface& surface) {
  if (lineOf(lines, 0).empty()) return;
  surface.drawText(layout::kHeading, layout::kHeadingText);
  int y = layout::kFirstLineY;
  for (std::size_t i = 0;; ++i) {
    surface.drawText({layout::kLeft, y}, lineOf(lines, i));
    if (y < layout::kLastLineY) {
      surface.newPage();
      y = layout::kNextPageY;
    } else {
      y -= layout::kLineStep;
    }
    // Lines past the end read as empty, so the loop always stops at most three lines after the
    // last stored line.
    if (lineOf(lines, i).empty() && lineOf(lines, i + 1).empty() && lineOf(lines, i + 2).empty()) return;
  }
}

}  // namespace

void printCv(const CvContent& content, Surface& surface, bool withReferences) {
  surface.setFontHeight(fontHeight(surface.verticalDpi()));
  if (!content.photo.empty()) surface.drawPicture(layout::kPhoto, content.photo);
  printSummary(content.summary, surface);
  if (!withReferences) return;
  for (const CvContent::Reference& reference : content.references) {
    // A filled reference without a picture still gets a new, blank page.
    if (!reference.filled) continue;
    surface.newPage();
    if (!reference.bmp.empty()) surface.drawPicture(layout::kReference, reference.bmp);
  }
}

}  // namespace dz::print
