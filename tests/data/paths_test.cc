#include "data/paths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "data/errors.h"
#include "data/workspace.h"
#include "support/temp_dir.h"

namespace dz::data {
namespace {

namespace fs = std::filesystem;

void writeText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Copies a complete empty table made by a first start elsewhere, e.g. to play a staged table.
void copyFreshTable(const fs::path& to, const char* name) {
  dz::testing::TempDir other;
  AppPaths fresh{other.path() / "home"};
  fresh.createOnFirstStart();
  fs::copy_file(fresh.base / name, to);
}

// Each case is a base directory as a start may find it: what the first start does and which
// tables open afterwards.
TEST(FirstStart, CompletesAnInterruptedStartAndLeavesALostTableReported) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& base)> prepare;
    bool created;
    bool profilesOpen;
    bool candidatesOpen;
  };
  const fs::path staging = ".first-start";
  const Case cases[] = {
      {"no base directory", [](const fs::path&) {}, true, true, true},
      {"an empty base directory", [](const fs::path& b) { fs::create_directories(b); }, true, true, true},
      {"unrelated files only",
       [](const fs::path& b) {
         fs::create_directories(b / "data");
         writeText(b / "data" / "mailaccount.txt", "x");
       },
       true, true, true},
      {"stopped while making the tables",
       [&](const fs::path& b) {
         fs::create_directories(b / staging);
         writeText(b / staging / "search.db", "half");
         writeText(b / staging / "search.db-wal", "half");
       },
       true, true, true},
      {"stopped between the two renames",
       [&](const fs::path& b) {
         fs::create_directories(b / staging);
         copyFreshTable(b / "search.db", "search.db");
         copyFreshTable(b / staging / "resumetotal.db", "resumetotal.db");
       },
       true, true, true},
      {"the candidate table lost",
       [](const fs::path& b) {
         fs::create_directories(b);
         copyFreshTable(b / "search.db", "search.db");
       },
       false, true, false},
      {"the profile table lost",
       [](const fs::path& b) {
         fs::create_directories(b);
         copyFreshTable(b / "resumetotal.db", "resumetotal.db");
       },
       false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dz::testing::TempDir dir;
    const AppPaths paths{dir.path() / "home"};
    c.prepare(paths.base);

    EXPECT_EQ(paths.createOnFirstStart(), c.created);
    EXPECT_FALSE(fs::exists(paths.base / staging)) << "the staging directory is cleared";

    Workspace ws(paths);
    try {
      ws.openTables();
    } catch (const TableError&) {
    }
    EXPECT_EQ(ws.profiles.active(), c.profilesOpen);
    EXPECT_EQ(ws.candidates.active(), c.candidatesOpen);
    if (c.created) {
      EXPECT_TRUE(fs::is_directory(paths.dataDir()));
    }
    EXPECT_FALSE(paths.createOnFirstStart()) << "a second start changes nothing";
  }
}

TEST(FirstStart, KeepsTheRowsOfExistingTables) {
  dz::testing::TempDir dir;
  const AppPaths paths{dir.path() / "home"};
  ASSERT_TRUE(paths.createOnFirstStart());
  {
    Workspace ws(paths);
    ws.openTables();
    ws.candidates.insert();
    ws.candidates.fieldByName("Code").setAsString("7");
    ws.candidates.post();
  }
  EXPECT_FALSE(paths.createOnFirstStart());
  Workspace ws(paths);
  ws.openTables();
  EXPECT_EQ(ws.candidates.fieldByName("Code").asString(), "7");
}

}  // namespace
}  // namespace dz::data
