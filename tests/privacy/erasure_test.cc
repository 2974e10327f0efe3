/*
 * Tests candidate erasure against a workspace with two imported CV tables. After erasure no byte
 * of the first candidate may remain in the database files, and the same tables must be refused on
 * re-import. The tests also cover reused row ids, files left in the data folder, rollback when a
 * write fails, the JSON export and the digest helpers. SetUp keeps the written table bytes so that
 * tests can copy them back into the data folder later.
 */
#include "privacy/erasure.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include "candidates/workspace_fixture.h"
#include "data/errors.h"
#include "data/field_lists.h"
#include "import/content_record.h"
#include "import/cv_import.h"
#include "import/fixture/cv_table_writer.h"
#include "privacy/digest.h"
#include "privacy/export.h"
#include "privacy/history.h"

namespace dz::privacy {
namespace {

namespace fx = import::fixture;

// Two imported candidates; the first one's texts are words found nowhere else.
class Erasure : public ::testing::Test {
 protected:
  // The surname and summary are words found nowhere else, so any match in the raw files belongs to
  // this candidate.
  static constexpr std::string_view kName = "Quenzelbrot";
  static constexpr std::string_view kSummary = "Wurzelkartoffelsalat summary text";

  void SetUp() override {
    fx::CvRow erased = fx::sampleCvRow(1);
    erased["Lastname"] = std::string(kName);
    // The trailing CR LF lets the export test check that the JSON escapes it as \r\n.
    erased["Summary"] = std::string(kSummary) + "\r\n";
    erased["Photo"] = fx::pictureFieldBytes(fx::sampleBmp(40, 30, 77));
    fx::writeCvTable(dataDir() / "QUENZELBROT.DB", {erased});
    // Bytes are read right after writing, before the import runs, so later tests can put the same
    // tables back.
    tableBytes = fx::readFileBytes(dataDir() / "QUENZELBROT.DB");
    blobBytes = fx::readFileBytes(dataDir() / "QUENZELBROT.mb");
    fx::writeCvTable(dataDir() / "other.db", {fx::sampleCvRow(2)});
    otherBytes = fx::readFileBytes(dataDir() / "other.db");
    otherBlobBytes = fx::readFileBytes(dataDir() / "other.mb");
    import::importCvFiles(candidates(), dataDir());
    ASSERT_EQ(candidates().rowIds().size(), 2u);
    firstRow = candidates().rowIds()[0];
    candidates().moveTo(firstRow);
    photo = candidates().field(data::candidate::kPhoto).asString();
    // Ensures the photo is large enough that a 48-byte slice from its middle identifies it.
    ASSERT_GT(photo.size(), 3000u);
  }

  data::Table& candidates() { return fresh.ws.candidates; }
  std::filesystem::path dataDir() { return fresh.ws.paths.dataDir(); }

  // The bytes of resumetotal.db and every file beside it whose name starts the same.
  std::string rawFiles() {
    // Concatenates the database and every file beside it whose name starts the same, so the
    // searches also cover journal and WAL files.
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(fresh.ws.paths.base)) {
      if (entry.path().filename().string().starts_with("resumetotal.db")) all += fx::readFileBytes(entry.path());
    }
    return all;
  }

  testing::FreshWorkspace fresh;
  std::string tableBytes, blobBytes, otherBytes, otherBlobBytes, photo;
  std::int64_t firstRow = 0;
};

bool holds(const std::string& haystack, std::string_view needle) {
  return haystack.find(needle) != std::string::npos;
}

TEST_F(Erasure, LeavesNoByteOfTheCandidateAndRefusesTheSameTablesAgain) {
  // The fixed clock makes the audit time predictable, so it can be compared as text.
  FixedClock clock(parseTime("2026-06-01T08:00:00Z").value());
  // History with texts of its own, and a pending edit of the erased row's texts in the log.
  keepUntil(candidates(), firstRow, {2026, 12, 31}, clock);
  candidates().moveTo(firstRow);
  candidates().edit();
  candidates().field(data::candidate::kSummary).setAsString(std::string(kSummary) + " edited");
  candidates().post();
  // These checks prove each search term is present beforehand, so its absence afterwards shows
  // erasure rather than a wrong search.
  const std::string before = rawFiles();
  ASSERT_TRUE(holds(before, kName));
  ASSERT_TRUE(holds(before, "quenzelbrot")) << "the search index holds the name as a word";
  ASSERT_TRUE(holds(before, "QUENZELBROT.DB"));
  const std::string photoSlice = photo.substr(photo.size() / 2, 48);

  const std::int64_t rows[] = {firstRow};
  // Returns how many candidates were erased: one row in, one erased.
  EXPECT_EQ(eraseCandidates(candidates(), rows, ErasureReason::Request, dataDir(), clock), 1);

  const std::string after = rawFiles();
  EXPECT_FALSE(holds(after, kName));
  EXPECT_FALSE(holds(after, "quenzelbrot")) << "no word of it left in the search index";
  EXPECT_FALSE(holds(after, kSummary));
  EXPECT_FALSE(holds(after, "QUENZELBROT"));
  EXPECT_FALSE(holds(after, photoSlice));
  // An empty WAL means no copy of the erased pages remains in it.
  EXPECT_EQ(std::filesystem::file_size(fresh.ws.paths.base / "resumetotal.db-wal"), 0u);

  // The other candidate is whole; the erased one's side entries are gone.
  ASSERT_EQ(candidates().rowIds().size(), 1u);
  candidates().first();
  EXPECT_EQ(candidates().field(data::candidate::kLastname).asString(), "Meier2");
  EXPECT_TRUE(historyOf(candidates(), firstRow).empty());
  EXPECT_FALSE(keptUntil(candidates(), firstRow));
  // The audit keeps only count, reason and time, with no word of the candidate.
  const std::vector<AuditEntry> audit = erasureAudit(candidates());
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].count, 1);
  EXPECT_EQ(audit[0].reason, "request");
  EXPECT_EQ(formatTime(audit[0].time), "2026-06-01T08:00:00Z");

  // The same tables again, under another name: refused and deleted.
  fx::writeFileBytes(dataDir() / "again.db", tableBytes);
  fx::writeFileBytes(dataDir() / "again.mb", blobBytes);
  // The re-import reports the table as already imported, deletes it and adds no row.
  const import::ImportResult again = import::importCvFiles(candidates(), dataDir());
  ASSERT_EQ(again.files.size(), 1u);
  EXPECT_TRUE(again.files[0].alreadyImported);
  EXPECT_FALSE(std::filesystem::exists(dataDir() / "again.db"));
  EXPECT_EQ(candidates().rowIds().size(), 1u);

  // A new application of the same person is a new candidate.
  fx::CvRow newer = fx::sampleCvRow(1);
  newer["Lastname"] = std::string(kName);
  newer["Position"] = "Tester";
  // A table with a different position counts as new content and is imported as a second candidate.
  fx::writeCvTable(dataDir() / "QUENZELBROT.DB", {newer});
  import::importCvFiles(candidates(), dataDir());
  EXPECT_EQ(candidates().rowIds().size(), 2u);
}

TEST_F(Erasure, MarksOnlyTheErasedCandidatesOwnContentWhenARowIdWasReused) {
  // The second candidate is deleted by hand; the next import takes its row id again.
  const std::int64_t second = candidates().rowIds().at(1);
  candidates().moveTo(second);
  candidates().remove();
  fx::writeCvTable(dataDir() / "third.db", {fx::sampleCvRow(3)});
  const std::string thirdBytes = fx::readFileBytes(dataDir() / "third.db");
  const std::string thirdBlobBytes = fx::readFileBytes(dataDir() / "third.mb");
  import::importCvFiles(candidates(), dataDir());
  // Confirms the new import took the freed row id, which is the condition this test needs.
  ASSERT_EQ(candidates().rowIds().at(1), second);

  const std::int64_t rows[] = {second};
  ASSERT_EQ(eraseCandidates(candidates(), rows, ErasureReason::Request, dataDir()), 1);
  // The erased candidate's tables are refused; the one deleted by hand can come back on purpose.
  fx::writeFileBytes(dataDir() / "third.db", thirdBytes);
  fx::writeFileBytes(dataDir() / "third.mb", thirdBlobBytes);
  fx::writeFileBytes(dataDir() / "other.db", otherBytes);
  fx::writeFileBytes(dataDir() / "other.mb", otherBlobBytes);
  const import::ImportResult again = import::importCvFiles(candidates(), dataDir());
  ASSERT_EQ(again.files.size(), 2u);
  // files[0] is expected to be the hand-deleted table, which imports again, and files[1] the
  // erased one's table, which is refused.
  EXPECT_TRUE(again.files[0].imported) << again.files[0].file << again.files[0].error;
  EXPECT_TRUE(again.files[1].alreadyImported) << again.files[1].file;
}

TEST_F(Erasure, AnOrdinaryDeleteLeavesNothingForTheRowsNextCandidate) {
  // The second candidate is deleted as the window deletes one; the next import takes its row id.
  const std::int64_t second = candidates().rowIds().at(1);
  keepUntil(candidates(), second, {2027, 1, 31});
  // The delete and forgetCandidate run as one unit, as the window does it, so the side entries go
  // with the row.
  candidates().runAtomically([&] {
    candidates().moveTo(second);
    candidates().remove();
    forgetCandidate(candidates(), second);
  });
  fx::writeCvTable(dataDir() / "third.db", {fx::sampleCvRow(3)});
  import::importCvFiles(candidates(), dataDir());
  ASSERT_EQ(candidates().rowIds().at(1), second);
  EXPECT_FALSE(keptUntil(candidates(), second)) << "the new candidate inherits no keep-until date";
  // The only history entry is the new candidate's own arrival.
  ASSERT_EQ(historyOf(candidates(), second).size(), 1u);

  // The deleted CV comes again on purpose: imported, although its old row id is taken now.
  fx::writeFileBytes(dataDir() / "other.db", otherBytes);
  fx::writeFileBytes(dataDir() / "other.mb", otherBlobBytes);
  const import::ImportResult again = import::importCvFiles(candidates(), dataDir());
  ASSERT_EQ(again.files.size(), 1u);
  EXPECT_TRUE(again.files[0].imported) << again.files[0].error;
  // The old CV imports as a third row even though its former row id now belongs to another
  // candidate.
  EXPECT_EQ(candidates().rowIds().size(), 3u);
}

TEST_F(Erasure, DeletesTheCandidatesFilesLeftInTheDataFolder) {
  // The import could not delete the files: they are back in the data folder.
  fx::writeFileBytes(dataDir() / "QUENZELBROT.DB", tableBytes);
  fx::writeFileBytes(dataDir() / "QUENZELBROT.mb", blobBytes);
  fx::writeFileBytes(dataDir() / "unrelated.txt", "keep me");
  const std::int64_t rows[] = {firstRow};
  // Only the erased candidate's files go. The unrelated file stays, and the audit records the
  // retention reason.
  eraseCandidates(candidates(), rows, ErasureReason::Retention, dataDir());
  EXPECT_FALSE(std::filesystem::exists(dataDir() / "QUENZELBROT.DB"));
  EXPECT_FALSE(std::filesystem::exists(dataDir() / "QUENZELBROT.mb"));
  EXPECT_TRUE(std::filesystem::exists(dataDir() / "unrelated.txt"));
  EXPECT_EQ(erasureAudit(candidates()).at(0).reason, "retention");
}

TEST_F(Erasure, FailureInTheMiddleLeavesEveryCandidateWhole) {
  const std::vector<std::int64_t> both = candidates().rowIds();
  // This write runs before the trigger below exists, so it succeeds.
  candidates().runAtomically([&] { candidates().addSideKey(kAuditTable, "x"); });
  // Another connection makes the audit's insert, the transaction's last write, fail.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(fresh.ws.paths.candidateTable().c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db,
                         "CREATE TRIGGER refuse BEFORE INSERT ON erasure_audit BEGIN SELECT RAISE(ABORT, 'no'); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  // The failing audit insert must roll back the whole erasure: rows, history and fields stay as
  // they were.
  EXPECT_THROW(eraseCandidates(candidates(), both, ErasureReason::Request, dataDir()), data::TableError);
  EXPECT_EQ(candidates().rowIds(), both);
  EXPECT_EQ(historyOf(candidates(), firstRow).size(), 1u);
  candidates().moveTo(firstRow);
  EXPECT_EQ(candidates().field(data::candidate::kLastname).asString(), kName);
}

TEST_F(Erasure, ExportHoldsEveryFieldPicturesWithDigestsAndTheHistory) {
  FixedClock clock(parseTime("2026-07-01T10:00:00Z").value());
  const std::filesystem::path file = fresh.dir.path() / "export.json";
  // Exports with the default RetentionPolicy and a fixed clock, so the "exported" history entry
  // gets a known time.
  exportCandidate(candidates(), firstRow, file, RetentionPolicy{}, clock);
  const std::string json = fx::readFileBytes(file);

  EXPECT_TRUE(holds(json, "\"Lastname\": \"Quenzelbrot\""));
  EXPECT_TRUE(holds(json, "\"Summary\": \"Wurzelkartoffelsalat summary text\\r\\n\""));
  // Pictures export as base64 together with their SHA-256 and byte length.
  EXPECT_TRUE(holds(json, "\"Photo\": {\"base64\": \"" + base64Of(photo) + "\", \"sha256\": \"" + sha256Of(photo) +
                              "\", \"length\": " + std::to_string(photo.size()) + "}"));
  candidates().moveTo(firstRow);
  // Every field of the table must appear as a key indented by four spaces.
  for (int i = 0; i < candidates().fieldCount(); ++i) {
    EXPECT_TRUE(holds(json, "    \"" + std::string(candidates().fields()[i].name) + "\": ")) << i;
  }
  EXPECT_TRUE(holds(json, "\"event\": \"arrived\", \"detail\": \"data folder; QUENZELBROT.DB; "));
  EXPECT_TRUE(holds(json, "{\"time\": \"2026-07-01T10:00:00Z\", \"event\": \"exported\", \"detail\": \"export.json\"}"));
  // No keep-until date was set in this fixture, so it exports as null.
  EXPECT_TRUE(holds(json, "\"kept_until\": null"));
  const std::vector<HistoryEntry> history = historyOf(candidates(), firstRow);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1].event, Event::Exported);
  // The export leaves no .tmp file beside the result.
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
}

TEST(Digest, KnownValues) {
  EXPECT_EQ(sha256Of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(base64Of(""), "");
  // One input byte gives two padding characters, and four bytes give six characters plus two
  // padding characters.
  EXPECT_EQ(base64Of("f"), "Zg==");
  EXPECT_EQ(base64Of("foob"), "Zm9vYg==");
  EXPECT_EQ(jsonString("a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\u0001\"");
}

}  // namespace
}  // namespace dz::privacy
