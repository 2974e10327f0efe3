/*
 * Checks importing CV tables from the data directory into the workspace's candidates table; each
 * table is a .db file with an .mb blob file beside it. Each table adds one candidate, taken from
 * its first row when it has one. Tables that are taken in or found already imported are deleted,
 * while failed entries stay and are reported in ImportResult, or in an ImportError that carries
 * it. The fixture builds a fresh workspace under a temporary home, and its helpers list the data
 * directory sorted and read one candidates column from the first row to the last.
 */
#include "import/cv_import.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>

#include "data/codepage.h"
#include "data/errors.h"
#include "data/paths.h"
#include "data/workspace.h"
#include "fixture/cv_table_writer.h"
#include "support/temp_dir.h"

namespace dz::import {
namespace {

namespace fx = dz::import::fixture;
using dz::testing::TempDir;

class CvImportTest : public ::testing::Test {
 protected:
  // home_ is declared before workspace_, so it is built first and its path exists when the
  // workspace is made from it.
  CvImportTest() : workspace_(data::AppPaths{home_.path() / "home"}) {
    // The directories are created before the tables are opened, so the data directory and the
    // candidates table are ready for every test.
    workspace_.paths.createOnFirstStart();
    workspace_.openTables();
  }

  std::filesystem::path dataDir() const { return workspace_.paths.dataDir(); }

  std::vector<std::string> filesInDataDir() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dataDir())) names.push_back(e.path().filename().string());
    // Sorting makes the comparisons independent of the order in which the directory is listed.
    std::sort(names.begin(), names.end());
    return names;
  }

  std::vector<std::string> candidateColumn(std::string_view field) {
    std::vector<std::string> values;
    auto& t = workspace_.candidates;
    // The loop moves the table's cursor, so tests that then read a single row call first() again.
    for (t.first(); !t.eof(); t.next()) values.push_back(t.fieldByName(field).asString());
    return values;
  }

  TempDir home_;
  data::Workspace workspace_;
};

TEST_F(CvImportTest, EveryTableBecomesOneCandidateAndTheDirectoryIsCleared) {
  fx::CvRow first = fx::sampleCvRow(1);
  first["Code"] = "100";
  first["Lastname"] = "Meier";
  // The source field Computing arrives in the candidate's Computer field with its CR LF pairs
  // kept, as checked below.
  first["Computing"] = "Excel#e1#\r\nWord#e1#\r\n";
  first["Status"] = "Refusal was sent";
  first["Datebirth"] = "1980-05-12";
  fx::CvRow second = fx::sampleCvRow(2);
  second["Lastname"] = "Schulz";
  // This second row of b.DB is never imported: only the first row of a table becomes a candidate,
  // as the Lastname column shows.
  fx::CvRow ignored = fx::sampleCvRow(3);
  ignored["Lastname"] = "Second row";
  fx::writeCvTable(dataDir() / "A.db", {first});
  fx::CvTableOptions padded;
  padded.padBlobFile = true;
  fx::writeCvTable(dataDir() / "b.DB", {second, ignored}, padded);
  // A blob file without a table is removed as well, while mailaccount.txt, which is no table,
  // stays.
  fx::writeFileBytes(dataDir() / "orphan.MB", "left over");
  fx::writeFileBytes(dataDir() / "mailaccount.txt", "kept");

  const ImportResult result = importCvs(workspace_);

  EXPECT_EQ(result.importedCount(), 2);
  EXPECT_EQ(candidateColumn("Lastname"), (std::vector<std::string>{"Meier", "Schulz"}));
  EXPECT_EQ(filesInDataDir(), (std::vector<std::string>{"mailaccount.txt"}));

  auto& t = workspace_.candidates;
  t.first();
  EXPECT_EQ(t.fieldByName("Code").asString(), "100");
  EXPECT_EQ(t.fieldByName("Computer").asString(), "Excel#e1#\r\nWord#e1#\r\n");
  EXPECT_EQ(t.fieldByName("Status").asString(), "") << "an incoming status is not copied";
  EXPECT_EQ(t.fieldByName("Points").asString(), "");
  EXPECT_EQ(t.fieldByName("Correspondence").asString(), "");
  EXPECT_EQ(t.fieldByName("Datebirth").asString(), "1980-05-12");
  for (const char* picture : {"Photo", "Ref1", "Ref10"}) {
    SCOPED_TRACE(picture);
    EXPECT_EQ(t.fieldByName(picture).asString(), first[picture]) << "pictures are copied byte for byte";
  }
  for (const char* text : {"Position", "Summary", "Gender", "Family", "Nationality", "Education", "Employment",
                           "Languages", "Stayabroad", "Email"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(t.fieldByName(text).asString(), first[text]);
  }

  // The first run left no tables behind, so nothing is found and the candidate count stays at 2.
  EXPECT_EQ(importCvs(workspace_).files.size(), 0u) << "a second run finds nothing";
  EXPECT_EQ(candidateColumn("Lastname").size(), 2u);
}

TEST_F(CvImportTest, AFailedFileIsKeptReportedAndNeverImportedTwice) {
  fx::writeCvTable(dataDir() / "good1.db", {fx::sampleCvRow(1)});
  fx::CvTableOptions lacking;
  lacking.leaveOut = {"Email"};
  // Leaving out Email makes this table fail on a field the import needs; the message names both
  // the file and the field.
  fx::writeCvTable(dataDir() / "lacking.db", {fx::sampleCvRow(2)}, lacking);
  fx::writeFileBytes(dataDir() / "broken.db", "not a table");
  fx::writeCvTable(dataDir() / "good2.db", {fx::sampleCvRow(3)});

  try {
    importCvs(workspace_);
    ADD_FAILURE() << "no error";
  } catch (const ImportError& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("lacking.db: field 'Email' not found"), std::string::npos) << message;
    EXPECT_NE(message.find("broken.db"), std::string::npos) << message;
    EXPECT_EQ(e.result().importedCount(), 2) << "the files after a bad one are imported";
  }
  EXPECT_EQ(candidateColumn("Code").size(), 2u) << "no partial row for a failed file";
  // The failed tables stay, lacking.db together with the blob file lacking.mb, while both good
  // tables are gone.
  EXPECT_EQ(filesInDataDir(), (std::vector<std::string>{"broken.db", "lacking.db", "lacking.mb"}));

  // The failed files are tried again and fail again, and the good rows are not added a second
  // time.
  EXPECT_THROW(importCvs(workspace_), ImportError);
  EXPECT_EQ(candidateColumn("Code").size(), 2u) << "the next run adds no duplicates";
}

TEST_F(CvImportTest, TheSameCvComesInOnceUnderAnyNameUntilItsCandidateIsDeleted) {
  fx::writeCvTable(dataDir() / "MEIER.DB", {fx::sampleCvRow(1)});
  // The fixture writes the blob file with a lowercase .mb, while bringAgain writes its copies with
  // .MB.
  const std::string table = fx::readFileBytes(dataDir() / "MEIER.DB");
  const std::string blobs = fx::readFileBytes(dataDir() / "MEIER.mb");
  const auto bringAgain = [&](const std::string& stem) {
    fx::writeFileBytes(dataDir() / (stem + ".DB"), table);
    fx::writeFileBytes(dataDir() / (stem + ".MB"), blobs);
  };
  EXPECT_EQ(importCvs(workspace_).importedCount(), 1);

  bringAgain("MEIER");    // from a mail still on the server
  bringAgain("MEIER-2");  // forwarded by a colleague under another name
  const ImportResult again = importCvs(workspace_);
  EXPECT_EQ(again.importedCount(), 0);
  ASSERT_EQ(again.files.size(), 2u);
  // Both copies, under the old name and a new one, are recognised by their contents as already
  // imported, and they are deleted although nothing is added.
  EXPECT_TRUE(again.files[0].alreadyImported && again.files[1].alreadyImported);
  EXPECT_EQ(filesInDataDir(), std::vector<std::string>{}) << "taken-in tables are removed";
  EXPECT_EQ(candidateColumn("Code").size(), 1u);

  // A candidate deleted by mistake: the same tables can be imported again on purpose.
  workspace_.candidates.first();
  // Removing the only candidate lets the same bytes be imported once more; the copy after that is
  // refused again.
  workspace_.candidates.remove();
  bringAgain("MEIER");
  EXPECT_EQ(importCvs(workspace_).importedCount(), 1);
  bringAgain("MEIER");
  EXPECT_EQ(importCvs(workspace_).importedCount(), 0);
  EXPECT_EQ(candidateColumn("Code").size(), 1u);
}

// Entries that are no table, or tables whose pairing is unusual, side by side in one run: each is
// reported with what it is and kept, and nothing blocks (a FIFO that was opened would hang here).
TEST_F(CvImportTest, HostileEntriesAreReportedAndKept) {
  const auto dir = dataDir();
  // A 207-byte text file outside the data directory. Byte 4 of "Notes: " is 's', 115, which the
  // reader takes as the file type, just as byte 4 set to 9 gives type 9 in the corruption tests.
  fx::writeFileBytes(home_.path() / "notes.txt", std::string("Notes: ") + std::string(200, '.'));
  // A sound table with its blob file outside the data directory; it is the target of linked.db.
  fx::writeCvTable(home_.path() / "elsewhere.db", {fx::sampleCvRow(9)});
  auto fifo = [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
  // Binding a Unix socket to a path leaves a socket file there after the descriptor is closed; the
  // path must fit into sun_path.
  auto socketAt = [](const std::filesystem::path& p) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(p.string().size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, p.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  };
  namespace fs = std::filesystem;

  struct Case {
    std::string name;                      // the entry's name
    std::function<void(const fs::path&)> make;
    std::string message;                   // the file's error; "" when it is imported
  };
  // Each message starts with the entry's own name or, for blobdir.db, with its blob file's name,
  // and a link is judged by what it points to.
  const std::vector<Case> cases = {
      {"fifo.db", fifo, "fifo.db: not a regular file"},
      {"fifolink.db", [&](const fs::path& p) { fifo(dir / "the.fifo"); fs::create_symlink(dir / "the.fifo", p); },
       "fifolink.db: not a regular file"},
      {"socket.db", socketAt, "socket.db: not a regular file"},
      {"device.db", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }, "device.db: not a regular file"},
      {"folder.db", [](const fs::path& p) { fs::create_directory(p); }, "folder.db: is a directory"},
      {"folderlink.db", [&](const fs::path& p) { fs::create_symlink(home_.path(), p); },
       "folderlink.db: is a directory"},
      {"text.db", [&](const fs::path& p) { fs::create_symlink(home_.path() / "notes.txt", p); },
       "text.db: is not a table file (unknown file type 115)"},
      {"dangling.db", [](const fs::path& p) { fs::create_symlink("/nonexistent/x.db", p); },
       "dangling.db: cannot open (No such file or directory)"},
      {"blobdir.db",
       [&](const fs::path& p) {
         // The writer's lowercase blobdir.mb is swapped for a directory named BLOBDIR.mb. The blob
         // file is still found whatever its case, and the error names it.
         fx::writeCvTable(p, {fx::sampleCvRow(4)});
         fs::remove(dir / "blobdir.mb");
         fs::create_directory(dir / "BLOBDIR.mb");
       },
       "BLOBDIR.mb: is a directory"},
      {"linked.db",
       [&](const fs::path& p) {
         // Only the link lies in the data directory, and the blob file is copied beside it under
         // the link's name.
         fs::create_symlink(home_.path() / "elsewhere.db", p);
         fs::copy_file(home_.path() / "elsewhere.mb", dir / "linked.mb");
       },
       ""},
      {".db",
       [&](const fs::path&) {
         // A table named just ".db", with ".mb" as its blob file, is imported like any other.
         fx::writeCvTable(dir / "dot.db", {fx::sampleCvRow(5)});
         fs::rename(dir / "dot.db", dir / ".db");
         fs::rename(dir / "dot.mb", dir / ".mb");
       },
       ""},
      {"H.DB",
       [&](const fs::path& p) {
         // Renamed to lowercase h.mb, the blob file is still paired with H.DB and is removed along
         // with it.
         fx::writeCvTable(p, {fx::sampleCvRow(6)});
         fs::rename(dir / "H.mb", dir / "h.mb");
       },
       ""},
      // A sound table next to a broken one of the same name in another case: the blob file belongs
      // to both, so it stays while the broken one does.
      {"G.db",
       [&](const fs::path& p) {
         fx::writeCvTable(p, {fx::sampleCvRow(7)});
         fs::rename(dir / "G.mb", dir / "g.mb");
         fx::writeFileBytes(dir / "g.DB", "broken");
       },
       ""},
  };
  for (const auto& c : cases) c.make(dir / c.name);
  // A FIFO blob file with no table is reported in keptBlobFiles and left in place without being
  // opened.
  fifo(dir / "orphan.mb");

  // importCvFiles takes the candidates table and the directory directly instead of the workspace.
  const ImportResult result = importCvFiles(workspace_.candidates, dir);

  std::map<std::string, const ImportedFile*> byName;
  for (const auto& f : result.files) byName[f.file] = &f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(byName.count(c.name));
    const ImportedFile& f = *byName[c.name];
    EXPECT_EQ(f.error, c.message);
    EXPECT_EQ(f.imported, c.message.empty());
    // symlink_status checks the entry itself, so a link, even a dangling one, counts as kept
    // whatever its target is.
    EXPECT_EQ(fs::exists(fs::symlink_status(dir / c.name)), !c.message.empty()) << "kept exactly when it failed";
  }
  // The four successes are linked.db, .db, H.DB and G.db.
  EXPECT_EQ(result.importedCount(), 4);
  EXPECT_EQ(candidateColumn("Code").size(), 4u);
  EXPECT_TRUE(fs::exists(dir / "g.DB") && fs::exists(dir / "g.mb")) << "a broken g.DB keeps the blob file";
  EXPECT_FALSE(fs::exists(dir / "h.mb"));
  EXPECT_TRUE(fs::is_directory(dir / "BLOBDIR.mb"));
  EXPECT_TRUE(fs::is_fifo(dir / "orphan.mb"));
  ASSERT_EQ(result.keptBlobFiles.size(), 1u);
  EXPECT_EQ(result.keptBlobFiles[0].error, "orphan.mb: not a regular file");
  // Importing through linked.db removes only the link; the table it points to stays.
  EXPECT_TRUE(fs::exists(home_.path() / "elsewhere.db")) << "only the link is removed";
  EXPECT_TRUE(fs::exists("/dev/null"));
}

TEST_F(CvImportTest, TableWithoutRowsGivesAnEmptyCandidate) {
  fx::writeCvTable(dataDir() / "empty.db", {});
  importCvs(workspace_);
  // A table without rows still adds one candidate, whose fields are empty.
  EXPECT_EQ(candidateColumn("Lastname"), (std::vector<std::string>{""}));
}

TEST_F(CvImportTest, ClosedCandidateTableTouchesNothing) {
  fx::writeCvTable(dataDir() / "a.db", {fx::sampleCvRow(1)});
  workspace_.candidates.close();
  // With the candidates table closed the import throws TableError, and both a.db and its blob file
  // remain.
  EXPECT_THROW(importCvs(workspace_), data::TableError);
  EXPECT_EQ(filesInDataDir().size(), 2u);
}

// Texts convert character by character: what the system code page lacks, and what is no character
// of the table's code page, becomes "?"; the rest of the field stays readable.
TEST_F(CvImportTest, TextsConvertCharacterByCharacterIntoTheSystemCodePage) {
  // In the first case 0x81 becomes 0xFC in Windows-1252, while 0xD5 becomes "?". The unknown table
  // code page 4242 is read as the system's own, so its bytes pass as they are. In the last case
  // the four leading bytes pass unchanged and the lone final byte, a cut character, becomes "?".
  const struct {
    const char* name;
    int tableCodePage;
    data::CodePage system;
    std::string lastname;  // as the table holds it
    std::string stored;    // in the system code page
  } cases[] = {
      {"CP850 with a letter 1252 lacks", 850, data::CodePage::Windows1252, "M\x81ller \xD5", "M\xFCller ?"},
      {"unknown code page read as the system's", 4242, data::CodePage::Windows1252, "M\xFCller", "M\xFCller"},
      {"1252 into CP932", 1252, data::CodePage::Cp932, "M\xFCller", "M?ller"},
      {"unknown code page, CP932, cut character", 4242, data::CodePage::Cp932, "\x93\xFA\x96\x7B\x93",
       "\x93\xFA\x96\x7B?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The override sets the system code page for this case only and is cleared after the loop.
    data::setSystemCodePageOverride(c.system);
    fx::CvRow row = fx::sampleCvRow(1);
    row["Lastname"] = c.lastname;
    fx::CvTableOptions options;
    options.codePage = c.tableCodePage;
    // Importing deletes cv.db, so each case writes it afresh.
    fx::writeCvTable(dataDir() / "cv.db", {row}, options);
    importCvs(workspace_);
    auto& t = workspace_.candidates;
    t.first();
    EXPECT_EQ(t.fieldByName("Lastname").asString(), c.stored);
    // Removing the row empties the candidates table, so first() in the next case finds that case's
    // own row.
    t.remove();
  }
  data::setSystemCodePageOverride(std::nullopt);
}

}  // namespace
}  // namespace dz::import
