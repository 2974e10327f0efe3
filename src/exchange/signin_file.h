#pragma once

#include <filesystem>
#include <string>

#include "signin/provider.h"

namespace dz::mail {

/// The account's sign-in settings, `mailsignin.txt` beside `mailaccount.txt` in the data
/// directory (which keeps its five lines as they are). Plain text, one setting per line, LF
/// ended, "<key>=<value>" with the value verbatim up to the line end:
///
/// | key           | value                                                      |
/// |---------------|------------------------------------------------------------|
/// | method        | "password", "microsoft", "google" or "custom"              |
/// | client-id     | the client ID registered for the program                   |
/// | client-secret | the client secret (Google's desktop clients); may be empty |
/// | tenant        | Microsoft's directory; empty means "organizations"         |
/// | authorize-url | custom provider's endpoints (override a preset's)          |
/// | token-url     |                                                            |
/// | device-url    |                                                            |
/// | revoke-url    |                                                            |
/// | scope         | blank-separated scopes (overrides a preset's)              |
///
/// Lines without "=", unknown keys and an unknown method word are ignored (the method stays
/// "password"); a missing file means "password". No token is ever written here. Not thread-safe.
class SigninFile {
 public:
  static constexpr const char* kFileName = "mailsignin.txt";
  static constexpr std::size_t kMaxFileBytes = 64 * 1024;

  explicit SigninFile(std::filesystem::path path) : path_(std::move(path)) {}
  static SigninFile inDataDirectory(const std::filesystem::path& dataDir) {
    return SigninFile(dataDir / kFileName);
  }

  const std::filesystem::path& path() const { return path_; }

  /// The settings in the file. Throws FileOpenError / FileReadError as `AccountFile::load` does
  /// ("The mail sign-in file <path> cannot be read: <reason>").
  signin::SigninSettings load() const;

  /// Writes `settings` whole through a temporary file and a rename (`replaceFileWhole`). Throws
  /// FileCreateError; the old file is then unchanged.
  void save(const signin::SigninSettings& settings) const;

 private:
  std::filesystem::path path_;
};

}  // namespace dz::mail
