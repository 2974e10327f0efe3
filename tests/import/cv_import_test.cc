#include "import/cv_import.h"

#include <gtest/gtest.h>

#include <fstream>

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
  CvImportTest() : workspace_(data::AppPaths{home_.path() / "home"}) {
    workspace_.paths.createOnFirstStart();
    workspace_.openTables();
  }

  std::filesystem::path dataDir() const { return workspace_.paths.dataDir(); }

  std::vector<std::string> filesInDataDir() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dataDir())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::vector<std::string> candidateColumn(std::string_view field) {
    std::vector<std::string> values;
    auto& t = workspace_.candidates;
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
  first["Computing"] = "Excel#e1#\r\nWord#e1#\r\n";
  first["Status"] = "Refusal was sent";
  first["Datebirth"] = "1980-05-12";
  fx::CvRow second = fx::sampleCvRow(2);
  second["Lastname"] = "Schulz";
  fx::CvRow ignored = fx::sampleCvRow(3);
  ignored["Lastname"] = "Second row";
  fx::writeCvTable(dataDir() / "A.db", {first});
  fx::CvTableOptions padded;
  padded.padBlobFile = true;
  fx::writeCvTable(dataDir() / "b.DB", {second, ignored}, padded);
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

  EXPECT_EQ(importCvs(workspace_).files.size(), 0u) << "a second run finds nothing";
  EXPECT_EQ(candidateColumn("Lastname").size(), 2u);
}

TEST_F(CvImportTest, AFailedFileIsKeptReportedAndNeverImportedTwice) {
  fx::writeCvTable(dataDir() / "good1.db", {fx::sampleCvRow(1)});
  fx::CvTableOptions lacking;
  lacking.leaveOut = {"Email"};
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
  EXPECT_EQ(filesInDataDir(), (std::vector<std::string>{"broken.db", "lacking.db", "lacking.mb"}));

  EXPECT_THROW(importCvs(workspace_), ImportError);
  EXPECT_EQ(candidateColumn("Code").size(), 2u) << "the next run adds no duplicates";
}

TEST_F(CvImportTest, TableWithoutRowsGivesAnEmptyCandidate) {
  fx::writeCvTable(dataDir() / "empty.db", {});
  importCvs(workspace_);
  EXPECT_EQ(candidateColumn("Lastname"), (std::vector<std::string>{""}));
}

TEST_F(CvImportTest, ClosedCandidateTableTouchesNothing) {
  fx::writeCvTable(dataDir() / "a.db", {fx::sampleCvRow(1)});
  workspace_.candidates.close();
  EXPECT_THROW(importCvs(workspace_), data::TableError);
  EXPECT_EQ(filesInDataDir().size(), 2u);
}

// Texts convert character by character: what the system code page lacks, and what is no character
// of the table's code page, becomes "?"; the rest of the field stays readable.
TEST_F(CvImportTest, TextsConvertCharacterByCharacterIntoTheSystemCodePage) {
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
    data::setSystemCodePageOverride(c.system);
    fx::CvRow row = fx::sampleCvRow(1);
    row["Lastname"] = c.lastname;
    fx::CvTableOptions options;
    options.codePage = c.tableCodePage;
    fx::writeCvTable(dataDir() / "cv.db", {row}, options);
    importCvs(workspace_);
    auto& t = workspace_.candidates;
    t.first();
    EXPECT_EQ(t.fieldByName("Lastname").asString(), c.stored);
    t.remove();
  }
  data::setSystemCodePageOverride(std::nullopt);
}

}  // namespace
}  // namespace dz::import
