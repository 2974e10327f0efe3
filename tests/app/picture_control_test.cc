/*
 * Tests PictureControl inside the opened main window. Candidate rows with photo and reference
 * fields are written to the table, and the table cursor is then moved from row to row. Each move
 * decodes the row's pictures at once. A decoding failure is only reported later, as one Error box
 * that appears after the event loop runs. The tests also map reference fields to their controls
 * and check that references open from the keyboard.
 */
#include "app/picture_control.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QKeySequence>
#include <QSignalSpy>
#include <QTest>

#include "app/main_window.h"
#include "app_test_support.h"
#include "data/field_lists.h"
#include "data/picture.h"

namespace dz::app {
namespace {

using testing::appendRows;
using testing::drainEvents;
using testing::WindowTest;

// Builds a 4×3 red image in memory as raw BMP file bytes, so it can be stored both bare and
// wrapped by data::picture::encode.
std::string bmpFile() {
  QImage image(4, 3, QImage::Format_RGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "BMP");
  return bytes.toStdString();
}

class PictureControlTest : public WindowTest {};

TEST_F(PictureControlTest, DecodesEachRowsPhotoAndReportsFailuresLater) {
  const std::string bmp = bmpFile();
  std::string offByOne = data::picture::encode(bmp);
  // Changes byte 4 of the encoded form, which the case name calls the header length, so that
  // decoding must reject it.
  offByOne[4] = static_cast<char>(offByOne[4] + 1);
  const struct {
    const char* name;
    std::string content;
    bool picture;
    const char* error;  // the error box's text, "" for none
  } cases[] = {
      {"header and bitmap", data::picture::encode(bmp), true, ""},
      {"bare bitmap", bmp, true, ""},
      {"empty field", "", false, ""},
      {"header of length 0", data::picture::encode(""), false, ""},
      {"header length off by one", offByOne, false, "Bitmap ist ungültig."},
      {"signature but no bitmap", "BM" + std::string(40, '\x7f'), false, "Bitmap ist ungültig."},
      {"shorter than a file header", "BM12", false, "Stream-Lesefehler."},
  };
  std::vector<testing::Row> rows;
  for (const auto& c : cases) rows.push_back({{"Code", c.name}, {"Photo", c.content}});
  // The photo-less "last" row gives every case a neutral row to start from, so each move below
  // really changes row.
  rows.push_back({{"Code", "last"}});
  appendRows(paths_.candidateTable(), data::candidateFields(), rows);
  auto window = openWindow();
  auto* photo = window->control<PictureControl>("DBImage1");
  data::Table& candidates = window->workspace().candidates;
  const std::vector<std::int64_t> ids = candidates.rowIds();

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    candidates.moveTo(ids.back());
    drainEvents();
    // Any box left over from leaving the previous row is discarded before the case is checked.
    boxes_.clearShown();

    candidates.moveTo(ids[i]);
    // The picture is already set when moveTo returns, but the box is not shown yet.
    EXPECT_EQ(photo->picture().isNull(), !cases[i].picture);
    EXPECT_TRUE(boxes_.shown().empty()) << "the box comes from the event loop, not from the move";
    drainEvents();
    // An empty error text means the case expects no box at all.
    if (*cases[i].error == '\0') {
      EXPECT_TRUE(boxes_.shown().empty());
    } else {
      ASSERT_EQ(boxes_.shown().size(), 1u);
      EXPECT_EQ(boxes_.shown()[0].kind, BoxKind::Error);
      EXPECT_EQ(boxes_.shown()[0].text, QString::fromUtf8(cases[i].error));
    }
    // The move that found the bad picture stands.
    EXPECT_EQ(candidates.currentRowId(), ids[i]);
  }
  // The comma expression moves back to the first row and then reads the picture, so the decoded
  // pixels themselves are checked.
  const QImage& shown = (candidates.moveTo(ids[0]), photo->picture());
  EXPECT_EQ(shown.size(), QSize(4, 3));
  EXPECT_EQ(shown.pixelColor(0, 0), QColor(Qt::red));
}

TEST_F(PictureControlTest, ReferencePicturesFollowTheirFields) {
  const std::string bmp = bmpFile();
  appendRows(paths_.candidateTable(), data::candidateFields(),
             {{{"Code", "C1"}, {"Ref3", bmp}, {"Ref10", bmp}}});
  auto window = openWindow();
  for (int ref = 1; ref <= 10; ++ref) {
    SCOPED_TRACE(ref);
    // Reference n is shown by control DBImage n+1, and only Ref3 and Ref10 hold a bitmap.
    const std::string name = "DBImage" + std::to_string(ref + 1);
    EXPECT_EQ(window->control<PictureControl>(name.c_str())->picture().isNull(), ref != 3 && ref != 10);
  }
  // The row has no Photo field, so the photo control stays empty.
  EXPECT_TRUE(window->control<PictureControl>("DBImage1")->picture().isNull());
}

// The references are tab stops: Space and Enter open the focused one as a click does; the photo
// is no tab stop, and other keys do nothing.
TEST_F(PictureControlTest, ReferencesOpenFromTheKeyboard) {
  auto window = openWindow();
  auto* reference = window->control<PictureControl>("DBImage4");
  EXPECT_EQ(reference->focusPolicy(), Qt::StrongFocus);
  EXPECT_EQ(window->control<PictureControl>("DBImage1")->focusPolicy(), Qt::NoFocus);
  QSignalSpy clicks(reference, &PictureControl::clicked);
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int clicks;
  } cases[] = {{Qt::Key_Space, Qt::NoModifier, 1},
               {Qt::Key_Return, Qt::NoModifier, 1},
               {Qt::Key_Enter, Qt::KeypadModifier, 1},
               {Qt::Key_A, Qt::NoModifier, 0},
               {Qt::Key_Return, Qt::ControlModifier, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(QKeySequence(c.key).toString().toStdString());
    clicks.clear();
    QTest::keyClick(reference, c.key, c.modifiers);
    EXPECT_EQ(clicks.count(), c.clicks);
  }
}

// The damaged row's photo and Ref1 both fail while Ref2 decodes. The two errors are joined with
// "\r\n" into one box, and that box comes back on every move onto the row.
TEST_F(PictureControlTest, DamagedPicturesOfOneRowGiveOneBoxPerMove) {
  const std::string bmp = bmpFile();
  appendRows(paths_.candidateTable(), data::candidateFields(),
             {{{"Code", "good"}, {"Photo", bmp}},
              {{"Code", "damaged"}, {"Photo", "BM" + std::string(40, '\x7f')}, {"Ref1", "BM12"}, {"Ref2", bmp}}});
  auto window = openWindow();
  data::Table& candidates = window->workspace().candidates;
  const std::vector<std::int64_t> ids = candidates.rowIds();
  // Two passes show that the box is not given only on the first visit.
  for (int move = 0; move < 2; ++move) {
    SCOPED_TRACE(move);
    candidates.moveTo(ids[0]);
    drainEvents();
    boxes_.clearShown();
    candidates.moveTo(ids[1]);
    drainEvents();
    ASSERT_EQ(boxes_.shown().size(), 1u);
    EXPECT_EQ(boxes_.shown()[0].text, QString::fromUtf8("Bitmap ist ungültig.\r\nStream-Lesefehler."));
  }
}

}  // namespace
}  // namespace dz::app
