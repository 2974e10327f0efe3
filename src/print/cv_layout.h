#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "data/bindings.h"

namespace dz::print {

/// A position on the page in 0.1 mm units: the origin is the top-left corner of the printable
/// area, x grows to the right and y grows upward, so every position on the page has y <= 0.
struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

/// A rectangle given by its top-left and bottom-right corners (page units, y upward).
struct Rect {
  Point topLeft;
  Point bottomRight;
  friend bool operator==(const Rect&, const Rect&) = default;
};

/// The drawing surface of one print job, in page units. The job (begin document) has started and
/// the first page is open when the layout gets the surface; the caller ends the document after the
/// layout returns. Every call may throw the surface's error (a printer or spooler failure), which
/// ends the job at that point.
class Surface {
 public:
  virtual ~Surface() = default;

  /// The printer's vertical resolution in dots per inch.
  virtual int verticalDpi() const = 0;
  /// Sets the height of the characters drawn from now on, in page units.
  virtual void setFontHeight(int height) = 0;
  /// Draws `text` (bytes in the system code page) with its top-left corner at `topLeft`; neither
  /// wrapped nor clipped. An empty text draws nothing visible.
  virtual void drawText(Point topLeft, std::string_view text) = 0;
  /// Draws the picture of the BMP file `bmp` stretched to fill `rect` (proportions not kept).
  /// The surface decodes it for this call only; a picture it cannot decode draws nothing.
  virtual void drawPicture(Rect rect, std::string_view bmp) = 0;
  /// Ends the current page and opens the next one.
  virtual void newPage() = 0;
};

/// What a CV print reads of the current candidate: what the main window's controls show for it.
/// The views borrow from the controls' models, which must outlive the content and stay unchanged
/// while it is printed.
struct CvContent {
  /// The photo's BMP file; empty when the candidate has none (or it failed to decode).
  std::string_view photo;
  /// The lines of the `Summary` control (not cut; the layout cuts them as the control reads them).
  std::vector<std::string> summary;
  struct Reference {
    bool filled = false;   ///< the field `Ref<k>` read as text is not empty
    std::string_view bmp;  ///< the picture the control shows; empty when none
  };
  /// `Ref1` .. `Ref10`.
  std::array<Reference, 10> references;
};

/// The content as the bound controls show it: `summary` (the `Summary` memo), `photo` (`Photo`)
/// and `references` (`Ref1` .. `Ref10`, in this order), all bound to the candidate table.
CvContent contentOf(const data::MemoBinding& summary, const data::PictureBinding& photo,
                    const std::array<const data::PictureBinding*, 10>& references);

/// The page layout of a printed CV, in page units:
///
/// | Item                          | Position                                                       |
/// |-------------------------------|----------------------------------------------------------------|
/// | font height                   | 2 x (vertical dpi) / 72, to the nearest whole number: 33 at     |
/// |                               | 1200 dpi, 17 at 600 dpi                                        |
/// | photo                         | stretched into (1500, -200) - (1820, -620); none: nothing drawn |
/// | heading "Summary"             | text at (200, -320), only when line 0 of the summary is filled |
/// | summary line i                | x = 200; line 0 at y = -400, each next line 40 lower           |
/// | page break                    | after a line drawn at a y below -2700 (the first is -2720)     |
/// | first line of a next page     | (200, -200)                                                    |
/// | end of the summary            | after line i when lines i, i + 1 and i + 2 are all empty       |
/// |                               | (lines past the end are empty); empty lines are drawn too      |
/// | reference k (with references) | for k = 1 .. 10 in order, when `Ref<k>` is filled: a new page, |
/// |                               | the picture stretched into (200, -200) - (2000, -2700)         |
///
/// A summary whose line 0 is empty prints no summary at all, even when later lines hold text.
/// Lines are cut to their first 4096 bytes and never wrapped. So the first page holds up to 59
/// lines (y = -400 .. -2720) and every next page up to 64 (y = -200 .. -2720).
namespace layout {
inline constexpr int kLeft = 200;
inline constexpr Rect kPhoto{{1500, -200}, {1820, -620}};
inline constexpr Point kHeading{kLeft, -320};
inline constexpr char kHeadingText[] = "Summary";
inline constexpr int kFirstLineY = -400;
inline constexpr int kLineStep = 40;
inline constexpr int kLastLineY = -2700;  ///< a line drawn below this ends its page
inline constexpr int kNextPageY = -200;
inline constexpr Rect kReference{{200, -200}, {2000, -2700}};
}  // namespace layout

/// The font height in page units for a printer of `verticalDpi` (font size 2 in points).
int fontHeight(int verticalDpi);

/// Draws the CV of `content` on `surface` by the layout above: the first page with the photo and
/// the summary, and with `withReferences` one page for each filled reference. Throws what the
/// surface throws.
void printCv(const CvContent& content, Surface& surface, bool withReferences);

}  // namespace dz::print
