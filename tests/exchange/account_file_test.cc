/*
 * Tests AccountFile, which keeps the mail account settings as a text file in the data directory.
 * Load reads up to five lines into AccountSettings and keeps the fields when no file exists. Save
 * writes them back with CR LF line ends, and reset writes a fixed set of lines and resets the
 * settings. A failure to create, open or read the file throws a typed error whose message names
 * the path, and the settings stay untouched.
 */
#include "exchange/account_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "import/fixture/cv_table_writer.h"
#include "exchange/errors.h"
#include "support/temp_dir.h"

namespace dz::mail {
namespace {

using import::fixture::readFileBytes;
using import::fixture::writeFileBytes;

TEST(AccountFile, LoadsFilesAsWrittenByHandOrByOlderRuns) {
  // Each case gives the file contents or none, the settings before load, and what load must leave.
  struct Case {
    const char* name;
    const char* file;           // nullptr: no file
    AccountSettings before;     // the fields' values before Load
    AccountSettings expected;
  };
  // Default-constructed settings stand for the fields before any load; ticked differs only in its
  // delete box.
  const AccountSettings designed;
  AccountSettings ticked;
  ticked.deleteAfterReception = true;
  // Lines may end in CR LF, a lone CR or a lone LF, and values are taken verbatim. Missing lines
  // empty their text fields. Only a fifth line that is exactly "loeschen" ticks the box, and an
  // empty fifth line leaves the box as it was.
  const Case cases[] = {
      {"no file keeps the fields", nullptr, designed, designed},
      {"five lines with loeschen", "pop.example\r\nsmtp.example\r\n995\r\n465\r\nloeschen\r\n", designed,
       {"pop.example", "smtp.example", "995", "465", true}},
      {"three lines empty the rest, box untouched", "p\nq\r110x", ticked, {"p", "q", "110x", "", true}},
      {"empty fifth line never unticks", "a\r\nb\r\n1\r\n2\r\n\r\n", ticked, {"a", "b", "1", "2", true}},
      {"other letter case does not tick", "a\r\nb\r\n1\r\n2\r\nLoeschen\r\n", designed, {"a", "b", "1", "2", false}},
      {"trailing blank does not tick", "a\r\nb\r\n1\r\n2\r\nloeschen \r\n", designed, {"a", "b", "1", "2", false}},
      {"lines past the fifth are ignored", "a\r\nb\r\n1\r\n2\r\n\r\nloeschen\r\n", designed, {"a", "b", "1", "2", false}},
      {"values verbatim", " a \r\n\tb\r\n 110\r\n25 \r\n", designed, {" a ", "\tb", " 110", "25 ", false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dz::testing::TempDir dir;
    // Each case gets its own temporary directory, and the file sits in it under its fixed name.
    const AccountFile file = AccountFile::inDataDirectory(dir.path());
    if (c.file != nullptr) writeFileBytes(file.path(), c.file);
    AccountSettings settings = c.before;
    file.load(settings);
    EXPECT_EQ(settings, c.expected);
  }
}

TEST(AccountFile, SaveWritesFiveLinesAndResetSixThatReadBack) {
  dz::testing::TempDir dir;
  const AccountFile file = AccountFile::inDataDirectory(dir.path());
  AccountSettings settings{"pop.example", "smtp.example", "110", "587", true};
  // Save writes five CR LF lines, the fifth being loeschen only while the box is ticked.
  file.save(settings);
  EXPECT_EQ(readFileBytes(file.path()), "pop.example\r\nsmtp.example\r\n110\r\n587\r\nloeschen\r\n");
  AccountSettings loaded;
  file.load(loaded);
  EXPECT_EQ(loaded, settings);

  settings.deleteAfterReception = false;
  file.save(settings);
  EXPECT_EQ(readFileBytes(file.path()), "pop.example\r\nsmtp.example\r\n110\r\n587\r\n\r\n");

  settings.deleteAfterReception = true;
  // Reset writes six lines with 110 and 25 as the third and fourth, and sets the fields to their
  // default-constructed values.
  file.reset(settings);
  EXPECT_EQ(readFileBytes(file.path()), "\r\n\r\n110\r\n25\r\n\r\n\r\n");
  EXPECT_EQ(settings, AccountSettings{});
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file left";
}

TEST(AccountFile, FailuresNameTheFileAndKeepTheFields) {
  dz::testing::TempDir dir;
  // The parent directory does not exist, so creating the file fails.
  const AccountFile missingDir(dir.path() / "absent" / AccountFile::kFileName);
  AccountSettings settings{"a", "b", "1", "2", true};
  try {
    missingDir.save(settings);
    FAIL() << "saving into a missing directory must fail";
  } catch (const FileCreateError& error) {
    // The message must start with the create-failure text quoting the path; anything may follow
    // it.
    EXPECT_EQ(std::string(error.what()).rfind("Datei \"" + missingDir.path().string() + "\" kann nicht erstellt werden. ", 0), 0u)
        << error.what();
  }
  if (::geteuid() != 0) {  // root reads whatever the mode says
    const AccountFile unreadable = AccountFile::inDataDirectory(dir.path());
    writeFileBytes(unreadable.path(), "x\r\n");
    ::chmod(unreadable.path().c_str(), 0);
    EXPECT_THROW(unreadable.load(settings), FileOpenError);
  }
  // Opened but not readable: the program's words with the path, never the C++ library's.
  struct ReadCase {
    const char* name;
    void (*make)(const std::filesystem::path&);
    std::string reason;
  };
  // kMaxFileBytes + 1 bytes is one byte past the limit.
  const ReadCase readCases[] = {
      {"a directory in its place", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
       "Is a directory"},
      {"far larger than settings",
       [](const std::filesystem::path& p) { writeFileBytes(p, std::string(AccountFile::kMaxFileBytes + 1, 'x')); },
       "File too large"},
  };
  for (const ReadCase& c : readCases) {
    SCOPED_TRACE(c.name);
    dz::testing::TempDir other;
    const AccountFile file = AccountFile::inDataDirectory(other.path());
    c.make(file.path());
    try {
      file.load(settings);
      ADD_FAILURE() << "no error";
    } catch (const FileReadError& error) {
      // The reason is the program's own wording, appended after the path.
      EXPECT_EQ(std::string(error.what()),
                "The mail account file " + file.path().string() + " cannot be read: " + c.reason);
    }
  }
  // After every failure the settings still hold the values they had before.
  EXPECT_EQ(settings, (AccountSettings{"a", "b", "1", "2", true}));
}

}  // namespace
}  // namespace dz::mail
