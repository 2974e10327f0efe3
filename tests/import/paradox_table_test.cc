// Tables written by the independent fixture writer, read back by our reader.
#include "import/paradox_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/fixture/cv_table_writer.h"
#include "import/paradox_test_support.h"

namespace dz::import {
namespace {

using fixture::CvRow;
using fixture::CvTableOptions;
using fixture::Row;
using fixture::TableField;
using testing::TempDir;

// The CV fields whose text is compared with the written row. Status, Schluessel and Hobby are not
// in this list and are checked one by one in the test.
const std::vector<std::string> kReadCvFields = {
    "Code",      "Position",  "Lastname",   "Summary", "Ref1",        "Ref2",      "Ref3",
    "Ref4",      "Ref5",      "Ref6",       "Ref7",    "Ref8",        "Ref9",      "Ref10",
    "Gender",    "Datebirth", "Photo",      "Family",  "Nationality", "Education", "Employment",
    "Computing", "Languages", "Stayabroad", "Email"};

// One sample row, number 7. The names must come back in the writer's field order, including the
// fields this test does not read. The reported name is the file name without its folder.
TEST(ParadoxTableTest, CvTableGivesEveryFieldOfTheFirstRow) {
  TempDir dir;
  const CvRow row = fixture::sampleCvRow(7);
  fixture::writeCvTable(dir / "MEIER.DB", {row});

  const ParadoxTable table = ParadoxTable::open(dir / "MEIER.DB");
  std::vector<std::string> expectedNames;
  for (const auto& field : fixture::cvTableFields()) expectedNames.push_back(field.name);
  EXPECT_EQ(table.fieldNames(), expectedNames);
  EXPECT_EQ(table.name(), "MEIER.DB");
  EXPECT_TRUE(table.hasRows());
  EXPECT_EQ(table.codePage(), 1252);

  for (const auto& name : kReadCvFields) {
    SCOPED_TRACE(name);
    // The reader renders a date as year-month-day, which need not match the string sampleCvRow
    // stored in the row, so this field is compared with fixed text.
    if (name == "Datebirth") {
      EXPECT_EQ(table.text(name), "1980-05-04");
    } else {
      EXPECT_EQ(table.text(name), row.at(name));
    }
  }
  // A graphic field keeps its 8-byte picture header.
  EXPECT_EQ(table.text("Photo").substr(0, 4), std::string("\x01\x00\x00\x01", 4));
  // These values come from the row number 7 passed to sampleCvRow; an empty memo reads as empty
  // text.
  EXPECT_EQ(table.text("Status"), "Incoming status 7");
  EXPECT_EQ(table.text("Schluessel"), "7");
  EXPECT_EQ(table.text("Hobby"), "");
}

// Code is left out of the table. Lookup ignores ASCII case but nothing else, so a trailing space
// makes a different name.
TEST(ParadoxTableTest, FieldsAreFoundWithoutRegardToAsciiCase) {
  TempDir dir;
  CvTableOptions options;
  options.leaveOut = {"Code"};
  fixture::writeCvTable(dir / "t.db", {fixture::sampleCvRow(1)}, options);
  const ParadoxTable table = ParadoxTable::open(dir / "t.db");

  EXPECT_TRUE(table.hasField("LASTNAME"));
  EXPECT_EQ(table.text("lastNAME"), "Meier1");
  EXPECT_FALSE(table.hasField("Code"));
  EXPECT_FALSE(table.hasField("Lastname "));
  // A try/catch is used rather than EXPECT_THROW so that the message can be checked: the table
  // name, then the field name as the caller wrote it.
  try {
    (void)table.text("Code");
    FAIL() << "no exception";
  } catch (const ParadoxFieldNotFound& e) {
    EXPECT_STREQ(e.what(), "t.db: field 'Code' not found");
  }
}

// Memo values take one of three places: the field's leader, a slot of a sub-allocated block, or a block of
// their own. Each must come back byte for byte.
TEST(ParadoxTableTest, MemoComesBackFromEveryPlace) {
  // The first two cases fit in the 10-byte leader, so no blob block is written. From 11 bytes up
  // to 1000 the first block is of type 3, and at 5000 and 70000 it is of type 2.
  struct Case {
    std::size_t length;
    int blockType;  // type of the first blob block in the .mb; 0: no .mb written
  };
  const Case cases[] = {{1, 0}, {10, 0}, {11, 3}, {40, 3}, {1000, 3}, {5000, 2}, {70000, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    TempDir dir;
    std::string memo;
    // The letters a to z repeat, then the first byte is set to zero and the last to 0xFF, so
    // cutting at a NUL or mishandling high bytes shows up. At length 1 both writes hit the same
    // byte, so that memo is the single byte 0xFF.
    for (std::size_t i = 0; i < c.length; ++i) memo += static_cast<char>('a' + i % 26);
    memo[0] = '\0';  // memos are bytes, not C strings
    memo.back() = '\xFF';
    // Leader of 10 bytes.
    fixture::writeTable(dir / "m.db", {{"Memo", 'M', 20}}, {Row{{"Memo", memo}}});
    // Past the 4 KiB header block: nothing for a memo in the leader, else the block that holds it.
    const std::string mb = fixture::readFileBytes(dir / "m.mb");
    if (c.blockType == 0) {
      EXPECT_EQ(mb.size(), 4096u);
    } else {
      ASSERT_GT(mb.size(), 4096u);
      EXPECT_EQ(mb[4096], c.blockType);
    }
    EXPECT_EQ(ParadoxTable::open(dir / "m.db").text("Memo"), memo);
  }
}

// Each case gives the field, the text handed to the writer, and the text the reader must give
// back. Bytes of type Y fill the whole field: the 3 stored bytes come back padded with one zero to
// 4. Binary holds 3000 zero bytes before "end".
TEST(ParadoxTableTest, FixedWidthKindsAsText) {
  struct Case {
    TableField field;
    std::string stored;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{"Alpha", 'A', 12}, "M\xFCller & Co", "M\xFCller & Co"},
      {{"AlphaFull", 'A', 3}, "abc", "abc"},
      {{"Date", 'D', 4}, "2000-02-29", "2000-02-29"},
      {{"DateFirst", 'D', 4}, "0001-01-01", "0001-01-01"},
      {{"Short", 'S', 2}, "-5", "-5"},
      {{"ShortZero", 'S', 2}, "0", "0"},
      {{"Long", 'I', 4}, "123456789", "123456789"},
      {{"LongNeg", 'I', 4}, "-2147483647", "-2147483647"},
      {{"Auto", '+', 4}, "42", "42"},
      {{"Number", 'N', 8}, "-2.5", "-2.5"},
      {{"NumberBig", 'N', 8}, "1234.125", "1234.125"},
      {{"Money", '$', 8}, "19.99", "19.99"},
      {{"Yes", 'L', 1}, "True", "True"},
      {{"No", 'L', 1}, "False", "False"},
      {{"Time", 'T', 4}, "10:20:30", "10:20:30"},
      {{"Stamp", '@', 8}, "1980-05-04 10:20:30", "1980-05-04 10:20:30"},
      {{"Bytes", 'Y', 4}, std::string("\x01\x00\x02", 3), std::string("\x01\x00\x02\x00", 4)},
      {{"Binary", 'B', 10}, std::string(3000, '\0') + "end", std::string(3000, '\0') + "end"},
      {{"Formatted", 'F', 15}, "{\\rtf1 formatted}", "{\\rtf1 formatted}"},
  };
  // All cases go into one table with one row, so every kind is read from the same record.
  std::vector<TableField> fields;
  Row filled;
  for (const auto& c : cases) {
    fields.push_back(c.field);
    filled[c.field.name] = c.stored;
  }
  TempDir dir;
  fixture::writeTable(dir / "kinds.db", fields, {filled});
  // An empty Row leaves every field unset, which the writer stores as NULL.
  fixture::writeTable(dir / "nulls.db", fields, {Row{}});
  const ParadoxTable table = ParadoxTable::open(dir / "kinds.db");
  const ParadoxTable nulls = ParadoxTable::open(dir / "nulls.db");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field.name);
    EXPECT_EQ(table.text(c.field.name), c.text);
    // NULL reads as empty text; a bytes field has no NULL and gives its zero bytes.
    EXPECT_EQ(nulls.text(c.field.name), c.field.type == 'Y' ? std::string(4, '\0') : "");
  }
}

// 25 rows fill several data blocks. The size check requires more than 2048 + 2 * 2048 = 6144
// bytes, which is a header plus two blocks, so that a later block really exists.
TEST(ParadoxTableTest, FirstOfSeveralRowsIsRead) {
  TempDir dir;
  std::vector<CvRow> rows;
  for (int i = 1; i <= 25; ++i) rows.push_back(fixture::sampleCvRow(i));  // several data blocks
  fixture::writeCvTable(dir / "rows.db", rows);
  ASSERT_GT(std::filesystem::file_size(dir / "rows.db"), 2048u + 2 * 2048u);

  const ParadoxTable table = ParadoxTable::open(dir / "rows.db");
  EXPECT_EQ(table.text("Lastname"), "Meier1");
  EXPECT_EQ(table.text("Photo"), rows[0].at("Photo"));
  EXPECT_EQ(table.text("Ref10"), rows[0].at("Ref10"));
  EXPECT_EQ(table.text("Summary"), rows[0].at("Summary"));
}

// With no rows the header still gives all 41 field names, each of which reads as empty text. An
// unknown name still throws, so the empty table does not hide a wrong field name.
TEST(ParadoxTableTest, TableWithoutRowsGivesEmptyTextForEveryField) {
  TempDir dir;
  fixture::writeCvTable(dir / "empty.db", {});
  const ParadoxTable table = ParadoxTable::open(dir / "empty.db");
  EXPECT_FALSE(table.hasRows());
  EXPECT_EQ(table.fieldNames().size(), 41u);
  for (const auto& name : table.fieldNames()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(table.text(name), "");
  }
  EXPECT_THROW((void)table.text("Nope"), ParadoxFieldNotFound);
}

// The three cases cover lowercase, uppercase and mixed-case extensions, with and without padding.
// The size check confirms that the writer produced each layout: padded means a multiple of 4096.
TEST(ParadoxTableTest, BlobFileIsFoundWhateverItsLayoutAndExtensionCase) {
  struct Case {
    const char* extension;
    bool padded;
  };
  for (const Case c : {Case{".mb", true}, Case{".MB", false}, Case{".Mb", true}}) {
    SCOPED_TRACE(c.extension);
    TempDir dir;
    CvTableOptions options;
    options.blobExtension = c.extension;
    options.padBlobFile = c.padded;
    const CvRow row = fixture::sampleCvRow(3);
    fixture::writeCvTable(dir / "PAIR.DB", {row}, options);
    const auto mb = dir / (std::string("PAIR") + c.extension);
    ASSERT_TRUE(std::filesystem::exists(mb));
    EXPECT_EQ(std::filesystem::file_size(mb) % 4096 == 0, c.padded);

    const ParadoxTable table = ParadoxTable::open(dir / "PAIR.DB");
    EXPECT_EQ(table.text("Photo"), row.at("Photo"));
    EXPECT_EQ(table.text("Summary"), row.at("Summary"));
  }
}

// The table is written with code page 850. Byte 0x81 in an Alpha field must come back as that same
// byte, not converted to another encoding.
TEST(ParadoxTableTest, CodePageIsReportedAndAlphaBytesStayUnconverted) {
  TempDir dir;
  CvTableOptions options;
  options.codePage = 850;
  fixture::writeCvTable(dir / "cp.db", {CvRow{{"Lastname", "M\x81ller"}}}, options);
  const ParadoxTable table = ParadoxTable::open(dir / "cp.db");
  EXPECT_EQ(table.codePage(), 850);
  EXPECT_EQ(table.text("Lastname"), "M\x81ller");
}

// The .mb is deleted after writing. Opening still succeeds, and fields that need no blob can be
// read; only a field whose value points into the blob file throws.
TEST(ParadoxTableTest, BlobFileIsNeededOnlyWhereABlobPointsIntoIt) {
  TempDir dir;
  const CvRow row = fixture::sampleCvRow(2);
  fixture::writeCvTable(dir / "nomb.db", {row});
  std::filesystem::remove(dir / "nomb.mb");

  const ParadoxTable table = ParadoxTable::open(dir / "nomb.db");
  EXPECT_EQ(table.text("Lastname"), "Meier2");
  EXPECT_EQ(table.text("Hobby"), "");  // empty memo: no blob
  try {
    (void)table.text("Photo");
    FAIL() << "no exception";
  } catch (const ParadoxError& e) {
    EXPECT_STREQ(e.what(), "nomb.db: field 'Photo' lies in the blob file, which is missing");
  }
}

// Three inputs are rejected: a path that does not exist, a folder, and a file of plain text padded
// with 200 'x' characters.
TEST(ParadoxTableTest, MissingOrNonTableFilesAreRejected) {
  TempDir dir;
  EXPECT_THROW((void)ParadoxTable::open(dir / "absent.db"), ParadoxError);
  EXPECT_THROW((void)ParadoxTable::open(dir.path()), ParadoxError);
  fixture::writeFileBytes(
      dir / "text.db",
      "this is not a table, just some text that is long enough to be read. " + std::string(200, 'x'));
  EXPECT_THROW((void)ParadoxTable::open(dir / "text.db"), ParadoxError);
}

}  // namespace
}  // namespace dz::import
