// Broken tables: valid bytes from the fixture writer with one thing changed, each rejected with its own
// message.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "import/fixture/cv_table_writer.h"
#include "import/paradox_table.h"
#include "import/paradox_test_support.h"
#include "paradox/paradox_fuzz_input.h"

namespace dz::import {
namespace {

using fixture::Row;
using testing::openInMemory;
using testing::TempDir;

// Layout of the base table (checked by BaseTableIsSound): header 0x800, one 2 KiB block, one record of 54
// bytes at 0x806: Name A20, Born D, Memo M20 (pointer at +34), Photo G10 (pointer at +44). The memo lies in
// slot 0x3F of the sub-allocated block at 0x1000 of the blob file, the photo in the single-blob block at
// 0x2000.
constexpr std::size_t kRecord = 0x806;
// The offsets follow from the field sizes. Name (20 bytes) and Born (4 bytes) put Memo at +24, and
// Memo's 10-byte pointer fills the last half of its 20 bytes: 24 + 10 = 34. Photo starts at 24 +
// 20 = 44 and is pointer only. Each pointer holds a 4-byte place followed by a 4-byte length, as
// the cases below change them.
constexpr std::size_t kMemoPointer = kRecord + 34;
constexpr std::size_t kPhotoPointer = kRecord + 44;
// Slot entries start 12 bytes into the block and take 5 bytes each, so slot 63 lies at 0x1000 + 12
// + 315. Its first byte says where the data lies, and byte 4 holds its length, which is 0 for a
// deleted slot.
constexpr std::size_t kMemoSlot = 0x1000 + 12 + 5 * 0x3F;
constexpr std::size_t kPhotoBlock = 0x2000;

// Writes the low count bytes of value, least significant first; at() throws std::out_of_range
// instead of writing past the end.
void setLe(std::string& bytes, std::size_t at, std::uint64_t value, int count) {
  for (int i = 0; i < count; ++i)
    bytes.at(at + static_cast<std::size_t>(i)) = static_cast<char>(value >> (8 * i));
}

struct Base {
  std::string db;
  std::string mb;
  std::string memo;
  std::string photo;
};

// The table is written once into a temporary directory that goes away after the lambda, and only
// its bytes are kept; each test copies them before changing anything.
const Base& base() {
  static const Base b = [] {
    Base made;
    made.memo = "Memo text of forty bytes, for one slot.!";
    made.photo = fixture::pictureFieldBytes(fixture::sampleBmp(4, 2));
    TempDir dir;
    fixture::TableOptions options;
    // With padding the blob file reaches 0x3000 bytes, as BaseTableIsSound asserts.
    options.padBlobFile = true;
    fixture::writeTable(
        dir / "T.DB", {{"Name", 'A', 20}, {"Born", 'D', 4}, {"Memo", 'M', 20}, {"Photo", 'G', 10}},
        {Row{{"Name", "Meier"}, {"Born", "1980-05-04"}, {"Memo", made.memo}, {"Photo", made.photo}}},
        options);
    made.db = fixture::readFileBytes(dir / "T.DB");
    made.mb = fixture::readFileBytes(dir / "T.mb");
    return made;
  }();
  return b;
}

TEST(ParadoxCorruptionTest, BaseTableIsSound) {
  const Base& b = base();
  // These asserts pin the constants above, so a different layout fails here instead of making the
  // corruption cases fail for another reason.
  ASSERT_EQ(b.memo.size(), 40u);
  ASSERT_EQ(b.photo.size(), 86u);
  ASSERT_EQ(b.db.size(), 0x1000u);
  ASSERT_EQ(b.mb.size(), 0x3000u);
  // A pointer keeps the slot in its low byte and the block offset in the rest: 0x103F is slot 0x3F
  // of the block at 0x1000. The "pointer between blocks" case likewise turns 0x12343F into offset
  // 0x123400.
  EXPECT_EQ(static_cast<unsigned char>(b.db[kMemoPointer]), 0x3F);
  // Type 3 marks the sub-allocated memo block and type 2 the single-blob photo block, which
  // matches the messages for types 3 and 4 below.
  EXPECT_EQ(b.mb[0x1000], 3);
  EXPECT_EQ(b.mb[kPhotoBlock], 2);

  const ParadoxTable table = openInMemory(b.db, b.mb);
  EXPECT_EQ(table.text("Name"), "Meier");
  EXPECT_EQ(table.text("Born"), "1980-05-04");
  EXPECT_EQ(table.text("Memo"), b.memo);
  EXPECT_EQ(table.text("Photo"), b.photo);
}

// One fault: change edits copies of the table and blob bytes, field names the read that must fail,
// and message is the exact text expected.
struct Corruption {
  const char* what;
  std::function<void(std::string& db, std::string& mb)> change;
  const char* field;  // the field whose reading fails; nullptr: opening fails
  const char* message;
};

const std::vector<Corruption>& corruptions() {
  // The field list starts at 0x78 as pairs of type and size bytes, so a size of 21 at 0x79 makes
  // the sum 55. Slot 64 is one past the last of slots 0 to 63. A low byte of 0xFF asks for a
  // single blob, so 0x10FF fails on the type 3 block. At 0x804, 7 is no multiple of 54, and 2160
  // (40 records) lies past the 2 KiB block.
  static const std::vector<Corruption> cases = {
      // Header and field list.
      {"bogus record size", [](auto& db, auto&) { setLe(db, 0x00, 55, 2); }, nullptr,
       "T.DB: the field sizes add up to 54 bytes, but the record size is 55"},
      {"field sizes do not add up", [](auto& db, auto&) { db[0x79] = 21; }, nullptr,
       "T.DB: the field sizes add up to 55 bytes, but the record size is 54"},
      {"unknown field type", [](auto& db, auto&) { db[0x78] = 7; }, nullptr,
       "T.DB: field 1 has the unknown type 7 or the invalid size 20"},
      {"date of the wrong size", [](auto& db, auto&) { db[0x7B] = 5; }, nullptr,
       "T.DB: field 2 has the unknown type 2 or the invalid size 5"},
      {"header past the end", [](auto& db, auto&) { setLe(db, 0x02, 0xF000, 2); }, nullptr,
       "T.DB: header size 61440 runs past the end of the file"},
      {"no block size", [](auto& db, auto&) { db[0x05] = 0; }, nullptr, "T.DB: invalid block size of 0 KiB"},
      {"primary index file", [](auto& db, auto&) { db[0x04] = 1; }, nullptr,
       "T.DB: an index file, not a table"},
      {"secondary index file", [](auto& db, auto&) { db[0x04] = 8; }, nullptr,
       "T.DB: an index file, not a table"},
      {"unknown file type", [](auto& db, auto&) { db[0x04] = 9; }, nullptr,
       "T.DB: is not a table file (unknown file type 9)"},
      {"unknown version", [](auto& db, auto&) { db[0x39] = 2; }, nullptr, "T.DB: unknown file version 2"},
      {"password at 0x5C", [](auto& db, auto&) { setLe(db, 0x5C, 0x1234, 4); }, nullptr,
       "T.DB: the table is password-protected"},
      {"password at 0x25", [](auto& db, auto&) { setLe(db, 0x25, 0x11223344, 4); }, nullptr,
       "T.DB: the table is password-protected"},
      {"field count too large", [](auto& db, auto&) { setLe(db, 0x21, 300, 2); }, nullptr,
       "T.DB: the field list runs past the end of the header"},
      {"field names without end",
       [](auto& db, auto&) { std::fill(db.begin() + 0x78 + 8 + 4 + 16 + 261, db.begin() + 0x800, 'x'); },
       nullptr, "T.DB: the field names run past the end of the header"},
      // Data blocks.
      {"first block beyond the count", [](auto& db, auto&) { setLe(db, 0x0E, 5, 2); }, nullptr,
       "T.DB: the first block 5 is beyond the block count 1"},
      {"block outside the file", [](auto& db, auto&) { setLe(db, 0x0C, 3, 2), setLe(db, 0x0E, 3, 2); },
       nullptr, "T.DB: block 3 points outside the file"},
      {"block chain loops", [](auto& db, auto&) { setLe(db, 0x800, 1, 2), setLe(db, 0x804, 0xFFFF, 2); },
       nullptr, "T.DB: the block chain loops back to block 1"},
      {"block chain leaves the table",
       [](auto& db, auto&) { setLe(db, 0x800, 2, 2), setLe(db, 0x804, 0xFFFF, 2); }, nullptr,
       "T.DB: the block chain points to block 2, beyond the block count 1"},
      {"record offset not a record", [](auto& db, auto&) { setLe(db, 0x804, 7, 2); }, nullptr,
       "T.DB: block 1 has the invalid record offset 7"},
      {"record offset past the block", [](auto& db, auto&) { setLe(db, 0x804, 54 * 40, 2); }, nullptr,
       "T.DB: block 1 has the invalid record offset 2160"},
      // Values.
      {"date of day 0", [](auto& db, auto&) { setLe(db, kRecord + 20, 0x80, 4); }, "Born",
       "T.DB: field 'Born' holds an invalid date"},
      // Blob pointers.
      {"blob over the limit", [](auto& db, auto&) { setLe(db, kMemoPointer + 4, 0x7FFFFFFF, 4); }, "Memo",
       "T.DB: field 'Memo' has a blob of 2147483647 bytes, more than the limit of 67108864"},
      {"blob without a place", [](auto& db, auto&) { setLe(db, kMemoPointer, 0, 4); }, "Memo",
       "T.DB: field 'Memo' has a blob of 40 bytes but no place in the blob file"},
      {"missing blob file", [](auto&, auto& mb) { mb.clear(); }, "Memo",
       "T.DB: field 'Memo' lies in the blob file, which is missing"},
      {"pointer outside the blob file", [](auto& db, auto&) { setLe(db, kMemoPointer, 0x10003F, 4); }, "Memo",
       "T.MB: field 'Memo' points outside the file (offset 0x100000)"},
      {"pointer between blocks", [](auto& db, auto&) { setLe(db, kMemoPointer, 0x12343F, 4); }, "Memo",
       "T.MB: field 'Memo' points to offset 0x123400, which is not a blob block"},
      {"pointer into the header block", [](auto& db, auto&) { setLe(db, kMemoPointer, 0x3F, 4); }, "Memo",
       "T.MB: field 'Memo' points to offset 0x0, which is not a blob block"},
      {"single blob expected", [](auto& db, auto&) { setLe(db, kMemoPointer, 0x10FF, 4); }, "Memo",
       "T.MB: field 'Memo' points to a block of type 3 at 0x1000, not a single blob"},
      {"sub-allocated block expected", [](auto&, auto& mb) { mb[0x1000] = 4; }, "Memo",
       "T.MB: field 'Memo' points to a block of type 4 at 0x1000, not a sub-allocated block"},
      {"slot beyond the table", [](auto& db, auto&) { setLe(db, kMemoPointer, 0x1040, 4); }, "Memo",
       "T.MB: field 'Memo' points to slot 64 of a block with 64 slots"},
      {"deleted slot", [](auto&, auto& mb) { mb[kMemoSlot + 4] = 0; }, "Memo",
       "T.MB: field 'Memo' points to the deleted slot 63"},
      {"slot length broken", [](auto&, auto& mb) { mb[kMemoSlot + 4] = 17; }, "Memo",
       "T.MB: field 'Memo' points to slot 63, whose length is broken"},
      {"slot data past the block", [](auto&, auto& mb) { mb[kMemoSlot] = static_cast<char>(0xFF); }, "Memo",
       "T.MB: field 'Memo' points to slot 63, whose data lies outside its block"},
      {"slot data over the slot table", [](auto&, auto& mb) { mb[kMemoSlot] = 1; }, "Memo",
       "T.MB: field 'Memo' points to slot 63, whose data lies outside its block"},
      {"slot shorter than the pointer says", [](auto& db, auto&) { setLe(db, kPhotoPointer, 0x103F, 4); },
       "Photo", "T.MB: field 'Photo' expects 86 bytes, but its slot holds 40"},
      {"sub-allocated block cut short", [](auto&, auto& mb) { mb.resize(0x1800); }, "Memo",
       "T.MB: field 'Memo' runs past the end of the file (block at 0x1000)"},
      {"free block", [](auto&, auto& mb) { mb[kPhotoBlock] = 4; }, "Photo",
       "T.MB: field 'Photo' points to a block of type 4 at 0x2000, not a single blob"},
      {"stored length differs", [](auto&, auto& mb) { setLe(mb, kPhotoBlock + 3, 85, 4); }, "Photo",
       "T.MB: field 'Photo' expects 86 bytes, but its block holds 85"},
      {"blob longer than its block", [](auto&, auto& mb) { setLe(mb, kPhotoBlock + 1, 0, 2); }, "Photo",
       "T.MB: field 'Photo' is longer than its block at 0x2000"},
      {"blob past the end of the file", [](auto& db, auto&) { setLe(db, kPhotoPointer + 4, 86 + 8192, 4); },
       "Photo", "T.MB: field 'Photo' runs past the end of the file (block at 0x2000)"},
  };
  return cases;
}

TEST(ParadoxCorruptionTest, EachFaultIsRejectedWithItsMessage) {
  for (const auto& c : corruptions()) {
    SCOPED_TRACE(c.what);
    // Fresh copies for every case keep one fault from leaking into the next.
    std::string db = base().db;
    std::string mb = base().mb;
    c.change(db, mb);
    try {
      const ParadoxTable table = openInMemory(db, mb);
      // When field is nullptr, a table that opens at all counts as a failure, and continue skips
      // the read.
      if (c.field == nullptr) {
        ADD_FAILURE() << "opened";
        continue;
      }
      (void)table.text(c.field);
      // Reaching this line means the field was read without error.
      ADD_FAILURE() << "read " << c.field;
    } catch (const ParadoxError& e) {
      // The whole message, file name included, must match.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(ParadoxCorruptionTest, TableFileCutAtEveryOffsetIsRejected) {
  const Base& b = base();
  // Every prefix of the table file, from empty up to one byte short of 0x1000, must fail to open
  // with ParadoxError.
  for (std::size_t size = 0; size < b.db.size(); ++size) {
    SCOPED_TRACE(size);
    EXPECT_THROW((void)openInMemory(b.db.substr(0, size), b.mb), ParadoxError);
  }
}

TEST(ParadoxCorruptionTest, BlobFileCutAtEveryOffsetRejectsTheBlobsItLacks) {
  const Base& b = base();
  // The loop stops one byte short of the complete photo. Its block header takes 9 bytes: the type
  // at +0, a two-byte value at +1 and the four-byte length at +3. The 86 bytes of data follow.
  for (std::size_t size = 0; size < kPhotoBlock + 9 + b.photo.size(); ++size) {
    SCOPED_TRACE(size);
    // Opening needs no blob file, so it succeeds at every size, and Name, which is read from the
    // table file, stays readable.
    const ParadoxTable table = openInMemory(b.db, b.mb.substr(0, size));
    EXPECT_EQ(table.text("Name"), "Meier");
    EXPECT_THROW((void)table.text("Photo"), ParadoxError);
    // The memo needs its whole sub-allocated block from 0x1000 to 0x2000, not just its slot, as
    // the case cut at 0x1800 also shows.
    if (size >= 0x2000) {
      EXPECT_EQ(table.text("Memo"), b.memo);
    } else {
      EXPECT_THROW((void)table.text("Memo"), ParadoxError);
    }
  }
}

// Named broken files (fuzzer findings among them) must be rejected or read, never crash. `name.db` files are
// opened from disk with the blob file beside them; `name.dbmb` files hold a table and a blob file split as
// the fuzz target for the pair splits its input.
TEST(ParadoxCorruptionTest, NamedBrokenFilesDoNotCrash) {
  // DZ_FIXTURES_DIR names the fixture directory, whose paradox folder holds the named files.
  const std::filesystem::path dir = std::filesystem::path(DZ_FIXTURES_DIR) / "paradox";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const auto& path = entry.path();
    SCOPED_TRACE(path.filename().string());
    const std::string ext = path.extension().string();
    // Every field of a table opened from disk is read, and each ParadoxError is swallowed
    // separately so one bad field does not stop the others; any other exception fails the test.
    if (ext == ".db" || ext == ".DB") {
      ++files;
      try {
        const ParadoxTable table = ParadoxTable::open(path);
        for (const auto& name : table.fieldNames()) {
          try {
            (void)table.text(name);
          } catch (const ParadoxError&) {
          }
        }
      } catch (const ParadoxError&) {
      }
    } else if (ext == ".dbmb") {
      ++files;
      // The pair is split the same way the fuzz target splits its input and is then read as a
      // whole.
      const auto [db, mb] = fuzzing::splitTableAndBlobFile(fixture::readFileBytes(path));
      fuzzing::readWholeTable(db, mb);
    } else if (ext == ".dbonly") {
      ++files;
      // A .dbonly file is a table that is read with no blob file at all.
      fuzzing::readWholeTable(fixture::readFileBytes(path), std::nullopt);
    }
  }
  // The count keeps the test from passing on an empty or wrong directory.
  EXPECT_GT(files, 0) << "no named files in " << dir;
}

}  // namespace
}  // namespace dz::import
