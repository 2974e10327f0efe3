/*
 * Checks the list of servers that offered encryption, kept as tls-servers.txt in the data
 * directory. Each TlsServer is given as protocol, account, host and port, and is written as one
 * line "protocol host port account" with host and account lowercased and the account
 * percent-escaped. Entries survive into a new instance, and all four parts must match. Lines of
 * another form are skipped on reading but kept on writing, and a file that cannot be read or
 * created throws rather than being replaced.
 */
#include "exchange/tls_server_file.h"

#include <gtest/gtest.h>

#include "exchange/errors.h"
#include "import/fixture/cv_table_writer.h"
#include "support/temp_dir.h"

namespace dz::mail {
namespace {

using import::fixture::readFileBytes;
using import::fixture::writeFileBytes;

TEST(TlsServerFile, RemembersServersFromRunToRun) {
  dz::testing::TempDir dir;
  const TlsServer pop3{"pop3", "Jobs@Example.org", "Mail.Example.ORG", 110};
  // The space, percent sign and tab in the account are written as %20, %25 and %09, so the line
  // still splits into four fields.
  const TlsServer odd{"smtp", "a b%c\td", "smtp.example.org", 2525};
  {
    TlsServerFile file = TlsServerFile::inDataDirectory(dir.path());
    EXPECT_FALSE(file.offeredBefore(pop3)) << "no file: nothing remembered";
    file.rememberOffer(pop3);
    file.rememberOffer(odd);
    // A repeated offer adds no second line, as the two-line file below shows.
    file.rememberOffer(pop3);  // once only
  }
  // A new instance, made after the first one is destroyed, must find the entries in the file
  // rather than in memory.
  TlsServerFile again = TlsServerFile::inDataDirectory(dir.path());
  EXPECT_EQ(again.path(), dir.path() / "tls-servers.txt");
  EXPECT_EQ(readFileBytes(again.path()),
            "pop3 mail.example.org 110 jobs@example.org\n"
            "smtp smtp.example.org 2525 a%20b%25c%09d\n");
  EXPECT_TRUE(again.offeredBefore(pop3));
  // Case does not matter: the lowercase form matches the mixed-case server remembered above.
  EXPECT_TRUE(again.offeredBefore({"pop3", "jobs@example.org", "mail.example.org", 110}));
  EXPECT_TRUE(again.offeredBefore(odd));
  EXPECT_FALSE(again.offeredBefore({"smtp", "jobs@example.org", "mail.example.org", 110})) << "another protocol";
  EXPECT_FALSE(again.offeredBefore({"pop3", "jobs@example.org", "mail.example.org", 995})) << "another port";
  EXPECT_FALSE(again.offeredBefore({"pop3", "hr@example.org", "mail.example.org", 110})) << "another account";
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1) << "no temporary file left";
}

TEST(TlsServerFile, LinesOfAnotherFormAreIgnoredAndKept) {
  dz::testing::TempDir dir;
  TlsServerFile file = TlsServerFile::inDataDirectory(dir.path());
  const std::string text =
      "# written by hand\n"
      "imap host 143 user\n"         // another protocol
      "pop3 host 0 user\n"           // no such port
      "pop3 host 70000 user\n"
      "pop3 host 110\n"              // a field missing
      "pop3 host 110 user extra\n"   // one too many
      "pop3 ho%2 110 user\n"         // a broken escape
      "pop3 host x110 user\n"
      "pop3 host 110 us%zzer\n"
      "smtp good 25 user";           // the last line without LF counts
  writeFileBytes(file.path(), text);
  // Every line but the last is rejected: a wrong protocol, port 0 or 70000, too few or too many
  // fields, a broken escape, or a non-numeric port.
  EXPECT_EQ(TlsServerFile::parse(text), (std::set<TlsServer>{{"smtp", "user", "good", 25}}));
  EXPECT_FALSE(file.offeredBefore({"pop3", "user", "host", 110}));
  file.rememberOffer({"pop3", "user", "host", 110});
  // The new line is appended after the old text, which is left unchanged; because that text ends
  // without LF, one LF is added first.
  EXPECT_EQ(readFileBytes(file.path()), text + "\npop3 host 110 user\n");
}

TEST(TlsServerFile, AnUnreadableFileRemembersNothingAndIsNotWrittenOver) {
  dz::testing::TempDir dir;
  TlsServerFile file = TlsServerFile::inDataDirectory(dir.path());
  // A directory at the file's path makes the file unreadable.
  std::filesystem::create_directory(file.path());
  const TlsServer server{"smtp", "user", "host", 25};
  // A read failure makes offeredBefore answer false, while rememberOffer throws FileReadError with
  // the system's reason and leaves the directory in place.
  EXPECT_FALSE(file.offeredBefore(server));
  try {
    file.rememberOffer(server);
    ADD_FAILURE() << "no error";
  } catch (const FileReadError& error) {
    EXPECT_EQ(std::string(error.what()), "The list of servers that offered encryption " + file.path().string() +
                                             " cannot be read: Is a directory");
  }
  EXPECT_TRUE(std::filesystem::is_directory(file.path()));

  // Here the parent directory does not exist, so writing fails with FileCreateError instead.
  TlsServerFile nowhere(dir.path() / "absent" / TlsServerFile::kFileName);
  EXPECT_THROW(nowhere.rememberOffer(server), FileCreateError);
}

}  // namespace
}  // namespace dz::mail
