/*
 * Checks that sign-in settings are saved to their own file in the data directory and leave the
 * account file there unchanged. It also checks that load returns them as saved, with line breaks
 * removed and unknown keys or values ignored.
 */
#include "exchange/signin_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "exchange/account_file.h"
#include "integration/server_process.h"
#include "support/temp_dir.h"

namespace dz::mail {
namespace {

TEST(SigninFile, SavesBesideTheAccountFileAndReadsBack) {
  dz::testing::TempDir dir;
  const SigninFile file = SigninFile::inDataDirectory(dir.path());
  EXPECT_EQ(file.load(), signin::SigninSettings{}) << "no file: the password sign-in";

  const AccountFile account = AccountFile::inDataDirectory(dir.path());
  account.save(AccountSettings{"pop.example", "smtp.example", "995", "587", true});
  const std::string accountBytes = integration::readFile(account.path().string());

  signin::SigninSettings settings;
  settings.method = signin::Method::Custom;
  settings.clientId = "client 1";
  settings.clientSecret = "s=cret";
  settings.tokenUrl = "http://127.0.0.1:9/token";
  settings.scope = "a b\r\nmethod=password";  // a line break cannot start a setting of its own
  file.save(settings);
  EXPECT_EQ(integration::readFile(account.path().string()), accountBytes)
      << "mailaccount.txt stays byte for byte";

  // The CR LF inside the scope is dropped, so the loaded scope is "a bmethod=password" and the
  // text after the break never reads as a method line of its own.
  signin::SigninSettings expected = settings;
  expected.scope = "a bmethod=password";
  EXPECT_EQ(file.load(), expected);
  std::size_t entries = 0;
  // Exactly two entries, the account file and the sign-in file, show that saving leaves no
  // temporary file behind.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u) << "no temporary file is left";
}

TEST(SigninFile, ReadsWhatItKnowsAndIgnoresTheRest) {
  dz::testing::TempDir dir;
  const SigninFile file = SigninFile::inDataDirectory(dir.path());
  // Only method and client-id are taken. The comment line, the unknown colour key and the bare
  // "tenant" without "=" are skipped. The value is split at the first "=", so client-id keeps
  // "abc=def".
  integration::writeFile(file.path().string(),
                         "# notes\r\nmethod=google\r\nclient-id=abc=def\r\ncolour=blue\r\ntenant");
  signin::SigninSettings expected;
  expected.method = signin::Method::Google;
  expected.clientId = "abc=def";
  EXPECT_EQ(file.load(), expected);
  // An unknown method name falls back to the password sign-in.
  integration::writeFile(file.path().string(), "method=kerberos\n");
  EXPECT_EQ(file.load().method, signin::Method::Password);
}

}  // namespace
}  // namespace dz::mail
